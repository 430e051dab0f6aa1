// The EE's four timers and the video timing generator: scanlines (hsync) and fields (vsync)
// at PAL or NTSC rates, their interrupts and hooks, and the frame limiter that paces the
// emulation against host time. Everything runs in EE cycles from the event check.
#pragma once

#include <cstdint>

struct EeCounter {
    uint32_t count;
    uint32_t mode;
    uint32_t target; // bit 28: the target has been passed and fires no more until re-armed
    uint32_t hold;
    uint32_t rate;      // EE cycles per count
    uint32_t interrupt; // INTC_STAT bit
    uint32_t startCycle;
};
static_assert(sizeof(EeCounter) == 28);

// Mode bits.
inline constexpr uint32_t kCounterClockMask = 0x3; // 3: one count per scanline
inline constexpr uint32_t kCounterGateEnable = 0x4;
inline constexpr uint32_t kCounterGateVblank = 0x8;
inline constexpr uint32_t kCounterZeroReturn = 0x40;
inline constexpr uint32_t kCounterEnable = 0x80;
inline constexpr uint32_t kCounterTargetIrq = 0x100;
inline constexpr uint32_t kCounterOverflowIrq = 0x200;
inline constexpr uint32_t kCounterTargetFlag = 0x400;
inline constexpr uint32_t kCounterOverflowFlag = 0x800;
inline constexpr uint32_t kCounterTargetPassed = 0x10000000;

struct EeSyncState {
    uint32_t phase; // hsync: 0 render, 1 blank; vsync: 0 render, 3 blank
    uint32_t startCycle;
    uint32_t period;
};
static_assert(sizeof(EeSyncState) == 12);

struct VsyncTiming {
    uint32_t rate; // frames per second x 100
    uint32_t render;
    uint32_t blank;
    int32_t hsyncError; // added to the hsync start at every vsync start
    uint32_t hRender;
    uint32_t hBlank;
    uint32_t linesPerFrame;
};
static_assert(sizeof(VsyncTiming) == 28);

// What a vertical-blank start calls above the hardware: the user interface's per-field hook
// and the patches applied at each field. The machine (system/) defines the record.
struct EeVsyncHooks {
    void (*frame)(uint32_t frame);
    void (*applyPatches)(int32_t place);
};
extern const EeVsyncHooks eeVsyncHooks;

extern EeCounter eeCounters[4];
extern EeSyncState eeHsyncState;
extern EeSyncState eeVsyncState;
extern VsyncTiming vsyncTiming;
// The counter update is due when cycle - eeCounterNextStart >= eeCounterNextDelta.
extern int32_t eeCounterNextDelta;
extern uint32_t eeCounterNextStart;
extern uint32_t eeCounterGateMask; // bit n: counter n waits on its gate
extern uint32_t eeFrameCount;      // vertical-blank ends so far
extern uint64_t vsyncTicksPerField;
extern uint64_t vsyncTickBase; // host tick at which the current field was due to begin

// What the frame limiter reads the host clock through; tests put their own clock here.
extern uint64_t (*vsyncHostTicks)();

void eeCountersInit();
void eeHsyncUpdate();
// 1 when a vertical-blank end happened.
uint8_t eeCountersUpdate();

// The timer registers, n = 0..3.
uint32_t eeCounterReadCount(int n);
void eeCounterWriteMode(int n, uint32_t value);
void eeCounterWriteCount(int n, uint32_t value);
void eeCounterWriteTarget(int n, uint32_t value);
void eeCounterWriteHold(int n, uint32_t value);

void vsyncTimingBuild(VsyncTiming& record, uint32_t rate, uint32_t lines);
void UpdateVSyncRate();
void vsyncTickReset();

class StateArchive;
void eeCountersFreeze(StateArchive& archive);
