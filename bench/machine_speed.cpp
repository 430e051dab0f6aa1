// Whole-machine speed: fields per second of the three speed guests on the interpreters, with
// the project's plugins, as the program's run loop runs them. Each run boots the guest afresh
// and times fields 50 to 300 (the start-up is left out); the pad's Escape ends it. Printed:
// the median of five runs as fields per second and as a factor of real time (the field rate
// of the video mode, 59.94 for NTSC), and the event checks the EE ran per field.
//
//   bench_machine_speed [guest ...] [-runs N] [-ungated | -compare] [-rec]
//   guest: ee, dma, idle (default: all three); -rec: the EE and IOP recompilers (Options 0x10)
//   instead of the interpreters; -ungated: the EE event check after every branch
//   and the IOP event test after every taken branch, the reference the gate is measured against;
//   -compare: gated and ungated runs in turn (neither always first), both medians and their ratio
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ee/counters.h"
#include "ee/events.h"
#include "iop/events.h"
#include "support/speed_machine.h"

namespace {

constexpr uint32_t kFirstField = 50;
constexpr uint32_t kLastField = 300;

using Clock = std::chrono::steady_clock;
Clock::time_point firstTime, lastTime;
uint64_t firstChecks, lastChecks;

void noteField(uint32_t field)
{
    if (field == kFirstField) {
        firstTime = Clock::now();
        firstChecks = eeEventCheckCalls;
    } else if (field == kLastField) {
        lastTime = Clock::now();
        lastChecks = eeEventCheckCalls;
    }
}

struct Figures {
    double fieldsPerSecond;
    double checksPerField;
};

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One run of the guest: fields per second and event checks per field over fields 50-300.
bool runOnce(speed::Machine& machine, const speed::Guest& guest, bool first, Figures& out)
{
    lastChecks = firstChecks = 0;
    machine.boot(guest, kLastField + 2);
    machine.runToEscape();
    machine.closePlugins();
    if (speed::fieldsSeen < kLastField) {
        std::fprintf(stderr, "%s: the run ended after %u fields\n", guest.name, speed::fieldsSeen);
        return false;
    }
    if (first) {
        std::printf("%-13s first run: %u fields, %u interrupts, %u kernel passes or DMA rounds, %u IOP kernel "
                    "passes, %u IOP interrupts\n",
                    guest.name, speed::fieldsSeen, speed::ramWord(speed::kResult), speed::ramWord(speed::kResult + 4),
                    speed::iopRamWord(speed::kIopResult), speed::iopRamWord(speed::kIopResult + 8));
    }
    const double seconds = std::chrono::duration<double>(lastTime - firstTime).count();
    out = {(kLastField - kFirstField) / seconds, double(lastChecks - firstChecks) / (kLastField - kFirstField)};
    return true;
}

void setGates(bool gated) { eeCheckGated = iopTestGated = gated ? 1 : 0; }

void print(const speed::Guest& guest, const char* mode, const std::vector<double>& fps,
           const std::vector<double>& checks, double fieldRate)
{
    const double f = median(fps);
    std::printf("%-13s %s %7.2f fields/s  real-time factor %.3f  (median of %zu; field rate %.2f)  "
                "eeEventCheck calls per field %.0f\n",
                guest.name, mode, f, f / fieldRate, fps.size(), fieldRate, median(checks));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<const speed::Guest*> guests;
    int runs = 5;
    bool compare = false;
    bool rec = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-ungated")
            setGates(false);
        else if (arg == "-compare")
            compare = true;
        else if (arg == "-rec")
            rec = true;
        else if (arg == "-runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "ee")
            guests.push_back(&speed::kGuests[0]);
        else if (arg == "dma")
            guests.push_back(&speed::kGuests[1]);
        else if (arg == "idle")
            guests.push_back(&speed::kGuests[2]);
        else {
            std::fprintf(stderr, "usage: %s [ee|dma|idle ...] [-runs N] [-ungated | -compare] [-rec]\n", argv[0]);
            return 2;
        }
    }
    if (guests.empty())
        for (const speed::Guest& g : speed::kGuests)
            guests.push_back(&g);

    speed::Machine machine;
    std::string error;
    if (!machine.setUp(error, rec)) {
        std::fprintf(stderr, "bench_machine_speed: %s\n", error.c_str());
        return 1;
    }
    std::printf("CPUs: %s\n", rec ? "EE and IOP recompilers" : "EE and IOP interpreters");
    speed::fieldObserver = noteField;
    const bool gatedAlone = eeCheckGated != 0;
    for (const speed::Guest* guest : guests) {
        // [0]: ungated, [1]: gated.
        std::vector<double> fps[2], checks[2];
        for (int r = 0; r < runs; ++r) {
            const bool order[2] = {r % 2 == 0, r % 2 != 0};
            for (int k = 0; k < (compare ? 2 : 1); ++k) {
                const bool gated = compare ? order[k] : gatedAlone;
                setGates(gated);
                Figures f;
                if (!runOnce(machine, *guest, r == 0 && k == 0, f))
                    return 1;
                fps[gated].push_back(f.fieldsPerSecond);
                checks[gated].push_back(f.checksPerField);
            }
        }
        const double fieldRate = vsyncTiming.rate / 50.0; // frames per second x 100
        for (int gated : {1, 0})
            if (!fps[gated].empty())
                print(*guest, gated ? "gated  " : "ungated", fps[gated], checks[gated], fieldRate);
        if (compare)
            std::printf("%-13s gated / ungated: %.2f times the fields per second, %.1f times fewer event checks\n",
                        guest->name, median(fps[1]) / median(fps[0]), median(checks[0]) / median(checks[1]));
        std::fflush(stdout);
    }
    setGates(gatedAlone);
    machine.tearDown();
    return 0;
}
