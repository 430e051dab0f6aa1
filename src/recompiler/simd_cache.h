// The compile-time caches of guest values in the eight MMX and the eight XMM registers.
//
// Like the x86 cache (x86_cache.h, whose SlotMode bits they share) each slot records which
// guest value a host register holds, whether it is newer than its home (dirty, 0x02),
// whether it holds the home's value (read-valid, 0x01) and whether the instruction being
// compiled uses it (needed). The generated code holds only the loads and write-backs.
//
// Rules every user relies on:
// - A GPR lives in at most one of the three caches: taking it into one writes back and drops
//   its copy in another (xmmAllocGpr takes an MMX copy over, mmxAllocReg an XMM copy).
// - needed marks last one instruction: the compile step clears them after every
//   instruction (xmmClearNeeded / mmxClearNeeded), which also makes a dirty needed slot
//   read-valid. An instruction never marks all eight registers of a cache needed.
// - When no register can be had the cache prints its console error and the allocation
//   throws Exception::LogicError (through the compile thunk, never into an encoder).
// - Every XMM allocation writes xmmRegDataType (x86emit/output.h): 1 for VF, VU ACC, FPR and
//   FPU ACC, 0 for GPRs, the caller's value for temporaries.
// - Before a call out of compiled code, a branch or a block exit everything is written back:
//   SIMD registers are caller-saved (rec_call.h). The caches run on the emulation thread.
// - GPR 0 is never loaded from memory (PXOR) and an MMX slot of GPR 0 is never written back.
#pragma once

#include <cstdint>

struct EeInstInfo;
struct VuUnitState;

// MMX cache codes: the home and width of a cached value.
enum MmxRegCode : uint8_t {
    kMmxGpr = 0, // 0-31: the low 64 bits of an EE GPR (MOVQ)
    kMmxHi = 32, // the low 64 bits of HI
    kMmxLo = 33, // the low 64 bits of LO
    kMmxFpAcc = 34, // the FPU accumulator (MOVD)
    kMmxFpr = 64, // 64-95: FPU register code - 64 (MOVD)
    kMmxCop0 = 96, // 96-126: COP0 register code - 96 (MOVD)
    kMmxTemp = 127, // no home
};

struct MmxCacheSlot {
    uint8_t inUse;
    uint8_t reg; // MmxRegCode
    uint8_t mode;
    uint8_t needed;
    uint16_t counter;
};
static_assert(sizeof(MmxCacheSlot) == 6);

// XMM cache kinds; the analysis records use the same numbers in their read and write lists.
enum XmmSlotKind : uint8_t {
    kXmmTemp = 0,
    kXmmVf = 1, // VU VF register of vu0State or the VU1 state (vuIndex)
    kXmmVuAcc = 2, // VU accumulator (reg 0)
    kXmmFpr = 3, // FPU register (MOVSS)
    kXmmFpAcc = 4, // FPU accumulator (reg 0, MOVSS)
    kXmmGpr = 5, // whole 128-bit EE GPR; reg 32 HI, 33 LO
};

struct XmmCacheSlot {
    uint8_t inUse;
    uint8_t reg;
    uint8_t kind; // XmmSlotKind
    uint8_t mode;
    uint8_t needed;
    uint8_t vuIndex; // 0 VU0, 1 VU1 for the VF and ACC kinds
    uint16_t counter;
};
static_assert(sizeof(XmmCacheSlot) == 8);

extern MmxCacheSlot mmxCache[8];
extern uint16_t mmxCacheClock;
extern uint32_t mmxNextFree;
extern XmmCacheSlot xmmCache[8];
extern uint16_t xmmCacheClock;
extern uint32_t xmmNextFree;

// The home of an MMX code (0 for none) and whether loads and write-backs move 32 bits.
uint32_t mmxHomeAddress(int code);
bool mmxCodeIs32(int code);
// The home of an XMM slot's value (0 for a temporary).
uint32_t xmmHomeAddress(int kind, int reg, int vuIndex);

// XMM cache. Registers are numbers 0-7; modes are SlotMode bits.
void xmmCacheReset();
// A register with its old content written back and freed, or -1 after the console error.
int _getFreeXMMreg();
int xmmAllocTemp(int dataKind, int wanted);
int xmmAllocVF(VuUnitState* state, int wanted, int vf, int mode);
int xmmAllocAcc(VuUnitState* state, int wanted, int mode);
int xmmAllocFpr(int wanted, int fpr, int mode);
int xmmAllocFpAcc(int wanted, int mode);
int xmmAllocGpr(int wanted, int gpr, int mode);
// The register of an in-use slot of (kind, reg), whatever its VU, loading it on its first
// read (the low 64 bits only with kModeHalf); -1 when none. Kinds outside 1-5 throw.
int xmmFindCached(int kind, int reg, int mode);
int xmmCheckGpr(const EeInstInfo* record, int gpr, int mode);
int xmmCheckFpr(const EeInstInfo* record, int fpr, int mode);
// Writes a dirty value back (a VF by its x/y and x/y/z bits) and frees the slot.
void xmmFreeSlot(int xmm);
void xmmFreeAll();
void xmmFlushAll();
// how 0: write back and free; 1: write back and keep clean; 2: see each operation.
void xmmDropGpr(int gpr, int how); // 2: write back, then free
void xmmDropVF(int vf, int vuIndex, int how); // 2: write back, then free
void xmmDropAcc(int vuIndex, int how);
void xmmDropFpr(int fpr, int how); // 2: free without write-back
void xmmNeedVF(int vf);
void xmmNeedAcc();
void xmmNeedGpr(int gpr);
void xmmNeedFpr(int fpr);
void xmmNeedFpAcc();
void xmmClearNeeded();
int xmmCountDirty();
bool xmmHasFreeSlot();
int xmmEvictDeadGpr();
// MFC1's store of a 32-bit value sign-extended into a GPR's home, from XMM register x.
void xmmStoreSignExt32(uint32_t home, int xmm, int destroy);

// MMX cache.
void mmxCacheReset();
int mmxGetFreeReg();
int mmxAllocReg(int wanted, int code, int mode);
int mmxFindCached(int code, int mode);
int mmxCheckGpr(const EeInstInfo* record, int gpr, int mode);
void mmxFreeSlot(int mmx);
void mmxFreeAll();
void mmxFlushAll();
// how 0: write back and free; 1: write back and keep clean; 2: free without write-back.
void mmxDropReg(int code, int how);
void mmxNeedReg(int code);
void mmxClearNeeded();
int mmxCountDirty();
bool mmxHasFreeSlot();
int mmxEvictDeadGpr();
void mmxMarkUsed();
// The COP2 translator's release of mm6 and mm7 and the end of MMX use.
void mmxReleaseHighAndEmms();
// Finishes a 32-bit result in the low half of m for a 64-bit GPR; the register that now holds
// it, or -1 when it went to memory.
int mmxSignExtendResult(int mmx, int gpr, int shift);
int mmxSignExtendMove(int dst, int gpr, int src, int srcGpr);
void mmxLoadSignExt32(int mmx, uint32_t address);
