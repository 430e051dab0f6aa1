// IOP recompiler throughput against the IOP interpreter and native code, in one run: the
// integer kernel of the interpreter benchmarks from IOP RAM, driven by runSlice in slices
// as the EE event check drives it, and the same loop written in C++.
#include <cstdio>
#include <cstring>

#include "integer_kernel.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "recompiler/iop_rec.h"

namespace {

bench::KernelRun runIopKernel(const IopCpuProvider* cpu, uint64_t rounds)
{
    psxMemRebuild();
    iopActiveCpu = cpu;
    iopCpuReset();
    cpu->resetState();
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
        debt = cpu->runSlice(debt + kSlice);
    auto stop = std::chrono::steady_clock::now();
    iopActiveCpu = &iopInterpProvider;
    return { double(iopCpuState.cycle - first), std::chrono::duration<double>(stop - start).count() };
}

// The kernel's loop in C++ over the same 2 MB of RAM; the volatile pointer keeps each
// pass's load and store, as the guest makes them.
bench::KernelRun runNativeKernel(uint64_t rounds)
{
    static uint32_t ram[0x80000];
    volatile uint32_t* const t1 = ram + 0x40000 / 4;
    uint32_t t0 = 0, t3 = 0;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t r = 0; r < rounds; ++r) {
        for (int pass = 0; pass < 256; ++pass) {
            const uint32_t t2 = t1[0] + t0;
            t3 = t2 ^ t0;
            const uint32_t t4 = t3 << 3;
            t1[1] = t4;
            ++t0;
            t3 = uint32_t(uintptr_t(t1)) < t4 ? 1 : 0;
        }
    }
    auto stop = std::chrono::steady_clock::now();
    ram[0] = t3;
    return { double(rounds * bench::kPerRound), std::chrono::duration<double>(stop - start).count() };
}

} // namespace

int main()
{
    constexpr uint64_t kRounds = 20000;
    vtlbReserveBuffer();
    psxMemAlloc();
    iopRecReserve();
    const bench::KernelRun interp = runIopKernel(&iopInterpProvider, kRounds);
    const bench::KernelRun rec = runIopKernel(&iopRecProvider, kRounds * 10);
    const bench::KernelRun native = runNativeKernel(kRounds * 10);
    iopRecRelease();
    std::printf("IOP interpreter: %.0f guest instructions in %.3f s: %.2f million instructions per second\n",
        interp.instructions, interp.seconds, interp.mips());
    std::printf("IOP recompiler:  %.0f guest instructions in %.3f s: %.2f million instructions per second\n",
        rec.instructions, rec.seconds, rec.mips());
    std::printf("native:          %.0f instructions' worth in %.3f s: %.2f million per second\n",
        native.instructions, native.seconds, native.mips());
    std::printf("recompiler / interpreter: %.2f (goal: at least 10)\n", rec.mips() / interp.mips());
    std::printf("recompiler / native: %.3f\n", rec.mips() / native.mips());
    return 0;
}
