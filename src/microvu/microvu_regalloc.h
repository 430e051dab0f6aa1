// The microVU vector register cache: VF0-VF31, ACC and I held in xmm0-xmm6 while a block is
// emitted. Components an instruction writes are remembered per host register and stored back
// lazily: when the register is reused, when a second copy would disagree, or at a flush.
// xmm7 (the Q and P pair) is not managed here. Everything runs at compile time and emits code.
#pragma once

#include <cstdint>

#include "x86emit/simd.h"

struct VuUnitState;

// VU register numbers beyond VF31 that a slot can hold.
inline constexpr int kMvuRegAcc = 32;
inline constexpr int kMvuRegI = 33;

// One host register. dirtyMask: bit 3 x .. bit 0 w; a single component (8, 4, 2, 1) lives in
// lane 0 with the other lanes undefined, every other mask keeps components in their own lanes.
struct XmmSlot {
    int32_t vfReg; // -1 nothing, 0-31 VF, 32 ACC, 33 I
    int32_t dirtyMask;
    int32_t lastUse;
    uint8_t isNeeded;
};

class XmmRegAllocator {
public:
    static constexpr int kSlotCount = 7;

    XmmSlot slots[kSlotCount];
    VuUnitState* regs;
    int32_t useCounter;

    // Binds the register file and empties every slot; reset() only empties.
    void bindRegs(VuUnitState* r);
    void reset();
    // The host register holding loadReg (-1: undefined contents) that will become writeReg
    // (-1: read only) with components xyzw written; cloneWrite takes a new host register
    // even when loadReg is cached. The slot is marked needed.
    int acquireReg(int loadReg, int writeReg, int xyzw, bool cloneWrite = false);
    // Stores the slot's modified components; a fully modified slot stays as a clean copy,
    // every other slot is freed.
    void writeBackReg(int hostReg, bool invalidateOthers);
    // Ends the current instruction's use; a partly written register is merged into another
    // copy or written back. Numbers outside 0-6 are ignored.
    void clearNeeded(int hostReg);
    // Drops every copy of vfReg without storing anything.
    void discardReg(int vfReg);
    void flushAll(bool freeSlots = true);

    // A scratch register, needed until clearNeeded frees it.
    int acquireTemp();
    // The slot the next acquisition takes: the lowest empty one, else the least recently
    // used (the higher one on a tie); with every slot needed an error line and slot 0.
    int chooseSlot();

    // Where VU register n (VF, ACC or I) lives in the bound register file.
    X86AbsAddress regAddress(int n) const;

private:
    void freeSlot(int hostReg);
};
