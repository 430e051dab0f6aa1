// The cache of VU vector registers in xmm0-xmm6 used while a block is emitted.
// Stand-in: the allocator holds nothing yet, so a flush has nothing to write back.
#pragma once

#include <cstdint>

struct VuUnitState;

struct XmmSlot {
    int32_t vfReg;
    int32_t dirtyMask;
    int32_t lastUse;
    uint8_t isNeeded;
};

class XmmRegAllocator {
public:
    XmmSlot slots[7];
    VuUnitState* regs;
    int32_t useCounter;

    void bindRegs(VuUnitState* r);
    void reset();
    int acquireReg(int loadReg, int writeReg, int xyzw, bool cloneWrite = false);
    void writeBackReg(int hostReg, bool invalidateOthers);
    void clearNeeded(int hostReg);
    void discardReg(int vfReg);
    void flushAll(bool freeSlots = true);
};
