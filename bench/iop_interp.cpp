// IOP interpreter throughput beside the EE interpreter's, in the same run: the integer
// kernel that both CPUs run unchanged, the IOP from its own RAM through its bus routines,
// driven by runSlice as the EE event check drives it.
#include <cstdio>

#include "integer_kernel.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/memory.h"
#include "iop/registers.h"

namespace {

bench::KernelRun runIopKernel(uint64_t rounds)
{
    psxMemAlloc();
    psxMemRebuild();
    iopActiveCpu = &iopInterpProvider;
    iopCpuReset();
    for (uint32_t i = 0; i < bench::kKernelWords; ++i)
        iopBusWrite32(bench::kBase + 4 * i, bench::kKernel[i]);
    iopCpuState.pc = bench::kBase;

    // Slices of 3072 EE cycles, the longest the EE waits between event checks.
    constexpr int32_t kSlice = 3072;
    int32_t debt = 0;
    const uint64_t target = rounds * bench::kPerRound;
    auto start = std::chrono::steady_clock::now();
    const uint32_t first = iopCpuState.cycle;
    while (uint64_t(iopCpuState.cycle - first) < target)
        debt = iopInterpProvider.runSlice(debt + kSlice);
    auto stop = std::chrono::steady_clock::now();
    return {double(iopCpuState.cycle - first), std::chrono::duration<double>(stop - start).count()};
}

} // namespace

int main()
{
    constexpr uint64_t kRounds = 20000;
    const bench::KernelRun ee = bench::runEeKernel(kRounds);
    const bench::KernelRun iop = runIopKernel(kRounds);
    std::printf("EE interpreter:  %.0f guest instructions in %.3f s: %.2f million instructions per second\n",
                ee.instructions, ee.seconds, ee.mips());
    std::printf("IOP interpreter: %.0f guest instructions in %.3f s: %.2f million instructions per second\n",
                iop.instructions, iop.seconds, iop.mips());
    std::printf("IOP / EE: %.2f (goal: at least 0.50)\n", iop.mips() / ee.mips());
    return 0;
}
