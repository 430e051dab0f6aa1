#include "supervu/vu_info.h"

#include <cstring>

#include "recompiler/ee_rec.h"
#include "recompiler/simd_cache.h"
#include "supervu/svu_regaddr.h"
#include "supervu/vu_pipe_model.h"
#include "vu/optable.h"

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
    std::memset(record, 0, sizeof *record);
    vu.instrWord = word;
    const uint32_t saved = bound.instrWord;
    bound.instrWord = word;
    table.slots[slot](record);
    if (&bound != &vu)
        bound.instrWord = saved;
}

// MAX, MINI, the conversions, ABS, CLIP and NOP leave the MAC and status flags alone; every
// other upper opcode, undefined ones included, writes both.
bool upperWritesFlags(uint32_t word)
{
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

    if (upperWritesFlags(upper)) {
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
        vuPipeStallLower(vu, lo);
        info.cycle = vuAnalysisCycle;

        if (lo.pipe == kVuPipeBranch)
            recBranchState |= 1;
        if ((lo.viWrite & kVuUseQ) != 0) {
            info.qUse |= 4;
            info.pqLatency = uint32_t(lo.cycles);
            info.pqInst = uint16_t((lower >> 1) & 1);
        } else if (lo.pipe == kVuPipeFdiv) {
            info.qUse |= 9;
            info.pqInst = 0;
        }
        if ((lo.viWrite & kVuUseP) != 0) {
            info.pUse |= 4;
            info.pqLatency = uint32_t(lo.cycles);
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
        vuPipeAddLower(vu, lo);
    }

    if (usage[1].pipe == kVuPipeFmac)
        vuPipeAddFmacWrite(vu, usage[1]);
    vuPipeRetireAll(vu, false);
    ++vuAnalysisCycle;
}

namespace {
uint32_t addressOf(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
} // namespace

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
