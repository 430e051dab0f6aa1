// EE interpreter throughput: a guest integer kernel (loads, stores, ALU work and branches)
// runs from virtual-TLB-mapped RAM for a fixed number of instructions. The same kernel in
// C, compiled natively, runs in the same process as the yardstick; each figure is the median
// of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "integer_kernel.h"

namespace {

constexpr uint64_t kRounds = 20000; // 256 passes each
constexpr int kRuns = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               double(kNativeRepeat);
    asm volatile("" : : "r"(sink));
    return t;
}

} // namespace

int main()
{
    std::vector<double> interp, native;
    double instructions = 0;
    for (int i = 0; i < kRuns; ++i) {
        const bench::KernelRun run = bench::runEeKernel(kRounds);
        instructions = run.instructions;
        interp.push_back(run.seconds);
        native.push_back(runNative());
    }
    const double ti = median(interp), tn = median(native);
    std::printf("EE interpreter: %.0f guest instructions, median of %d runs %.3f s: %.2f million instructions per second\n",
                instructions, kRuns, ti, instructions / ti / 1e6);
    std::printf("native kernel:  the same work in %.4f s: %.0f million guest-instruction equivalents per second\n",
                tn, instructions / tn / 1e6);
    std::printf("interpreter / native time: %.1f (goal: at most 60)\n", ti / tn);
    return 0;
}
