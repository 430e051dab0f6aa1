// The operand word every VU instruction emitter receives, the per-instruction analysis that
// superVU's block scan runs on each pair, the VI-space address lookup and the lane
// operations the emitters share.
#pragma once

#include <cstdint>

#include "vu/regusage.h"
#include "vu/vumicro.h"

struct SvuInst;

// Bits 8-11 S, 12-15 T, 16-19 D, 20-23 ACC, 24-27 TEMP (XMM numbers), and the mode bits.
using VuInfoWord = uint32_t;
inline constexpr VuInfoWord kVuInfoUpdateFlags = 0x10;
inline constexpr VuInfoWord kVuInfoSuperVu = 0x40;
inline constexpr VuInfoWord kVuInfoCop2 = 0x80;
inline constexpr VuInfoWord kVuInfoUpperFmac = 0x80000000u;
inline constexpr int kVuInfoShiftS = 8;
inline constexpr int kVuInfoShiftT = 12;
inline constexpr int kVuInfoShiftD = 16;
inline constexpr int kVuInfoShiftAcc = 20;
inline constexpr int kVuInfoShiftTemp = 24;

constexpr int vuInfoS(VuInfoWord info)
{
    return int(info >> kVuInfoShiftS) & 15;
}
constexpr int vuInfoT(VuInfoWord info)
{
    return int(info >> kVuInfoShiftT) & 15;
}
constexpr int vuInfoD(VuInfoWord info)
{
    return int(info >> kVuInfoShiftD) & 15;
}
constexpr int vuInfoAcc(VuInfoWord info)
{
    return int(info >> kVuInfoShiftAcc) & 15;
}
constexpr int vuInfoTemp(VuInfoWord info)
{
    return int(info >> kVuInfoShiftTemp) & 15;
}

// Timing and flag use of one pair. The use bytes: 0x2 read, 0x4 written; qUse and pUse 0x9
// for an FDIV or EFU op that writes no Q or P.
struct SvuInstInfo {
    uint32_t cycle;
    uint32_t pqLatency;
    uint8_t statusUse;
    uint8_t macUse;
    uint8_t clipUse;
    uint8_t unitWait; // cycles the pair waited for the divider or the EFU to be free
    uint8_t qUse;
    uint8_t pUse;
    uint16_t pqInst;
};
static_assert(sizeof(SvuInstInfo) == 16);

// The address of VI-space register reg for reading (read 1), writing (0) or the previous
// write (2). In micro mode outside superVU, writes of the flags, Q and P go to the unit's
// own fields; in macro mode everything lives in VI[16..23].
uint32_t vuRegAddr(VuUnitState& vu, int reg, int read, VuInfoWord info);

// A free temporary XMM register other than the word's TEMP, held until the caller frees
// it; -1 when there is none.
int vuGetSpareTemp(VuInfoWord info);

// Analyses the pair at micro memory + recPc and advances recPc by 8: usage[0] the lower
// half, usage[1] the upper half. Runs the pipeline model and ORs the findings into info.
void SuperVUAnalyzeInst(VuUnitState& vu, SvuInstInfo& info, VuRegUsage usage[2]);
// True when the upper instruction word computes MAC and status flags.
bool vuUpperWritesFlags(uint32_t word);

// The XMM registers of one COP2 macro op, from its usage record and the instruction word in
// vu.instrWord; the caller adds the mode bits.
VuInfoWord vuAllocCop2Regs(VuUnitState& vu, const VuRegUsage& usage);
// Loads the registers superVU's assignment chose for one half (0 lower, 1 upper) of inst on
// svuCurVuState and builds the half's word.
VuInfoWord SuperVUSetupInstRegs(SvuInst& inst, int half);

// Lane operations; lanes 0 x, 1 y, 2 z, 3 w. The rotations are their own inverse.
void vuBroadcastLane(int dst, int src, int lane);
void vuMoveLaneToX(int dst, int src, int lane);
void vuRotateLaneToX(int reg, int lane);
// By the lane the instruction's mask selects.
void vuRotateToX(const VuUnitState& vu, int reg);
void vuMoveSelectedToX(const VuUnitState& vu, int dst, int src);
