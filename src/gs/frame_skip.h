// The frame skipper: per vsync in skip mode it measures how late emulation runs against the
// frame period and tells the GS plugin to skip rendering for a few vsyncs when it falls
// behind. Without the GS thread it runs on the emulation thread, with it on the GS thread.
#pragma once

#include <cstdint>

extern uint64_t frameSkipBase;
extern uint64_t frameSkipTicksPerFrame;
extern bool frameSkipLocked;
extern bool frameSkipJustEnded;
extern uint8_t frameSkipCycleLeft;
extern uint8_t frameSkipSkipLeft;

// The skipper's clock (host ticks); tests put their own here.
extern uint64_t (*frameSkipClock)();

void frameSkipSetRate(uint32_t rate, uint32_t ticksPerVsync);
// One skipper step; acts only when the limiter mode is skipping.
void frameSkipStep();
// The step itself, whatever the mode.
void frameSkipRun();
void frameSkipOff();
void frameSkipResync();
