// Code that derives the VU's MAC and status flags from an upper op's result, and the
// truncating add and subtract: the VU adder drops the low mantissa bits of the operand
// with the smaller exponent before it adds.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"

// The lane mask with its bits reversed, for a register whose lanes are reversed.
extern const uint8_t vuFlipMask[16];
// Holds an XMM register that the flag code borrows.
extern uint32_t vuFlagsXmmSave[4];
struct alignas(16) VuAddSubScratch {
    uint32_t savedEcx;
    alignas(16) uint32_t savedD[4];
    uint32_t savedT[4];
    uint32_t maskD[4];
    uint32_t maskT[4];
};
extern VuAddSubScratch vuAddSubScratch;

// reg holds the result (already merged into its destination). Without updateFlags in info
// only the optional extra clamp is emitted. A reg that is the word's TEMP is left with its
// lanes reversed.
void vuUpdateFlags(VuUnitState& vu, int reg, VuInfoWord info);

// regd := regd + regt (or - regt) on four lanes with truncation; regt and ECX are kept.
void vuExactAddSubPs(int regd, int regt, bool isSub, VuInfoWord info);
// The same on lane 0; source is an XMM register or, with isMem, the address of a float.
void vuExactAddSubSs(int regd, uint32_t source, bool isSub, bool isMem, VuInfoWord info);

// The plain SSE instruction, or the truncating form with the fixVuAdd game fix.
void vuAddPs(VuInfoWord info, int d, int t);
void vuSubPs(VuInfoWord info, int d, int t);
void vuAddSs(VuInfoWord info, int d, int t);
void vuSubSs(VuInfoWord info, int d, int t);
void vuAddSsMem(VuInfoWord info, int d, uint32_t address);
void vuSubSsMem(VuInfoWord info, int d, uint32_t address);
