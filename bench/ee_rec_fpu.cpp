// EE FPU throughput: a loop of multiplies, adds and multiply-adds runs recompiled (in the default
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
    return (17u << 26) | (16u << 21) | (uint32_t(ft) << 16) | (uint32_t(fs) << 11) | (uint32_t(fd) << 6)
        | uint32_t(fn);
}

// loop: three groups of multiply, add and multiply-add on their own registers and the
// counter, 16 instructions per pass; every 256th pass falls through to a jump back (2 more).
constexpr uint32_t kFpuKernel[] = {
    itype(9, zero, t0, 0), // addiu t0, zero, 0
    fop(2, 3, 1, 2), // loop: mul.s f3, f1, f2
    fop(0, 4, 3, 5), // add.s f4, f3, f5
    fop(26, 0, 4, 2), // mula.s f4, f2
    fop(28, 6, 3, 5), // madd.s f6, f3, f5
    fop(2, 13, 11, 12), // mul.s f13, f11, f12
    fop(0, 14, 13, 15), // add.s f14, f13, f15
    fop(26, 0, 14, 12), // mula.s f14, f12
    fop(28, 16, 13, 15), // madd.s f16, f13, f15
    fop(2, 23, 21, 22), // mul.s f23, f21, f22
    fop(0, 24, 23, 25), // add.s f24, f23, f25
    fop(26, 0, 24, 22), // mula.s f24, f22
    fop(28, 26, 23, 25), // madd.s f26, f23, f25
    itype(9, t0, t0, 1), // addiu t0, t0, 1
    itype(12, t0, t5, 0xff), // andi t5, t0, 0xff
    itype(5, t5, zero, -15), // bne t5, zero, loop
    0, // nop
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
    for (const int base : { 0, 10, 20 }) {
        cop1Regs.FPR[base + 1] = 0x3FC00000; // 1.5
        cop1Regs.FPR[base + 2] = 0x3F000000; // 0.5
        cop1Regs.FPR[base + 5] = 0x3E800000; // 0.25
    }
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
    return std::chrono::duration<double>(stop - start).count() * double(passes)
        / double(cpuRegs.GPR[t0].UL[0]);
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
    const double instructions = double(passes) * 16 + double(passes) / 256 * 2;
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
