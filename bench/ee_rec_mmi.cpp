// EE recompiler throughput on multimedia code: a loop of parallel adds, interleaves, packs,
// an unsigned word multiply and a funnel shift runs recompiled and interpreted in one
// process; each figure is the median of five runs.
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
using bench::rtype;

constexpr uint32_t mmi(int rs, int rt, int rd, int sub, int fn)
{
    return (28u << 26) | rtype(rs, rt, rd, sub, fn);
}
constexpr int kMmi0 = 8, kMmi1 = 40, kMmi3 = 41;
enum { t0 = 8, t1 = 9, t5 = 13, v0 = 16, v1, v2, v3, v4, v5, v6 };

// loop: 13 instructions per pass; every 256th pass falls through to a jump back (2 more).
constexpr uint32_t kKernel[] = {
    itype(9, 0, t0, 0), // addiu t0, zero, 0
    itype(13, 0, t1, 5), // ori   t1, zero, 5
    rtype(t1, 0, 0, 0, 41), // mtsa  t1
    mmi(v0, v1, v0, 0, kMmi0), // loop: paddw v0, v0, v1
    mmi(v1, v2, v1, 4, kMmi0), // paddh  v1, v1, v2
    mmi(v0, v1, v2, 18, kMmi0), // pextlw v2, v0, v1
    mmi(v1, v2, v3, 26, kMmi1), // pextub v3, v1, v2
    mmi(v3, v2, v4, 27, kMmi0), // ppacb  v4, v3, v2
    mmi(v4, v0, v5, 23, kMmi0), // ppach  v5, v4, v0
    mmi(v5, v4, v6, 12, kMmi3), // pmultuw v6, v5, v4
    mmi(v6, v3, v0, 27, kMmi1), // qfsrv  v0, v6, v3
    mmi(v1, v6, v1, 0, kMmi0), // paddw  v1, v1, v6
    itype(9, t0, t0, 1), // addiu t0, t0, 1
    itype(12, t0, t5, 0xff), // andi  t5, t0, 0xff
    itype(5, t5, 0, -12), // bne   t5, zero, loop
    0, // nop
    (2u << 26) | ((bench::kBase + 12) >> 2), // j loop
    0, // nop
};
constexpr uint32_t kKernelWords = sizeof(kKernel) / 4;

constexpr uint64_t kPasses = 256 * 16000;
constexpr int kRuns = 5;

double instructionsFor(double passes)
{
    return passes * 13 + passes / 256 * 2;
}

// The machine with the kernel loaded and its vector registers seeded, as for either back end.
void loadKernel()
{
    static uint8_t* ram = [] {
        vtlbReserveBuffer();
        memAlloc();
        return memRam;
    }();
    vtlbSetup();
    vtlbMapHostRange(ram, 0, 0x2000000, 0);
    vtlbMapVirtToPhys(0x00000000, 0, 0x2000000);
    vtlbMapVirtToPhys(0x80000000, 0, 0x2000000);
    std::memset(&cpuRegs, 0, sizeof(cpuRegs));
    for (uint32_t i = 0; i < kKernelWords; ++i)
        vtlbWrite32(bench::kBase + 4 * i, kKernel[i]);
    for (int r = v0; r <= v6; ++r)
        for (int w = 0; w < 4; ++w)
            cpuRegs.GPR[r].UL[w] = 0x9e3779b9u * uint32_t(r * 4 + w + 1);
    emuSettings.Options = 0;
    cpuRegs.pc = bench::kBase;
    cpuRegs.CP0[cop0Config] |= 1u << 18;
    iopCounterNextStart = iopCpuState.cycle;
    iopCounterNextDelta = 0x7fffffff;
}

template <typename Slice> double timeRun(Slice slice)
{
    const IopCpuProvider* iop = iopActiveCpu;
    iopActiveCpu = &bench::kIdleIop;
    bench::stopEeTiming();
    const auto start = std::chrono::steady_clock::now();
    while (cpuRegs.GPR[t0].UL[0] < kPasses)
        slice();
    const auto stop = std::chrono::steady_clock::now();
    iopActiveCpu = iop;
    // Seconds per pass: a run may end a few passes beyond the count.
    return std::chrono::duration<double>(stop - start).count() / double(cpuRegs.GPR[t0].UL[0]);
}

double runInterpreted()
{
    loadKernel();
    eeActiveCpu = &eeInterpProvider;
    eeInterpProvider.resetState();
    cpuRegs.pc = bench::kBase;
    return timeRun([] { eeInterpProvider.runSlice(); });
}

double runRecompiled()
{
    static bool reserved = false;
    loadKernel();
    if (!reserved) {
        x86DetectCpu();
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = kMxcsrDefault;
        mmapFaultFilterInstall();
        eeRecReserve();
        reserved = true;
    }
    eeActiveCpu = &eeRecProvider;
    eeRecResetState();
    cpuRegs.pc = bench::kBase;
    return timeRun([] { eeRecRunSlice(); });
}

} // namespace

int main()
{
    std::vector<double> rec, interp;
    for (int i = 0; i < kRuns; ++i) {
        rec.push_back(runRecompiled());
        interp.push_back(runInterpreted());
    }
    const double perPass = instructionsFor(1);
    const double tr = bench::median(rec), ti = bench::median(interp);
    std::printf("EE recompiler, MMI kernel:  %.2f million instructions per second\n", perPass / tr / 1e6);
    std::printf("EE interpreter, MMI kernel: %.2f million instructions per second\n", perPass / ti / 1e6);
    std::printf("interpreter / recompiler time: %.2f\n", ti / tr);
    return 0;
}
