#include "supervu/svu_regaddr.h"

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "recompiler/ee_rec.h"
#include "supervu/supervu.h"
#include "supervu/svu_builder.h"

// Stand-in: superVU emits nothing yet, so no instruction has flag cells to address.
uint32_t SuperVUGetRegAddr(int, int)
{
    throw Exception::LogicError("SuperVUGetRegAddr: superVU emission is not built yet");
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
    return a.cycle < b.cycle;
}
