// The integer kernel of the interpreter benchmarks: loads, stores, ALU work and branches,
// encoded so that both the R5900 and the R3000A run it unchanged from kBase.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ee/counters.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "iop/counters.h"
#include "iop/cpu_provider.h"
#include "iop/registers.h"
#include "settings/settings.h"

namespace bench {

constexpr uint32_t rtype(int rs, int rt, int rd, int sa, int funct)
{
    return (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(rd) << 11) | (uint32_t(sa) << 6) | uint32_t(funct);
}
constexpr uint32_t itype(int op, int rs, int rt, int imm)
{
    return (uint32_t(op) << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff);
}

enum { zero = 0, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13 };
constexpr uint32_t kBase = 0x00100000;

// loop: 9 instructions per pass; every 256th pass falls through to a jump back (2 more).
inline constexpr uint32_t kKernel[] = {
    itype(9, zero, t0, 0),           // addiu t0, zero, 0
    itype(15, zero, t1, 0x8004),     // lui   t1, 0x8004
    itype(35, t1, t2, 0),            // loop: lw t2, 0(t1)
    rtype(t2, t0, t2, 0, 33),        // addu  t2, t2, t0
    rtype(t2, t0, t3, 0, 38),        // xor   t3, t2, t0
    rtype(0, t3, t4, 3, 0),          // sll   t4, t3, 3
    itype(43, t1, t4, 4),            // sw    t4, 4(t1)
    itype(9, t0, t0, 1),             // addiu t0, t0, 1
    itype(12, t0, t5, 0xff),         // andi  t5, t0, 0xff
    itype(5, t5, zero, -8),          // bne   t5, zero, loop
    rtype(t1, t4, t3, 0, 43),        // sltu  t3, t1, t4 (delay slot)
    (2u << 26) | ((kBase + 8) >> 2), // j     loop
    0,                               // nop
};
inline constexpr uint32_t kKernelWords = sizeof(kKernel) / 4;

// Instructions in 256 passes.
inline constexpr uint64_t kPerRound = 255 * 9 + 11;

struct KernelRun {
    double instructions;
    double seconds;
    double mips() const { return instructions / seconds / 1e6; }
};

inline void idleIop() {}
inline void idleIopRange(uint32_t, uint32_t) {}
inline int32_t idleIopSlice(int32_t) { return 0; }
// The EE's event check runs the IOP: for the EE figure alone, an IOP that owes nothing.
inline constexpr IopCpuProvider kIdleIop = {idleIop, idleIop, idleIop, idleIopSlice, idleIopRange, idleIop};

// Keeps every scanline, field and counter event out of reach of a run.
inline void stopEeTiming()
{
    constexpr uint32_t kFar = 0x40000000;
    for (EeCounter& c : eeCounters)
        c.mode = 0;
    eeHsyncState.startCycle = cpuRegs.cycle;
    eeHsyncState.period = kFar;
    eeVsyncState.startCycle = cpuRegs.cycle;
    eeVsyncState.period = kFar;
    eeCounterNextStart = cpuRegs.cycle;
    eeCounterNextDelta = int32_t(kFar);
}

// Runs the kernel in the EE interpreter from the EE memory block's RAM, for the given number
// of rounds of 256 passes. After the first pass, beforeRun sets up the timing of the run
// (by default the timers and the video timing are kept out of reach). Allocates the EE
// memory on its first call: the timers raise their lines in the hardware page.
inline KernelRun runEeKernel(uint64_t rounds, void (*beforeRun)() = stopEeTiming)
{
    const IopCpuProvider* iop = iopActiveCpu;
    iopActiveCpu = &kIdleIop;
    // Parked as the core tests park it: with its counter event left due, every EE event check
    // would run the IOP counter update.
    iopCounterNextStart = iopCpuState.cycle;
    iopCounterNextDelta = 0x7fffffff;
    static uint8_t* ram = [] {
        vtlbReserveBuffer();
        memAlloc();
        return memRam;
    }();
    vtlbSetup();
    vtlbMapHostRange(ram, 0, 0x2000000, 0);
    vtlbMapVirtToPhys(0x00000000, 0, 0x2000000);
    vtlbMapVirtToPhys(0x80000000, 0, 0x2000000);
    std::memset(&cpuRegs, 0, sizeof(cpuRegs));
    for (uint32_t i = 0; i < kKernelWords; ++i)
        vtlbWrite32(kBase + 4 * i, kKernel[i]);
    eeActiveCpu = &eeInterpProvider;
    emuSettings.Options = 0; // no frame limiter: the run is not paced to real time
    cpuRegs.pc = kBase;

    eeInterpProvider.runSlice(); // set-up and the first pass
    beforeRun();
    auto start = std::chrono::steady_clock::now();
    for (uint64_t r = 0; r < rounds; ++r)
        for (int s = 0; s < 256; ++s)
            eeInterpProvider.runSlice();
    auto stop = std::chrono::steady_clock::now();
    iopActiveCpu = iop;
    return {double(rounds * kPerRound), std::chrono::duration<double>(stop - start).count()};
}

// The median of a benchmark's runs.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The guest kernel as C: the loads and stores go to memory the compiler must not fold away.
__attribute__((noinline)) inline uint32_t nativeKernel(volatile uint32_t* mem, uint64_t rounds)
{
    uint32_t t0 = 0, t3 = 0;
    for (uint64_t r = 0; r < rounds; ++r) {
        uint32_t t5;
        do {
            uint32_t t2 = mem[0] + t0;
            t3 = t2 ^ t0;
            uint32_t t4 = t3 << 3;
            mem[1] = t4;
            ++t0;
            t5 = t0 & 0xff;
            t3 = uint32_t(reinterpret_cast<uintptr_t>(mem)) < t4;
            asm volatile("" : "+r"(t3)); // every pass sets t3, as the guest's SLTU does
        } while (t5 != 0);
    }
    return t0 + t3;
}

// Seconds the native kernel takes for rounds: it is so much faster that it runs many times
// the work, for a time long enough to measure, and is scaled back to one run's work.
inline double nativeKernelSeconds(uint64_t rounds)
{
    constexpr uint64_t kNativeRepeat = 64;
    static uint32_t mem[2];
    auto start = std::chrono::steady_clock::now();
    uint32_t sink = nativeKernel(mem, rounds * kNativeRepeat);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               double(kNativeRepeat);
    asm volatile("" : : "r"(sink));
    return t;
}

} // namespace bench
