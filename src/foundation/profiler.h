// Sampling profiler: every 5 ms the sampling thread looks where the emulation thread
// (the one that started the profiler) executes and counts the hit against a
// registered code range or the loaded module that holds the address.
#pragma once

#include <cstdint>
#include <string>

struct ProfilerSource {
    uintptr_t start;
    uintptr_t end; // last byte
    uint32_t size;
    std::string name;
    uint32_t hits;
};

void profStart();
void profStop();
void profSetRunning(bool run);
bool profIsRunning();
void profAddSource(const char* name, const void* start, uint32_t size);
void profAddSourceFromAddress(const char* name, const void* address);
void profDropSource(const char* name);

// One sample at the instruction address ip, and the report text over samples samples
// (which resets the counts); the sampling thread's steps.
void profCountSample(uintptr_t ip);
std::string profReportText(uint32_t samples);
// One pass of the sampling thread once it has sampled: the report when more than 500
// samples are counted (which restarts the count), then this sample.
void profSampleStep(uint32_t& samples, bool sampled, uintptr_t ip);

// Host side (profiler_posix.cpp / profiler_win32.cpp).
// Called on the emulation thread by profStart / profStop.
bool profHostAttach();
void profHostDetach();
// On the sampling thread.
void profHostRaisePriority();
bool profHostSample(uintptr_t& ip);
// Full file path of the module holding the address; empty when there is none.
std::string profHostModulePath(uintptr_t address);
// Range and path of the module holding the address; false when there is none.
bool profHostModuleRange(uintptr_t address, uintptr_t& start, uint32_t& size, std::string& path);
