// EE FPU throughput: a multiply, add and multiply-add loop runs recompiled (in the default
// clamp mode and in the full-precision mode) and interpreted in one process; each figure is
// the median of five runs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ee/events.h"
#include "ee/ram_protect.h"
#include "foundation/cpudetect.h"
#include "foundation/simdstate.h"
#include "integer_kernel.h"
#include "recompiler/ee_rec.h"

namespace {

using bench::itype;
using bench::kBase;
using bench::t0;
using bench::t5;
using bench::zero;

constexpr uint32_t fop(int fn, int fd, int fs, int ft)
{
    return (17u << 26) | (16u << 21) | (uint32_t(ft) << 16) | (uint32_t(fs) << 11) | (uint32_t(fd) << 6) | uint32_t(fn);
}

// loop: 9 instructions per pass; every 256th pass falls through to a jump back (2 more).
constexpr uint32_t kFpuKernel[] = {
    itype(9, zero, t0, 0), // addiu t0, zero, 0
    fop(2, 3, 1, 2), // loop: mul.s f3, f1, f2
    fop(0, 4, 3, 5), // add.s f4, f3, f5
    fop(26, 0, 1, 2), // mula.s f1, f2
    fop(28, 6, 4, 2), // madd.s f6, f4, f2
    fop(1, 7, 6, 5), // sub.s f7, f6, f5
    itype(9, t0, t0, 1), // addiu t0, t0, 1
    itype(12, t0, t5, 0xff), // andi t5, t0, 0xff
    itype(5, t5, zero, -8), // bne t5, zero, loop
    fop(0, 8, 7, 4), // add.s f8, f7, f4 (delay slot)
    (2u << 26) | ((kBase + 4) >> 2), // j loop
    0, // nop
};
constexpr uint64_t kRounds = 20000; // 256 passes each
constexpr int kRuns = 5;

void loadKernel()
{
    for (uint32_t i = 0; i < sizeof(kFpuKernel) / 4; ++i)
        vtlbWrite32(kBase + 4 * i, kFpuKernel[i]);
    std::memset(&cop1Regs, 0, sizeof(cop1Regs));
    cop1Regs.FPR[1] = 0x3FC00000; // 1.5
    cop1Regs.FPR[2] = 0x3F000000; // 0.5
    cop1Regs.FPR[5] = 0x3E800000; // 0.25
    cpuRegs.pc = kBase;
    cpuRegs.CP0[cop0Config] |= 1u << 18;
}

// Seconds for the given passes, interpreted or recompiled under a clamp mode.
double runKernel(bool recompiled, uint32_t eeOptions, uint64_t passes)
{
    static bool reserved = false;
    bench::runEeKernel(0); // the machine as the interpreter benchmark has it
    if (!reserved) {
        x86DetectCpu();
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = kMxcsrDefault;
        mmapFaultFilterInstall();
        eeRecReserve();
        reserved = true;
    }
    emuSettings.eeOptions = eeOptions;
    const IopCpuProvider* iop = iopActiveCpu;
    iopActiveCpu = &bench::kIdleIop;
    loadKernel();
    if (recompiled) {
        eeActiveCpu = &eeRecProvider;
        eeRecResetState();
    } else {
        eeActiveCpu = &eeInterpProvider;
    }
    bench::stopEeTiming();
    auto start = std::chrono::steady_clock::now();
    while (cpuRegs.GPR[t0].UL[0] < passes)
        eeActiveCpu->runSlice();
    auto stop = std::chrono::steady_clock::now();
    iopActiveCpu = iop;
    return std::chrono::duration<double>(stop - start).count() * double(passes) / double(cpuRegs.GPR[t0].UL[0]);
}

} // namespace

int main()
{
    const uint64_t passes = kRounds * 256;
    std::vector<double> def, full, interp;
    for (int i = 0; i < kRuns; ++i) {
        def.push_back(runKernel(true, clampNormal, passes));
        full.push_back(runKernel(true, clampFull, passes));
        interp.push_back(runKernel(false, clampNormal, passes / 16) * 16);
    }
    const double instructions = double(passes) * 9 + double(passes) / 256 * 2;
    const double td = bench::median(def), tf = bench::median(full), ti = bench::median(interp);
    std::printf("EE FPU kernel, recompiled (Normal clamping): %.2f million instructions per second\n",
        instructions / td / 1e6);
    std::printf("EE FPU kernel, recompiled (Full):            %.2f million instructions per second\n",
        instructions / tf / 1e6);
    std::printf("EE FPU kernel, interpreted:                  %.2f million instructions per second\n",
        instructions / ti / 1e6);
    std::printf("interpreter / recompiler time, default mode: %.2f\n", ti / td);
    std::printf("interpreter / recompiler time, full mode:    %.2f\n", ti / tf);
    return 0;
}
