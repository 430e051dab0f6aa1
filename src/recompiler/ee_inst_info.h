// The per-instruction analysis record of the EE block compiler and the backward pass that
// fills it.
//
// For a block of n instructions there are n + 1 records: record k + 1 belongs to
// instruction k and says what is still needed after it; record 0 is the state before the
// first instruction; record n starts as the exit state (every register live). While
// instruction k is compiled, curInstInfo points at record k + 1, so curInstInfo + 1 is the
// record of the next instruction. The register caches, the constant helpers and the
// translators read the records; nothing writes them after the pass.
#pragma once

#include <cstdint>

#include "vu/regusage.h"

// The bits of one gpr[] or fpr[] byte of a record.
enum InstLiveBits : uint8_t {
    kInstLive0 = 0x01, // bits 0-31 are needed after the instruction
    kInstLive1 = 0x02, // bits 32-63
    kInstLive2 = 0x04, // bits 64-127
    kInstLastUse = 0x08, // the last instruction of the block that reads or writes it
    kInstPrefMmx = 0x10, // the next reader prefers the value in an MMX register
    kInstPrefXmm = 0x20, // ... in an XMM register
    kInstUsed = 0x40, // this or a later instruction of the block reads or writes it
};

// info bits of a record.
enum InstInfoBits : uint8_t {
    kInstInfoCop2 = 0x02, // a VU0 macro operation: vuRegs describes it, the lists do not
    kInstInfoMmx = 0x10, // the operands prefer MMX registers
    kInstInfoXmm = 0x20, // ... XMM registers
    kInstInfoMult = 0x40, // MULT, MULTU
};

inline constexpr int kInstGprHi = 32;
inline constexpr int kInstGprLo = 33;
inline constexpr int kInstFprAcc = 32;

// Kinds of the read and write lists: the XMM cache's kinds (simd_cache.h). 0 is a free entry.
inline constexpr uint8_t kInstUseFpr = 3;
inline constexpr uint8_t kInstUseFpAcc = 4; // register number 0
inline constexpr uint8_t kInstUseGpr = 5; // 32 HI, 33 LO

struct EeInstInfo {
    uint8_t gpr[34]; // GPR 0-31, HI, LO
    uint8_t fpr[33]; // FPR 0-31, ACC
    uint8_t info;
    uint8_t writeKind[3], writeReg[3];
    uint8_t readKind[4], readReg[4];
    VuRegUsage vuRegs; // filled for COP2 macro operations only
};

// The exit state: everything zero, every gpr byte 0x07, every fpr byte 0x01.
void instInfoClear(EeInstInfo& r);
// Enters (kind, reg) in the first free entry of the write list (3) or the read list (4);
// an entry that finds the list full is dropped.
void instInfoAddUse(EeInstInfo& r, int kind, int reg, bool isWrite);
// The 1-based position of the first of count consecutive records, from first on, whose
// write list holds (kind, reg); 0 when none does.
int instInfoFindNextWrite(const EeInstInfo* first, int count, int kind, int reg);

// The backward rule of one instruction word: before is the record of the state before the
// instruction (already a copy of own), own the instruction's own record.
void eeRecAnalyzeInst(uint32_t code, EeInstInfo& before, EeInstInfo& own);
// The whole pass over n words at code[0..n-1] into records[0..n]: record n is cleared to the
// exit state, then every instruction from the last to the first copies its record down and
// applies its rule.
void eeRecAnalyzeBlock(const uint32_t* code, int n, EeInstInfo* records);

// Liveness queries on curInstInfo (ee_rec.h); each is one bit test.
extern EeInstInfo* curInstInfo;
inline bool instGprLive(int gpr)
{
    return (curInstInfo->gpr[gpr] & 0x07) != 0;
}
inline bool instGprLive64(int gpr)
{
    return (curInstInfo->gpr[gpr] & 0x03) != 0;
}
inline bool instGprHighLive(int gpr)
{
    return (curInstInfo->gpr[gpr] & 0x02) != 0;
}
inline bool instFprLive(int fpr)
{
    return (curInstInfo->fpr[fpr] & 0x01) != 0;
}
inline bool instFprLastUse(int fpr)
{
    return (curInstInfo->fpr[fpr] & 0x08) != 0;
}
