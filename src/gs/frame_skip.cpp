#include "gs/frame_skip.h"

#include <algorithm>

#include "ee/counters.h"
#include "foundation/timing.h"
#include "gs/gs_thread.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"

uint64_t frameSkipBase;
uint64_t frameSkipTicksPerFrame;
bool frameSkipLocked;
bool frameSkipJustEnded;
uint8_t frameSkipCycleLeft;
uint8_t frameSkipSkipLeft;

uint64_t (*frameSkipClock)() = hostTicks;

namespace {

inline constexpr uint32_t kLimiterSkip = 0x800;

void setFrameSkip(int32_t skip)
{
    if (GSsetFrameSkip)
        GSsetFrameSkip(skip);
}

} // namespace

void frameSkipSetRate(uint32_t rate, uint32_t ticksPerVsync)
{
    frameSkipBase = frameSkipClock();
    const uint64_t threshold = emuSettings.FrameskipMode != 0 ? uint64_t(emuSettings.FrameskipMode) * 50
                                                              : (uint64_t(rate) * 242) >> 8;
    const uint64_t tickRate = hostTickRate();
    frameSkipTicksPerFrame = threshold != 0 ? tickRate * 50 / threshold : ticksPerVsync;
    // Periods within about 0.3 ms of each other: skip against the vsync period itself.
    if (frameSkipTicksPerFrame <= uint64_t(ticksPerVsync) + tickRate / 3300) {
        frameSkipTicksPerFrame = ticksPerVsync;
        frameSkipLocked = true;
    }
}

void frameSkipRun()
{
    const uint8_t render = uint8_t(std::max(emuSettings.ConsecutiveFramesToRender, 1));
    const uint8_t skip = uint8_t(std::max(emuSettings.ConsecutiveFramesToSkip, 1));
    const int64_t period = int64_t(frameSkipTicksPerFrame);

    frameSkipBase += frameSkipTicksPerFrame;
    uint64_t now = frameSkipClock();
    const int64_t delta = int64_t(now - frameSkipBase);

    if (frameSkipCycleLeft == 0) {
        if (delta <= 0) {
            if (!frameSkipLocked)
                frameSkipBase = now;
            frameSkipJustEnded = false;
            return;
        }
        if (delta > 2 * period || (frameSkipJustEnded && delta > period)) {
            setFrameSkip(1);
            frameSkipCycleLeft = uint8_t(render + 1);
            frameSkipSkipLeft = skip;
        }
        frameSkipJustEnded = false;
        return;
    }
    if (frameSkipSkipLeft > 0) {
        if (--frameSkipSkipLeft > 0)
            return;
        setFrameSkip(0);
        if (delta > int64_t(hostTickRate() / 4) + period)
            frameSkipBase = now - frameSkipTicksPerFrame;
        frameSkipJustEnded = true;
    }
    --frameSkipCycleLeft;
    if (delta < 0)
        frameSkipBase = now;
}

void frameSkipStep()
{
    if ((emuSettings.Options & optFrameLimitMask) == kLimiterSkip)
        frameSkipRun();
}

void frameSkipOff()
{
    if (gsRingThread)
        gsRingThread->sendSimplePacket(kGsPacketFrameSkipOff, 0, 0, 0);
    else
        setFrameSkip(0);
}

void frameSkipResync()
{
    if (!frameSkipLocked)
        return;
    mtgsWaitIdle();
    frameSkipBase = frameSkipClock();
    vsyncTickReset();
}
