/*
 * Works out what a VU instruction pair reads, writes and waits for, and binds its operands to host
 * XMM registers. SuperVUAnalyzeInst fills the usage records through the register-usage tables and
 * the pipe model. SuperVUSetupInstRegs combines such records with XMM numbers already chosen for
 * the instruction, while vuAllocCop2Regs lets the allocator choose. Both pack the register numbers
 * into an info word, 4 bits per field, which vuRegAddr and vuGetSpareTemp take. The remaining
 * functions emit moves of single lanes.
 */
#include "supervu/vu_info.h"

#include <cstring>

#include "foundation/cpudetect.h"
#include "recompiler/ee_rec.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_regaddr.h"
#include "supervu/vu_pipe_model.h"
#include "vu/optable.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

namespace {

constexpr uint32_t kUpperIBit = 0x80000000u;
constexpr uint32_t kUpperEBit = 0x40000000u;

// The register-usage tables read the word from the unit they are bound to: when the unit
// being compiled is not that one, the bound unit's word is put back afterwards.
void runUsage(VuUnitState& vu, int slot, uint32_t word, VuRegUsage* record)
{
    const bool isVu1 = &vu == vu1State;
    const VuRegUsageTable& table = isVu1 ? vu1RegUsageTable : vu0RegUsageTable;
    VuUnitState& bound = isVu1 ? *vu1State : vu0State;
    // The record is cleared first, so fields the table routine does not set read as 0.
    std::memset(record, 0, sizeof *record);
    vu.instrWord = word;
    const uint32_t saved = bound.instrWord;
    bound.instrWord = word;
    table.slots[slot](record);
    if (&bound != &vu)
        bound.instrWord = saved;
}

} // namespace

// MAX, MINI, the conversions, ABS, CLIP and NOP leave the MAC and status flags alone; every
// other upper opcode, undefined ones included, writes both.
bool vuUpperWritesFlags(uint32_t word)
{
    // Opcodes 0x3c-0x3f are told apart further by bits 6-10. Low bits 0x2ff, for example, give op
    // 0x3f and ext 11, so the answer is false.
    const uint32_t op = word & 0x3f;
    const uint32_t ext = (word >> 6) & 0x1f;
    if (op >= 0x10 && op <= 0x17)
        return false;
    switch (op) {
    case 0x1d:
    case 0x1f:
    case 0x2b:
    case 0x2f:
        return false;
    case 0x3c:
    case 0x3e:
        return !(ext == 4 || ext == 5);
    case 0x3d:
        return !(ext == 4 || ext == 5 || ext == 7);
    case 0x3f:
        return !(ext == 4 || ext == 5 || ext == 7 || ext == 11);
    default:
        return true;
    }
}

namespace {

// The EFU op by the low byte of its word; -1 for a byte naming none.
int efuKind(uint32_t lower)
{
    switch (lower & 0xff) {
    case 0x7c:
    case 0x7d:
    case 0xfd:
        return 0;
    case 0xfe:
        return 1;
    case 0xfc:
        return 2;
    case 0x3f:
        return 3;
    case 0x3e:
    case 0x3d:
    case 0xbd:
        return 4;
    case 0xbe:
    case 0xbc:
    case 0x7e:
        return 5;
    case 0x3c:
        return 6;
    default:
        return -1;
    }
}

} // namespace

// Handles the pair at recPc, lower word first in memory, and moves recPc on by 8 and
// vuAnalysisCycle by at least 1, so pairs must be analysed in program order. usage[0] receives the
// lower half and usage[1] the upper. In the Use fields, 2 marks a read and 4 a write.
void SuperVUAnalyzeInst(VuUnitState& vu, SvuInstInfo& info, VuRegUsage usage[2])
{
    uint32_t lower;
    uint32_t upper;
    std::memcpy(&lower, vu.microMem + recPc, 4);
    std::memcpy(&upper, vu.microMem + recPc + 4, 4);
    recPc += 8;

    if ((upper & kUpperEBit) != 0)
        recBranchState |= 8;

    runUsage(vu, vuUpperSlot(upper), upper, &usage[1]);
    vuPipeStallUpper(vu, usage[1]);

    if (vuUpperWritesFlags(upper)) {
        info.statusUse |= 4;
        info.macUse |= 4;
    }
    if ((usage[1].viRead & kVuUseQ) != 0)
        info.qUse |= 2;
    if ((usage[1].viRead & kVuUseP) != 0)
        info.pUse |= 2;

    if ((upper & kUpperIBit) != 0) {
        info.cycle = vuAnalysisCycle;
        std::memset(&usage[0], 0, sizeof usage[0]);
    } else {
        runUsage(vu, vuLowerSlot(lower), lower, &usage[0]);
        const VuRegUsage& lo = usage[0];
        // A divider or EFU op's wait for its unit, which the emission redoes at run time.
        info.unitWait = uint8_t(vuPipeStallLower(vu, lo));
        info.cycle = vuAnalysisCycle;

        if (lo.pipe == kVuPipeBranch)
            recBranchState |= 1;
        if ((lo.viWrite & kVuUseQ) != 0) {
            info.qUse |= 4;
            info.pqLatency = uint32_t(lo.cycles);
            info.pqInst = uint16_t((lower >> 1) & 1);
        } else if (lo.pipe == kVuPipeFdiv) {
            // An op on the divider pipe that does not write Q only waits for it, as WAITQ does.
            info.qUse |= 9;
            info.pqInst = 0;
        }
        if ((lo.viWrite & kVuUseP) != 0) {
            info.pUse |= 4;
            info.pqLatency = uint32_t(lo.cycles);
            // A byte that names no EFU op leaves pqInst as it was.
            const int kind = efuKind(lower);
            if (kind >= 0)
                info.pqInst = uint16_t(kind);
        } else if (lo.pipe == kVuPipeEfu) {
            info.pUse |= 9;
        }
        if ((lo.viRead & kVuUseStatus) != 0)
            info.statusUse |= 2;
        if ((lo.viRead & kVuUseMac) != 0)
            info.macUse |= 2;
        if ((lo.viWrite & kVuUseStatus) != 0)
            info.statusUse |= 4;
        if ((lo.viWrite & kVuUseMac) != 0)
            info.macUse |= 4;
        if ((lo.viRead & kVuUseQ) != 0)
            info.qUse |= 2;
        if ((lo.viRead & kVuUseP) != 0)
            info.pUse |= 2;
        // The pipe model and statusUse have taken the record by now, so the extra FSSET read added
        // below reaches only later users of usage[0].
        vuPipeAddLower(vu, lo);
        // FSSET keeps bits 0-5 of the status it replaces: for the liveness passes it reads
        // the flag too, so the flag writes ahead of it stay.
        if ((lower >> 25) == 0x15)
            usage[0].viRead |= kVuUseStatus;
    }

    // Entered after the lower half's stall check, so the lower op does not wait for the upper op
    // it is paired with.
    if (usage[1].pipe == kVuPipeFmac)
        vuPipeAddFmacWrite(vu, usage[1]);
    vuPipeRetireAll(vu, false);
    ++vuAnalysisCycle;
}

namespace {
uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
} // namespace

// Outside SuperVU and COP2 code, read 0 (write) and read 2 (previous value) lead to the unit's own
// flag, Q and P fields, while read 1 leads to the vi array. MAC is thus written at vu.macFlag but
// read at vu.vi[kVuRegMac]. A SuperVU result may be 0, which callers have to check.
uint32_t vuRegAddr(VuUnitState& vu, int reg, int read, VuInfoWord info)
{
    if ((info & kVuInfoSuperVu) != 0)
        return SuperVUGetRegAddr(reg, read);
    if ((info & kVuInfoCop2) == 0 && read != 1) {
        switch (reg) {
        case kVuRegStatus:
            return addressOf(&vu.statusFlag);
        case kVuRegMac:
            return addressOf(&vu.macFlag);
        case kVuRegClip:
            return addressOf(&vu.clipFlag);
        case kVuRegQ:
            return addressOf(&vu.q);
        case kVuRegP:
            return addressOf(&vu.p);
        default:
            break;
        }
    }
    return addressOf(&vu.vi[reg]);
}

// The info word's temporary is only a number whose slot has been freed, so the allocator may hand
// it out again. In that case it is held while another is requested, then released. Returns -1 if
// there is none; otherwise the caller must free the slot.
int vuGetSpareTemp(VuInfoWord info)
{
    if (!xmmHasFreeSlot())
        return -1;
    const int first = xmmAllocTemp(1, -1);
    if (first != vuInfoTemp(info))
        return first;
    const int second = xmmHasFreeSlot() ? xmmAllocTemp(1, -1) : -1;
    xmmFreeSlot(first);
    return second;
}

namespace {

constexpr uint32_t kMaskX = 1u << 24;
constexpr uint32_t kMaskY = 1u << 23;
constexpr uint32_t kMaskZ = 1u << 22;
constexpr uint32_t kMaskW = 1u << 21;

int fieldFt(const VuUnitState& vu)
{
    return int((vu.instrWord >> 16) & 31);
}

// A partial write needs the old value loaded, or the unselected lanes would be lost.
int readUnlessWhole(int mask)
{
    return mask != 0xf ? kModeRead : 0;
}

VuInfoWord field(int reg, int shift)
{
    return VuInfoWord(reg) << shift;
}

// Clears the field first, since ORing 2 over an existing 5 would give register 7.
VuInfoWord setField(VuInfoWord word, int reg, int shift)
{
    return (word & ~(VuInfoWord(15) << shift)) | field(reg, shift);
}

} // namespace

// Registers are marked as needed before the first allocation, so that allocating one operand does
// not push out another. vu.instrWord must already hold this op's word, because the Ft field is
// read from it. VF number 0 in the record means none; a real use of VF0 is flagged in viRead.
VuInfoWord vuAllocCop2Regs(VuUnitState& vu, const VuRegUsage& usage)
{
    const bool readsVf0 = (usage.viRead & kVuUseVf00) != 0;
    if (usage.vfRead0 != 0)
        xmmNeedVF(usage.vfRead0);
    if (usage.vfRead1 != 0)
        xmmNeedVF(usage.vfRead1);
    if (usage.vfWrite != 0)
        xmmNeedVF(usage.vfWrite);
    if ((usage.viRead & kVuUseAcc) != 0)
        xmmNeedAcc();
    if (readsVf0)
        xmmNeedVF(0);

    int s = -1;
    if (usage.vfRead0 != 0)
        s = xmmAllocVF(&vu, -1, usage.vfRead0, kModeRead);
    else if (readsVf0)
        s = xmmAllocVF(&vu, -1, 0, kModeRead);
    // VF0 becomes the second operand only if the record's mask for it is not 0xff.
    int t = -1;
    if (usage.vfRead1 != 0)
        t = xmmAllocVF(&vu, -1, usage.vfRead1, kModeRead);
    else if (readsVf0 && usage.vfRead1Mask != 0xff)
        t = xmmAllocVF(&vu, -1, 0, kModeRead);
    int acc = -1;
    if ((usage.viRead & kVuUseAcc) != 0)
        acc = xmmAllocAcc(&vu, -1, kModeRead | ((usage.viWrite & kVuUseAcc) != 0 ? kModeWrite : 0));
    else if ((usage.viWrite & kVuUseAcc) != 0)
        acc = xmmAllocAcc(&vu, -1, kModeWrite | readUnlessWhole(usage.vfWriteMask));
    int d = -1;
    if (usage.vfWrite != 0)
        d = xmmAllocVF(&vu, -1, usage.vfWrite, kModeWrite | readUnlessWhole(usage.vfWriteMask));

    VuInfoWord word = acc >= 0 ? field(acc, kVuInfoShiftAcc) : 0;
    // An op that writes the register named by its Ft field gets its destination in the T field,
    // unless a source already occupies T.
    if (d >= 0) {
        if (usage.vfWrite == fieldFt(vu) && t < 0)
            word |= field(d, kVuInfoShiftT);
        else
            word |= field(d, kVuInfoShiftD);
    }
    if (s >= 0)
        word |= field(s, kVuInfoShiftS);
    if (t >= 0)
        word = setField(word, t, kVuInfoShiftT);

    // Allocated while the operands still hold their slots, so it differs from them. It is freed
    // before returning, and only its number lives on in the word.
    const int temp = xmmAllocTemp(1, -1);
    word |= field(temp, kVuInfoShiftTemp);
    // Only the numbers of the extra temporaries are handed on.
    if ((usage.viWrite & kVuUseClip) != 0) {
        const int t1 = xmmAllocTemp(1, -1);
        const int t2 = xmmAllocTemp(1, -1);
        word = setField(setField(word, t1, kVuInfoShiftD), t2, kVuInfoShiftAcc);
        xmmFreeSlot(t1);
        xmmFreeSlot(t2);
    } else if ((usage.viWrite & kVuUseP) != 0) {
        const int t1 = xmmAllocTemp(1, -1);
        word = setField(word, t1, kVuInfoShiftD);
        xmmFreeSlot(t1);
    }
    xmmFreeSlot(temp);
    return word;
}

// Binds the XMM numbers stored in inst, where a negative number means unused. Sources come before
// destinations, so a register named for both ends up held as the destination. The current unit's
// instrWord must hold the word of this half, since Ft is read from it.
VuInfoWord SuperVUSetupInstRegs(SvuInst& inst, int half)
{
    VuUnitState* vu = svuCurVuState;
    const VuRegUsage& usage = inst.regs[half];
    const int read0 = inst.xmmRead0[half];
    const int read1 = inst.xmmRead1[half];
    const int acc = inst.xmmAcc[half];
    const int write = inst.xmmWrite[half];
    const int flush = inst.xmmFlush[half];
    const uint32_t temps = inst.xmmTemps[half];

    if (read0 >= 0)
        xmmAllocVF(vu, read0, usage.vfRead0, kModeRead);
    if (read1 >= 0)
        xmmAllocVF(vu, read1, usage.vfRead1, kModeRead);
    if (acc >= 0 && (usage.viRead & kVuUseAcc) != 0)
        xmmAllocAcc(vu, acc, kModeRead);
    if (write >= 0)
        xmmAllocVF(vu, write, usage.vfWrite, kModeWrite | readUnlessWhole(usage.vfWriteMask));
    if (acc >= 0 && (usage.viWrite & kVuUseAcc) != 0)
        xmmAllocAcc(vu, acc, kModeWrite | readUnlessWhole(usage.vfWriteMask));

    VuInfoWord word = kVuInfoSuperVu;
    if (read0 >= 0)
        word |= field(read0, kVuInfoShiftS);
    if (read1 >= 0)
        word |= field(read1, kVuInfoShiftT);
    if (acc >= 0)
        word |= field(acc, kVuInfoShiftAcc);
    if (write >= 0) {
        if (usage.vfWrite == fieldFt(*vu) && read1 < 0)
            word |= field(write, kVuInfoShiftT);
        else
            word |= field(write, kVuInfoShiftD);
    }

    // The temporaries are packed a byte apart: 0x00070605 means 5, 6 and 7. Bit 31 set means the
    // first is not to be allocated, though its number still goes into the word.
    const int temp = int(temps & 15);
    const bool hasTemp = (temps & 0x80000000u) == 0;
    if (hasTemp)
        xmmAllocTemp(1, temp);
    word |= field(temp, kVuInfoShiftTemp);
    // Taking this register as a temporary and freeing it below leaves it empty.
    if (flush >= 0)
        xmmAllocTemp(1, flush);

    const int second = int((temps >> 8) & 15);
    const int third = int((temps >> 16) & 15);
    // The half test keeps out lower ops that write the clip flag, such as FCSET, which need no
    // temporaries here.
    if (half == 1 && (usage.viWrite & kVuUseClip) != 0) {
        xmmAllocTemp(1, second);
        xmmAllocTemp(1, third);
        word = setField(setField(word, second, kVuInfoShiftD), third, kVuInfoShiftAcc);
        xmmFreeSlot(second);
        xmmFreeSlot(third);
    } else if ((usage.viWrite & kVuUseP) != 0) {
        xmmAllocTemp(1, second);
        word = setField(word, second, kVuInfoShiftD);
        xmmFreeSlot(second);
    }
    if (flush >= 0)
        xmmFreeSlot(flush);
    if (hasTemp)
        xmmFreeSlot(temp);

    // Both halves are checked, so a half's word carries the bit even when only the other half
    // writes a flag.
    const uint32_t flagWrites = inst.regs[0].viWrite | inst.regs[1].viWrite;
    if ((flagWrites & (kVuUseStatus | kVuUseMac)) != 0)
        word |= kVuInfoUpdateFlags;
    return word;
}

void vuBroadcastLane(int dst, int src, int lane)
{
    // Each byte repeats the lane number in its four 2-bit fields: lane 2 is binary 10, giving
    // 0xaa.
    static constexpr uint8_t kOrder[4] = { 0x00, 0x55, 0xaa, 0xff };
    emitPSHUFD_xmm_xmm_i8_legacy(dst, src, kOrder[lane & 3]);
}

// Only lane 0 of dst can be relied on afterwards. For lane 1, INSERTPS keeps the other lanes of
// dst, but PSHUFLW replaces them with lanes from src.
void vuMoveLaneToX(int dst, int src, int lane)
{
    const bool sse41 = hostCpu.hasSse41 != 0;
    switch (lane) {
    case 0:
        emitMOVSS_xmm_xmm_legacy(dst, src);
        break;
    case 1:
        if (sse41)
            emitINSERTPS_xmm_xmm_i8_legacy(dst, src, 0x40);
        else
            emitPSHUFLW_xmm_xmm_i8_legacy(dst, src, 0xee);
        break;
    case 2:
        emitMOVHLPS_xmm_xmm_legacy(dst, src);
        break;
    case 3:
        if (sse41) {
            emitINSERTPS_xmm_xmm_i8_legacy(dst, src, 0xc0);
        } else {
            // MOVHLPS brings w to lane 1, and the shuffle then copies it down to lane 0.
            emitMOVHLPS_xmm_xmm_legacy(dst, src);
            emitPSHUFLW_xmm_xmm_i8_legacy(dst, dst, 0xee);
        }
        break;
    default:
        break;
    }
}

// Each shuffle swaps the chosen lane with lane 0 and leaves the other two alone, so a second call
// with the same lane restores the register. Lane 0 needs no code.
void vuRotateLaneToX(int reg, int lane)
{
    switch (lane) {
    case 1:
        emitPSHUFLW_xmm_xmm_i8_legacy(reg, reg, 0x4e);
        break;
    case 2:
        emitSHUFPS_xmm_xmm_i8_legacy(reg, reg, 0xc6);
        break;
    case 3:
        emitSHUFPS_xmm_xmm_i8_legacy(reg, reg, 0x27);
        break;
    default:
        break;
    }
}

// Meant for a single selected lane: if several bits are set, y wins over z and z over w. A second
// call undoes the first.
void vuRotateToX(const VuUnitState& vu, int reg)
{
    const uint32_t w = vu.instrWord;
    if ((w & kMaskY) != 0)
        vuRotateLaneToX(reg, 1);
    else if ((w & kMaskZ) != 0)
        vuRotateLaneToX(reg, 2);
    else if ((w & kMaskW) != 0)
        vuRotateLaneToX(reg, 3);
}

// Unlike vuRotateToX it copies into dst, so x also needs a move. A mask with no bits set is
// treated as x.
void vuMoveSelectedToX(const VuUnitState& vu, int dst, int src)
{
    const uint32_t w = vu.instrWord;
    if ((w & kMaskY) != 0)
        vuMoveLaneToX(dst, src, 1);
    else if ((w & kMaskZ) != 0)
        vuMoveLaneToX(dst, src, 2);
    else if ((w & kMaskW) == 0)
        vuMoveLaneToX(dst, src, 0);
    else
        vuMoveLaneToX(dst, src, 3);
}
