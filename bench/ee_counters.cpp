// EE interpreter throughput with the four timers counting and the video timing running,
// against the same kernel with both stopped; the first must keep at least 0.9 of the
// second's speed. The two alternate which of them runs first, so that neither always gets
// the warm-up.
#include <algorithm>
#include <cstdio>

#include "integer_kernel.h"

namespace {

constexpr uint64_t kRounds = 20000; // 256 passes each

// All four timers count, with target and overflow interrupts, one of them by scanlines.
void startTimers()
{
    eeCountersInit();
    const uint32_t modes[4] = {0x380, 0x381, 0x382, 0x383};
    const uint32_t targets[4] = {0x8000, 0x1000, 0x100, 0x20};
    for (int n = 0; n < 4; ++n) {
        eeCounterWriteTarget(n, targets[n]);
        eeCounterWriteMode(n, modes[n]);
    }
}

double run(bool timersOn)
{
    const uint32_t frames = eeFrameCount;
    const bench::KernelRun r = bench::runEeKernel(kRounds, timersOn ? startTimers : bench::stopEeTiming);
    std::printf("  timers %-3s %.0f instructions in %.3f s: %.2f million per second (%u fields)\n",
                timersOn ? "on" : "off", r.instructions, r.seconds, r.mips(), eeFrameCount - frames);
    return r.mips();
}

} // namespace

int main()
{
    emuSettings.videoModeFlags = 1;
    std::printf("EE interpreter:\n");
    double on = 0, off = 0;
    for (int rep = 0; rep < 4; ++rep) {
        const bool onFirst = rep % 2 != 0;
        for (bool timersOn : {onFirst, !onFirst}) {
            const double mips = run(timersOn);
            (timersOn ? on : off) = std::max(timersOn ? on : off, mips);
        }
    }
    const double ratio = on / off;
    std::printf("timers on / timers off (best of 4): %.3f (at least 0.9: %s)\n", ratio, ratio >= 0.9 ? "yes" : "NO");
    return 0;
}
