// The MMX and XMM register caches of guest values.
// Stand-in until those caches land: nothing is ever cached in MMX registers, and the XMM
// cache holds only what the VU emitters need - VU VF registers, the VU accumulators and
// temporaries - with the full write-back by mode but none of the GPR and FPU kinds.
#pragma once

#include <cstdint>

struct VuUnitState;

enum XmmSlotKind : uint8_t {
    kXmmTemp = 0,
    kXmmVf = 1,
    kXmmVuAcc = 2,
};

struct XmmCacheSlot {
    uint8_t inUse;
    uint8_t reg;
    uint8_t kind;
    uint8_t mode;
    uint8_t needed;
    uint8_t vuIndex;
    uint16_t counter;
};
static_assert(sizeof(XmmCacheSlot) == 8);

extern XmmCacheSlot xmmCache[8];
extern uint16_t xmmCacheClock;
extern uint32_t xmmNextFree;

void mmxCacheReset();
void xmmCacheReset();
void mmxFreeAll();
void xmmFreeAll();
void mmxFlushAll();
void xmmFlushAll();
void mmxDropReg(int reg, int how);
void xmmDropGpr(int gpr, int how);
void mmxClearNeeded();
void xmmClearNeeded();

// A free register (an unneeded one written back and freed when none is unused), or -1
// with the allocation error on the console.
int _getFreeXMMreg();
// dataKind 0 integer, 1 float; wanted -1 for any register.
int xmmAllocTemp(int dataKind, int wanted);
int xmmAllocVF(VuUnitState& vu, int wanted, int vfReg, int mode);
int xmmAllocAcc(VuUnitState& vu, int wanted, int mode);
void xmmFreeSlot(int xmmReg);
bool xmmHasFreeSlot();
void xmmNeedVF(int vfReg);
void xmmNeedAcc();
