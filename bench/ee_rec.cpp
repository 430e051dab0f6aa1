// EE recompiler throughput: the integer kernel of the interpreter benchmark runs recompiled,
// interpreted and as native C in one process; each figure is the median of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ee/events.h"
#include "ee/ram_protect.h"
#include "foundation/cpudetect.h"
#include "foundation/simdstate.h"
#include "integer_kernel.h"
#include "recompiler/ee_rec.h"

namespace {

constexpr uint64_t kRounds = 20000; // 256 passes each
constexpr int kRuns = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

constexpr uint64_t kNativeRepeat = 64;

double runNative()
{
    static uint32_t mem[2];
    auto start = std::chrono::steady_clock::now();
    uint32_t sink = nativeKernel(mem, kRounds * kNativeRepeat);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(kNativeRepeat);
    asm volatile("" : : "r"(sink));
    return t;
}

// The kernel recompiled: slices of recompiled code until the pass counter (t0) has done
// the same rounds as the interpreter's run.
bench::KernelRun runRecompiled(uint64_t rounds)
{
    static bool reserved = false;
    bench::runEeKernel(0); // the machine and the kernel, as the interpreter run has them
    if (!reserved) {
        x86DetectCpu();
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = kMxcsrDefault;
        mmapFaultFilterInstall();
        eeRecReserve();
        reserved = true;
    }
    const IopCpuProvider* iop = iopActiveCpu;
    iopActiveCpu = &bench::kIdleIop;
    eeActiveCpu = &eeRecProvider;
    eeRecResetState();
    cpuRegs.pc = bench::kBase;
    cpuRegs.CP0[cop0Config] |= 1u << 18;
    bench::stopEeTiming();
    const uint64_t passes = rounds * 256;
    auto start = std::chrono::steady_clock::now();
    while (cpuRegs.GPR[bench::t0].UL[0] < passes)
        eeRecRunSlice();
    auto stop = std::chrono::steady_clock::now();
    iopActiveCpu = iop;
    const double done = double(cpuRegs.GPR[bench::t0].UL[0]);
    return { done * 9 + done / 256 * 2, std::chrono::duration<double>(stop - start).count() };
}

} // namespace

int main()
{
    std::vector<double> rec, interp, native;
    double recInstructions = 0, interpInstructions = 0;
    for (int i = 0; i < kRuns; ++i) {
        const bench::KernelRun r = runRecompiled(kRounds);
        recInstructions = r.instructions;
        rec.push_back(r.seconds);
        const bench::KernelRun run = bench::runEeKernel(kRounds);
        interpInstructions = run.instructions;
        interp.push_back(run.seconds);
        native.push_back(runNative());
    }
    const double tr = median(rec) * interpInstructions / recInstructions;
    const double ti = median(interp), tn = median(native);
    std::printf("EE recompiler:  %.2f million instructions per second\n", interpInstructions / tr / 1e6);
    std::printf("EE interpreter: %.2f million instructions per second\n", interpInstructions / ti / 1e6);
    std::printf("native kernel:  %.0f million guest-instruction equivalents per second\n",
        interpInstructions / tn / 1e6);
    std::printf("interpreter / recompiler time: %.2f\n", ti / tr);
    std::printf("recompiler / native time: %.1f\n", tr / tn);
    return 0;
}
