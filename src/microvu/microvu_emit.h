// Code pieces shared by the microVU instruction recompilers and the register cache: masked
// loads, stores and merges of VU vectors, the result clamps, the data-address wrap and the
// SSE operation table with the VU's exact MIN/MAX and truncating adder. Every function emits
// at the thread's output position and keeps no state; settings are read at each call.
//
// Masks are the xyzw field of VU instructions: bit 3 x, bit 2 y, bit 1 z, bit 0 w. In a host
// register x is lane 0. A mask naming one component (8, 4, 2, 1) moves that component to or
// from lane 0, so that the scalar SSE forms work on it; "lane-0 mode" says a single component
// already sits there.
#pragma once

#include <cstdint>

#include "x86emit/simd.h"

struct VuUnitState;
class XmmRegAllocator;

// Read-only 128-bit operands, 16-byte aligned.
extern const uint32_t vuAbsMask[4];
extern const uint32_t vuSignMask[4];
extern const uint32_t vuMaxFloat[4];
extern const uint32_t vuMinFloat[4];
extern const uint32_t vuOne[4];
extern const uint32_t minMaxMaskPd[4];
extern const uint32_t minMaxOrPd[4];

constexpr bool mvuSingleComponent(int mask)
{
    return mask == 8 || mask == 4 || mask == 2 || mask == 1;
}

// PSHUFD dst, src broadcasting lane 0-3; any other lane emits nothing.
void emitBroadcastLane(int dst, int src, int lane);

void emitLoadMasked(int xmm, X86AbsAddress address, int mask);
void emitLoadMaskedIndexed(int xmm, int base, int32_t displacement, int mask);
// The I register of regs: lane 0 for a single-component mask, else all four lanes.
void emitLoadIBroadcast(const VuUnitState* regs, int xmm, int mask);

// The masked components of xmm to memory; xmm is not preserved. The indexed form works in
// lane-0 mode.
void emitStoreMasked(int xmm, X86AbsAddress address, int mask, bool laneZeroMode);
void emitStoreMaskedIndexed(int xmm, int base, int32_t displacement, int mask);

// dst's masked components from src, the others kept; src is not preserved.
void emitMergeMasked(int dst, int src, int mask, bool laneZeroMode);

// Infinities and NaNs to the largest finite value (a NaN becomes +Fmax); only with the
// vuOptions clamp bit 0.
void emitClampNormal(int xmm, int mask);
// The same keeping the input's sign (a negative NaN becomes -Fmax) with vuOptions bit 2;
// temp < 0 takes a scratch register from alloc for the sequence.
void emitClampPreserveSign(XmmRegAllocator& alloc, int xmm, int temp, int mask);

// A quadword index in x86 register reg to a byte offset in the unit's data memory. VU0's
// indexes 0x400-0x43F reach VU1's registers.
void emitDataAddressWrap(int vuIndex, int reg);

// One FMAC operation: dst op= src. The temporaries serve the exact forms only; a negative
// one is taken from alloc and released after.
using MicroSseOp = void (*)(XmmRegAllocator& alloc, int dst, int src, int temp1, int temp2);
enum MicroSseColumn : int {
    kMvuSseAdd = 0,
    kMvuSseSub = 1,
    kMvuSseMul = 2,
    kMvuSseMax = 3,
    kMvuSseMin = 4,
    kMvuSseAddI = 5,
};
// Row 0 packed, row 1 scalar (lane 0).
extern const MicroSseOp sseOpTable[2][6];
