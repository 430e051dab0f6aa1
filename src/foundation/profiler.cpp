/*
 * Samples where a thread is executing and prints which code ranges and modules take the time. A
 * sampling thread wakes at intervals, gets an instruction address from the host, and credits it to
 * a registered source or else to the module containing it. Once enough samples are in, it prints a
 * report and starts counting afresh. profLock guards the registered sources, which other threads
 * may change during sampling, while gateLock and gate carry pause and stop requests to the
 * sampler.
 */
#include "foundation/profiler.h"

#include "foundation/console.h"
#include "foundation/timing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUnknownModule = "[Unknown]";
constexpr uint32_t kSamplesPerReport = 500;
constexpr uint32_t kSampleIntervalMs = 5;

std::atomic<bool> profRunning{false};
std::mutex profLock;
std::vector<ProfilerSource> profSources;
// Only the sampling thread touches the module records.
std::map<std::string, ProfilerSource> profModules;
std::thread profSamplerThread;

// Pausing parks the sampler at the top of its loop, never while it holds profLock.
std::mutex gateLock;
std::condition_variable gate;
bool samplerPaused = false;

std::string nameFromPath(const std::string& path)
{
    size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The sampler inherits the MXCSR of the thread that started it, which may hold the EE's
// round-toward-zero image: the percentages are worked out under round to nearest.
std::string percentText(uint32_t hits, uint32_t samples)
{
    uint32_t saved;
    const uint32_t nearest = 0x1F80;
    asm volatile("stmxcsr %0" : "=m"(saved));
    asm volatile("ldmxcsr %0" : : "m"(nearest));
    float h = static_cast<float>(hits);
    float s = static_cast<float>(samples);
    // Keep the arithmetic between the two mode switches.
    asm volatile("" : "+x"(h), "+x"(s));
    float pct = h * 100.0f / s;
    asm volatile("" : "+x"(pct));
    // The conversion to text also runs before the saved mode is restored, so it rounds to nearest
    // too. 125 hits in 501 samples print as 24.9501.
    std::ostringstream os;
    os << pct;
    asm volatile("ldmxcsr %0" : : "m"(saved));
    return os.str();
}

ProfilerSource moduleSource(uintptr_t address, const char* name)
{
    ProfilerSource src{};
    std::string path;
    uintptr_t start = 0;
    uint32_t size = 0;
    // When the lookup fails, start and size stay 0, and a source of size 0 matches no address in
    // profCountSample.
    if (profHostModuleRange(address, start, size, path)) {
        src.start = start;
        src.size = size;
        src.end = start + size - 1;
    }
    if (name)
        src.name = name;
    else
        src.name = path.empty() ? kUnknownModule : nameFromPath(path);
    return src;
}

// The name identifies a source: adding one that exists keeps the old range and hits. To move a
// source, drop it first.
void addSource(const ProfilerSource& src)
{
    std::lock_guard<std::mutex> guard(profLock);
    for (const ProfilerSource& s : profSources) {
        if (s.name == src.name)
            return;
    }
    profSources.push_back(src);
}

void samplerLoop()
{
    profHostRaisePriority();
    uint32_t samples = 0;
    for (;;) {
        hostSleepMs(kSampleIntervalMs);
        {
            std::unique_lock<std::mutex> g(gateLock);
            // Testing profRunning as well lets profStop wake a paused sampler, which then leaves
            // through the check below.
            gate.wait(g, [] { return !samplerPaused || !profRunning; });
        }
        if (!profRunning)
            break;
        uintptr_t ip = 0;
        bool sampled = profHostSample(ip);
        profSampleStep(samples, sampled, ip);
    }
}

} // namespace

void profSampleStep(uint32_t& samples, bool sampled, uintptr_t ip)
{
    // The test comes before the count, so a report covers 501 samples: the 502nd call prints it,
    // resets the count and becomes sample 1 of the next round. Failed samples count too, which
    // lowers the percentages.
    if (samples > kSamplesPerReport) {
        std::string text = profReportText(samples);
        conPrintFixed("+Sampling Profiler Results-\n%s\n+>\n", text.c_str());
        samples = 0;
    }
    ++samples;
    if (sampled)
        profCountSample(ip);
}

void profStart()
{
    if (profRunning)
        return;
    if (!profHostAttach())
        return;
    samplerPaused = false;
    // Must be set before the thread starts, or the loop could see false and end at once.
    profRunning = true;
    profSamplerThread = std::thread(samplerLoop);
}

void profStop()
{
    if (!profRunning)
        return;
    {
        // Changing the flags under gateLock keeps the sampler from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> g(gateLock);
        profRunning = false;
        samplerPaused = false;
    }
    gate.notify_all();
    // Join before detaching, since the sampler may still be inside profHostSample.
    profSamplerThread.join();
    profHostDetach();
}

// Passing false parks the thread without ending it, so its counts survive and profIsRunning still
// returns true; profStop ends it.
void profSetRunning(bool run)
{
    if (!profRunning) {
        if (!run)
            return;
        profStart();
    }
    {
        std::lock_guard<std::mutex> g(gateLock);
        samplerPaused = !run;
    }
    gate.notify_all();
}

bool profIsRunning()
{
    return profRunning;
}

void profAddSource(const char* name, const void* start, uint32_t size)
{
    ProfilerSource src{};
    src.start = reinterpret_cast<uintptr_t>(start);
    src.size = size;
    src.end = src.start + size - 1;
    src.name = name;
    addSource(src);
}

void profAddSourceFromAddress(const char* name, const void* address)
{
    addSource(moduleSource(reinterpret_cast<uintptr_t>(address), name));
}

void profDropSource(const char* name)
{
    std::lock_guard<std::mutex> guard(profLock);
    auto it = std::find_if(profSources.begin(), profSources.end(),
                           [name](const ProfilerSource& s) { return s.name == name; });
    if (it != profSources.end())
        profSources.erase(it);
}

void profCountSample(uintptr_t ip)
{
    {
        std::lock_guard<std::mutex> guard(profLock);
        for (ProfilerSource& s : profSources) {
            // One unsigned comparison checks both bounds, as an ip below start wraps to a huge
            // value. With start 0x1000 and size 0x100, 0x10FF matches and 0x1100 does not. Where
            // ranges overlap, the source registered first gets the hit.
            if (ip - s.start < s.size) {
                ++s.hits;
                return;
            }
        }
    }
    std::string path = profHostModulePath(ip);
    if (path.empty())
        path = kUnknownModule;
    // Keyed by full path, so modules with the same file name in different folders stay apart.
    // Addresses without a module share one entry.
    auto it = profModules.find(path);
    if (it != profModules.end()) {
        ++it->second.hits;
        return;
    }
    ProfilerSource mod = path == kUnknownModule ? ProfilerSource{} : moduleSource(ip, nullptr);
    if (mod.name.empty())
        mod.name = kUnknownModule;
    mod.hits = 1;
    profModules.emplace(path, mod);
}

// Building the text also resets the hits and empties the module records, so call it once per
// period, on the sampling thread. The total covers registered sources, not modules.
std::string profReportText(uint32_t samples)
{
    std::lock_guard<std::mutex> guard(profLock);
    std::string text = "|";
    uint32_t total = 0;
    for (ProfilerSource& s : profSources) {
        text += s.name + ": " + percentText(s.hits, samples) + " ";
        total += s.hits;
        s.hits = 0;
    }
    text += " Total " + percentText(total, samples) + "\n|";

    std::vector<ProfilerSource> mods;
    for (const auto& [path, mod] : profModules)
        mods.push_back(mod);
    // The map yields modules in path order, and the stable sort keeps that order among equal hit
    // counts.
    std::stable_sort(mods.begin(), mods.end(),
                     [](const ProfilerSource& a, const ProfilerSource& b) { return a.hits > b.hits; });
    for (const ProfilerSource& m : mods)
        text += m.name + ": " + percentText(m.hits, samples) + " ";
    profModules.clear();
    return text;
}
