// Code generators that clamp VU floats and merge lanes, indexed by the 4-bit lane mask
// (bit 3 x, bit 2 y, bit 1 z, bit 0 w; in an XMM register lane 0 is x). The VU has no
// infinities and no NaNs: a clamped lane holding exponent 255 becomes the largest finite
// value, +Fmax for a NaN in the normal clamp, the NaN's own sign in the sign-preserving
// one. Unselected lanes keep their bits; mask 0 emits nothing.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"

// Read-only constants, 16-byte aligned.
extern const uint32_t vuFmaxVec[4];
extern const uint32_t vuNegFmaxVec[4];
extern const uint32_t vuSignVec[4];
extern const uint32_t vuOneVec[4];
// Per mask: 0x7F7FFFFF / 0xFF7FFFFF in the selected lanes, 0x7FFFFFFF / 0xFFFFFFFF elsewhere.
extern const uint32_t vuPosClampByMask[16][4];
extern const uint32_t vuNegClampByMask[16][4];

// A routine of a table: (target register, second register).
using VuLaneRoutine = void (*)(int reg, int other);

// merge: dest := src in the selected lanes (the plain table may overwrite src).
extern VuLaneRoutine vuMergeTable[16];
extern VuLaneRoutine vuMergeKeepSrcTable[16];
// Normal clamp in place (the second register is unused), with EAX, or with a scratch XMM.
extern VuLaneRoutine vuClampPlainTable[16];
extern VuLaneRoutine vuClampEaxTable[16];
extern VuLaneRoutine vuClampTempTable[16];
// Sign-preserving clamp with a scratch XMM, and with a scratch XMM and EAX.
extern VuLaneRoutine vuClampSignTable[16];
extern VuLaneRoutine vuClampSignEaxTable[16];

void vuMergeRegs(int dest, int src, int mask);
void vuMergeRegsKeepSrc(int dest, int src, int mask);

// The wrappers emit nothing unless vuOptions has the clamp bit 0x1.
void vuClampNoTemp(VuInfoWord info, int reg, int mask);
void vuClampUseEax(VuInfoWord info, int reg, int mask);
void vuClampWithTemp(int reg, int temp, int mask);
void vuClampSignWithTemp(int reg, int temp, int mask);
void vuClampSignUseEax(int reg, int temp, int mask);
// Sign-preserving when vuOptions has bit 0x4, normal otherwise.
void vuClampByMode(int reg, int temp, int mask);
void vuClampByModeEax(int reg, int temp, int mask);
// One float in memory, sign kept: patterns from 0x7F800000 (signed) become +Fmax, from
// 0xFF800000 (unsigned) -Fmax.
void vuClampMem32(uint32_t address);

// Debugging aids: NaN lanes among the selected ones become +0; a report of overflowed lanes.
void vuClampNanToZero(int reg, int mask);
void vuEmitOverflowReport(VuInfoWord info, int reg);
extern uint32_t vuOverflowScratch[4];
void vuOverflowReport();
