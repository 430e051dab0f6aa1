// Whole-machine speed: fields per second of the three speed guests on the interpreters, with
// the project's plugins, as the program's run loop runs them. Each run boots the guest afresh
// and times fields 50 to 300 (the start-up is left out); the pad's Escape ends it. Printed:
// the median of five runs as fields per second and as a factor of real time (the field rate
// of the video mode, 59.94 for NTSC), and the event checks the EE ran per field.
//
//   bench_machine_speed [guest ...] [-runs N] [-ungated]
//   guest: ee, dma, idle (default: all three); -ungated: the EE event check after every branch
//   and the IOP event test after every taken branch, the reference the gate is measured against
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

struct Run {
    double fieldsPerSecond;
    double checksPerField;
};

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<const speed::Guest*> guests;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-ungated")
            eeCheckGated = iopTestGated = 0;
        else if (arg == "-runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "ee")
            guests.push_back(&speed::kGuests[0]);
        else if (arg == "dma")
            guests.push_back(&speed::kGuests[1]);
        else if (arg == "idle")
            guests.push_back(&speed::kGuests[2]);
        else {
            std::fprintf(stderr, "usage: %s [ee|dma|idle ...] [-runs N] [-ungated]\n", argv[0]);
            return 2;
        }
    }
    if (guests.empty())
        for (const speed::Guest& g : speed::kGuests)
            guests.push_back(&g);

    speed::Machine machine;
    std::string error;
    if (!machine.setUp(error)) {
        std::fprintf(stderr, "bench_machine_speed: %s\n", error.c_str());
        return 1;
    }
    speed::fieldObserver = noteField;
    for (const speed::Guest* guest : guests) {
        std::vector<double> fps, checks;
        double fieldRate = 0;
        for (int r = 0; r < runs; ++r) {
            lastChecks = firstChecks = 0;
            machine.boot(*guest, kLastField + 2);
            machine.runToEscape();
            machine.closePlugins();
            if (speed::fieldsSeen < kLastField) {
                std::fprintf(stderr, "%s: the run ended after %u fields\n", guest->name, speed::fieldsSeen);
                return 1;
            }
            if (r == 0) {
                uint32_t iopPasses;
                std::memcpy(&iopPasses, iopRam + 0x1fff0, 4);
                std::printf("%-13s first run: %u fields, %u interrupts, %u kernel passes or DMA rounds, "
                            "%u IOP kernel passes\n", guest->name, speed::fieldsSeen, speed::ramWord(speed::kResult),
                            speed::ramWord(speed::kResult + 4), iopPasses);
            }
            const double seconds = std::chrono::duration<double>(lastTime - firstTime).count();
            fps.push_back((kLastField - kFirstField) / seconds);
            checks.push_back(double(lastChecks - firstChecks) / (kLastField - kFirstField));
            fieldRate = vsyncTiming.rate / 50.0; // frames per second x 100
        }
        const double f = median(fps);
        std::printf("%-13s %s %7.2f fields/s  real-time factor %.3f  (median of %d; field rate %.2f)  "
                    "eeEventCheck calls per field %.0f\n",
                    guest->name, eeCheckGated ? "gated  " : "ungated", f, f / fieldRate, runs, fieldRate, median(checks));
        std::fflush(stdout);
    }
    machine.tearDown();
    return 0;
}
