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

} // namespace

int main()
{
    std::vector<double> interp, native;
    double instructions = 0;
    for (int i = 0; i < kRuns; ++i) {
        const bench::KernelRun run = bench::runEeKernel(kRounds);
        instructions = run.instructions;
        interp.push_back(run.seconds);
        native.push_back(bench::nativeKernelSeconds(kRounds));
    }
    const double ti = bench::median(interp), tn = bench::median(native);
    std::printf("EE interpreter: %.0f guest instructions, median of %d runs %.3f s: %.2f million instructions per second\n",
                instructions, kRuns, ti, instructions / ti / 1e6);
    std::printf("native kernel:  the same work in %.4f s: %.0f million guest-instruction equivalents per second\n",
                tn, instructions / tn / 1e6);
    std::printf("interpreter / native time: %.1f (goal: at most 60)\n", ti / tn);
    return 0;
}
