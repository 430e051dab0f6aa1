// Host services behind the processor detection: the fault-guarded call of generated code,
// thread affinity and the performance counter used to time the clock.
#pragma once

#include <cstdint>

using CpuProbeCode = void (*)();

// Calls code; false when it raised a processor fault (an illegal instruction, an access
// violation, ...) instead of returning. Other exceptions pass on untouched.
bool cpuProbeGuardedCall(CpuProbeCode code);

// Affinity masks of the process and of the system (one bit per logical processor, the
// first 32 processors). False when they cannot be read.
bool cpuProbeAffinityMasks(uint32_t* processMask, uint32_t* systemMask);

// Restricts the calling thread to mask; returns the previous mask, 0 on failure.
uint32_t cpuProbeSetThreadAffinity(uint32_t mask);
// Gives the thread back the affinity that the last successful pin replaced.
void cpuProbeRestoreThreadAffinity(uint32_t previous);

