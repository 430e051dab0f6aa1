// Stand-ins for the EE units whose own code has not landed yet: the EE counters and video
// timing, the hardware register page, and the INTC and DMAC interrupt lines. Each keeps the
// name its unit will give it, so the callers stay as they are when the unit arrives.
#pragma once

#include <cstdint>

#include "ee/vtlb.h"

// EE counters and vsync timing.
struct EeSyncState {
    uint32_t phase;
    uint32_t startCycle;
    uint32_t period;
};
static_assert(sizeof(EeSyncState) == 12);

extern EeSyncState eeHsyncState;
extern uint32_t eeCounterNextStart;
extern int32_t eeCounterNextDelta;

void eeCountersInit();
void eeHsyncUpdate();
uint8_t eeCountersUpdate();
void UpdateVSyncRate();

// Hardware register page.
struct HwPageSet {
    VtlbRead8Fn r8;
    VtlbRead16Fn r16;
    VtlbRead32Fn r32;
    VtlbRead64Fn r64;
    VtlbRead128Fn r128;
    VtlbWrite8Fn w8;
    VtlbWrite16Fn w16;
    VtlbWrite32Fn w32;
    VtlbWrite64Fn w64;
    VtlbWrite128Fn w128;
};

// In registration order: common, pages 0x0000-0x7000, IPU DMA (0xB000), DMAC (0xE000),
// INTC (0xF000).
inline constexpr int kHwPageSetCount = 13;
extern const HwPageSet hwPageSets[kHwPageSetCount];

void hwUnitsReset();
void hwUnitsShutdown();

// Register offsets in the page image.
inline constexpr uint32_t kHwDmacCtrl = 0xe000;
inline constexpr uint32_t kHwDmacStat = 0xe010;
inline constexpr uint32_t kHwDmacPcr = 0xe020;
inline constexpr uint32_t kHwIntcStat = 0xf000;
inline constexpr uint32_t kHwIntcMask = 0xf010;

uint32_t hwImageRead32(uint32_t offset);

// INTC and DMAC lines: the routines of EE event slots 30 and 31.
void intcInterrupt();
void dmacInterrupt();
