// EE interpreter throughput: a guest integer kernel (loads, stores, ALU work and branches)
// runs from virtual-TLB-mapped RAM for a fixed number of instructions. The same kernel in
// C, compiled natively, runs in the same process as the yardstick; each figure is the median
// of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ee/interpreter.h"
#include "ee/registers.h"
#include "ee/vtlb.h"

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

constexpr uint64_t kRounds = 20000;           // 256 passes each
constexpr uint64_t kPerRound = 255 * 9 + 11;  // instructions in 256 passes
constexpr int kRuns = 5;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double runInterpreter()
{
    cpuRegs.pc = kBase;
    eeInterpProvider.runSlice();  // set-up and the first pass
    auto start = std::chrono::steady_clock::now();
    for (uint64_t r = 0; r < kRounds; ++r)
        for (int s = 0; s < 256; ++s)
            eeInterpProvider.runSlice();
    return seconds(start);
}

// The guest kernel as C: the loads and stores go to memory the compiler must not fold away.
__attribute__((noinline)) uint32_t nativeKernel(volatile uint32_t* mem, uint64_t rounds)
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
        } while (t5 != 0);
    }
    return t0 + t3;
}

// The native kernel is so much faster that it runs many times the work, for a time long
// enough to measure; the result is scaled back to one interpreter run's work.
constexpr uint64_t kNativeRepeat = 64;

double runNative()
{
    static uint32_t mem[2];
    auto start = std::chrono::steady_clock::now();
    uint32_t sink = nativeKernel(mem, kRounds * kNativeRepeat);
    double t = seconds(start) / double(kNativeRepeat);
    asm volatile("" : : "r"(sink));
    return t;
}

} // namespace

int main()
{
    vtlbReserveBuffer();
    uint8_t* ram = vtlbBufferAlloc(0x2000000, 4096);
    vtlbSetup();
    vtlbMapHostRange(ram, 0, 0x2000000, 0);
    vtlbMapVirtToPhys(0x00000000, 0, 0x2000000);
    vtlbMapVirtToPhys(0x80000000, 0, 0x2000000);
    std::memset(&cpuRegs, 0, sizeof(cpuRegs));
    for (uint32_t i = 0; i < sizeof(kKernel) / 4; ++i)
        vtlbWrite32(kBase + 4 * i, kKernel[i]);
    eeActiveCpu = &eeInterpProvider;

    std::vector<double> interp, native;
    for (int i = 0; i < kRuns; ++i) {
        interp.push_back(runInterpreter());
        native.push_back(runNative());
    }
    const double instructions = double(kRounds * kPerRound);
    const double ti = median(interp), tn = median(native);
    std::printf("EE interpreter: %.0f guest instructions, median of %d runs %.3f s: %.2f million instructions per second\n",
                instructions, kRuns, ti, instructions / ti / 1e6);
    std::printf("native kernel:  the same work in %.4f s: %.0f million guest-instruction equivalents per second\n",
                tn, instructions / tn / 1e6);
    std::printf("interpreter / native time: %.1f\n", ti / tn);
    std::printf("(guest cycle counter %u, pc %08x)\n", cpuRegs.cycle, cpuRegs.pc);
    return 0;
}
