// Program variants of the VU differential that take out the flag readers where the two
// sides' timing rules give other values by design (FMAC stalls, divider waits, superVU's
// wait for an integer load), found by stepping the interpreter through the program once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "vu_diff.h"
#include "vu/optable.h"

namespace vudiff {

// Pairs picked by what the unit holds as the interpreter reaches them, stepping through the
// program once: match sees the pair's words and the registers before it runs.
using PairMatch = bool (*)(const VuUnitState& u, uint32_t upper, uint32_t lower);
inline PairMatch pairMatch;
inline std::vector<uint32_t> matchedPcs;
inline void matchScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        if (pairMatch(u, upper, lower))
            matchedPcs.push_back(pc);
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
    }
}
inline std::vector<uint32_t> pcsWhere(const VuDiffProgram& p, PairMatch match)
{
    pairMatch = match;
    matchedPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, matchScanRun });
    return matchedPcs;
}
// Each such pair's upper op (its E and I bits kept) or lower op becomes a NOP.
inline VuDiffProgram withoutUppersWhere(VuDiffProgram p, PairMatch match)
{
    for (const uint32_t pc : pcsWhere(p, match))
        p.pairs[pc / 8].upper = kNopUpper | (p.pairs[pc / 8].upper & (kE | kI));
    return p;
}
inline VuDiffProgram withoutLowersWhere(VuDiffProgram p, PairMatch match)
{
    for (const uint32_t pc : pcsWhere(p, match))
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}
// Whether the upper op's fs holds a denormal in a lane the op writes.
inline bool denormalFsInDest(const VuUnitState& u, uint32_t upper)
{
    for (int l = 0; l < 4; ++l) {
        const uint32_t bits = u.vf[(upper >> 11) & 31].u[l];
        if ((upper >> (24 - l) & 1) != 0 && (bits & 0x7f800000) == 0 && (bits & 0x7fffff) != 0)
            return true;
    }
    return false;
}

// The pairs at which the interpreter stalls on an FMAC result (its step takes more than one
// cycle; the divider's waits left out), and those at which it waits for the divider, found by
// stepping it through the program once.
// The pair at pc and the register usage of its halves; the lower's stays empty beside an I bit.
struct PairUsage {
    uint32_t lower, upper;
    VuRegUsage use[2];
};
inline PairUsage pairUsage(int vu, uint32_t pc)
{
    VuUnitState& u = unit(vu);
    const VuRegUsageTable& table = vu == 0 ? vu0RegUsageTable : vu1RegUsageTable;
    PairUsage p {};
    std::memcpy(&p.lower, u.microMem + pc, 4);
    std::memcpy(&p.upper, u.microMem + pc + 4, 4);
    u.instrWord = p.upper;
    table.slots[vuUpperSlot(p.upper)](&p.use[0]);
    if ((p.upper & kI) == 0) {
        u.instrWord = p.lower;
        table.slots[vuLowerSlot(p.lower)](&p.use[1]);
    }
    return p;
}

// A conditional branch or B/BAL whose offset points back (sign bit of the 11-bit offset).
inline bool isBackBranch(uint32_t lower, uint32_t upper)
{
    const uint32_t op = lower >> 25;
    return (upper & kI) == 0 && (op == 0x20 || op == 0x21 || op == 0x28 || op == 0x29 || (op >= 0x2c && op <= 0x2f))
        && (lower & 0x400) != 0;
}

inline std::vector<uint32_t> fmacStallPcs;
inline std::vector<uint32_t> dividerWaitPcs;
// And the pairs whose lower half reads a VI register within the latency of the integer load
// that wrote it, where superVU's model stalls and the interpreter's has no such wait.
inline std::vector<uint32_t> ialuStallPcs;
// And those at which an EFU op or WAITP waits for the EFU.
inline std::vector<uint32_t> efuWaitPcs;
// And those whose divider or EFU op reads a VF field an FMAC op still has in flight: superVU
// waits for it there, the interpreter issues the op at once.
inline std::vector<uint32_t> operandWaitPcs;
// And the MFPs that read P while an EFU result is in flight that was in flight at one of
// the integer-load stalls, divider waits or operand waits above, or at a divider op or WAITQ
// issued with the divider still busy (the interpreter waits at most a cycle there, superVU a
// cycle past the latency): just the pair, no window.
inline std::vector<uint32_t> pReadAcrossWaitPcs;
// Each list also holds, marked so, the pairs the run went on to in the three steps after one
// of its own (four after a wait for the EFU): through a taken branch they lie elsewhere than
// the pairs after it.
inline constexpr uint32_t kRunAfter = 0x80000000u;
// The last four pairs the run stepped, the last one first.
inline uint32_t lastRunPcs[4];
inline void stallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    struct Window {
        std::vector<uint32_t>* list;
        int left;
    };
    std::vector<Window> windows;
    auto record = [&windows](std::vector<uint32_t>& list, uint32_t pc, int steps = 3) {
        list.push_back(pc);
        windows.push_back({ &list, steps });
    };
    std::fill(std::begin(lastRunPcs), std::end(lastRunPcs), ~0u);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    uint32_t written[16] {};
    uint32_t ready[16] {};
    bool efuAcross = false; // the EFU op in flight was so at a stall or wait of superVU's own
    uint32_t efuAcrossStart = 0;
    auto markEfu = [&u, &efuAcross, &efuAcrossStart] {
        if (u.efu.busy) {
            efuAcross = true;
            efuAcrossStart = u.efu.startCycle;
        }
    };
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        for (Window& w : windows)
            if (w.left-- > 0)
                w.list->push_back(pc | kRunAfter);
        std::erase_if(windows, [](const Window& w) { return w.left <= 0; });
        std::memmove(lastRunPcs + 1, lastRunPcs, sizeof lastRunPcs - sizeof lastRunPcs[0]);
        lastRunPcs[0] = pc;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        VuRegUsage use {};
        if ((upper & kI) == 0) {
            u.instrWord = lower;
            (vu == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[vuLowerSlot(lower)](&use);
            for (int r = 1; r < 16; ++r)
                if ((use.viRead >> r & 1) != 0 && ready[r] != 0 && c0 - written[r] < ready[r]) {
                    record(ialuStallPcs, pc);
                    markEfu();
                    break;
                }
            if ((lower & 0xfe0007ffu) == 0x8000067cu && efuAcross && u.efu.busy && u.efu.startCycle == efuAcrossStart)
                pReadAcrossWaitPcs.push_back(pc);
            if (use.pipe == kVuPipeFdiv || use.pipe == kVuPipeEfu)
                for (const VuFmacPipe& e : u.fmac)
                    if (e.busy && e.target != 0
                        && ((e.target == use.vfRead0 && (e.compMask & use.vfRead0Mask) != 0)
                            || (e.target == use.vfRead1 && (e.compMask & use.vfRead1Mask) != 0))) {
                        record(operandWaitPcs, pc);
                        markEfu();
                        break;
                    }
        }
        const bool fdivBusy = u.fdiv.busy != 0;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        // superVU's model keeps a result with a latency only, and a later write of the register
        // without one leaves the wait for that result in place. The result is in flight from
        // the cycle the pair issued at, after the stalls of its upper half.
        if (use.pipe == kVuPipeIalu && use.cycles != 0)
            for (int r = 1; r < 16; ++r)
                if ((use.viWrite >> r & 1) != 0) {
                    written[r] = u.cycle - 1;
                    ready[r] = use.cycles + 1;
                }
        const bool divider = (lower & 0xfe0007fcu) == (0x40u << 25 | 0x0eu << 6 | 0x3cu);
        // An EFU op or WAITP may wait for the EFU: a list of its own.
        const bool efu = (upper & kI) == 0 && (lower >> 25) == 0x40 && (lower & 0x3c) == 0x3c
            && ((lower >> 6) & 31) >= 0x1c;
        if (u.cycle - c0 > 1) {
            if (efu)
                record(efuWaitPcs, pc, 4);
            else
                record(divider ? dividerWaitPcs : fmacStallPcs, pc);
            if (divider)
                markEfu();
        } else if (divider && fdivBusy) {
            markEfu();
        }
    }
}

// The lists above for one run of p.
inline void stallScan(const VuDiffProgram& p)
{
    for (std::vector<uint32_t>* list :
        { &fmacStallPcs, &dividerWaitPcs, &ialuStallPcs, &efuWaitPcs, &operandWaitPcs, &pReadAcrossWaitPcs })
        list->clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, stallScanRun });
}

// Whether the pair's lower half reads the clip, status or MAC flag.
inline bool isFlagReader(const VuPair& q)
{
    if ((q.upper & kI) != 0)
        return false;
    const uint32_t op = q.lower >> 25;
    return (op >= 0x10 && op <= 0x13) || op == 0x14 || op == 0x16 || op == 0x17 || op == 0x18 || op == 0x1a
        || op == 0x1b || (q.lower & 0xfe00003fu) == 0x38000000u;
}

// After an FMAC stall the interpreter retires every entry due at the stalled pair's issue, in
// slot order, before the pair runs: their flags show a cycle early there, and an older
// entry's may land after the awaited one. superVU lands each flag write four cycles after its
// pair, in issue order. The flag and clip readers in a stalled pair and the three after it
// become NOPs.
// The flag and clip readers in each of the pairs at pc and the pairs - 1 after it become
// NOPs, and those in the pairs the run went on to.
inline VuDiffProgram withoutReadsAfter(VuDiffProgram p, const std::vector<uint32_t>& pcs, uint32_t pairs = 4)
{
    for (const uint32_t pc : pcs)
        for (uint32_t k = 0; k < ((pc & kRunAfter) != 0 ? 1u : pairs); ++k) {
            const size_t at = (pc & ~kRunAfter) / 8 + k;
            if (at < p.pairs.size() && isFlagReader(p.pairs[at]))
                p.pairs[at].lower = kNopLower;
        }
    return p;
}

inline VuDiffProgram withoutReadsAfterStalls(VuDiffProgram p)
{
    stallScan(p);
    return withoutReadsAfter(std::move(p), fmacStallPcs);
}

// The same slot order after a wait for the divider (WAITQ, or a divide behind another): the
// entries that came due during the wait retire together at the end of the waiting pair. Its
// lower half is the wait, so an FMAC entry of its own comes only from its upper half: with a
// NOP there what they leave shows until the entry of the pair after it lands, and the
// readers in four pairs after the wait become NOPs, as after a wait for the EFU.
inline VuDiffProgram withoutReadsAfterDividerWaits(VuDiffProgram p)
{
    stallScan(p);
    return withoutReadsAfter(std::move(p), dividerWaitPcs, 5);
}

// What the entries retiring together at a divider wait leave shows until the first FMAC
// entry added from the wait on lands. A pair that adds none (a NOP upper beside the wait or
// beside an integer op, an I-bit pair with a NOP upper) puts that off by a cycle: the readers
// from the wait up to the pair at which that entry lands, as the run went on, become NOPs.
inline std::vector<uint32_t> dividerWaitEntryPcs;
inline bool waitEntryScanEfu = false; // scan the waits for the EFU instead
inline void dividerWaitEntryScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    bool open = false;
    uint32_t since = 0; // the cycle the wait ended at
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        const bool waiter = (upper & kI) == 0
            && (waitEntryScanEfu ? (lower >> 25) == 0x40 && (lower & 0x3c) == 0x3c && ((lower >> 6) & 31) >= 0x1c
                                 : (lower & 0xfe0007fcu) == (0x40u << 25 | 0x0eu << 6 | 0x3cu));
        // The entries added from the wait on, busy before the step.
        uint32_t started[8];
        bool busy[8];
        for (int i = 0; i < 8; ++i) {
            busy[i] = open && u.fmac[i].busy != 0 && u.fmac[i].startCycle - since < 0x80000000u;
            started[i] = u.fmac[i].startCycle;
        }
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (waiter && u.cycle - c0 > 1) {
            open = true;
            since = u.cycle - 1;
            dividerWaitEntryPcs.push_back(pc | kRunAfter);
            continue;
        }
        if (!open)
            continue;
        dividerWaitEntryPcs.push_back(pc | kRunAfter);
        for (int i = 0; i < 8; ++i)
            if (busy[i] && (u.fmac[i].busy == 0 || u.fmac[i].startCycle != started[i]))
                open = false;
    }
}
inline VuDiffProgram withoutReadsAfterDividerWaitsUntilAnEntryLands(VuDiffProgram p)
{
    dividerWaitEntryPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, dividerWaitEntryScanRun });
    return withoutReadsAfter(std::move(p), dividerWaitEntryPcs);
}
// The same after a wait for the EFU (WAITP, or an EFU op behind another).
inline VuDiffProgram withoutReadsAfterEfuWaitsUntilAnEntryLands(VuDiffProgram p)
{
    dividerWaitEntryPcs.clear();
    waitEntryScanEfu = true;
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, dividerWaitEntryScanRun });
    waitEntryScanEfu = false;
    return withoutReadsAfter(std::move(p), dividerWaitEntryPcs);
}

// The run's end lands every entry, so a run that adds no FMAC entry after such a wait ends
// with the flags the wait left, where superVU's ends with those of the last flag write in
// issue order. The waiting pair's own upper entry is added after the wait. The last such
// wait, found by stepping the interpreter through the program, becomes a NOP, until none is.
inline uint32_t dividerWaitAtTheEndPc;
inline void dividerWaitAtTheEndScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        const PairUsage pair = pairUsage(vu, pc);
        const uint32_t lower = pair.lower, upper = pair.upper;
        const VuRegUsage &up = pair.use[0], &lo = pair.use[1];
        const bool divider = (upper & kI) == 0 && (lower & 0xfe0007fcu) == (0x40u << 25 | 0x0eu << 6 | 0x3cu);
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (divider && u.cycle - c0 > 1 && up.pipe != kVuPipeFmac)
            dividerWaitAtTheEndPc = pc;
        else if (up.pipe == kVuPipeFmac || lo.pipe == kVuPipeFmac)
            dividerWaitAtTheEndPc = ~0u;
    }
}
inline VuDiffProgram withoutDividerWaitsAtTheEnd(VuDiffProgram p)
{
    for (;;) {
        dividerWaitAtTheEndPc = ~0u;
        runProgram(p, VuDiffBackend { "interpreter", interpPrepare, dividerWaitAtTheEndScanRun });
        if (dividerWaitAtTheEndPc == ~0u || p.pairs[dividerWaitAtTheEndPc / 8].lower == kNopLower)
            return p;
        p.pairs[dividerWaitAtTheEndPc / 8].lower = kNopLower;
    }
}

// superVU's model waits for an integer load's result (ILW, latency 3) and its clock runs on;
// the interpreter issues the reader at once, so flag writes land a cycle or more later there.
inline VuDiffProgram withoutReadsAfterIaluStalls(VuDiffProgram p)
{
    stallScan(p);
    return withoutReadsAfter(std::move(p), ialuStallPcs);
}
// The same slot order after a wait for the EFU (WAITP, or an EFU op behind another): as
// after the divider's wait, the entries due in the wait retire together at its end. The
// waiting pair adds no FMAC entry of its own, so what they leave shows until the entry of
// the pair after it lands: the readers in four pairs after the wait become NOPs.
inline VuDiffProgram withoutReadsAfterEfuWaits(VuDiffProgram p)
{
    stallScan(p);
    return withoutReadsAfter(std::move(p), efuWaitPcs, 5);
}

// superVU's divider and EFU ops wait for an FMAC result they read (the interpreter's wait only
// for their own unit): the flag writes in flight land a few cycles earlier there.
inline VuDiffProgram withoutReadsAfterOperandWaits(VuDiffProgram p)
{
    stallScan(p);
    return withoutReadsAfter(std::move(p), operandWaitPcs);
}

// superVU's clock runs ahead of the interpreter's after its wait for an integer load, after
// its divider or EFU op's wait for an FMAC operand and after the extra cycle its divider wait
// ends with (also where the interpreter's wait is a cycle or none): an EFU result in flight
// across one lands pairs earlier there. The MFPs that read P before it has landed on the
// interpreter become NOPs.
inline VuDiffProgram withoutPReadsAcrossWaits(VuDiffProgram p)
{
    stallScan(p);
    for (const uint32_t pc : pReadAcrossWaitPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}

// superVU waits for an integer load's result (ILW, latency 3) and for the FMAC result an EFU
// or divider op reads; the interpreter waits for neither, so superVU's clock runs ahead from
// such a wait and a divide in flight across it lands its Q pairs earlier there. The Q readers
// in the upper halves of the pairs the interpreter runs before that Q lands, found by stepping
// it through the program once, become NOPs.
struct QAcrossWaitScan {
    uint32_t written[16];
    uint32_t ready[16];
    VuRegUsage last; // the previous pair's lower half
    bool across;
    uint32_t divideStart;
};
inline QAcrossWaitScan qAcrossWait;
inline VuDiffProgram withoutQReadsAcrossWaits(VuDiffProgram p)
{
    qAcrossWait = {};
    return withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        QAcrossWaitScan& s = qAcrossWait;
        // An integer load's result is in flight from the cycle its pair issued at.
        if (s.last.pipe == kVuPipeIalu && s.last.cycles != 0)
            for (int r = 1; r < 16; ++r)
                if ((s.last.viWrite >> r & 1) != 0) {
                    s.written[r] = u.cycle - 1;
                    s.ready[r] = s.last.cycles + 1;
                }
        const int vu = &u == &vu0State ? 0 : 1;
        VuUnitState& w = unit(vu);
        const auto& table = vu == 0 ? vu0RegUsageTable : vu1RegUsageTable;
        VuRegUsage use {};
        if ((upper & kI) == 0) {
            w.instrWord = lower;
            table.slots[vuLowerSlot(lower)](&use);
        }
        s.last = use;
        bool waits = false;
        for (int r = 1; r < 16; ++r)
            waits |= (use.viRead >> r & 1) != 0 && s.ready[r] != 0 && u.cycle - s.written[r] < s.ready[r];
        if (use.pipe == kVuPipeFdiv || use.pipe == kVuPipeEfu)
            for (const VuFmacPipe& e : u.fmac)
                waits |= e.busy && e.target != 0
                    && ((e.target == use.vfRead0 && (e.compMask & use.vfRead0Mask) != 0)
                        || (e.target == use.vfRead1 && (e.compMask & use.vfRead1Mask) != 0));
        if (waits && u.fdiv.busy != 0) {
            s.across = true;
            s.divideStart = u.fdiv.startCycle;
        }
        VuRegUsage up {};
        w.instrWord = upper;
        table.slots[vuUpperSlot(upper)](&up);
        return s.across && u.fdiv.busy != 0 && u.fdiv.startCycle == s.divideStart && (up.viRead & kVuUseQ) != 0;
    });
}

// DIV, SQRT and RSQRT set the status's invalid and divide bits at issue on superVU and with
// the Q result on the interpreter: FSEQ, FSAND and FSOR within the divider's latency after
// one (7 pairs, 13 for RSQRT) become NOPs.
inline VuDiffProgram withoutStatusReadsInDivides(VuDiffProgram p)
{
    auto latency = [](const VuPair& q) -> size_t {
        if ((q.upper & kI) != 0 || (q.lower & 0xfe0007fcu) != (0x40u << 25 | 0x0eu << 6 | 0x3cu))
            return 0;
        const uint32_t ext = q.lower & 0x3f;
        return ext == 0x3e ? 13 : ext == 0x3f ? 0 : 7; // 0x3f is WAITQ
    };
    for (size_t k = 0; k < p.pairs.size(); ++k) {
        VuPair& q = p.pairs[k];
        const uint32_t op = q.lower >> 25;
        if ((q.upper & kI) != 0 || (op != 0x14 && op != 0x16 && op != 0x17))
            continue;
        for (size_t j = k >= 13 ? k - 13 : 0; j < k; ++j)
            if (k - j <= latency(p.pairs[j]))
                q.lower = kNopLower;
    }
    return p;
}

// The same rule where a taken branch or the next pass of a loop brings a status reader nearer
// to the divide than the pairs between them in the program: each FSEQ, FSAND and FSOR that the
// interpreter runs while its divider is busy, found by stepping it through the program once,
// becomes a NOP.
inline VuDiffProgram withoutStatusReadsWhileDividing(VuDiffProgram p)
{
    return withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        const uint32_t op = lower >> 25;
        return (upper & kI) == 0 && (op == 0x14 || op == 0x16 || op == 0x17) && u.fdiv.busy != 0;
    });
}

// The same at the cycle a divide lands: the interpreter's status write with its Q goes after
// that of an FMAC op landing on the same cycle and leaves out the FMAC op's bits, which
// superVU's write at issue keeps. Each FSEQ, FSAND and FSOR that the interpreter runs just as
// its divider comes free (busy for the pair before, not for this one) becomes a NOP.
inline bool dividerWasBusy = false;
inline VuDiffProgram withoutStatusReadsAsDividesLand(VuDiffProgram p)
{
    dividerWasBusy = false;
    return withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        const uint32_t op = lower >> 25;
        const bool lands = dividerWasBusy && u.fdiv.busy == 0;
        dividerWasBusy = u.fdiv.busy != 0;
        return (upper & kI) == 0 && (op == 0x14 || op == 0x16 || op == 0x17) && lands;
    });
}

// superVU compiles the block after a loop for the loop's first pass: a divider or EFU op still
// in flight at a taken branch back keeps its unit busy there, and the next op or wait for that
// unit after the loop is compiled with that wait. The run times the wait by the unit, but where
// a way in moves the block's pairs the flag writes in flight at it land as compiled, a few
// cycles late. The flag readers in such a pair and the four after it (those the run went on
// to) become NOPs.
inline std::vector<uint32_t> loopWaitPcs;
inline void loopWaitScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    // Per unit (divider, EFU): the start cycle of the op in flight at a taken branch back.
    bool across[2] {};
    uint32_t acrossStart[2] {};
    int after = 0;
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        if (after > 0) {
            --after;
            loopWaitPcs.push_back(pc | kRunAfter);
        }
        const PairUsage pair = pairUsage(vu, pc);
        const VuRegUsage& use = pair.use[1];
        const int waitUnit = use.pipe == kVuPipeFdiv ? 0 : use.pipe == kVuPipeEfu ? 1 : -1;
        if (waitUnit >= 0 && across[waitUnit]
            && (waitUnit == 0 ? u.fdiv.startCycle : u.efu.startCycle) == acrossStart[waitUnit]) {
            loopWaitPcs.push_back(pc);
            after = 4;
        }
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (u.vi[kVuRegTpc].u >= pc)
            continue;
        if (u.fdiv.busy != 0) {
            across[0] = true;
            acrossStart[0] = u.fdiv.startCycle;
        }
        if (u.efu.busy != 0) {
            across[1] = true;
            acrossStart[1] = u.efu.startCycle;
        }
    }
}
inline VuDiffProgram withoutReadsAfterWaitsAcrossLoopPasses(VuDiffProgram p)
{
    loopWaitPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, loopWaitScanRun });
    return withoutReadsAfter(std::move(p), loopWaitPcs, 5);
}

// Where a loop's branch back splits superVU's block, the block after the loop (and the loop's
// next pass) is entered at the end that the loop's block charges, the split's gap cycle
// included: an FMAC result in flight at the delay slot of the branch back looks a cycle older
// there. A pair that stalls on it on the
// interpreter stalls a cycle less on superVU, and it and the pairs after it issue a cycle
// early until a pair that reads a result from before them stalls that cycle back; their
// flag writes land a cycle early. The flag and clip readers from such a stall to the third
// pair after the one that takes the cycle back become NOPs.
inline std::vector<uint32_t> loopExitStallPcs;
inline void loopExitStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    std::vector<uint32_t> exitStarts; // FMAC entries in flight at a backward branch's delay slot
    uint32_t lastWrite[32][4] {}; // issue cycle of the last FMAC write of each VF lane, plus 1
    bool backBranch = false;
    bool shifted = false;
    uint32_t shiftFrom = 0;
    int left = 0;
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        const bool delaySlot = backBranch;
        backBranch = isBackBranch(lower, upper);
        VuRegUsage use[2] {};
        u.instrWord = upper;
        (vu == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[vuUpperSlot(upper)](&use[0]);
        if ((upper & kI) == 0) {
            u.instrWord = lower;
            (vu == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[vuLowerSlot(lower)](&use[1]);
        }
        // Whether a read of the pair waits on an exit entry, and whether one reads a result
        // issued before the shift began within four cycles (superVU then stalls a cycle more).
        bool onExit = false, takesBack = false;
        for (const VuRegUsage& r : use)
            for (const auto& [reg, mask] : { std::pair { r.vfRead0, r.vfRead0Mask }, std::pair { r.vfRead1, r.vfRead1Mask } }) {
                if (reg <= 0 || mask == 0)
                    continue;
                for (const VuFmacPipe& e : u.fmac)
                    onExit |= e.busy && e.target == reg && (e.compMask & mask) != 0
                        && std::find(exitStarts.begin(), exitStarts.end(), e.startCycle) != exitStarts.end();
                for (int l = 0; l < 4; ++l) {
                    const uint32_t w = lastWrite[reg][l];
                    if ((mask >> (3 - l) & 1) != 0 && w != 0 && w - 1 < shiftFrom && c0 - (w - 1) <= 4
                        && std::find(exitStarts.begin(), exitStarts.end(), w - 1) == exitStarts.end())
                        takesBack = true;
                }
            }
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (shifted && takesBack) {
            shifted = false;
            left = 4;
        }
        if (onExit && u.cycle - c0 > 1 && !shifted) {
            shifted = true;
            shiftFrom = c0;
        }
        if (shifted || left > 0) {
            loopExitStallPcs.push_back(pc | kRunAfter);
            if (!shifted)
                --left;
        }
        for (const VuFmacPipe& e : u.fmac)
            if (e.busy && e.target > 0)
                for (int l = 0; l < 4; ++l)
                    if ((e.compMask >> (3 - l) & 1) != 0)
                        lastWrite[e.target][l] = e.startCycle + 1;
        if (delaySlot) {
            exitStarts.clear();
            for (const VuFmacPipe& e : u.fmac)
                if (e.busy)
                    exitStarts.push_back(e.startCycle);
        }
    }
}
inline VuDiffProgram withoutReadsAfterStallsOnLoopExits(VuDiffProgram p)
{
    loopExitStallPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, loopExitStallScanRun });
    return withoutReadsAfter(std::move(p), loopExitStallPcs);
}

// The same early issue puts a P or Q read there a cycle earlier against an EFU or divide op
// issued before the stall, and it can see the result before last. The MFPs and the upper ops
// reading Q in those pairs become NOPs.
inline VuDiffProgram withoutPAndQReadsAfterStallsOnLoopExits(VuDiffProgram p)
{
    loopExitStallPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, loopExitStallScanRun });
    for (const uint32_t at : loopExitStallPcs) {
        const uint32_t pc = at & ~kRunAfter;
        const PairUsage pair = pairUsage(p.vu, pc);
        VuPair& q = p.pairs[pc / 8];
        if ((pair.use[0].viRead & kVuUseQ) != 0)
            q.upper = kNopUpper | (q.upper & (kE | kI));
        if ((q.upper & kI) == 0 && (pair.use[1].viRead & kVuUseP) != 0 && pair.use[1].pipe != kVuPipeEfu)
            q.lower = kNopLower;
    }
    return p;
}

// A loop whose branch leads back into the middle of superVU's block splits it, and the
// second half's cycles count the gap across the split: a VF result in flight across the
// branch back is a cycle older in the next pass there, so a pair that the interpreter stalls
// for it waits a cycle less on superVU. The pairs after it issue a cycle earlier until a later
// stall that is a cycle longer there takes the difference back, and a flag reader after that
// stall sees their writes land a cycle apart. The flag and clip readers in such a stalled
// pair and the four pairs the run goes on to become NOPs.
inline std::vector<uint32_t> loopStallPcs;
inline void loopStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    std::vector<uint32_t> across; // start cycles of the VF results in flight at a branch back
    int after = 0;
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        if (after > 0) {
            --after;
            loopStallPcs.push_back(pc | kRunAfter);
        }
        const PairUsage pair = pairUsage(vu, pc);
        const VuRegUsage& use = pair.use[1];
        bool fromAcross = false;
        for (const VuFmacPipe& e : u.fmac)
            fromAcross |= e.busy && e.target > 0 && std::find(across.begin(), across.end(), e.startCycle) != across.end();
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (fromAcross && u.cycle - c0 > 1 && use.pipe != kVuPipeFdiv && use.pipe != kVuPipeEfu) {
            loopStallPcs.push_back(pc);
            after = 4;
        }
        if (u.vi[kVuRegTpc].u >= pc)
            continue;
        for (const VuFmacPipe& e : u.fmac)
            if (e.busy && e.target > 0)
                across.push_back(e.startCycle);
    }
}
inline VuDiffProgram withoutReadsAfterStallsAcrossLoopPasses(VuDiffProgram p)
{
    loopStallPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, loopStallScanRun });
    return withoutReadsAfter(std::move(p), loopStallPcs, 5);
}

// A run that ends within three pairs after a wait for the EFU leaves the flags of the entries
// due in the wait as they retired there, in slot order, as a reader after the wait sees them:
// the ops that wait there become NOPs, until none does.
inline VuDiffProgram withoutEfuWaitsAtTheEnd(VuDiffProgram p)
{
    for (bool changed = true; changed;) {
        changed = false;
        stallScan(p);
        for (const uint32_t pc : efuWaitPcs)
            if ((pc & kRunAfter) == 0
                && std::find(std::begin(lastRunPcs), std::end(lastRunPcs), pc) != std::end(lastRunPcs)
                && p.pairs[pc / 8].lower != kNopLower) {
                p.pairs[pc / 8].lower = kNopLower;
                changed = true;
            }
    }
    return p;
}

// CLIP writes VI 18 at once on the interpreter and four cycles on on superVU, also where a
// taken branch brings a clip reader nearer to the CLIP than the pairs between them in the
// program (a CLIP in a branch's delay slot, the reader at the target): each clip reader that
// the interpreter runs beside a CLIP or in the three pairs after one, found by stepping it
// through the program once, becomes a NOP.
inline int clipScanStep = 0, clipScanLastClip = 0;
inline VuDiffProgram withoutEarlyClipReadsAsRun(VuDiffProgram p)
{
    clipScanStep = 0;
    clipScanLastClip = -8;
    return withoutLowersWhere(std::move(p), [](const VuUnitState&, uint32_t upper, uint32_t lower) {
        const int step = clipScanStep++;
        if ((upper & kI) != 0)
            return false;
        if ((upper & 0x7ff) == ((0x07u << 6) | 0x3f))
            clipScanLastClip = step;
        const uint32_t op = lower >> 25;
        const bool reader = op == 0x10 || op == 0x12 || op == 0x13 || (lower & 0xfe00003fu) == 0x38000000u;
        return reader && step - clipScanLastClip <= 3;
    });
}

// VU1's XGKICK on the interpreter first flushes the pipes, so a divide still in flight there
// lands its Q at the kick; superVU's Q lands by the divide's latency. Each upper op that reads
// Q in the pairs the interpreter runs after such a kick, up to the divide's latency and a pair
// after its issue, found by stepping it through the program once, becomes a NOP.
inline int kickScanStep = 0, kickScanDivideStep = 0;
inline uint32_t kickScanDivideStart = 0, kickScanDivideLatency = 0;
inline bool kickScanFlushed = false;
inline VuDiffProgram withoutQReadsAfterKickFlushes(VuDiffProgram p)
{
    if (p.vu != 1)
        return p;
    kickScanStep = 0;
    kickScanDivideStart = ~0u;
    kickScanFlushed = false;
    return withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        const int step = kickScanStep++;
        if (u.fdiv.busy != 0 && u.fdiv.startCycle != kickScanDivideStart) {
            kickScanDivideStart = u.fdiv.startCycle;
            kickScanDivideStep = step - 1; // issued in the pair before
            kickScanDivideLatency = u.fdiv.latency;
            kickScanFlushed = false;
        }
        if ((upper & kI) != 0)
            return false;
        if ((lower & 0xffe007ffu) == 0x800006fcu && u.fdiv.busy != 0)
            kickScanFlushed = true;
        VuUnitState& w = unit(1);
        VuRegUsage use {};
        w.instrWord = upper;
        vu1RegUsageTable.slots[vuUpperSlot(upper)](&use);
        return kickScanFlushed && (use.viRead >> kVuRegQ & 1) != 0
            && step - kickScanDivideStep <= int(kickScanDivideLatency) + 1;
    });
}

// The interpreter's ABS writes the magnitude of the sanitised operand (a denormal gives +0),
// superVU's clears the sign bit of the bits as they are. A denormal reaches a float register
// through a load of a word that ISW wrote. Each ABS that reads one in a lane it writes, found
// by stepping the interpreter through the program once, becomes a NOP.
inline VuDiffProgram withoutAbsOfDenormals(VuDiffProgram p)
{
    return withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t) {
        return (upper & 0x7ff) == 0x1fd && denormalFsInDest(u, upper);
    });
}

// FCSET writes VI 18 at once on the interpreter and four cycles on on superVU, as CLIP does;
// a taken branch with FCSET in its delay slot brings a clip reader at the target nearer to it
// than the pairs between them in the program. Each clip reader that the interpreter runs in
// the three pairs after an FCSET, or beside or in the three pairs after a CLIP, found by
// stepping it through the program once, becomes a NOP.
inline int clipSetScanStep = 0, clipSetScanLast = 0;
inline VuDiffProgram withoutEarlyClipReadsOrSetsAsRun(VuDiffProgram p)
{
    clipSetScanStep = 0;
    clipSetScanLast = -8;
    return withoutLowersWhere(std::move(p), [](const VuUnitState&, uint32_t upper, uint32_t lower) {
        const int step = clipSetScanStep++;
        if ((upper & kI) != 0)
            return false;
        const uint32_t op = lower >> 25;
        if ((upper & 0x7ff) == ((0x07u << 6) | 0x3f) || op == 0x11)
            clipSetScanLast = step; // a pair holding FCSET holds no reader
        const bool reader = op == 0x10 || op == 0x12 || op == 0x13 || (lower & 0xfe00003fu) == 0x38000000u;
        return reader && step - clipSetScanLast <= 3;
    });
}

// VU1's XGKICK on the interpreter first flushes the pipes: an FMAC result still in flight
// there is ready at once, and an op reading it in the next pairs issues without a stall.
// superVU's model keeps the result in flight across the kick and stalls that op, so the
// flag writes in flight land pairs earlier from there on. The flag and clip readers in the
// stalled pair and the three the run goes on to after it become NOPs.
inline std::vector<uint32_t> kickFlushStallPcs;
inline void kickFlushStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    struct Flushed {
        int32_t target;
        uint32_t mask;
        uint32_t elapsed; // superVU's cycles since the result issued, a pair a cycle
    };
    std::vector<Flushed> flushed;
    int after = 0;
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        if (after > 0) {
            --after;
            kickFlushStallPcs.push_back(pc | kRunAfter);
        }
        for (Flushed& f : flushed)
            ++f.elapsed;
        std::erase_if(flushed, [](const Flushed& f) { return f.elapsed >= 4; });
        const PairUsage pair = pairUsage(vu, pc);
        const uint32_t lower = pair.lower, upper = pair.upper;
        const auto& use = pair.use;
        const bool hasLower = (upper & kI) == 0;
        bool stalls = false;
        for (const VuRegUsage& r : use) {
            if (r.pipe != kVuPipeFmac && r.pipe != kVuPipeFdiv && r.pipe != kVuPipeEfu)
                continue;
            stalls |= std::erase_if(flushed, [&r](const Flushed& f) {
                return (r.vfRead0 != 0 && f.target == r.vfRead0 && (f.mask & r.vfRead0Mask) != 0)
                    || (r.vfRead1 != 0 && f.target == r.vfRead1 && (f.mask & r.vfRead1Mask) != 0);
            }) != 0;
        }
        if (stalls) {
            kickFlushStallPcs.push_back(pc);
            after = 3;
        }
        if (hasLower && (lower & 0xffe007ffu) == 0x800006fcu)
            for (const VuFmacPipe& e : u.fmac)
                if (e.busy && e.target > 0 && e.compMask != 0)
                    flushed.push_back({ e.target, uint32_t(e.compMask), u.cycle - e.startCycle });
        vu1InterpProvider.stepOnce();
    }
}
inline VuDiffProgram withoutReadsAfterStallsOnKickFlushedResults(VuDiffProgram p)
{
    if (p.vu != 1)
        return p;
    kickFlushStallPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, kickFlushStallScanRun });
    return withoutReadsAfter(std::move(p), kickFlushStallPcs);
}

// A loop whose branch leads back into the middle of its block splits superVU's block, and the
// second half's cycles count the gap across the split: a divide in flight at the delay slot
// of a branch back, taken or not, lands its Q a cycle earlier in the pairs run after it. The
// upper ops reading Q that the interpreter runs while that divide is in flight, found by
// stepping it through the program once, become NOPs.
inline std::vector<uint32_t> loopQReadPcs;
inline void loopQScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    bool across = false; // the divide in flight was so at a branch back's delay slot
    uint32_t divideStart = 0;
    bool backBranch = false; // the pair before was a backward branch
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const PairUsage pair = pairUsage(vu, pc);
        const bool delaySlot = backBranch;
        backBranch = isBackBranch(pair.lower, pair.upper);
        if (across && u.fdiv.busy != 0 && u.fdiv.startCycle == divideStart && (pair.use[0].viRead & kVuUseQ) != 0)
            loopQReadPcs.push_back(pc);
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (delaySlot && u.fdiv.busy != 0) {
            across = true;
            divideStart = u.fdiv.startCycle;
        }
    }
}
inline VuDiffProgram withoutQReadsAcrossLoopPasses(VuDiffProgram p)
{
    loopQReadPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, loopQScanRun });
    for (const uint32_t pc : loopQReadPcs)
        p.pairs[pc / 8].upper = kNopUpper | (p.pairs[pc / 8].upper & (kE | kI));
    return p;
}

// A loop whose branch leads back into the middle of its own block splits superVU's block,
// and the second half's cycles count the gap across the split: each pass runs a cycle longer
// there than on the interpreter, and what is in flight across the branch back lands a cycle
// earlier in the next pass. The MFPs that read an EFU result, and the flag and clip readers
// that run while an FMAC entry is in flight, from before a taken branch back become NOPs.
inline std::vector<uint32_t> loopPassReadPcs;
// Set: the same after the delay slot of a backward branch not taken.
inline bool loopPassExitsToo = false;
inline void loopPassScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    bool efuAcross = false;
    uint32_t efuStart = 0;
    std::vector<uint32_t> fmacStarts;
    bool backBranch = false; // the pair before was a backward branch
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        const bool delaySlot = backBranch;
        backBranch = isBackBranch(lower, upper);
        if ((upper & kI) == 0) {
            const uint32_t op = lower >> 25;
            const bool flagReader = (op >= 0x10 && op <= 0x14) || op == 0x16 || op == 0x17 || op == 0x18 || op == 0x1a
                || op == 0x1b || (lower & 0xfe00003fu) == 0x38000000u;
            bool inFlight = false;
            for (const VuFmacPipe& e : u.fmac)
                inFlight |= e.busy && std::find(fmacStarts.begin(), fmacStarts.end(), e.startCycle) != fmacStarts.end();
            if ((flagReader && inFlight)
                || ((lower & 0xfe0007ffu) == 0x8000067cu && efuAcross && u.efu.busy && u.efu.startCycle == efuStart))
                loopPassReadPcs.push_back(pc);
        }
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (u.vi[kVuRegTpc].u >= pc && !(loopPassExitsToo && delaySlot))
            continue;
        for (const VuFmacPipe& e : u.fmac)
            if (e.busy)
                fmacStarts.push_back(e.startCycle);
        if (u.efu.busy) {
            efuAcross = true;
            efuStart = u.efu.startCycle;
        }
    }
}
inline VuDiffProgram withoutReadsAcrossLoopPasses(VuDiffProgram p)
{
    loopPassReadPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, loopPassScanRun });
    for (const uint32_t pc : loopPassReadPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}
// The extra cycle counts on the pass that falls out of the loop too: what is in flight at the
// delay slot of a branch back not taken can land a cycle earlier in the pairs after the loop.
// Those readers become NOPs with the ones above.
inline VuDiffProgram withoutReadsAcrossLoopPassesAndExits(VuDiffProgram p)
{
    loopPassExitsToo = true;
    p = withoutReadsAcrossLoopPasses(std::move(p));
    loopPassExitsToo = false;
    return p;
}

// The upper ops that read Q in the pairs at pcs (those marked kRunAfter aside) become NOPs,
// their E and I bits kept.
inline VuDiffProgram withoutUpperQReadsAt(VuDiffProgram p, const std::vector<uint32_t>& pcs)
{
    for (const uint32_t pc : pcs) {
        if ((pc & kRunAfter) != 0)
            continue;
        VuPair& q = p.pairs[pc / 8];
        VuRegUsage use {};
        unit(p.vu).instrWord = q.upper;
        (p.vu == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[vuUpperSlot(q.upper)](&use);
        if ((use.viRead & kVuUseQ) != 0)
            q.upper = kNopUpper | (q.upper & (kE | kI));
    }
    return p;
}

// A divide's Q due as an FMAC stall ends: the interpreter retires it in the stall, before the
// stalled pair's upper op reads Q; superVU makes it visible a cycle after its latency. The Q
// readers in the upper half of a pair that stalls on an FMAC result become NOPs.
inline VuDiffProgram withoutQReadsInStalls(VuDiffProgram p)
{
    stallScan(p);
    return withoutUpperQReadsAt(std::move(p), fmacStallPcs);
}

// The interpreter's MAC has the sign bit of a -0 result with its zero bit, superVU's sign
// bits count only the lanes that are not zero. The -0 comes from a product or sum of zeros
// of which one is negative, or from a denormal operand, +0 to the interpreter, times a
// negative. The first pair whose upper op leaves a -0 lane in the MAC (zero and sign, no
// underflow), found by stepping the interpreter through the program, becomes an upper NOP,
// until none does.
inline uint32_t negativeZeroPc;
inline uint32_t negativeZeroLanes(uint32_t mac) { return mac & mac >> 4 & ~(mac >> 8) & 0xf; }
inline void negativeZeroScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t before = u.macFlag;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        if (negativeZeroPc == ~0u && (negativeZeroLanes(u.macFlag) & ~negativeZeroLanes(before)) != 0)
            negativeZeroPc = pc;
    }
}
inline VuDiffProgram withoutNegativeZeroResults(VuDiffProgram p)
{
    for (size_t round = 0; round <= p.pairs.size(); ++round) {
        negativeZeroPc = ~0u;
        runProgram(p, VuDiffBackend { "interpreter", interpPrepare, negativeZeroScanRun });
        if (negativeZeroPc == ~0u)
            break;
        VuPair& q = p.pairs[negativeZeroPc / 8];
        if ((q.upper & ~(kE | kI)) == kNopUpper)
            break;
        q.upper = kNopUpper | (q.upper & (kE | kI));
    }
    return p;
}

// superVU's MULbc, MADDbc, MULAbc and MADDAbc clamp fs in its own register in the dest lanes
// whatever the clamp mode (ft = VF0 with bc x, y or z leaves fs unread); under the VU's
// denormals-are-zero MXCSR the MINPS or MINSS there turns a denormal into a zero, and when
// the block has written that register it goes back to VF[fs] so. The interpreter leaves fs
// as it is.
// Each such op whose fs holds a denormal in a dest lane, found by stepping the interpreter
// through the program once, becomes a NOP.
inline VuDiffProgram withoutBroadcastProductsOfDenormals(VuDiffProgram p)
{
    return withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t) {
        const uint32_t main = upper & 0x3f, entry = (upper >> 6) & 31, fs = (upper >> 11) & 31;
        const bool bcProduct = (main >= 0x18 && main <= 0x1b) || (main >= 0x08 && main <= 0x0b)
            || ((upper & 0x3c) == 0x3c && (entry == 0x06 || entry == 0x02));
        const bool fsRead = ((upper >> 16) & 31) != 0 || (upper & 3) == 3;
        return bcProduct && fs != 0 && fsRead && denormalFsInDest(u, upper);
    });
}

// The interpreter's divider carries the status as it was at the divide's issue and writes
// it with the Q result: landing after the entries of FMAC ops issued since, it puts back
// their zero and sign bits from before, until another FMAC entry lands. superVU's divide
// ORs only its invalid and divide bits into the status, at issue, and the status keeps the
// last FMAC op's bits. A run whose last status write is such a divide ends with other bits
// 0-3: that divide, found by stepping the interpreter through the program, becomes a NOP,
// until none is.
inline uint32_t divideLandingLastPc;
inline void divideLandingLastScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    uint32_t dividePc = ~0u;
    bool fmacSince = false;
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const PairUsage pair = pairUsage(vu, pc);
        const VuRegUsage &up = pair.use[0], &lo = pair.use[1];
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        // The upper half runs first: its flags are in the divide's status.
        if (lo.pipe == kVuPipeFdiv && (lo.viWrite & kVuUseQ) != 0) {
            dividePc = pc;
            fmacSince = false;
        } else if (up.pipe == kVuPipeFmac || lo.pipe == kVuPipeFmac) {
            fmacSince = true;
        }
    }
    const uint32_t status = u.vi[kVuRegStatus].u;
    if (dividePc != ~0u && fmacSince && status == u.fdiv.statusFlag && ((status ^ u.statusFlag) & 0xf) != 0)
        divideLandingLastPc = dividePc;
}
inline VuDiffProgram withoutDividesLandingLast(VuDiffProgram p)
{
    for (;;) {
        divideLandingLastPc = ~0u;
        runProgram(p, VuDiffBackend { "interpreter", interpPrepare, divideLandingLastScanRun });
        if (divideLandingLastPc == ~0u || p.pairs[divideLandingLastPc / 8].lower == kNopLower)
            return p;
        p.pairs[divideLandingLastPc / 8].lower = kNopLower;
    }
}

} // namespace vudiff
