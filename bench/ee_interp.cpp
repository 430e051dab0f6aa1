// EE interpreter throughput: a guest integer kernel (loads, stores, ALU work and branches)
// runs from virtual-TLB-mapped RAM for a fixed number of instructions, once with the four
// timers counting and the video timing running, once with both stopped; the first must keep
// at least 0.9 of the second's speed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ee/counters.h"
#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "system/settings.h"

namespace {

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
const uint32_t kKernel[] = {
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

constexpr uint64_t kRounds = 20000;          // 256 passes each
constexpr uint64_t kPerRound = 255 * 9 + 11; // instructions in 256 passes

// Keeps every scanline, field and counter event out of reach of the run.
void stopTiming()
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

// All four timers count, with target and overflow interrupts, one of them by scanlines.
void startTimers()
{
    eeCountersInit();
    const uint32_t modes[4] = {0x380, 0x381, 0x382, 0x383};
    const uint32_t targets[4] = {0x8000, 0x1000, 0x100, 0x20};
    for (int n = 0; n < 4; ++n) {
        eeCounterWriteTarget(n, targets[n]);
        eeCounterWriteMode(n, modes[n]);
    }
}

// Instructions per second of one run.
double run(bool timersOn)
{
    cpuRegs.pc = kBase;
    eeInterpProvider.runSlice(); // set-up and the first pass
    if (timersOn)
        startTimers();
    else
        stopTiming();
    const uint32_t frames = eeFrameCount;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t r = 0; r < kRounds; ++r)
        for (int s = 0; s < 256; ++s)
            eeInterpProvider.runSlice();
    auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    const double instructions = double(kRounds * kPerRound);
    std::printf("  timers %-3s %.0f instructions in %.3f s: %.2f million per second (%u fields)\n",
                timersOn ? "on" : "off", instructions, seconds, instructions / seconds / 1e6,
                eeFrameCount - frames);
    return instructions / seconds;
}

} // namespace

int main()
{
    vtlbReserveBuffer();
    memAlloc(); // the hardware page too: the timers raise their lines in INTC_STAT
    vtlbSetup();
    vtlbMapHostRange(memRam, 0, 0x2000000, 0);
    vtlbMapVirtToPhys(0x00000000, 0, 0x2000000);
    vtlbMapVirtToPhys(0x80000000, 0, 0x2000000);
    std::memset(&cpuRegs, 0, sizeof(cpuRegs));
    for (uint32_t i = 0; i < sizeof(kKernel) / 4; ++i)
        vtlbWrite32(kBase + 4 * i, kKernel[i]);
    eeActiveCpu = &eeInterpProvider;
    emuSettings.Options = 0; // no frame limiter: the run is not paced to real time
    emuSettings.videoModeFlags = 1;

    std::printf("EE interpreter:\n");
    double on = 0, off = 0;
    for (int rep = 0; rep < 3; ++rep) {
        off = std::max(off, run(false));
        on = std::max(on, run(true));
    }
    const double ratio = on / off;
    std::printf("timers on / timers off (best of 3): %.3f (at least 0.9: %s)\n", ratio, ratio >= 0.9 ? "yes" : "NO");
    std::printf("(guest cycle counter %u, pc %08x)\n", cpuRegs.cycle, cpuRegs.pc);
    return 0;
}
