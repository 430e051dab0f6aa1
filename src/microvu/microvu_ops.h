// The microVU instruction entries and the table they are reached through. Every entry takes
// the instance and the pass: 0 analysis, 1 emission, 3 the flag look-ahead.
#pragma once

#include <cstdint>

#include "microvu/microvu_emit.h"
#include "microvu/microvu_instance.h"

using MicroOp = void (*)(MicroVuInstance& mVU, int pass);

inline constexpr int kMvuPassAnalyse = 0;
inline constexpr int kMvuPassEmit = 1;
inline constexpr int kMvuPassLookAhead = 3;

// The 524 code pointers in their fixed order.
struct MicroVuOpTable {
    MicroSseOp sseOps[12];
    MicroOp lowerMain[128];
    MicroOp lowerSpecialExt[4][32];
    MicroOp lowerSpecial[64];
    MicroOp upperMain[64];
    MicroOp upperExt[4][32];
};
static_assert(sizeof(MicroVuOpTable) == 524 * sizeof(void*));

extern const MicroVuOpTable microVuOpTable;

// Dispatchers on the instance's code word.
void mvuDispatchUpper(MicroVuInstance& mVU, int pass);
void mvuDispatchLower(MicroVuInstance& mVU, int pass);

// Undefined opcodes: a console line in the emission pass, nothing else.
void mvuUnknownOp(MicroVuInstance& mVU, int pass);

// Branch kinds.
enum MicroBranchKind : uint8_t {
    kMvuBranchB = 1,
    kMvuBranchBal = 2,
    kMvuBranchIbeq = 3,
    kMvuBranchIbgez = 4,
    kMvuBranchIbgtz = 5,
    kMvuBranchIblez = 6,
    kMvuBranchIbltz = 7,
    kMvuBranchIbne = 8,
    kMvuBranchJr = 9,
    kMvuBranchJalr = 10,
};

// Lower fields.
inline int32_t mvuImm11(uint32_t code)
{
    return int32_t(code << 21) >> 21;
}
inline int32_t mvuImm5(uint32_t code)
{
    return int32_t(code << 21) >> 27;
}
inline uint32_t mvuImm12(uint32_t code)
{
    return ((code >> 10) & 0x800) | (code & 0x7ff);
}
inline uint32_t mvuImm15(uint32_t code)
{
    return ((code >> 10) & 0x7800) | (code & 0x7ff);
}
inline uint32_t mvuImm24(uint32_t code)
{
    return code & 0xffffff;
}

// The pair iPC is in, and the branch target and link of the branch in that pair.
inline uint32_t mvuPairIndex(const MicroVuInstance& mVU)
{
    return mVU.iPC / 2;
}
inline uint32_t mvuBranchAddr(const MicroVuInstance& mVU, int32_t extraPairs = 0)
{
    return uint32_t((mvuImm11(mVU.code) + int32_t(mvuPairIndex(mVU)) + extraPairs) * 8 + 8)
        & (mVU.microMemSize - 8);
}
inline uint32_t mvuLinkValue(const MicroVuInstance& mVU)
{
    return (mvuPairIndex(mVU) + 2) & (mVU.microMemSize / 8 - 1);
}

// VI access in generated code: EDX holds the address of VI9.
void mvuEmitViRead(MicroVuInstance& mVU, int x86Reg, int vi);
// EAX (or src) to VI n, keeping the old value in viBackupSlot first when the pair asks
// for it.
void mvuEmitViWrite(MicroVuInstance& mVU, int vi, int src = 0);

// Branch analysis helpers shared by the branch entries.
bool mvuCheckBranchInDelaySlot(MicroVuInstance& mVU);

// The lower entries, by file.
// microvu_integer.cpp
void mvuEmitIADD(MicroVuInstance&, int);
void mvuEmitIADDI(MicroVuInstance&, int);
void mvuEmitIADDIU(MicroVuInstance&, int);
void mvuEmitIAND(MicroVuInstance&, int);
void mvuEmitIOR(MicroVuInstance&, int);
void mvuEmitISUB(MicroVuInstance&, int);
void mvuEmitISUBIU(MicroVuInstance&, int);
void mvuEmitFSAND(MicroVuInstance&, int);
void mvuEmitFSEQ(MicroVuInstance&, int);
void mvuEmitFSOR(MicroVuInstance&, int);
void mvuEmitFSSET(MicroVuInstance&, int);
void mvuEmitFMAND(MicroVuInstance&, int);
void mvuEmitFMEQ(MicroVuInstance&, int);
void mvuEmitFMOR(MicroVuInstance&, int);
void mvuEmitFCAND(MicroVuInstance&, int);
void mvuEmitFCEQ(MicroVuInstance&, int);
void mvuEmitFCOR(MicroVuInstance&, int);
void mvuEmitFCGET(MicroVuInstance&, int);
void mvuEmitFCSET(MicroVuInstance&, int);
void mvuEmitMOVE(MicroVuInstance&, int);
void mvuEmitMR32(MicroVuInstance&, int);
void mvuEmitMFIR(MicroVuInstance&, int);
void mvuEmitMTIR(MicroVuInstance&, int);
// microvu_branch.cpp
void mvuEmitIBEQ(MicroVuInstance&, int);
void mvuEmitIBGEZ(MicroVuInstance&, int);
void mvuEmitIBGTZ(MicroVuInstance&, int);
void mvuEmitIBLEZ(MicroVuInstance&, int);
void mvuEmitIBLTZ(MicroVuInstance&, int);
void mvuEmitIBNE(MicroVuInstance&, int);
// microvu_lower.cpp
void mvuEmitB(MicroVuInstance&, int);
void mvuEmitBAL(MicroVuInstance&, int);
void mvuEmitJR(MicroVuInstance&, int);
void mvuEmitJALR(MicroVuInstance&, int);
// microvu_memory.cpp
void mvuEmitLQ(MicroVuInstance&, int);
void mvuEmitSQ(MicroVuInstance&, int);
void mvuEmitILW(MicroVuInstance&, int);
void mvuEmitISW(MicroVuInstance&, int);
void mvuEmitLQI(MicroVuInstance&, int);
void mvuEmitSQI(MicroVuInstance&, int);
void mvuEmitLQD(MicroVuInstance&, int);
void mvuEmitSQD(MicroVuInstance&, int);
void mvuEmitILWR(MicroVuInstance&, int);
void mvuEmitISWR(MicroVuInstance&, int);
void mvuEmitRNEXT(MicroVuInstance&, int);
void mvuEmitRGET(MicroVuInstance&, int);
void mvuEmitRINIT(MicroVuInstance&, int);
void mvuEmitRXOR(MicroVuInstance&, int);
void mvuEmitXTOP(MicroVuInstance&, int);
void mvuEmitXITOP(MicroVuInstance&, int);
void mvuEmitXGKICK(MicroVuInstance&, int);
// microvu_fdiv.cpp
void mvuEmitDIV(MicroVuInstance&, int);
void mvuEmitSQRT(MicroVuInstance&, int);
void mvuEmitRSQRT(MicroVuInstance&, int);
void mvuEmitWAITQ(MicroVuInstance&, int);
void mvuEmitWAITP(MicroVuInstance&, int);
void mvuEmitMFP(MicroVuInstance&, int);
void mvuEmitESADD(MicroVuInstance&, int);
void mvuEmitERSADD(MicroVuInstance&, int);
void mvuEmitELENG(MicroVuInstance&, int);
void mvuEmitERLENG(MicroVuInstance&, int);
void mvuEmitEATANxy(MicroVuInstance&, int);
void mvuEmitEATANxz(MicroVuInstance&, int);
void mvuEmitESUM(MicroVuInstance&, int);
void mvuEmitERCPR(MicroVuInstance&, int);
void mvuEmitESQRT(MicroVuInstance&, int);
void mvuEmitERSQRT(MicroVuInstance&, int);
void mvuEmitESIN(MicroVuInstance&, int);
void mvuEmitEATAN(MicroVuInstance&, int);
void mvuEmitEEXP(MicroVuInstance&, int);
// microvu_upper.cpp
void mvuEmitNOP(MicroVuInstance&, int);

// Block ends (microvu_branch.cpp).
void mvuEmitBranchFlagTransfer(MicroVuInstance& mVU, const MicroFlagCycles& cycles);
void mvuEmitRuntimeLink(MicroVuInstance& mVU, const MicroFlagCycles& cycles, bool useDelaySlotTarget);
void mvuEmitBranchEnd(MicroVuInstance& mVU, const MicroFlagCycles& cycles);
void mvuEmitJumpEnd(MicroVuInstance& mVU, const MicroFlagCycles& cycles);
void microVUCompileCondBranch(MicroVuInstance& mVU, const MicroFlagCycles& cycles, int takenCondition);
// The delayed XGKICK call of a pair whose pending kick lands there.
void mvuEmitDelayedXgkick(MicroVuInstance& mVU);

// How deep compiles may nest in place (a branch end compiling its successor); past it a
// successor not compiled yet is fetched at run time.
inline constexpr int kMvuMaxCompileDepth = 32;
extern int mvuCompileDepth;
