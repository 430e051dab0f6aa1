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
        native.push_back(bench::nativeKernelSeconds(kRounds));
    }
    const double tr = bench::median(rec) * interpInstructions / recInstructions;
    const double ti = bench::median(interp), tn = bench::median(native);
    std::printf("EE recompiler:  %.2f million instructions per second\n", interpInstructions / tr / 1e6);
    std::printf("EE interpreter: %.2f million instructions per second\n", interpInstructions / ti / 1e6);
    std::printf("native kernel:  %.0f million guest-instruction equivalents per second\n",
        interpInstructions / tn / 1e6);
    std::printf("interpreter / recompiler time: %.2f\n", ti / tr);
    std::printf("recompiler / native time: %.1f\n", tr / tn);
    return 0;
}
