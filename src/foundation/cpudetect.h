// The host processor: identification, features, core counts and clock speed.
#pragma once

#include <cstdint>

struct HostCpuInfo {
    uint32_t family;        // leaf 1 EAX bits 8-11
    uint32_t model;         // leaf 1 EAX bits 4-7
    uint32_t processorType; // leaf 1 EAX bits 12-13
    uint32_t stepping;      // leaf 1 EAX bits 0-3
    uint32_t x86Flags;      // leaf 1 EDX
    uint32_t x86FlagsEcx;   // leaf 1 ECX
    uint32_t x86EFlags;     // leaf 0x80000001 EDX
    uint32_t x86EFlagsEcx;  // leaf 0x80000001 ECX
    int32_t physicalCores;
    int32_t logicalCores;
    char vendorName[16];
    char x86PType[20];
    char x86Family[50];     // brand text
    uint32_t speedMhz;

    uint32_t hasFpu, hasVme, hasDe, hasPse, hasTsc, hasMsr, hasPae, hasCx8;
    uint32_t hasApic, hasSep, hasMtrr, hasPge, hasMca, hasCmov, hasPat, hasPse36;
    uint32_t hasPsn, hasClflush, hasDs, hasAcpi, hasMmx, hasFxsr, hasSse, hasSse2;
    uint32_t hasSs, hasHtt, hasTm, hasIa64, hasSse3, hasSsse3, hasSse41, hasSse42;
    uint32_t hasMmxExt, hasLongMode, has3dnowExt, has3dnow, hasSse4a;
};

extern HostCpuInfo hostCpu;

// Fills hostCpu once at start-up, before other threads exist.
void x86DetectCpu();

// Time-stamp-counter ticks during interval performance-counter ticks on one pinned
// processor; 0 without a TSC.
uint64_t cpuMeasureTicks(uint64_t interval);

// Pins the calling thread to the first processor of the process's affinity mask and
// remembers the previous affinity for cpuMeasureTicks to restore. True when pinned.
bool CpuDetect();

// Sets hostCpu.logicalCores and physicalCores from the system affinity mask.
void hostCountCores(int logicalPerPackage, int coresPerPackage);

// Runs generated code under a fault guard: true when it returned.
bool cpuTestRun(const void* code);

// The steps of x86DetectCpu, one by one.

// leaf, sub-leaf -> EAX, EBX, ECX, EDX.
using CpuidReader = void (*)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
void cpuidHost(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

// Identification, flag words, feature booleans, and the package counts that
// hostCountCores wants (before the hyper-threading adjustment).
void cpuReadIdentity(HostCpuInfo& info, CpuidReader cpuid, int& logicalPerPackage, int& coresPerPackage);

// The speed measurement's interval in counter ticks and the divisor of its result.
void cpuSpeedPlan(uint64_t frequency, uint64_t& interval, uint32_t& divisor);

// Runs the SSE3, SSSE3 and SSE4.1 probes; false when no executable memory could be had.
bool cpuRunInstructionTests(bool results[3]);

// Reports each probe that disagrees with CPUID and lets the probe win.
void cpuApplyInstructionTests(HostCpuInfo& info, const bool results[3]);

// hostCountCores' arithmetic for a given system affinity mask.
void cpuCoreCounts(uint32_t systemMask, int logicalPerPackage, int coresPerPackage, int32_t& logicalCores,
                   int32_t& physicalCores);
