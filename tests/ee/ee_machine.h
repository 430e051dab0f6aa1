// A minimal EE machine for the core tests: 32 MB of RAM at physical 0, seen through the low
// alias, kseg0 and kseg1, the interpreter as the active back end, and an idle IOP.
#pragma once

#include <cstdint>
#include <cstring>

#include "ee/counters.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "iop/counters.h"
#include "iop/registers.h"
#include "support/idle_iop.h"

inline constexpr uint32_t kTestRamSize = 0x2000000;

inline uint8_t* testRam()
{
    // The RAM of the EE memory block, so that machines built with memAlloc share the buffer.
    static uint8_t* ram = [] {
        vtlbReserveBuffer();
        memAlloc();
        return memRam;
    }();
    return ram;
}

inline void eeTestReset()
{
    uint8_t* ram = testRam();
    vtlbSetup();
    vtlbMapHostRange(ram, 0, kTestRamSize, 0);
    vtlbMapVirtToPhys(0x00000000, 0, kTestRamSize);
    vtlbMapVirtToPhys(0x80000000, 0, kTestRamSize);
    vtlbMapVirtToPhys(0xa0000000, 0, kTestRamSize);
    std::memset(ram, 0, kTestRamSize);

    eeRegisterFileReset();
    eeActiveCpu = &eeInterpProvider;
    // This machine has no IOP memory: the IOP owes nothing and has no counter event coming.
    iopActiveCpu = &kIdleIop;
    iopCounterNextStart = iopCpuState.cycle;
    iopCounterNextDelta = 0x7fffffff;
    // The timers and the video timing are parked far off, so that a test's event checks do
    // not depend on what an earlier test left in the counter records.
    constexpr uint32_t kFar = 0x40000000;
    for (EeCounter& c : eeCounters)
        c.mode = 0;
    eeHsyncState = {0, cpuRegs.cycle, kFar};
    eeVsyncState = {0, cpuRegs.cycle, kFar};
    eeCounterNextStart = cpuRegs.cycle;
    eeCounterNextDelta = int32_t(kFar);
    eeInterpCycleAcc = 0;
    eeInterpProvider.resetState();
}

// Copies a program into guest memory through the virtual TLB.
inline void eeTestLoad(uint32_t address, const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        vtlbWrite8(address + uint32_t(i), bytes[i]);
}

inline void eeTestLoadWords(uint32_t address, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        vtlbWrite32(address, w);
        address += 4;
    }
}

// Runs slices until pc reaches stop; false when maxSlices ran out first.
inline bool eeTestRunTo(uint32_t stop, int maxSlices = 100000)
{
    for (int i = 0; i < maxSlices; ++i) {
        if (cpuRegs.pc == stop)
            return true;
        eeInterpProvider.runSlice();
    }
    return cpuRegs.pc == stop;
}
