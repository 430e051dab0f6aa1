/*
 * Answers what the emitter needs to know about VI-space registers: where one lives for the current
 * instruction, how many pairs ahead of a branch feed its operands back to back, and what a delayed
 * write looks like as an instruction record. The address lookup reads shared emission state
 * (svuCurVuState, svuEmitInst and the flag addresses), so that state must already match the
 * instruction being emitted. The other functions work from their arguments and use globals only
 * for log output.
 */
#include "supervu/svu_regaddr.h"

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "recompiler/ee_rec.h"
#include "supervu/supervu.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_emit.h"
#include "vu/vumicro.h"

uint32_t SuperVUGetRegAddr(int reg, int read)
{
    VuUnitState& vu = *svuCurVuState;
    const auto addr = [](const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); };
    switch (reg) {
    case kVuRegStatus:
        return read == 0 ? addr(svuEmitInst->statusCell) : read == 1 ? svuStatusRead : svuStatusWrite;
    case kVuRegMac:
        return read == 0 ? addr(svuEmitInst->macCell) : read == 1 ? svuMacRead : svuMacWrite;
    case kVuRegClip:
        return read == 0 ? addr(svuEmitInst->clipCell) : read == 1 ? svuClipRead : svuClipWrite;
    case kVuRegI:
        return svuISource;
    case kVuRegQ:
        // A write to Q or P goes to a different place than a read comes from, so the write alone
        // does not change what a read sees. With svuQFromVi set, Q uses its vi slot both ways.
        if (read == 0 && !svuQFromVi)
            return addr(&vu.q);
        return addr(&vu.vi[kVuRegQ]);
    case kVuRegP:
        return read == 0 ? addr(&vu.p) : addr(&vu.vi[kVuRegP]);
    default:
        // A branch compares the value from before the pair just ahead of it overwrote it.
        if (read != 0 && svuEmitInst != nullptr && svuEmitInst->regs[0].pipe == kVuPipeBranch
            && svuEmitInst->viCached == reg)
            return addr(&svuBranchViValue);
        return addr(&vu.vi[reg]);
    }
}

SvuInst* svuFindDelayInst(SvuInst* branch)
{
    SvuInst* cand = branch->prevInst;
    if (cand == nullptr)
        return nullptr;
    const uint32_t branchReads = branch->regs[0].viRead;
    const uint32_t firstReads = cand->regs[0].viRead;
    SvuInst* result = nullptr;
    uint32_t n = 1;
    while (cand != nullptr && n < 5) {
        const uint32_t writes = cand->regs[0].viWrite & 0xffff;
        // n is one more than the pairs accepted so far, so the cycles must run back without a gap.
        // For a branch at cycle 10, pairs at 9 and 8 pass; a third at 6 gives 6 + 3 = 9 and ends
        // the walk with the pair at 8 as the result.
        if (cand->info.cycle + n != branch->info.cycle)
            break;
        if (cand->regs[0].pipe != kVuPipeIalu && cand->regs[0].pipe != kVuPipeFmac)
            break;
        if ((writes & branchReads) == 0)
            break;
        // Further back, the pair must feed the same operands into the branch as into the
        // branch's predecessor.
        if (n > 1 && (writes & (branchReads ^ firstReads)) != 0)
            break;
        if ((cand->regs[0].viRead & (kVuUseStatus | kVuUseMac | kVuUseClip)) != 0)
            break;
        result = cand;
        ++n;
        cand = cand->prevInst;
    }
    if (n == 5)
        conPutLine("supervu: cycle branch delay maximum (4) is reached");
    if (n > 1)
        conPrintLine("supervu: %d cycle branch delay detected: %x %x", 0, int(n - 1), recPc,
            svuCurProgram != nullptr ? svuCurProgram->startPc : 0u);
    return result;
}

void svuWritebackToInst(const SvuWriteback& writeback, SvuInst& inst, uint32_t cycle)
{
    inst.parentPc = writeback.parentPc;
    inst.info.cycle = cycle;
    for (int j = 0; j < 2; ++j) {
        inst.regs[j].viWrite = writeback.viWrite[j];
        inst.regs[j].viRead = writeback.viRead[j];
    }
    const uint32_t w = writeback.viWrite[0] | writeback.viWrite[1];
    // The type is rebuilt from both halves together and replaces the old one, while regs keeps the
    // halves apart.
    uint16_t type = 0;
    if ((w & kVuUseQ) != 0)
        type |= kSvuQFlush;
    if ((w & kVuUseStatus) != 0)
        type |= kSvuStatusWrite;
    if ((w & kVuUseMac) != 0)
        type |= kSvuMacWrite;
    if ((w & kVuUseClip) != 0)
        type |= kSvuClipWrite;
    inst.type = type;
}

bool svuWritebackEarlier(const SvuWriteback& a, const SvuWriteback& b)
{
    // Strict, so equal cycles compare false both ways, as a sort predicate must.
    return a.cycle < b.cycle;
}
