#include "supervu/svu_passes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "recompiler/simd_cache.h"
#include "supervu/supervu.h"
#include "supervu/svu_builder.h"

std::vector<X86CacheSlot> svuX86States;
std::vector<SvuBlock*> svuStartGroup;
std::vector<SvuBlock*> svuEndGroup;

namespace {

constexpr uint32_t kVf0Read = kVuUseVf00;

uint32_t vfBit(int reg)
{
    return reg != 0 ? 1u << reg : 0;
}

// Whether a way in may order the block's flag writes otherwise than compiled: one that
// moves its pairs, or one whose waits alone move them that the emission may copy for.
bool movedByWayIn(const SvuBlock& block)
{
    return !block.edgeStalls.empty() || !block.keyedWaitWays.empty();
}

} // namespace

void SuperVUSeedLiveness(SvuBlock* block)
{
    const std::vector<const SvuInst*> moved = svuFlagsMovedByWait(block);
    // Address of the next real instruction: a carried-in write's parent lies before it.
    uint32_t pc = block->startPc;
    for (SvuInst& inst : block->insts) {
        if (!inst.isPseudo())
            pc += 8;
        if ((inst.type & kSvuEndMarker) != 0) {
            for (int s = 0; s < 2; ++s) {
                inst.genVars[s] = inst.passVars[s] = inst.liveVars[s] = ~0u;
                inst.usedVars[s] = 0;
            }
            continue;
        }
        inst.genVars[0] = inst.regs[0].viRead | inst.regs[1].viRead;
        uint32_t vfRead = 0;
        uint32_t fullWrites = 0;
        for (int j = 0; j < 2; ++j) {
            const VuRegUsage& r = inst.regs[j];
            vfRead |= vfBit(r.vfRead0) | vfBit(r.vfRead1);
            const bool readsVf0 = (r.viRead & kVf0Read) != 0;
            if ((r.vfRead0 == 0 && readsVf0) || (r.vfRead1 == 0 && readsVf0 && r.vfRead1Mask != 0xff))
                vfRead |= 1;
            if (r.vfWrite != 0) {
                if (r.vfWriteMask == 0xf)
                    fullWrites |= 1u << r.vfWrite;
                else
                    vfRead |= 1u << r.vfWrite;
            }
        }
        // A partial ACC write keeps the other lanes: ACC counts as read (bit 19).
        if ((inst.regs[1].viWrite & kVuUseAcc) != 0 && inst.regs[1].vfWriteMask != 0xf)
            vfRead |= kVuUseAcc;
        inst.genVars[1] = vfRead;
        const uint32_t viWrites = inst.regs[0].viWrite | inst.regs[1].viWrite;
        inst.usedVars[0] = viWrites | inst.genVars[0];
        inst.usedVars[1] = vfRead | fullWrites;
        inst.passVars[0] = ~viWrites;
        inst.passVars[1] = ~fullWrites;
        // A flag write carried in from a parent block (this block itself when it loops back
        // to its start) lands only when the run came from that parent: on the other ways in
        // the flags pass through it.
        if (inst.isPseudo() && inst.parentPc >= 0
            && (uint32_t(inst.parentPc) < block->startPc || uint32_t(inst.parentPc) >= pc))
            inst.passVars[0] = ~0u;
        // One that a wait timed at run time may move past the pairs after it: the writes
        // before it stay live for the readers it may then land after.
        if (std::find(moved.begin(), moved.end(), &inst) != moved.end())
            inst.passVars[0] = ~0u;
        // Where a way in moves the block's pairs, its own flag writes land among them by that
        // way's cycles, maybe after a reader that follows them here: the flags pass them.
        if (inst.isPseudo() && inst.parentPc >= 0 && movedByWayIn(*block))
            inst.passVars[0] = ~0u;
    }
    for (auto it = block->insts.rbegin(); it != block->insts.rend() && std::next(it) != block->insts.rend(); ++it) {
        std::next(it)->usedVars[0] |= it->usedVars[0];
        std::next(it)->usedVars[1] |= it->usedVars[1];
    }
}

namespace {

bool setLive(SvuInst& inst, uint32_t vi, uint32_t vf)
{
    const bool changed = inst.liveVars[0] != vi || inst.liveVars[1] != vf;
    inst.liveVars[0] = vi;
    inst.liveVars[1] = vf;
    return changed;
}

} // namespace

void SuperVUPropagateLiveness()
{
    for (bool changed = true; changed;) {
        changed = false;
        for (auto b = svuBlocks.rbegin(); b != svuBlocks.rend(); ++b) {
            SvuBlock* block = *b;
            if (block->insts.empty())
                continue;
            auto it = std::prev(block->insts.end());
            if (!block->children.empty()) {
                uint32_t out[2] = { 0, 0 };
                for (SvuBlock* child : block->children) {
                    if (child->insts.empty())
                        continue;
                    out[0] |= child->insts.front().liveVars[0];
                    out[1] |= child->insts.front().liveVars[1];
                }
                changed |= setLive(*it, it->genVars[0] | (it->passVars[0] & out[0]),
                    it->genVars[1] | (it->passVars[1] & out[1]));
            }
            while (it != block->insts.begin()) {
                const SvuInst& next = *it;
                --it;
                changed |= setLive(*it, it->genVars[0] | (it->passVars[0] & next.liveVars[0]),
                    it->genVars[1] | (it->passVars[1] & next.liveVars[1]));
            }
        }
    }
}

namespace {

// Hands the live part of a delayed flag write back to the pairs that produce it; the kinds
// that nobody reads go into remove. midBlock keeps a dead MAC or status write of an FMAC op
// without a destination.
void returnFlagWrite(SvuInst& it, SvuInst& p, uint32_t w, bool midBlock, uint16_t& remove)
{
    if ((w & kVuUseClip) != 0) {
        p.regs[0].viWrite |= it.regs[0].viWrite & kVuUseClip;
        p.regs[1].viWrite |= it.regs[1].viWrite & kVuUseClip;
    } else {
        remove |= kSvuClipWrite;
    }
    struct Flag {
        uint8_t use;
        uint16_t kind;
        uint32_t bit;
    };
    const Flag flags[2] = { { p.info.macUse, kSvuMacWrite, kVuUseMac }, { p.info.statusUse, kSvuStatusWrite, kVuUseStatus } };
    for (const Flag& f : flags) {
        if (f.use == 0 || (it.type & f.kind) == 0) {
            remove |= f.kind;
        } else if ((w & f.bit) != 0) {
            p.regs[0].viWrite |= it.regs[0].viWrite & f.bit;
            p.regs[1].viWrite |= it.regs[1].viWrite & f.bit;
        } else if (midBlock && p.regs[1].pipe == kVuPipeFmac && p.regs[1].vfWrite == 0 && (p.regs[1].viWrite & kVuUseAcc) == 0) {
            p.regs[0].viWrite |= f.bit;
            p.regs[1].viWrite |= f.bit;
        } else {
            remove |= f.kind;
        }
    }
}

// Narrows a pseudo-instruction's writes to live; true when nothing of it is left.
bool pruneWrite(SvuBlock* block, SvuInst& it, uint32_t live, bool midBlock)
{
    it.regs[0].viWrite &= live;
    it.regs[1].viWrite &= live;
    const uint32_t w = it.regs[0].viWrite | it.regs[1].viWrite;
    if (it.parentPc < 0)
        return false;
    std::vector<SvuInst*> parents;
    svuCollectInstsAtPc(block, uint32_t(it.parentPc), parents);
    uint16_t remove = 0;
    for (SvuInst* p : parents)
        returnFlagWrite(it, *p, w, midBlock, remove);
    it.type &= uint16_t(~remove);
    return (it.type & kSvuPseudo) == 0;
}

// A DIV, SQRT or RSQRT from pc to the end of a block that holds pc.
bool divideFollows(uint32_t pc)
{
    const uint8_t* mem = svuCurVuState->microMem;
    for (const SvuBlock* b : svuBlocks) {
        if (pc < b->startPc || pc >= b->endPc)
            continue;
        for (uint32_t at = pc; at < b->endPc; at += 8) {
            uint32_t lower, upper;
            std::memcpy(&lower, mem + at, 4);
            std::memcpy(&upper, mem + at + 4, 4);
            if ((upper & 0x80000000u) == 0 && (lower & 0xfe0007fcu) == 0x800003bcu && (lower & 3) != 3)
                return true;
        }
    }
    return false;
}

// A status landing stripped as dead: the pseudo-instruction as it was, and where it stays or
// stood (after the element before it, or at the block's front).
struct StrippedStatus {
    SvuBlock* block;
    SvuInst* inst; // null once erased
    SvuInst was;
    bool front;
    SvuInstList::iterator after;
};

} // namespace

void SuperVUPruneFlagWrites()
{
    // A divide puts its I and D bits into the status last written, which may be the cell of a
    // write still in flight, and the next upper op's status keeps them. Where that write
    // lands on one way out of the block and its landing on another is dead (the status is
    // written again before a read), the bits would be lost on the other way: a write whose
    // producer keeps it and that a divide follows lands on every way.
    std::vector<StrippedStatus> stripped;
    for (SvuBlock* block : svuBlocks) {
        SvuInstList& insts = block->insts;
        // Relays at the block end hand writes on and read nothing: what precedes them is
        // the block's last.
        auto tail = insts.end();
        while (tail != insts.begin() && (std::prev(tail)->type & kSvuRelay) != 0)
            --tail;
        if (tail == insts.begin())
            continue;
        // Where the way in moves the block's pairs, its own flag writes land among them by
        // that way's cycles, and liveness in the compiled order holds neither for them nor
        // for the writes carried in, which an own write moved past a reader leaves visible
        // to it; nor for those that a wait timed at run time may move past the pairs after it.
        const std::vector<const SvuInst*> moved = svuFlagsMovedByWait(block);
        auto keep = [&](const SvuInst& w) {
            return (movedByWayIn(*block) && w.parentPc >= 0)
                    || std::find(moved.begin(), moved.end(), &w) != moved.end()
                ? kVuUseStatus | kVuUseMac | kVuUseClip
                : 0u;
        };
        // True when w is erased.
        auto prune = [&](SvuInstList::iterator w, uint32_t live, bool midBlock) {
            const bool status = (w->type & kSvuStatusWrite) != 0 && (w->type & kSvuRelay) == 0 && w->parentPc >= 0;
            const SvuInst was = status ? *w : SvuInst {};
            const bool erase = pruneWrite(block, *w, live, midBlock);
            if (status && (w->type & kSvuStatusWrite) == 0) {
                const bool front = w == insts.begin();
                stripped.push_back({ block, erase ? nullptr : &*w, was, front, front ? insts.end() : std::prev(w) });
            }
            if (erase)
                insts.erase(w);
            return erase;
        };
        auto it = insts.begin();
        auto next = std::next(it);
        while (next != tail) {
            if ((it->type & kSvuFlagWrites) != 0) {
                uint32_t live = next->liveVars[0];
                const auto after = std::next(next);
                if (it->parentPc >= 0 && next->parentPc >= 0 && it->parentPc != next->parentPc && after != insts.end())
                    live = after->liveVars[0];
                live |= keep(*it);
                if (prune(it, live, true)) {
                    it = next;
                    ++next;
                    continue;
                }
            }
            it = next;
            ++next;
        }
        const auto last = std::prev(tail);
        if ((last->type & kSvuPseudo) != 0) {
            uint32_t live = 0;
            for (SvuBlock* child : block->children)
                if (!child->insts.empty())
                    live |= child->insts.front().liveVars[0];
            prune(last, live | keep(*last), false);
        }
    }
    // Last first: landings erased one after another go back in their order.
    for (auto s = stripped.rbegin(); s != stripped.rend(); ++s) {
        const uint32_t pc = uint32_t(s->was.parentPc);
        std::vector<SvuInst*> producers;
        svuCollectInstsAtPc(s->block, pc, producers);
        const bool kept = std::any_of(producers.begin(), producers.end(), [](const SvuInst* p) {
            return ((p->regs[0].viWrite | p->regs[1].viWrite) & kVuUseStatus) != 0;
        });
        if (!kept || !divideFollows(pc))
            continue;
        SvuInst* w = s->inst;
        if (w == nullptr) {
            SvuInstList& insts = s->block->insts;
            w = &*insts.insert(s->front ? insts.begin() : std::next(s->after), s->was);
            w->type &= uint16_t(~kSvuPseudo);
            w->regs[0].viWrite = w->regs[1].viWrite = 0;
        }
        w->type |= kSvuStatusWrite;
        w->regs[0].viWrite |= s->was.regs[0].viWrite & kVuUseStatus;
        w->regs[1].viWrite |= s->was.regs[1].viWrite & kVuUseStatus;
    }
}

namespace {

bool halfUsesVf(const VuRegUsage& r, int reg)
{
    if (reg == 0)
        return (r.viRead & kVf0Read) != 0;
    return r.vfRead0 == reg || r.vfRead1 == reg || r.vfWrite == reg;
}

bool usesVf(const SvuInst& inst, int reg)
{
    return halfUsesVf(inst.regs[0], reg) || halfUsesVf(inst.regs[1], reg);
}

bool usesAcc(const SvuInst& inst)
{
    return ((inst.regs[1].viRead | inst.regs[1].viWrite) & kVuUseAcc) != 0;
}

// Counters that order the cached registers for eviction: 1000 minus the distance to the
// register's next use in the block. During the upper half a VF register that the same
// pair's lower half uses is next used right here.
void refreshPriorities(const SvuBlock* block, SvuInstList::const_iterator cur, int half)
{
    for (XmmCacheSlot& s : xmmCache) {
        if (s.inUse == 0)
            continue;
        const bool vf = s.kind == kXmmVf;
        auto it = cur;
        int dist = 0;
        if (half == 1) {
            if (vf && halfUsesVf(cur->regs[0], s.reg)) {
                s.counter = 1000;
                continue;
            }
            ++it;
            dist = vf ? 1 : 0;
        }
        int scanned = 0;
        bool found = false;
        for (; it != block->insts.end(); ++it, ++scanned) {
            if (vf ? usesVf(*it, s.reg) : usesAcc(*it)) {
                found = true;
                break;
            }
            ++dist;
        }
        s.counter = uint16_t(1000 - (found ? dist : scanned));
    }
}

// The register is dead after cur: no next instruction reads it while it is live.
bool diesAfter(const SvuBlock* block, SvuInstList::const_iterator cur, int space, uint32_t bit)
{
    const auto next = std::next(cur);
    if (next == block->insts.end())
        return true;
    return !((next->usedVars[space] & bit) != 0 && (next->liveVars[space] & bit) != 0);
}

void assignHalf(const SvuBlock* block, SvuInstList::iterator cur, int half, int& lastWrite)
{
    SvuInst& inst = *cur;
    const VuRegUsage& r = inst.regs[half];
    VuUnitState* vu = svuCurVuState;
    const bool readsVf0 = (r.viRead & kVf0Read) != 0;
    const bool readsAcc = (r.viRead & kVuUseAcc) != 0;
    const bool writesAcc = (r.viWrite & kVuUseAcc) != 0;

    refreshPriorities(block, cur, half);
    if (r.vfRead0 != 0)
        xmmNeedVF(r.vfRead0);
    if (r.vfRead1 != 0)
        xmmNeedVF(r.vfRead1);
    if (r.vfWrite != 0)
        xmmNeedVF(r.vfWrite);
    if (readsAcc)
        xmmNeedAcc();
    if (readsVf0)
        xmmNeedVF(0);

    inst.xmmWrite[half] = inst.xmmRead0[half] = inst.xmmRead1[half] = inst.xmmAcc[half] = inst.xmmFlush[half] = -1;
    if (r.vfRead0 != 0)
        inst.xmmRead0[half] = int8_t(xmmAllocVF(vu, -1, r.vfRead0, 0));
    else if (readsVf0)
        inst.xmmRead0[half] = int8_t(xmmAllocVF(vu, -1, 0, 0));
    if (r.vfRead1 != 0)
        inst.xmmRead1[half] = int8_t(xmmAllocVF(vu, -1, r.vfRead1, 0));
    else if (readsVf0 && r.vfRead1Mask != 0xff)
        inst.xmmRead1[half] = int8_t(xmmAllocVF(vu, -1, 0, 0));
    if (readsAcc)
        inst.xmmAcc[half] = int8_t(xmmAllocAcc(vu, -1, 0));

    const bool vfDest = r.vfWrite != 0;
    if (vfDest || writesAcc) {
        const int kind = vfDest ? kXmmVf : kXmmVuAcc;
        const int reg = vfDest ? r.vfWrite : 0;
        int x = -1;
        if (r.vfWriteMask == 0xf) {
            x = xmmFindCached(kind, reg, 0);
            if (x < 0) {
                // Take over the register of a source that dies here.
                const struct {
                    int xmm;
                    bool ok;
                } cands[3] = {
                    { inst.xmmAcc[half], readsAcc && diesAfter(block, cur, 0, kVuUseAcc) },
                    { inst.xmmRead0[half], r.vfRead0 != 0 && diesAfter(block, cur, 1, 1u << r.vfRead0) },
                    { inst.xmmRead1[half], r.vfRead1 != 0 && diesAfter(block, cur, 1, 1u << r.vfRead1) },
                };
                for (const auto& c : cands) {
                    if (c.xmm >= 0 && c.xmm != lastWrite && c.ok) {
                        XmmCacheSlot& s = xmmCache[c.xmm];
                        s.inUse = 1;
                        s.reg = uint8_t(reg);
                        s.kind = uint8_t(kind);
                        s.mode = 0;
                        x = c.xmm;
                        break;
                    }
                }
            }
        }
        if (x < 0)
            x = vfDest ? xmmAllocVF(vu, -1, reg, 0) : xmmAllocAcc(vu, -1, 0);
        if (vfDest)
            inst.xmmWrite[half] = int8_t(x);
        else
            inst.xmmAcc[half] = int8_t(x);
        lastWrite = x;
    }

    int temps[3] = { -1, -1, -1 };
    if (half == 1 || vfDest || r.vfRead0 != 0 || r.vfRead1 != 0 || writesAcc || readsVf0)
        temps[0] = xmmAllocTemp(1, -1);
    if (half == 0 && inst.xmmWrite[1] >= 0 && (inst.xmmWrite[1] == inst.xmmRead0[0] || inst.xmmWrite[1] == inst.xmmRead1[0]))
        inst.xmmFlush[0] = int8_t(xmmAllocTemp(1, -1));
    if (half == 1 && (r.viWrite & kVuUseClip) != 0) {
        if (temps[0] < 0)
            temps[0] = xmmAllocTemp(1, -1);
        temps[1] = xmmAllocTemp(1, -1);
        temps[2] = xmmAllocTemp(1, -1);
    } else if ((r.viWrite & kVuUseP) != 0) {
        temps[1] = xmmAllocTemp(1, -1);
        if (temps[0] < 0)
            temps[0] = temps[1];
    }

    if (inst.xmmFlush[half] >= 0)
        xmmFreeSlot(inst.xmmFlush[half]);
    uint32_t packed = temps[0] >= 0 ? uint32_t(temps[0]) & 15 : 0x80000000u;
    if (temps[1] >= 0)
        packed |= uint32_t(temps[1]) << 8;
    if (temps[2] >= 0)
        packed |= uint32_t(temps[2]) << 16;
    for (int t : temps)
        if (t >= 0)
            xmmFreeSlot(t);
    inst.xmmTemps[half] = packed;
    xmmClearNeeded();
}

[[gnu::noinline]] void assignBlockXmm(SvuBlock* block)
{
    std::memcpy(xmmCache, block->xmmAtStart, sizeof xmmCache);
    for (auto it = block->insts.begin(); it != block->insts.end(); ++it) {
        if (it->isPseudo())
            continue;
        int lastWrite = -1;
        assignHalf(block, it, 1, lastWrite);
        assignHalf(block, it, 0, lastWrite);
    }
}

} // namespace

void SuperVUAssignXmm(SvuBlock* block)
{
    if ((block->flags & kSvuBlockVisited) != 0)
        return;
    assignBlockXmm(block);
    block->flags |= kSvuBlockVisited;
    for (SvuBlock* child : block->children)
        SuperVUAssignXmm(child);
}

namespace {

constexpr uint8_t kViKinds[2] = { kX86Vi, kX86Vi | kX86Vu1 };

uint32_t appendRun()
{
    const uint32_t n = uint32_t(svuX86States.size());
    svuX86States.resize(n + 8, X86CacheSlot {});
    return n;
}

[[gnu::noinline]] void chooseOwnViRegs(SvuBlock* block)
{
    const uint32_t run = appendRun();
    block->x86OwnState = int32_t(run);
    const SvuInst& first = block->insts.front();
    uint32_t common = ~0u;
    for (const SvuBlock* p : block->parents)
        common &= p->insts.empty() ? 0 : p->insts.front().usedVars[0];
    const uint32_t used = first.usedVars[0] | (block->parents.empty() ? 0 : common);
    const uint32_t live = first.liveVars[0];
    const uint32_t c = used & live;
    int k = 0;
    auto take = [&](uint32_t set) {
        for (int reg = 1; reg < 16 && k < 6; ++reg) {
            if ((set & (1u << reg)) == 0)
                continue;
            svuX86States[run + uint32_t(k)].inUse = 1;
            svuX86States[run + uint32_t(k)].reg = uint8_t(reg);
            ++k;
        }
    };
    take(c);
    if (k < 6)
        take(live & ~c & block->insts.back().usedVars[0]);
}

} // namespace

void SuperVUGroupViRegs(SvuBlock* block, int role)
{
    if (role == 1) {
        if ((block->flags & kSvuBlockEndRole) != 0)
            return;
        block->flags |= kSvuBlockEndRole;
        svuEndGroup.push_back(block);
        for (SvuBlock* child : block->children)
            SuperVUGroupViRegs(child, 0);
        return;
    }
    if ((block->flags & kSvuBlockVisited) != 0 || block->insts.empty())
        return;
    chooseOwnViRegs(block);
    svuStartGroup.push_back(block);
    block->flags |= kSvuBlockVisited;
    for (SvuBlock* parent : block->parents)
        SuperVUGroupViRegs(parent, 1);
}

namespace {

// The VI registers every block of the start group chose, into the x86 registers ECX, EDX,
// EBX, EBP, ESI and EDI of the group's shared run.
void fillGroupRun(uint32_t n)
{
    static constexpr int kHostRegs[6] = { 1, 2, 3, 5, 6, 7 };
    int count[16] = {};
    for (const SvuBlock* g : svuStartGroup)
        for (uint32_t i = 0; i < 8; ++i) {
            const X86CacheSlot& s = svuX86States[uint32_t(g->x86OwnState) + i];
            if (s.inUse != 0 && s.reg < 16)
                ++count[s.reg];
        }
    int k = 0;
    for (int reg = 0; reg < 16 && k < 6; ++reg) {
        if (count[reg] != int(svuStartGroup.size()))
            continue;
        X86CacheSlot& s = svuX86States[n + uint32_t(kHostRegs[k++])];
        s.inUse = 1;
        s.reg = uint8_t(reg);
        s.mode = kModeRead;
        s.kind = kViKinds[svuCurVu];
    }
}

} // namespace

void SuperVUAssignRegs()
{
    for (SvuBlock* b : svuBlocks)
        b->flags &= uint16_t(~kSvuBlockVisited);
    if (!svuBlocks.empty())
        SuperVUAssignXmm(svuBlocks.front());

    for (SvuBlock* b : svuBlocks)
        b->flags &= uint16_t(~(kSvuBlockVisited | kSvuBlockEndRole));
    svuX86States.clear();
    bool first = true;
    for (SvuBlock* block : svuBlocks) {
        if ((block->flags & kSvuBlockVisited) != 0)
            continue;
        if (block->parents.empty()) {
            block->flags |= kSvuBlockVisited;
            first = false;
            continue;
        }
        svuStartGroup.clear();
        svuEndGroup.clear();
        SuperVUGroupViRegs(block, 0);
        const uint32_t n = appendRun();
        if (!first) {
            fillGroupRun(n);
            for (SvuBlock* g : svuStartGroup)
                g->x86StartState = int32_t(n);
            for (SvuBlock* g : svuEndGroup)
                g->x86EndState = int32_t(n);
        }
        first = false;
    }
}
