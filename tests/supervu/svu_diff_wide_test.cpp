// superVU on the wide mix of the differential harness: EFU ops with their MFP and WAITP
// readers, FSSET and FCSET with the readers of the whole flag words, calls through JALR
// and loops inside loops, on both units against the micro interpreter.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_p_read_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "supervu/supervu.h"
#include "vu/vuflags.h"

namespace {

using namespace vuenc;
using vudiff::unit;

using vudiff::kSvuBackend;

// The two wide mixes. With ERCPR and ESQRT only, P is rounded once from the same operand on
// both sides and is compared exactly; with all thirteen ops the sums, the EFU's x87
// functions and the host library round differently, within a few units in the last place.
struct WideMix {
    const char* name;
    vudiff::GenOptions opt;
    uint32_t firstSeed;
    uint32_t pUlps;
};
const WideMix kExactMix { "exact EFU", { 1, true, true, true, true }, 1001, 0 };
const WideMix kAllMix { "all EFU", { 2, true, true, true, true }, 2001, 4 };

using vudiff::joined;

class SvuDiffWide : public SvuQuietMachine {
protected:
    std::vector<std::string> diffSeed(const WideMix& mix, int vu, uint32_t seed, bool* skipped = nullptr)
    {
        const VuDiffProgram prog = vudiff::generate(vu, seed, mix.opt);
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const bool skip = vudiff::outOfRange(ref);
        if (skipped != nullptr)
            *skipped = skip;
        if (skip)
            return {};
        VuDiffResult got;
        try {
            got = vudiff::runProgram(prog, kSvuBackend);
        } catch (const Exception::BaseException& ex) {
            return { "superVU threw: " + ex.message };
        }
        return vudiff::compareNear(ref, got, mix.pUlps);
    }
};

// What one program holds of the wide mix.
struct Census {
    int efu = 0, pReaders = 0, fsset = 0, fcset = 0, jalr = 0;
};
Census census(const VuDiffProgram& p)
{
    Census c;
    for (const VuPair& q : p.pairs) {
        if ((q.upper & kI) != 0)
            continue;
        const uint32_t op = q.lower >> 25, ext = q.lower & 0x3f, entry = (q.lower >> 6) & 31;
        if (op == 0x40 && ext >= 0x3c && entry >= 0x1c && !(ext == 0x3f && entry == 0x1e))
            ++c.efu;
        if (op == 0x40 && ((ext == 0x3c && entry == 0x19) || (ext == 0x3f && entry == 0x1e)))
            ++c.pReaders;
        c.fsset += op == 0x15;
        c.fcset += op == 0x11;
        c.jalr += op == 0x25;
    }
    return c;
}

using vudiff::withoutStatusReadsInDivides;

using vudiff::withoutAbsOfDenormals;
using vudiff::withoutReadsAcrossLoopPasses;
using vudiff::withoutReadsAcrossLoopPassesAndExits;
using vudiff::withoutQReadsInStalls;
using vudiff::withoutNegativeZeroResults;
using vudiff::withoutBroadcastProductsOfDenormals;
using vudiff::withoutDividesLandingLast;

// FTOI of a positive value at or beyond 2^31 once scaled: the interpreter gives 0x80000000
// for both signs, superVU saturates it to 0x7FFFFFFF. A loop that multiplies a register by
// itself grows one that far. Each FTOI that meets one in a lane it writes, found by
// stepping the interpreter through the program once, becomes a NOP.
VuDiffProgram withoutFtoiOverflows(VuDiffProgram p)
{
    return vudiff::withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t) {
        if ((upper & 0x7fc) != 0x17c || ((upper >> 16) & 31) == 0)
            return false;
        static constexpr double kScale[4] = { 1.0, 16.0, 4096.0, 32768.0 }; // FTOI0, 4, 12, 15
        for (int l = 0; l < 4; ++l)
            if ((upper >> (24 - l) & 1) != 0
                && double(vuSanitizeFloat(u.vf[(upper >> 11) & 31].u[l])) * kScale[upper & 3] >= 2147483648.0)
                return true;
        return false;
    });
}

// MFP where each side's timing rules put the EFU's result on another cycle: in a pair that
// the interpreter stalls on an FMAC result (a P due at the stall's end lands before the
// pair's MFP there, a cycle later on superVU), and in the three pairs after a wait for the
// divider (superVU's wait lasts a cycle longer). Those MFPs become NOPs.
VuDiffProgram withoutPReadsAt(VuDiffProgram p, const std::vector<uint32_t>& pcs, uint32_t after)
{
    for (const uint32_t pc : pcs)
        for (uint32_t k = 0; k <= after; ++k) {
            const size_t at = pc / 8 + k;
            if (at < p.pairs.size() && (p.pairs[at].upper & kI) == 0
                && (p.pairs[at].lower & 0xfe0007ffu) == lox(0, 0x19, 0, 0, 0))
                p.pairs[at].lower = kNopLower;
        }
    return p;
}
VuDiffProgram scanStalls(VuDiffProgram p)
{
    vudiff::fmacStallPcs.clear();
    vudiff::dividerWaitPcs.clear();
    vudiff::ialuStallPcs.clear();
    vudiff::efuWaitPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, vudiff::stallScanRun });
    return p;
}
VuDiffProgram withoutPReadsInStalls(VuDiffProgram p)
{
    return withoutPReadsAt(scanStalls(std::move(p)), vudiff::fmacStallPcs, 0);
}
VuDiffProgram withoutPReadsAfterDividerWaits(VuDiffProgram p)
{
    return withoutPReadsAt(scanStalls(std::move(p)), vudiff::dividerWaitPcs, 3);
}

// A JR or JALR ends superVU's program; the one at the jump's target starts with idle
// pipelines and does not wait for an FMAC result still in flight from before the jump, where
// the interpreter stalls. superVU's clock runs behind after: an EFU result in flight then
// lands pairs later there. The MFPs that read P within the stall's cycles after it landed on
// the interpreter become NOPs; so do the upper ops that read a divide's Q so. Such stalls
// since the op issued add up: after two, the window holds the cycles of both.
std::vector<uint32_t> pReadAfterJumpStallPcs, qReadAfterJumpStallPcs;
void jumpStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    struct Window {
        uint32_t from, to;
    };
    std::vector<Window> windows, qWindows;
    int toTarget = 0, fresh = 0;
    uint32_t lagStart = 0, lag = 0, qLagStart = 0, qLag = 0; // the stalls so far, per op in flight
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u, c0 = u.cycle;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        const bool hasLower = (upper & kI) == 0;
        if (toTarget > 0 && --toTarget == 0)
            fresh = 4;
        if (hasLower && (lower & 0xfe0007ffu) == 0x8000067cu)
            for (const Window& w : windows)
                if (c0 >= w.from && c0 <= w.to)
                    pReadAfterJumpStallPcs.push_back(pc);
        VuRegUsage use {};
        u.instrWord = upper;
        (vu == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[vuUpperSlot(upper)](&use);
        if ((use.viRead & kVuUseQ) != 0)
            for (const Window& w : qWindows)
                if (c0 >= w.from && c0 <= w.to)
                    qReadAfterJumpStallPcs.push_back(pc);
        const bool efuBusy = u.efu.busy != 0, fdivBusy = u.fdiv.busy != 0;
        const uint32_t efuStart = u.efu.startCycle, fdivStart = u.fdiv.startCycle;
        const uint32_t lands = efuStart + u.efu.latency, qLands = fdivStart + u.fdiv.latency;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const uint32_t op = lower >> 25;
        const bool waitsForItsUnit = hasLower
            && ((lower & 0xfe0007fcu) == 0x800003bcu || (op == 0x40 && (lower & 0x3c) == 0x3c && ((lower >> 6) & 31) >= 0x1c));
        if (fresh > 0 && u.cycle - c0 > 1 && !waitsForItsUnit && efuBusy) {
            lag = (efuStart == lagStart ? lag : 0) + (u.cycle - c0 - 1);
            lagStart = efuStart;
            windows.push_back({ lands, lands + lag });
        }
        if (fresh > 0 && u.cycle - c0 > 1 && !waitsForItsUnit && fdivBusy) {
            qLag = (fdivStart == qLagStart ? qLag : 0) + (u.cycle - c0 - 1);
            qLagStart = fdivStart;
            qWindows.push_back({ qLands, qLands + qLag });
        }
        if (fresh > 0)
            --fresh;
        if (hasLower && (op == 0x24 || op == 0x25))
            toTarget = 2;
    }
}
VuDiffProgram withoutPReadsAfterJumpStalls(VuDiffProgram p)
{
    pReadAfterJumpStallPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, jumpStallScanRun });
    for (const uint32_t pc : pReadAfterJumpStallPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}
VuDiffProgram withoutQReadsAfterJumpStalls(VuDiffProgram p)
{
    pReadAfterJumpStallPcs.clear();
    qReadAfterJumpStallPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, jumpStallScanRun });
    for (const uint32_t pc : qReadAfterJumpStallPcs)
        p.pairs[pc / 8].upper = kNopUpper | (p.pairs[pc / 8].upper & (kE | kI));
    return p;
}

// superVU ends a VU0 run at a block end once 512 cycles have run, and its end lands a Q or P
// still in flight at once; the interpreter keeps it in flight into the next run. The MFPs
// the interpreter runs within an EFU latency after the pair where a superVU run resumed (its
// visit nearest that run's end in cycles) become NOPs.
std::vector<uint32_t> pReadAfterRunEndPcs;
struct RunEnd {
    uint32_t pc, cycle;
};
std::vector<RunEnd> vu0RunEnds;
void runEndScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    struct Step {
        uint32_t pc, cycle;
        bool mfp;
    };
    std::vector<Step> trace;
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        trace.push_back({ pc, u.cycle, (upper & kI) == 0 && (lower & 0xfe0007ffu) == 0x8000067cu });
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
    }
    constexpr uint32_t kEfuLatency = 60;
    for (const RunEnd& e : vu0RunEnds) {
        size_t best = trace.size();
        for (size_t k = 0; k < trace.size(); ++k)
            if (trace[k].pc == e.pc
                && (best == trace.size()
                    || std::abs(int64_t(trace[k].cycle) - e.cycle)
                        < std::abs(int64_t(trace[best].cycle) - e.cycle)))
                best = k;
        for (size_t k = best; k < trace.size() && trace[k].cycle - trace[best].cycle < kEfuLatency; ++k)
            if (trace[k].mfp)
                pReadAfterRunEndPcs.push_back(trace[k].pc);
    }
}
// The pairs (and superVU's cycle) at which superVU's runs of p ended with the unit running.
void collectVu0RunEnds(const VuDiffProgram& p)
{
    vu0RunEnds.clear();
    vudiff::runProgram(p,
        VuDiffBackend { "superVU", vudiff::svuPrepare, [](int vu, uint32_t start) {
                           unit(vu).vi[kVuRegTpc].u = start;
                           vpuStat |= vudiff::runBit(vu);
                           for (int n = 0; n < 20000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
                               SuperVUExecuteProgram(unit(vu).vi[kVuRegTpc].u & (svuMicroSize[vu] - 1), vu);
                               if ((vpuStat & vudiff::runBit(vu)) != 0)
                                   vu0RunEnds.push_back({ unit(vu).vi[kVuRegTpc].u, unit(vu).cycle });
                           }
                       } });
}
VuDiffProgram withoutPReadsAfterVu0RunEnds(VuDiffProgram p)
{
    if (p.vu != 0)
        return p;
    collectVu0RunEnds(p);
    pReadAfterRunEndPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, runEndScanRun });
    for (const uint32_t pc : pReadAfterRunEndPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}

// That run end also settles the flag writes still in flight: the unit's flag registers take
// the last ones written, and the next run reads them at once; the interpreter keeps them in
// flight into the next run. The flag readers the interpreter runs within the FMAC latency
// after the pair where a superVU run resumed (its visit nearest that run's end in cycles)
// become NOPs.
std::vector<uint32_t> flagReadAfterRunEndPcs;
void flagRunEndScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    std::vector<RunEnd> trace;
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        trace.push_back({ u.vi[kVuRegTpc].u, u.cycle });
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
    }
    for (const RunEnd& e : vu0RunEnds) {
        size_t best = trace.size();
        for (size_t k = 0; k < trace.size(); ++k)
            if (trace[k].pc == e.pc
                && (best == trace.size()
                    || std::abs(int64_t(trace[k].cycle) - e.cycle) < std::abs(int64_t(trace[best].cycle) - e.cycle)))
                best = k;
        for (size_t k = best; k < trace.size() && trace[k].cycle - trace[best].cycle < 4; ++k)
            flagReadAfterRunEndPcs.push_back(trace[k].pc | vudiff::kRunAfter);
    }
}
VuDiffProgram withoutFlagReadsAfterVu0RunEnds(VuDiffProgram p)
{
    if (p.vu != 0)
        return p;
    collectVu0RunEnds(p);
    flagReadAfterRunEndPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, flagRunEndScanRun });
    return vudiff::withoutReadsAfter(std::move(p), flagReadAfterRunEndPcs);
}
// Both, where a run ends with a flag write and an EFU result in flight.
VuDiffProgram withoutFlagAndPReadsAfterVu0RunEnds(VuDiffProgram p)
{
    return withoutPReadsAfterVu0RunEnds(withoutFlagReadsAfterVu0RunEnds(std::move(p)));
}

constexpr auto handProgram = vudiff::quietProgram;

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
// EFU op words on VF[fs] (lane fsf for the one-lane forms).
constexpr uint32_t esqrt(uint32_t fs, uint32_t fsf) { return lox(0, 0x1e, comps(fsf, 0), 0, fs); }
constexpr uint32_t ersqrt(uint32_t fs, uint32_t fsf) { return lox(1, 0x1e, comps(fsf, 0), 0, fs); }
constexpr uint32_t ercpr(uint32_t fs, uint32_t fsf) { return lox(2, 0x1e, comps(fsf, 0), 0, fs); }
constexpr uint32_t ersadd(uint32_t fs) { return lox(1, 0x1c, 0xe, 0, fs); }
constexpr uint32_t erleng(uint32_t fs) { return lox(3, 0x1c, 0xe, 0, fs); }
constexpr uint32_t eatanxy(uint32_t fs) { return lox(0, 0x1d, 0xc, 0, fs); }
constexpr uint32_t eatanxz(uint32_t fs) { return lox(1, 0x1d, 0xa, 0, fs); }
constexpr uint32_t eexp(uint32_t fs, uint32_t fsf) { return lox(2, 0x1f, comps(fsf, 0), 0, fs); }

// A VU0 run that ends with a P result in flight leaves that result in VU0's P, and VU1's
// P as it was.
TEST_F(SvuDiffWide, PInFlightAtTheEndLandsInTheUnitThatRan)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram prog = handProgram(vu, { { kNopUpper | kE, eexp(1, 0) }, kIdle });
        vu1State->vi[kVuRegP].u = 0x12345678;
        vu1State->p.u = 0x9abcdef0;
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        EXPECT_EQ(ref.vi[kVuRegP], 0x3f800000u); // e^-0
        if (vu == 0) {
            vu1State->vi[kVuRegP].u = 0x12345678;
            vu1State->p.u = 0x9abcdef0;
        }
        const VuDiffResult got = vudiff::runProgram(prog, kSvuBackend);
        const std::vector<std::string> d = vudiff::compare(ref, got);
        EXPECT_TRUE(d.empty()) << joined(d);
        if (vu == 0) {
            EXPECT_EQ(vu1State->vi[kVuRegP].u, 0x12345678u);
        }
    }
}

// Where the two sides' rules give other values by design, each side keeps its own.
TEST_F(SvuDiffWide, ListedDifferencesKeepEachSidesRule)
{
    // The edges of the EFU functions: the interpreter stores a negative root operand as it
    // came and 0 for a reciprocal of 0 and for EATANxy or EATANxz with x = 0; superVU
    // takes the root of the absolute value, divides by 0 (infinity, with the clamp mode off
    // as here) and takes the two-argument arc tangent.
    struct Edge {
        const char* what;
        uint32_t lower;
        float x, y; // y in lanes y and z
        uint32_t interp, svu;
    };
    const Edge edges[] = {
        { "ESQRT -4", esqrt(1, 0), -4.0f, 0, 0xc0800000, 0x40000000 },
        { "ERSQRT -4", ersqrt(1, 0), -4.0f, 0, 0xc0800000, 0x3f000000 },
        { "ERCPR 0", ercpr(1, 0), 0.0f, 0, 0x00000000, 0x7f800000 },
        { "ERSADD of zeros", ersadd(1), 0.0f, 0, 0x00000000, 0x7f800000 },
        { "EATANxy 0, 1", eatanxy(1), 0.0f, 1.0f, 0x00000000, 0x3fc90fdb },
        { "EATANxz 0, -1", eatanxz(1), 0.0f, -1.0f, 0x00000000, 0xbfc90fdb },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Edge& e : edges) {
            SCOPED_TRACE(e.what);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, e.lower }, { kNopUpper | kE, kNopLower }, kIdle });
            prog.vf[1].f[0] = e.x;
            prog.vf[1].f[1] = e.y;
            prog.vf[1].f[2] = e.y;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegP], e.interp) << "VU" << vu;
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegP], e.svu) << "VU" << vu;
        }

    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // CLIP reads the clip flag that FCSET in the same pair writes: the interpreter drops
        // the FCSET, superVU keeps it (the clip flag ends with its bits).
        VuDiffProgram both = handProgram(vu, { { upx(3, 0x07, 0xe, 2, 1), 0x11u << 25 | 0xabcdef }, kIdle, kIdle,
                                                 kIdle, kEnd, kIdle });
        both.vf[1].f[0] = 2.0f;
        both.vf[2].f[3] = 1.0f;
        EXPECT_EQ(vudiff::runProgram(both, vudiff::kInterpBackend).vi[kVuRegClip], 0x1u);
        EXPECT_EQ(vudiff::runProgram(both, kSvuBackend).vi[kVuRegClip], 0xabcdefu);

        // superVU's EFU op waits for the FMAC result it reads (ABS two pairs before), the
        // interpreter's does not: the ADDq after it issues on superVU once the divide's Q
        // has landed, on the interpreter before.
        VuDiffProgram wait = handProgram(vu, { { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 1) },
                                                 { upx(1, 0x07, 0xf, 2, 6), kNopLower }, { kNopUpper, ercpr(2, 0) },
                                                 kIdle, { up(0x20, 0xf, 0, 5, 4), kNopLower }, kEnd, kIdle });
        wait.vf[1].f[0] = 6.0f;
        wait.vf[3].f[0] = 2.0f;
        wait.vf[6].f[0] = 4.0f;
        wait.vf[5].f[0] = 1.0f;
        EXPECT_EQ(vudiff::runProgram(wait, vudiff::kInterpBackend).vf[4].f[0], 1.0f);
        EXPECT_EQ(vudiff::runProgram(wait, kSvuBackend).vf[4].f[0], 4.0f);

        // FMAC entries that fall due together after a stall: the interpreter's MAC ends with
        // the flags of the highest slot (here the third ADD's, slot 2), superVU's with those
        // of the last op issued (the MUL's). ABS waits for the MOVE beside the MUL.
        const uint32_t add = up(0x28, 0xf, 12, 11, 3), mul = up(0x2a, 0xf, 13, 13, 5);
        const VuPair addPair { add, kNopLower };
        VuDiffProgram slots = handProgram(vu, { addPair, addPair, addPair, kIdle, { mul, lox(0, 0x0c, 0xf, 6, 7) },
                                                  { upx(1, 0x07, 0xf, 8, 6), kNopLower },
                                                  { kNopUpper, lo(0x1a, 0, 6, 7, 0) }, kEnd, kIdle });
        for (int l = 0; l < 4; ++l) {
            slots.vf[11].f[l] = -1.0f;
            slots.vf[13].f[l] = 1.0f;
        }
        slots.vi[7] = 0xff;
        EXPECT_EQ(vudiff::runProgram(slots, vudiff::kInterpBackend).vi[6], 0xf0u);
        EXPECT_EQ(vudiff::runProgram(slots, kSvuBackend).vi[6], 0x00u);

        // A P result whose latency ends where a stall ends: the interpreter retires it in the
        // stall, before the stalled pair's MFP reads P; superVU makes it visible a cycle
        // after its latency. ERCPR issues at cycle 0 (latency 11), the ADD at cycle 8 waits
        // for VF2 until cycle 11.
        std::vector<VuPair> edge(7, kIdle);
        edge[0] = { kNopUpper, ercpr(1, 0) };
        edge.push_back({ up(0x28, 0xf, 4, 3, 2), kNopLower });
        edge.push_back({ up(0x28, 0xf, 4, 2, 5), lox(0, 0x19, 0xf, 6, 0) });
        edge.push_back(kEnd);
        edge.push_back(kIdle);
        VuDiffProgram landing = handProgram(vu, edge);
        landing.vf[1].f[0] = 2.0f;
        EXPECT_EQ(vudiff::runProgram(landing, vudiff::kInterpBackend).vf[6].f[0], 0.5f);
        EXPECT_EQ(vudiff::runProgram(landing, kSvuBackend).vf[6].f[0], 0.0f);
        EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutPReadsInStalls(landing), vudiff::kInterpBackend),
            vudiff::runProgram(withoutPReadsInStalls(landing), kSvuBackend))
                        .empty());

        // FSSET a pair after an ADD that sets the zero and sign bits: the interpreter keeps
        // bits 0-5 of the visible status (not yet the ADD's), superVU those the ADD wrote.
        VuDiffProgram set = handProgram(vu, { { up(0x28, 0xf, 0, 2, 1), kNopLower },
                                                { kNopUpper, lo(0x15, 0, 0, 0, 0x40) }, kIdle, kIdle, kIdle, kIdle,
                                                { kNopUpper, lo(0x16, 0, 4, 0, 0x3) }, kEnd, kIdle });
        for (int l = 0; l < 4; ++l)
            set.vf[2].f[l] = -1.0f;
        EXPECT_EQ(vudiff::runProgram(set, vudiff::kInterpBackend).vi[4], 0x0u);
        EXPECT_EQ(vudiff::runProgram(set, kSvuBackend).vi[4], 0x3u);
    }

    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // WAITP waits for the ERCPR with FSSET's status write in flight: the interpreter
        // retires the entries due in the wait together at its end, in slot order, and an
        // older one carrying the status from before lands after FSSET's, so FSAND reads 0;
        // superVU's FSSET sticky bits have landed. Without the wait both read 0.
        for (const uint32_t wait : { 0x800007bfu, kNopLower }) {
            VuDiffProgram efu = handProgram(vu, { kIdle, kIdle, kIdle, kIdle, { kNopUpper, ercpr(1, 0) },
                                                    { kNopUpper, lo(0x15, 0, 0, 0, 0x240) }, { kNopUpper, wait },
                                                    kIdle, { kNopUpper, lo(0x16, 0, 6, 0, 0x7ff) }, kEnd, kIdle });
            efu.vf[1].f[0] = 2.0f;
            const VuDiffResult ei = vudiff::runProgram(efu, vudiff::kInterpBackend);
            const VuDiffResult es = vudiff::runProgram(efu, kSvuBackend);
            EXPECT_EQ(ei.vi[6], 0x0u);
            EXPECT_EQ(es.vi[6], wait == kNopLower ? 0x0u : 0x240u);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(vudiff::withoutReadsAfterEfuWaits(efu), vudiff::kInterpBackend),
                vudiff::runProgram(vudiff::withoutReadsAfterEfuWaits(efu), kSvuBackend))
                            .empty());
        }
    }

    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // WAITQ for an RSQRT with an ERCPR in flight: superVU's wait ends a cycle after the
        // interpreter's, so an MFP two pairs on issues as P lands there and a cycle before
        // on the interpreter. Without the wait both read the P from before.
        for (const uint32_t wait : { 0x800003bfu, kNopLower }) {
            VuDiffProgram div = handProgram(vu, { kIdle, { kNopUpper, lox(2, 0x0e, comps(0, 0), 2, 0) }, kIdle,
                                                    kIdle, { kNopUpper, ercpr(1, 0) }, kIdle, { kNopUpper, wait },
                                                    kIdle, { kNopUpper, lox(0, 0x19, 0xf, 6, 0) }, kEnd, kIdle });
            div.vf[1].f[0] = 2.0f;
            div.vf[2].f[0] = 4.0f;
            EXPECT_EQ(vudiff::runProgram(div, vudiff::kInterpBackend).vf[6].f[0], 0.0f);
            EXPECT_EQ(vudiff::runProgram(div, kSvuBackend).vf[6].f[0], wait == kNopLower ? 0.0f : 0.5f);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutPReadsAfterDividerWaits(div), vudiff::kInterpBackend),
                vudiff::runProgram(withoutPReadsAfterDividerWaits(div), kSvuBackend))
                            .empty());
        }
    }

    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // SQRT of -4 sets the invalid bits: superVU ORs them into the status at issue, the
        // interpreter with the Q result, once the divider is done (seven cycles). An FSAND a
        // pair after the SQRT reads I on superVU only; eight pairs on, both read it.
        for (const size_t at : { size_t(5), size_t(12) }) {
            std::vector<VuPair> pairs(15, kIdle);
            pairs[4] = { kNopUpper, 0x800103bdu }; // SQRT VF1.x
            pairs[at] = { kNopUpper, lo(0x16, 0, 6, 0, 0x10) };
            pairs[13] = kEnd;
            VuDiffProgram root = handProgram(vu, pairs);
            root.vf[1].f[0] = -4.0f;
            const VuDiffResult ri = vudiff::runProgram(root, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(root, kSvuBackend);
            EXPECT_EQ(ri.vi[6], at == 5 ? 0x0u : 0x10u);
            EXPECT_EQ(rs.vi[6], 0x10u);
            EXPECT_EQ(ri.vi[kVuRegQ], rs.vi[kVuRegQ]);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutStatusReadsInDivides(root), vudiff::kInterpBackend),
                vudiff::runProgram(withoutStatusReadsInDivides(root), kSvuBackend))
                            .empty());
        }
    }

    // VU1's XGKICK: the interpreter first makes every result in flight visible, superVU
    // leaves the ERCPR's P to land in its time.
    VuDiffProgram kick = handProgram(1, { { kNopUpper, ercpr(1, 0) }, { kNopUpper, lox(0, 0x1b, 0, 0, 2) }, kIdle,
                                            { kNopUpper, lox(0, 0x19, 0xf, 6, 0) }, kEnd, kIdle });
    kick.vf[1].f[0] = 2.0f;
    kick.vi[2] = 0x300;
    const uint32_t tag[4] = { 0x8000u | 1u, 1u << 28, 0xe, 0 };
    std::memcpy(&kick.data[0x3000], tag, 16);
    EXPECT_EQ(vudiff::runProgram(kick, vudiff::kInterpBackend).vf[6].f[0], 0.5f);
    EXPECT_EQ(vudiff::runProgram(kick, kSvuBackend).vf[6].f[0], 0.0f);
}

// Two more of the rules, each with the variant that takes it out of a program.
TEST_F(SvuDiffWide, WaitsOfTheWideMixKeepEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // SQRT two pairs after the ADD that writes its operand: superVU waits for the ADD,
        // the interpreter's divider only for itself. The FMAND after the SQRT reads the ADD's
        // sign bits on superVU only.
        VuDiffProgram root = handProgram(vu,
            { { up(0x28, 0xf, 0, 2, 1), kNopLower }, kIdle, { kNopUpper, 0x800103bdu }, // SQRT VF1.x
                { kNopUpper, lo(0x1a, 0, 6, 7, 0) }, kEnd, kIdle });
        root.vf[2] = VuVector { .f = { 4.0f, -1.0f, -1.0f, -2.0f } };
        root.vi[7] = 0xff;
        const VuDiffResult ri = vudiff::runProgram(root, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(root, kSvuBackend);
        EXPECT_EQ(ri.vi[6], 0x00u);
        EXPECT_EQ(rs.vi[6], 0x70u);
        EXPECT_EQ(ri.vi[kVuRegQ], 0x40000000u);
        EXPECT_EQ(rs.vi[kVuRegQ], 0x40000000u);
        const VuDiffProgram rootOut = vudiff::withoutReadsAfterOperandWaits(root);
        std::vector<std::string> d = vudiff::compare(
            vudiff::runProgram(rootOut, vudiff::kInterpBackend), vudiff::runProgram(rootOut, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);

        // A run that ends with ERCPR waiting for the EFU: the interpreter retires the FMAC
        // entries due in the wait in slot order, the second ADD's (in a freed low slot) before
        // those the first ADD and the idle pair after it hold in higher ones, and its MAC ends
        // with the first ADD's flags; superVU's with the second's. The WAITP in the delay slot
        // adds no entry of its own.
        VuDiffProgram end = handProgram(vu,
            { { kNopUpper, ercpr(1, 0) }, kIdle, kIdle, { up(0x28, 0xf, 0, 3, 5), kNopLower }, kIdle,
                { up(0x28, 0xf, 0, 2, 6), lo(0x08, 0, 1, 0, 1) }, { kNopUpper | kE, ercpr(1, 0) },
                { kNopUpper, 0x800007bfu }, kIdle });
        end.vf[1].f[0] = 2.0f;
        end.vf[2] = VuVector { .f = { -1.0f, -1.0f, -1.0f, -1.0f } };
        end.vf[3] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
        EXPECT_EQ(vudiff::runProgram(end, vudiff::kInterpBackend).vi[kVuRegMac] & 0xff, 0x00u);
        EXPECT_EQ(vudiff::runProgram(end, kSvuBackend).vi[kVuRegMac] & 0xff, 0xe1u);
        const VuDiffProgram endOut = vudiff::withoutEfuWaitsAtTheEnd(end);
        d = vudiff::compare(
            vudiff::runProgram(endOut, vudiff::kInterpBackend), vudiff::runProgram(endOut, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

// superVU waits where the interpreter does not, and its clock runs ahead after: an MFP reads
// the ERCPR's P (issued at cycle 0, latency 11) on superVU only. The divider wait ends a cycle
// after the DIV's latency there (the MFP issues at cycle 12, on the interpreter at 11), also
// at a WAITQ where the interpreter's RSQRT is done and it does not wait (an ERCPR at cycle 2:
// the MFP issues at 15, at 13); the IAND waits three cycles for the ILW's VI8 (the MFP issues
// at cycle 13, at 10), also where the ILW's pair first stalls for VF4 and the load is in
// flight from cycle 5; the SQRT waits for the ADD's VF4 (13, at 10).
TEST_F(SvuDiffWide, PReadsAcrossSuperVuWaitsKeepEachSidesRule)
{
    const VuPair mfp { kNopUpper, lox(0, 0x19, 0xf, 6, 0) };
    const uint32_t waitq = 0x800003bfu, ilw = lo(0x04, 0x8, 8, 0, 0), iand = 0x80004174u; // ILW.x VI8, IAND VI5, VI8
    struct Case {
        const char* what;
        std::vector<VuPair> pairs;
    };
    const Case cases[] = {
        { "divider wait", { { kNopUpper, ercpr(1, 0) }, kIdle, kIdle, kIdle, { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 2) },
                              { kNopUpper, waitq }, mfp, kEnd, kIdle } },
        { "integer load", { { kNopUpper, ercpr(1, 0) }, { kNopUpper, ilw }, { kNopUpper, iand },
                              kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, mfp, kEnd, kIdle } },
        { "integer load beside a stall", { { kNopUpper, ercpr(1, 0) }, { up(0x28, 0xf, 0, 3, 4), kNopLower },
                                             { up(0x28, 0xf, 0, 4, 5), ilw }, { kNopUpper, iand }, kIdle, kIdle,
                                             kIdle, mfp, kEnd, kIdle } },
        { "divider done at the wait", { { kNopUpper, lox(2, 0x0e, comps(0, 0), 3, 2) }, kIdle, { kNopUpper, ercpr(1, 0) },
                                          kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle,
                                          { kNopUpper, waitq }, mfp, kEnd, kIdle } },
        { "operand", { { kNopUpper, ercpr(1, 0) }, kIdle, kIdle, kIdle, kIdle, { up(0x28, 0xf, 0, 3, 4), kNopLower },
                         { kNopUpper, 0x800403bdu }, kIdle, kIdle, kIdle, mfp, kEnd, kIdle } }, // SQRT VF4.x
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " VU" + std::to_string(vu));
            VuDiffProgram prog = handProgram(vu, c.pairs);
            prog.vf[1].f[0] = 2.0f;
            prog.vf[2].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], 3.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], 0.5f);
            const VuDiffProgram out = vudiff::withoutPReadsAcrossWaits(prog);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// The other way round: a BAL's subroutine ends with an ADD and JR, and the pair it returns to
// reads the ADD's result. The interpreter stalls there (cycles 5-7); superVU's program at the
// return address starts with idle pipelines and issues at once, and its clock stays two
// cycles behind: the MFP at cycle 12 (10 there) reads the ERCPR's P on the interpreter only.
TEST_F(SvuDiffWide, PReadsAfterAStallPastAJumpKeepEachSidesRule)
{
    std::vector<VuPair> pairs(15, kIdle);
    pairs[0] = { kNopUpper, ercpr(1, 0) };
    pairs[1] = { kNopUpper, lo(0x21, 0, 12, 0, 10) }; // BAL VI12 to pair 12
    pairs[3] = { up(0x28, 0xf, 0, 5, 8), kNopLower }; // ADD VF8 = VF5 + VF0
    pairs[8] = { kNopUpper, lox(0, 0x19, 0xf, 6, 0) }; // MFP VF6
    pairs[9] = kEnd;
    pairs[12] = { up(0x28, 0xf, 0, 2, 5), lo(0x24, 0, 0, 12, 0) }; // ADD VF5 = VF2 + VF0; JR VI12
    for (const bool stalls : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(stalls ? "stall" : "no stall") + " VU" + std::to_string(vu));
            std::vector<VuPair> run = pairs;
            if (!stalls)
                run[3].upper = up(0x28, 0xf, 0, 4, 8); // reads VF4 instead
            VuDiffProgram prog = handProgram(vu, run);
            prog.vf[1].f[0] = 2.0f;
            prog.vf[2].f[0] = 1.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], stalls ? 0.5f : 3.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], 3.0f);
            const VuDiffProgram out = withoutPReadsAfterJumpStalls(prog);
            EXPECT_EQ(out.pairs[8].lower, stalls ? kNopLower : pairs[8].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Two such returns in a row, the ERCPR in the first BAL's delay slot: each return stalls two
// cycles on the interpreter only, so superVU's clock runs four behind after the second. The MFP
// at cycle 16 (12 there) reads the ERCPR's P on the interpreter only, past the second stall's own
// two cycles after the landing; the one at cycle 18 (14 there) reads it on both.
TEST_F(SvuDiffWide, PReadsAfterTwoStallsPastJumpsKeepEachSidesRule)
{
    std::vector<VuPair> pairs(22, kIdle);
    pairs[1] = { kNopUpper, lo(0x21, 0, 12, 0, 12) }; // BAL VI12 to pair 14
    pairs[2] = { kNopUpper, ercpr(1, 0) };
    pairs[3] = { up(0x28, 0xf, 0, 5, 8), kNopLower }; // ADD VF8 = VF5 + VF0
    pairs[4] = { kNopUpper, lo(0x21, 0, 12, 0, 12) }; // BAL VI12 to pair 17
    pairs[6] = { up(0x28, 0xf, 0, 9, 10), kNopLower }; // ADD VF10 = VF9 + VF0
    pairs[14] = { up(0x28, 0xf, 0, 2, 5), lo(0x24, 0, 0, 12, 0) }; // ADD VF5 = VF2 + VF0; JR VI12
    pairs[17] = { up(0x28, 0xf, 0, 2, 9), lo(0x24, 0, 0, 12, 0) }; // ADD VF9 = VF2 + VF0; JR VI12
    for (const size_t reader : { size_t(8), size_t(10) })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << "MFP in pair " << reader << ", VU" << vu);
            std::vector<VuPair> run = pairs;
            run[reader] = { kNopUpper, lox(0, 0x19, 0xf, 6, 0) }; // MFP VF6
            run[reader + 1] = kEnd;
            VuDiffProgram prog = handProgram(vu, run);
            prog.vf[1].f[0] = 2.0f;
            prog.vf[2].f[0] = 1.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], 0.5f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], reader == 8 ? 3.0f : 0.5f);
            const VuDiffProgram out = withoutPReadsAfterJumpStalls(prog);
            EXPECT_EQ(out.pairs[reader].lower, reader == 8 ? kNopLower : run[reader].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// The same with a divide: DIV at cycle 0, then a BAL whose subroutine ends with an ADD and
// JR, and the pair it returns to stalls on the ADD's result on the interpreter only. The ADDq
// in the pair after adds the DIV's Q (0.25) there and the Q from before (3) on superVU,
// whose clock runs two cycles behind. Without the stall both add the Q from before; a pair
// later both add the DIV's.
TEST_F(SvuDiffWide, QReadsAfterAStallPastAJumpKeepEachSidesRule)
{
    struct Case {
        bool stalls;
        size_t reader;
        float interp, svu;
    };
    const Case cases[] = { { true, 4, 1.25f, 4.0f }, { false, 4, 4.0f, 4.0f }, { true, 5, 1.25f, 1.25f } };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << (c.stalls ? "stall" : "no stall") << ", ADDq in pair " << c.reader
                                            << ", VU" << vu);
            std::vector<VuPair> pairs(15, kIdle);
            pairs[0] = { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 1) }; // DIV Q = VF1.x / VF3.x
            pairs[1] = { kNopUpper, lo(0x21, 0, 12, 0, 10) }; // BAL VI12 to pair 12
            pairs[3] = { up(0x28, 0xf, 0, c.stalls ? 5 : 4, 8), kNopLower }; // ADD VF8 = VF5 (or VF4) + VF0
            pairs[c.reader] = { up(0x20, 0xf, 0, 7, 6), kNopLower }; // ADDq VF6 = VF7 + Q
            pairs[9] = kEnd;
            pairs[12] = { up(0x28, 0xf, 0, 2, 5), lo(0x24, 0, 0, 12, 0) }; // ADD VF5 = VF2 + VF0; JR VI12
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[1].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.vf[2].f[0] = 1.0f;
            prog.vf[7].f[0] = 1.0f;
            prog.q = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], c.svu);
            const VuDiffProgram out = withoutQReadsAfterJumpStalls(prog);
            EXPECT_EQ(out.pairs[c.reader].upper == kNopUpper, c.interp != c.svu);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// A counted VU0 loop whose ERCPR is in flight at each pass's branch back, read by the MFP at
// the loop head in the next pass (the one before it by then). superVU's 512-cycle run ends at
// that branch and lands the P in flight: the MFP after the resume reads the newest P, the
// interpreter's the one before. VU1 runs on, and both sides agree there.
TEST_F(SvuDiffWide, PInFlightAtAVu0RunLimitKeepsEachSidesRule)
{
    const std::vector<VuPair> pairs {
        { kNopUpper, lo(0x08, 0, 1, 0, 100) }, // IADDIU VI1 = 100
        { kNopUpper, lox(0, 0x19, 0x8, 2, 0) }, // MFP.x VF2
        { kNopUpper, ercpr(1, 0) },
        { up(0x28, 0x8, 4, 1, 1), lo(0x09, 0, 1, 1, 1) }, // ADD.x VF1 += VF4; ISUBIU VI1 -= 1
        kIdle,
        { kNopUpper, lo(0x29, 0, 0, 1, 0x7fb) }, // IBNE VI1, VI0 to pair 1
        { up(0x28, 0x8, 2, 3, 3), kNopLower }, // ADD.x VF3 += VF2
        kEnd,
        kIdle,
    };
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram prog = handProgram(vu, pairs);
        prog.vf[1].f[0] = 1.0f;
        prog.vf[4].f[0] = 1.0f;
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult got = vudiff::runProgram(prog, kSvuBackend);
        EXPECT_EQ(ref.vi[1], 0u);
        EXPECT_EQ(got.vi[1], 0u);
        EXPECT_EQ(ref.vf[3].f[0] == got.vf[3].f[0], vu == 1) << ref.vf[3].f[0] << " " << got.vf[3].f[0];
        const VuDiffProgram out = withoutPReadsAfterVu0RunEnds(prog);
        EXPECT_EQ(out.pairs[1].lower, vu == 0 ? kNopLower : pairs[1].lower);
        const std::vector<std::string> d = vudiff::compare(
            vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
    // Each side's P at the first resume: superVU's first VU0 run ends at the loop head with
    // the newest ERCPR landed (1 / the operand before the ADD); the interpreter, stepped to
    // the same pass, still shows the one before.
    const VuDiffProgram prog = [&] {
        VuDiffProgram p = handProgram(0, pairs);
        p.vf[1].f[0] = 1.0f;
        p.vf[4].f[0] = 1.0f;
        return p;
    }();
    static uint32_t passesLeft;
    const VuDiffResult once
        = vudiff::runProgram(prog, VuDiffBackend { "superVU", vudiff::svuPrepare, [](int vu, uint32_t start) {
                                                      unit(vu).vi[kVuRegTpc].u = start;
                                                      vpuStat |= vudiff::runBit(vu);
                                                      SuperVUExecuteProgram(start, vu);
                                                  } });
    ASSERT_TRUE(once.running);
    ASSERT_EQ(once.vi[kVuRegTpc], 8u);
    const float last = once.vf[1].f[0] - 1.0f;
    uint32_t p;
    float f = 1.0f / last;
    std::memcpy(&p, &f, 4);
    EXPECT_EQ(once.vi[kVuRegP], p);
    passesLeft = once.vi[1];
    const VuDiffResult stepped = vudiff::runProgram(
        prog, VuDiffBackend { "interpreter", vudiff::interpPrepare, [](int vu, uint32_t start) {
                                 VuUnitState& u = unit(vu);
                                 u.vi[kVuRegTpc].u = start;
                                 vpuStat |= vudiff::runBit(vu);
                                 for (int n = 0;
                                      n < 100000 && !(u.vi[kVuRegTpc].u == 8 && u.vi[1].u == passesLeft); ++n)
                                     vu0InterpProvider.stepOnce();
                             } });
    EXPECT_EQ(stepped.vf[1].f[0], once.vf[1].f[0]);
    f = 1.0f / (last - 1.0f);
    std::memcpy(&p, &f, 4);
    EXPECT_EQ(stepped.vi[kVuRegP], p);
}

// A counted loop whose SUB.x in the branch's delay slot flips the sign of VF1.x each pass
// (MAC x sign on, off, ...); the FMAND at the loop head, a cycle after it, reads the MAC and
// ISWR stores it per pass. superVU's 512-cycle VU0 run ends at the branch, the SUB's MAC
// lands there and the FMAND after the resume reads it; on the interpreter that MAC is still
// in flight and the FMAND reads the one before, as in every other pass. VU1 runs on: both
// sides agree, and with the FMAND taken out they agree on VU0 too.
TEST_F(SvuDiffWide, FlagsInFlightAtAVu0RunLimitKeepEachSidesRule)
{
    const std::vector<VuPair> pairs {
        { kNopUpper, lo(0x08, 0, 1, 0, 150) }, // IADDIU VI1 = 150
        { kNopUpper, lo(0x1a, 0, 2, 3, 0) }, // FMAND VI2 = MAC & VI3
        { kNopUpper, lo(0x09, 0, 1, 1, 1) }, // ISUBIU VI1 -= 1
        { kNopUpper, lox(3, 0x0f, 0x8, 2, 1) }, // ISWR.x VI2, (VI1)
        { kNopUpper, lo(0x29, 0, 0, 1, 0x7fc) }, // IBNE VI1, VI0 to pair 1
        { up(0x2c, 0x8, 1, 4, 1), kNopLower }, // SUB.x VF1 = VF4 - VF1
        kEnd,
        kIdle,
    };
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram prog = handProgram(vu, pairs);
        prog.vf[1].f[0] = 3.0f;
        prog.vf[4].f[0] = 1.0f;
        prog.vi[3] = 0xffff;
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult got = vudiff::runProgram(prog, kSvuBackend);
        // superVU's first run ends at the branch with VI1 passes left; the pass after the
        // resume stores at VI1 - 1.
        const VuDiffResult once
            = vudiff::runProgram(prog, VuDiffBackend { "superVU", vudiff::svuPrepare, [](int u, uint32_t start) {
                                                          unit(u).vi[kVuRegTpc].u = start;
                                                          vpuStat |= vudiff::runBit(u);
                                                          SuperVUExecuteProgram(start, u);
                                                      } });
        EXPECT_EQ(once.running, vu == 0);
        std::vector<uint32_t> differing;
        for (uint32_t at = 0; at < 150; ++at) {
            uint32_t r = 0, g = 0;
            std::memcpy(&r, ref.data.data() + 16 * at, 4);
            std::memcpy(&g, got.data.data() + 16 * at, 4);
            // The first pass (storing at 149) and the second read the MAC from before the
            // loop, 0; each later one that of the SUB two passes before (the previous one's
            // is in flight): 3 - 1 < 0, then 1 - -2 > 0, ...
            EXPECT_EQ(r, at == 149 || at % 2 == 0 ? 0u : 0x80u) << at;
            if (r != g) {
                differing.push_back(at);
                // superVU's resumed FMAND reads the previous pass's SUB.
                EXPECT_EQ(g, r ^ 0x80u) << at;
            }
        }
        EXPECT_EQ(differing, vu == 0 ? std::vector<uint32_t> { once.vi[1] - 1 } : std::vector<uint32_t> {});
        const VuDiffProgram out = withoutFlagReadsAfterVu0RunEnds(prog);
        EXPECT_EQ(out.pairs[1].lower, vu == 0 ? kNopLower : pairs[1].lower);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

// The gap cycle also shortens a stall of the next pass on a result in flight across the
// branch back: superVU's pairs from the stalled one on run a cycle earlier against an EFU
// result in flight at that stall. The MFPs the interpreter runs as that result lands or a
// cycle after become NOPs.
std::vector<uint32_t> loopStallPReadPcs;
void loopStallPScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    std::vector<uint32_t> across; // start cycles of the VF results in flight at a branch back
    std::vector<uint32_t> lands; // the EFU results in flight at such a stall
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        const vudiff::PairUsage pair = vudiff::pairUsage(vu, pc);
        bool fromAcross = false;
        for (const VuFmacPipe& e : u.fmac)
            fromAcross |= e.busy && e.target > 0 && std::find(across.begin(), across.end(), e.startCycle) != across.end();
        const bool efuBusy = u.efu.busy != 0;
        const uint32_t efuLands = u.efu.startCycle + u.efu.latency;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const uint32_t ran = u.cycle - 1;
        if (fromAcross && efuBusy && u.cycle - c0 > 1 && pair.use[1].pipe != kVuPipeFdiv && pair.use[1].pipe != kVuPipeEfu)
            lands.push_back(efuLands);
        if ((pair.upper & kI) == 0 && (pair.lower & 0xfe0007ffu) == 0x8000067cu
            && std::any_of(lands.begin(), lands.end(), [ran](uint32_t l) { return ran == l || ran == l + 1; }))
            loopStallPReadPcs.push_back(pc);
        if (u.vi[kVuRegTpc].u >= pc)
            continue;
        for (const VuFmacPipe& e : u.fmac)
            if (e.busy && e.target > 0)
                across.push_back(e.startCycle);
    }
}
VuDiffProgram withoutPReadsAfterStallsAcrossLoopPasses(VuDiffProgram p)
{
    loopStallPReadPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, loopStallPScanRun });
    for (const uint32_t pc : loopStallPReadPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}

// Two passes of a loop from pair 1 (from pair 0: nothing splits), an ERCPR at its head whose
// operand doubles in each pass, and an ADD two pairs on reading the ADD of the IBNE's delay
// slot. On the second pass that ADD stalls a cycle less on superVU, whose pass counts the gap
// cycle: the MFP ten pairs after the ERCPR runs a cycle after its P (0.5) lands on the
// interpreter, as it lands on superVU, and reads the P from before (1). Without the split
// both read 1.
TEST_F(SvuDiffWide, PReadsAfterAStallAcrossASplitLoopKeepEachSidesRule)
{
    constexpr uint32_t kBranch = 18;
    for (const uint32_t head : { 1u, 0u })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(head != 0 ? "split" : "whole") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(kBranch + 4, kIdle);
            if (head != 0)
                pairs[0] = { kNopUpper, 0x100e0002u }; // IADDIU VI14 = 2
            pairs[1] = { kNopUpper, ercpr(4, 0) };
            pairs[2] = { up(0x28, 0x8, 0, 3, 2), kNopLower }; // ADD.x VF2 = VF3 + VF0
            pairs[3] = { up(0x28, 0x8, 4, 4, 4), kNopLower }; // ADD.x VF4 = VF4 + VF4
            pairs[11] = { kNopUpper, lox(0, 0x19, 0x8, 8, 0) }; // MFP.x VF8
            pairs[kBranch - 2] = { kNopUpper, 0x120e7001u }; // ISUBIU VI14 -= 1
            pairs[kBranch] = { kNopUpper, 0x52007000u | ((head - (kBranch + 1)) & 0x7ffu) }; // IBNE VI14, VI0
            pairs[kBranch + 1] = { up(0x28, 0x8, 0, 3, 3), kNopLower }; // ADD.x VF3 = VF3 + VF0
            pairs[kBranch + 2] = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[14] = 2;
            prog.vf[4].f[0] = 1.0f;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[8].f[0], head != 0 ? 0.5f : 1.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[8].f[0], 1.0f);
            const VuDiffProgram out = withoutPReadsAfterStallsAcrossLoopPasses(prog);
            EXPECT_EQ(out.pairs[11].lower, kNopLower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Two passes of a loop of 13 pairs, the ERCPR in the branch's delay slot, an MFP ten pairs
// into the loop: on the second pass it reads P at cycle 11 after the ERCPR, a cycle before
// it lands, on the interpreter; superVU's pass runs 14 cycles where the loop starts a pair
// into the program, and the MFP reads the new P. A loop back to the program's first pair
// ends its block there and splits nothing: both read the P from before.
TEST_F(SvuDiffWide, ReadsAcrossASplitLoopKeepEachSidesRule)
{
    for (const size_t head : { size_t(0), size_t(1) })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE("loop from pair " + std::to_string(head) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(head + 16, kIdle);
            pairs[head + 1] = { kNopUpper, lo(0x09, 0, vudiff::kLoop, vudiff::kLoop, 1) }; // ISUBIU VI14 -= 1
            pairs[head + 10] = { kNopUpper, lox(0, 0x19, 0xf, 6, 0) }; // MFP VF6
            pairs[head + 11] = { kNopUpper, lo(0x29, 0, 0, vudiff::kLoop, 0x7ff & uint32_t(-12)) }; // IBNE VI14, VI0
            pairs[head + 12] = { kNopUpper, ercpr(1, 0) };
            pairs[head + 13] = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[vudiff::kLoop] = 2;
            prog.vf[1].f[0] = 2.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], 3.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], head == 0 ? 3.0f : 0.5f);
            const VuDiffProgram out = withoutReadsAcrossLoopPasses(prog);
            EXPECT_EQ(out.pairs[head + 10].lower, kNopLower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// The same gap on the pass that falls out of the loop. The block after it corrects the cycles
// its pairs issue at by the way in, here for the ESQRT's wait for the ERCPR in the delay slot,
// and places the flag writes carried into it by those cycles, counted from the end that the
// loop's block charges, gap included: what is in flight there lands a pair earlier than on
// the interpreter. A first loop leads into a second whose branch goes back a pair into its
// block; the SUBA in its delay slot issues three pairs before the FSAND of the sign bit: the
// interpreter reads the ADDA's sign bit from the first loop, superVU the SUBA's status (no
// sign). Without the ESQRT both read the sign bit. The variant takes the read out of both.
TEST_F(SvuDiffWide, ReadsAfterASplitLoopKeepEachSidesRule)
{
    for (const bool efu : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << (efu ? "ESQRT" : "no ESQRT") << " VU" << vu);
            std::vector<VuPair> pairs(0x150 / 8, kIdle);
            auto at = [&pairs](uint32_t a) -> VuPair& { return pairs[a / 8]; };
            at(0x48) = { kNopUpper, lo(0x08, 0, vudiff::kLoop, 0, 1) }; // IADDIU VI14 = 1
            at(0x70) = { kNopUpper, lo(0x09, 0, vudiff::kLoop, vudiff::kLoop, 1) }; // ISUBIU VI14 -= 1
            at(0x80) = { up(0x3c, 0xe, 19, 1, 0x0a), lo(0x29, 0, 0, vudiff::kLoop, 0x7f9) }; // ADDA.xyz; IBNE to 0x50
            at(0x90) = { kNopUpper, lo(0x08, 0, vudiff::kLoop, 0, 1) };
            at(0xa8) = { kNopUpper, lo(0x09, 0, vudiff::kLoop, vudiff::kLoop, 1) };
            at(0xb8) = { kNopUpper, lo(0x2d, 0, 0, vudiff::kLoop, 0x7fb) }; // IBGTZ to 0x98
            at(0xc0) = { up(0x3c, 0xd, 8, 18, 0x0b), ercpr(12, 0) }; // SUBA.xyw ACC = VF18 - VF8
            at(0xc8) = { upx(1, 0x07, 0xf, 26, 9), kNopLower }; // ABS VF26 = |VF9|
            at(0xd8) = { kNopUpper, lo(0x16, 0, 9, 0, 0x26) }; // FSAND VI9
            if (efu)
                at(0xe8) = { kNopUpper, esqrt(26, 3) };
            at(0xf0) = { upx(1, 0x07, 0xf, 26, 15), kNopLower };
            at(0x118) = { upx(1, 0x07, 0xf, 26, 16), kNopLower };
            at(0x148) = kEnd;
            pairs.push_back(kIdle);
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[1].f[0] = -1.0f;
            prog.vf[12].f[0] = 2.0f;
            for (int l = 0; l < 4; ++l) {
                prog.vf[8].f[l] = 1.0f;
                prog.vf[9].f[l] = 0.5f;
                prog.vf[15].f[l] = 1.5f;
                prog.vf[16].f[l] = -1.5f;
                prog.vf[18].f[l] = 2.0f;
            }
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[9], 0x2u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[9], efu ? 0x0u : 0x2u);
            EXPECT_EQ(withoutReadsAcrossLoopPasses(prog).pairs[0xd8 / 8].lower, at(0xd8).lower);
            const VuDiffProgram out = withoutReadsAcrossLoopPassesAndExits(prog);
            EXPECT_EQ(out.pairs[0xd8 / 8].lower, kNopLower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// SQRT of -4, then a B to an FSAND of the invalid bit: twelve pairs on in the program, three
// cycles on in the run, within the divider's latency. The interpreter reads 0 (its FMAC
// entries carry the bit from the delay slot's on, landing after the read), superVU the bit it
// set at issue. Without the B both read the bit. Only the variant that steps the run takes the
// read out.
TEST_F(SvuDiffWide, StatusReadsNearADivideByABranchKeepEachSidesRule)
{
    for (const bool jumps : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << (jumps ? "B" : "no B") << " VU" << vu);
            std::vector<VuPair> pairs(18, kIdle);
            pairs[4] = { kNopUpper, 0x800103bdu }; // SQRT VF1.x
            if (jumps)
                pairs[5] = { kNopUpper, lo(0x20, 0, 0, 0, 10) }; // B to pair 16
            pairs[16] = { kNopUpper, lo(0x16, 0, 6, 0, 0x10) }; // FSAND VI6, invalid
            pairs[17] = kEnd;
            pairs.push_back(kIdle);
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[1].f[0] = -4.0f;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[6], jumps ? 0x0u : 0x10u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[6], 0x10u);
            EXPECT_EQ(withoutStatusReadsInDivides(prog).pairs[16].lower, pairs[16].lower);
            const VuDiffProgram out = vudiff::withoutStatusReadsWhileDividing(prog);
            EXPECT_EQ(out.pairs[16].lower, jumps ? kNopLower : pairs[16].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// RSQRT, a B past three pairs and a MULA of a negative product whose status lands at cycle
// 13, with the RSQRT's Q: the interpreter's divide status goes after it and leaves out its
// sign, so an FSAND then reads 0 there and the sign on superVU. A cycle later both read the
// sign. The variant takes the read at the landing cycle out, where the one that looks at the
// busy divider does not.
TEST_F(SvuDiffWide, StatusReadsAsADivideLandsKeepEachSidesRule)
{
    for (const size_t read : { size_t(15), size_t(16) })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << "FSAND at pair " << read << " VU" << vu);
            std::vector<VuPair> pairs(19, kIdle);
            pairs[0] = { kNopUpper, lox(2, 0x0e, comps(0, 0), 5, 4) }; // RSQRT Q = VF4.x / sqrt(VF5.x)
            pairs[1] = { kNopUpper, lo(0x20, 0, 0, 0, 3) }; // B to pair 5
            pairs[11] = { 0x01387abeu, kNopLower }; // MULA.xw ACC = VF15 * VF24
            pairs[read] = { kNopUpper, lo(0x16, 0, 10, 0, 0xe) }; // FSAND VI10, sign and under/overflow
            pairs[17] = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[4].f[0] = 1.0f;
            prog.vf[5].f[0] = 4.0f;
            prog.vf[15] = VuVector { .f = { -1.0f, 1.0f, 1.0f, 2.0f } };
            prog.vf[24] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vi[10] = 7;
            const bool lands = read == 15;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[10], lands ? 0x0u : 0x2u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[10], 0x2u);
            EXPECT_EQ(vudiff::withoutStatusReadsWhileDividing(prog).pairs[read].lower, pairs[read].lower);
            const VuDiffProgram out = vudiff::withoutStatusReadsAsDividesLand(prog);
            EXPECT_EQ(out.pairs[read].lower, lands ? kNopLower : pairs[read].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// An EFU op that waits for the EFU past the divider's latency: the interpreter's wait retires
// the EFU alone and the pair's upper half reads the Q from before, superVU's Q is due by then.
// The Q readers in the upper half of such a pair become NOPs.
VuDiffProgram withoutQReadsBesideEfuWaits(VuDiffProgram p)
{
    vudiff::stallScan(p);
    return vudiff::withoutUpperQReadsAt(std::move(p), vudiff::efuWaitPcs);
}

// DIV at cycle 0 (Q 0.25 at 7), ERCPR at 1, a second ERCPR beside an ADDq waiting until 12:
// the ADDq adds the Q from before (3) on the interpreter, the DIV's on superVU. With the
// second ERCPR a NOP both add the Q from before.
TEST_F(SvuDiffWide, QReadBesideAnEfuWaitKeepsEachSidesRule)
{
    for (const uint32_t wait : { ercpr(1, 0), kNopLower })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(wait == kNopLower ? "no wait" : "wait") + " VU" + std::to_string(vu));
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 2) }, { kNopUpper, ercpr(1, 0) },
                                                     { up(0x20, 0xf, 0, 5, 4), wait }, kEnd, kIdle }); // ADDq VF4 = VF5 + Q
            prog.vf[1].f[0] = 2.0f;
            prog.vf[2].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.vf[5].f[0] = 1.0f;
            prog.q = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[4].f[0], 4.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[4].f[0], wait == kNopLower ? 4.0f : 1.25f);
            const VuDiffProgram out = withoutQReadsBesideEfuWaits(prog);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// A WAITP or EFU op that waits for the EFU with a divide in flight: superVU's pairs after the
// wait issue a cycle later than the interpreter's, and a Q due there lands before the reader
// on superVU only. The Q readers in the upper halves of the pairs the interpreter runs after
// such a wait until the divide lands, found by stepping it through the program once, become
// NOPs.
inline uint32_t efuWaitQScanCycle = 0, efuWaitQScanDivide = 0;
inline bool efuWaitQScanEfu = false, efuWaitQScanAfter = false;
VuDiffProgram withoutQReadsAfterEfuWaits(VuDiffProgram p)
{
    efuWaitQScanCycle = 0;
    efuWaitQScanEfu = efuWaitQScanAfter = false;
    return vudiff::withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        if (efuWaitQScanEfu && u.cycle - efuWaitQScanCycle > 1 && u.fdiv.busy != 0) {
            efuWaitQScanAfter = true;
            efuWaitQScanDivide = u.fdiv.startCycle;
        }
        if (u.fdiv.busy == 0 || u.fdiv.startCycle != efuWaitQScanDivide)
            efuWaitQScanAfter = false;
        efuWaitQScanCycle = u.cycle;
        efuWaitQScanEfu
            = (upper & kI) == 0 && (lower >> 25) == 0x40 && (lower & 0x3c) == 0x3c && ((lower >> 6) & 31) >= 0x1c;
        if ((upper & kI) != 0 || !efuWaitQScanAfter)
            return false;
        VuRegUsage use {};
        unit(1).instrWord = upper;
        vu1RegUsageTable.slots[vuUpperSlot(upper)](&use);
        return (use.viRead & kVuUseQ) != 0;
    });
}

// ERCPR at cycle 0 (P due 11), a DIV (Q 0.25, latency 7) and a WAITP after it that waits
// until 11, then an ADDq: where the Q is due a cycle after the interpreter's ADDq issues, it
// adds the Q from before (3) there and the DIV's on superVU. An ADDq a pair later, a DIV
// after the wait, or no ERCPR to wait for: both add the same Q.
TEST_F(SvuDiffWide, QReadAfterAnEfuWaitKeepsEachSidesRule)
{
    struct Case {
        bool ercpr;
        int divAt, addAt;
        float interp, svu;
        bool out; // whether the variant takes the ADDq out
    };
    const Case cases[] = {
        { true, 6, 8, 4.0f, 1.25f, true },
        { true, 7, 10, 4.0f, 1.25f, true },
        { true, 8, 12, 4.0f, 1.25f, true },
        { true, 6, 9, 1.25f, 1.25f, false },
        { true, 9, 11, 4.0f, 4.0f, false }, // DIV after the wait
        { false, 6, 8, 4.0f, 4.0f, false },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "DIV at " << c.divAt << " ADDq at " << c.addAt
                                            << (c.ercpr ? "" : " no ERCPR") << " VU" << vu);
            std::vector<VuPair> pairs(22, kIdle);
            if (c.ercpr)
                pairs[0] = { kNopUpper, ercpr(1, 0) };
            pairs[c.divAt] = { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 2) }; // Q = VF2.x / VF3.x
            pairs[c.divAt < 9 ? c.divAt + 1 : 8] = { kNopUpper, lox(3, 0x1e, 0, 0, 0) }; // WAITP
            const uint32_t addq = up(0x20, 0xf, 0, 5, 4); // ADDq VF4 = VF5 + Q
            pairs[c.addAt] = { addq, kNopLower };
            pairs[20] = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[1].f[0] = 2.0f;
            prog.vf[2].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.vf[5].f[0] = 1.0f;
            prog.q = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[4].f[0], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[4].f[0], c.svu);
            const VuDiffProgram out = withoutQReadsAfterEfuWaits(prog);
            EXPECT_EQ(out.pairs[c.addAt].upper, c.out ? kNopUpper : addq);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// DIV at cycle 0 (Q 0.25 due at 6), an ADD of VF2 at 2 and an ADDq of VF2 at 5 that waits
// for it until 6: the ADDq adds the DIV's Q on the interpreter, the Q from before (3) on
// superVU. An ADDq of a register nothing writes does not wait, and both add the Q from before.
TEST_F(SvuDiffWide, QReadAsAStallEndsKeepsEachSidesRule)
{
    for (const bool stalls : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(stalls ? "stall" : "no stall") + " VU" + std::to_string(vu));
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 1) }, kIdle,
                                                     { up(0x28, 0xf, 4, 3, 2), kNopLower }, kIdle, kIdle,
                                                     { up(0x20, 0xf, 0, stalls ? 2 : 7, 6), kNopLower }, kEnd, kIdle });
            prog.vf[1].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.q = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], stalls ? 4.25f : 3.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], stalls ? 7.0f : 3.0f);
            const VuDiffProgram out = withoutQReadsInStalls(prog);
            EXPECT_EQ(out.pairs[5].upper == kNopUpper, stalls);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// superVU's divide waits for an FMAC result it reads, the interpreter's does not; a later
// FMAC stall of the interpreter's that superVU, running late, no longer takes brings the two
// clocks together again, and the divide's Q lands later there by the wait. The Q readers in
// the upper halves of the pairs the interpreter runs up to the divide's latency and four
// cycles after such a divide, found by stepping it through the program once, become NOPs.
uint32_t operandWaitDivideStart = 0, operandWaitDivideLatency = 0;
bool operandWaitDivideNext = false, operandWaitDivideOpen = false;
VuDiffProgram withoutQReadsAfterOperandWaits(VuDiffProgram p)
{
    operandWaitDivideNext = operandWaitDivideOpen = false;
    return vudiff::withoutUppersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        if (operandWaitDivideNext && u.fdiv.busy != 0) {
            operandWaitDivideStart = u.fdiv.startCycle;
            operandWaitDivideLatency = u.fdiv.latency;
            operandWaitDivideOpen = true;
        }
        operandWaitDivideNext = false;
        const int vu = &u == &vu0State ? 0 : 1;
        VuUnitState& w = unit(vu);
        const auto& table = vu == 0 ? vu0RegUsageTable : vu1RegUsageTable;
        VuRegUsage use {};
        if ((upper & kI) == 0) {
            w.instrWord = lower;
            table.slots[vuLowerSlot(lower)](&use);
            if (use.pipe == kVuPipeFdiv && (use.viWrite & kVuUseQ) != 0)
                for (const VuFmacPipe& e : u.fmac)
                    if (e.busy && e.target != 0
                        && ((e.target == use.vfRead0 && (e.compMask & use.vfRead0Mask) != 0)
                            || (e.target == use.vfRead1 && (e.compMask & use.vfRead1Mask) != 0)))
                        operandWaitDivideNext = true;
        }
        use = {};
        w.instrWord = upper;
        table.slots[vuUpperSlot(upper)](&use);
        return operandWaitDivideOpen && (use.viRead & kVuUseQ) != 0
            && u.cycle - operandWaitDivideStart <= operandWaitDivideLatency + 4;
    });
}

// An ADD of VF2 at cycle 0, a DIV of VF1.x by VF2.x at 1 (superVU waits until 4, Q 0.25 due
// at 7 on the interpreter, at 11 on superVU), an ADD reading VF2 at 2 (the interpreter waits
// until 4, superVU no more) and an ADDq at 8 (9 on superVU): it adds the DIV's Q on the
// interpreter, the Q from before (3) on superVU. A DIV by VF8, which nothing writes, waits on
// neither side, and both add the DIV's Q.
TEST_F(SvuDiffWide, QReadAfterADivideWaitingForAnOperandKeepsEachSidesRule)
{
    for (const uint32_t divisor : { 2u, 8u })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << "DIV by VF" << divisor << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { up(0x28, 0xf, 4, 3, 2), kNopLower },
                                                     { kNopUpper, lox(0, 0x0e, comps(0, 0), divisor, 1) },
                                                     { up(0x28, 0xf, 4, 2, 5), kNopLower }, kIdle, kIdle, kIdle,
                                                     { up(0x20, 0xf, 0, 7, 6), kNopLower }, kEnd, kIdle });
            prog.vf[1].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.vf[7].f[0] = 1.0f;
            prog.vf[8].f[0] = 4.0f;
            prog.q = 0x40400000; // 3.0
            const bool waits = divisor == 2;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], 1.25f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], waits ? 4.0f : 1.25f);
            const VuDiffProgram out = withoutQReadsAfterOperandWaits(prog);
            EXPECT_EQ(out.pairs[6].upper == kNopUpper, waits);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

using vudiff::withoutQReadsAcrossWaits;

// DIV at cycle 0 (Q 0.25 due at 7) and an ADDq at 5. superVU waits from 2 until 5 for the
// VI8 that ILW loads at 1, or for the VF2 that an ADD writes at 1 and ERCPR reads, and its
// ADDq at 8 adds the DIV's Q; the interpreter waits for neither and adds the Q from before
// (3). With IADDIU in the load's place (no latency), or ERCPR of a register nothing writes,
// neither side waits and both add 3.
TEST_F(SvuDiffWide, QReadAfterAWaitOfSuperVusOwnKeepsEachSidesRule)
{
    struct Case {
        const char* name;
        VuPair first, second;
        bool waits;
    };
    const Case cases[] = {
        { "ILW, then IADDIU of it", { kNopUpper, lo(0x04, 0x1, 8, 0, 0) }, { kNopUpper, lo(0x08, 0, 10, 8, 1) }, true },
        { "IADDIU, then IADDIU of it", { kNopUpper, lo(0x08, 0, 8, 0, 0) }, { kNopUpper, lo(0x08, 0, 10, 8, 1) }, false },
        { "ADD, then ERCPR of it", { up(0x28, 0xf, 0, 6, 2), kNopLower }, { kNopUpper, ercpr(2, 0) }, true },
        { "ADD, then ERCPR of another", { up(0x28, 0xf, 0, 6, 2), kNopLower }, { kNopUpper, ercpr(6, 0) }, false },
        // IBNE VI8, VI0 to the pair after its delay slot: the branch waits for the load too.
        { "ILW, then IBNE of it", { kNopUpper, lo(0x04, 0x1, 8, 0, 0) }, { kNopUpper, lo(0x29, 0, 0, 8, 1) }, true },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << c.name << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 1) }, c.first, c.second,
                                                     kIdle, kIdle, { up(0x20, 0xf, 0, 5, 4), kNopLower }, kEnd, kIdle });
            prog.vf[1].f[0] = 1.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.vf[5].f[0] = 1.0f;
            prog.vf[6].f[0] = 2.0f;
            prog.q = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[4].f[0], 4.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[4].f[0], c.waits ? 1.25f : 4.0f);
            const VuDiffProgram out = withoutQReadsAcrossWaits(prog);
            EXPECT_EQ(out.pairs[5].upper == kNopUpper, c.waits);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// FSSET keeps bits 0-5 of the status it sees: in the pairs after an FMAC stall it reads the
// flags the interpreter retired there in slot order. The FSSETs there become NOPs with the
// readers.
VuDiffProgram withoutFssetsAfter(VuDiffProgram p, const std::vector<uint32_t>& pcs, uint32_t pairs)
{
    for (const uint32_t pc : pcs)
        for (uint32_t k = 0; k < ((pc & vudiff::kRunAfter) != 0 ? 1u : pairs); ++k) {
            const size_t at = (pc & ~vudiff::kRunAfter) / 8 + k;
            if (at < p.pairs.size() && (p.pairs[at].upper & kI) == 0 && (p.pairs[at].lower >> 25) == 0x15)
                p.pairs[at].lower = kNopLower;
        }
    return p;
}
VuDiffProgram withoutReadsAndFssetsAfterStalls(VuDiffProgram p)
{
    p = vudiff::withoutReadsAfterStalls(std::move(p));
    return withoutFssetsAfter(std::move(p), vudiff::fmacStallPcs, 4);
}
// The same after a wait for the EFU, in the five pairs the flag readers are taken out of.
VuDiffProgram withoutReadsAndFssetsAfterEfuWaits(VuDiffProgram p)
{
    p = vudiff::withoutReadsAfterEfuWaits(std::move(p));
    return withoutFssetsAfter(std::move(p), vudiff::efuWaitPcs, 5);
}

// The stall at the ITOF4 (cycles 5-8) retires the SUB's entry (slot 0, freed by the ABS),
// the MULA's and the ITOF0's in slot order: the status ends with the flags the ITOF0
// carries, the MULA's sign bit, and the FSSET three pairs on keeps it; superVU's FSSET keeps
// the SUB's bits, the last written.
TEST_F(SvuDiffWide, FssetAfterAStallKeepsEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        std::vector<VuPair> pairs(11, kIdle);
        pairs[0] = { 0x01fa29fd, kNopLower }; // ABS VF26 = |VF5|
        pairs[1] = { 0x01d232be, kNopLower }; // MULA.xyz ACC = VF6 * VF18: sign bits
        pairs[3] = { 0x011ef93c, kNopLower }; // ITOF0.x VF30 = VF31
        pairs[4] = { 0x0160a2a4, kNopLower }; // SUBq.xzw VF10 = VF20 - Q: none
        pairs[5] = { 0x015cf13d, kNopLower }; // ITOF4.xz VF28 = VF30
        pairs[8] = { kNopUpper, lo(0x15, 0, 0, 0, 0x5c0) };
        pairs[9] = kEnd;
        VuDiffProgram prog = handProgram(vu, pairs);
        prog.vf[6] = VuVector { .f = { -1.0f, 1.0f, -1.0f, 1.0f } };
        prog.vf[18] = VuVector { .f = { 1.0f, -1.0f, -1.0f, -1.0f } };
        prog.vf[20] = VuVector { .f = { -1.0f, 1.0f, 1.0f, 1.0f } };
        prog.q = 0xbfc00000;
        const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
        EXPECT_EQ(ri.vi[kVuRegStatus], 0x5c2u);
        EXPECT_EQ(rs.vi[kVuRegStatus], 0x5c0u);
        const VuDiffProgram out = withoutReadsAndFssetsAfterStalls(prog);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

// ERCPR beside an ADD giving -1, 0, 2, 1 (sign bit) at cycle 5, a second ERCPR waiting for
// it to cycle 16: the interpreter retires the entries due in the wait in slot order, and the
// idle pair's older entry (cycle 3, slot 3, the status from before) lands after the ADD's
// (slot 1). The FSSET three pairs on keeps bits 0-5 of that status there; superVU's keeps the
// ADD's sign bit. Without the wait both keep it.
TEST_F(SvuDiffWide, FssetAfterAnEfuWaitKeepsEachSidesRule)
{
    for (const uint32_t wait : { ercpr(1, 0), kNopLower })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(wait == kNopLower ? "no wait" : "wait") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(13, kIdle);
            pairs[5] = { up(0x28, 0xf, 0, 2, 3), ercpr(1, 0) }; // ADD VF3 = VF2 + VF0
            pairs[6] = { kNopUpper, wait };
            pairs[9] = { kNopUpper, lo(0x15, 0, 0, 0, 0x140) }; // FSSET
            pairs[11] = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[1].f[0] = 2.0f;
            prog.vf[2] = VuVector { .f = { -1.0f, 0.0f, 2.0f, 1.0f } };
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vi[kVuRegStatus] & 0x3, wait == kNopLower ? 0x3u : 0x0u);
            EXPECT_EQ(rs.vi[kVuRegStatus] & 0x3, 0x3u);
            const VuDiffProgram out = withoutReadsAndFssetsAfterEfuWaits(prog);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Readers after a wait for the EFU before an entry added from it lands, and after an FMAC stall.
VuDiffProgram withoutReadsAfterStallsAndEfuWaitsUntilAnEntryLands(VuDiffProgram p)
{
    return vudiff::withoutReadsAfterEfuWaitsUntilAnEntryLands(vudiff::withoutReadsAfterStalls(std::move(p)));
}

// ABS of -denormal: the interpreter gives +0, superVU the magnitude's bits.
TEST_F(SvuDiffWide, AbsOfADenormalKeepsEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram prog = handProgram(vu, { { upx(1, 0x07, 0x8, 2, 1), kNopLower }, kIdle, kIdle, kIdle, kEnd, kIdle });
        prog.vf[1].u[0] = 0x80000001;
        EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[2].u[0], 0x0u);
        EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[2].u[0], 0x1u);
        const VuDiffProgram out = withoutAbsOfDenormals(prog);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

// ABS of a denormal in an ABS that also clears the signs an EFU op's operand needs: taking
// the whole op out leaves a negative root operand, a listed edge of its own. Each lane an ABS
// writes from a denormal, found by stepping the interpreter through the program once, leaves
// the op's mask; its other lanes stay.
std::vector<std::pair<uint32_t, uint32_t>> absDenormalLanes; // pc, mask bits
VuDiffProgram withoutAbsLanesOfDenormals(VuDiffProgram p)
{
    absDenormalLanes.clear();
    vudiff::pcsWhere(p, [](const VuUnitState& u, uint32_t upper, uint32_t) {
        if ((upper & 0x7ff) != 0x1fd)
            return false;
        uint32_t lanes = 0;
        for (int l = 0; l < 4; ++l) {
            const uint32_t bits = u.vf[(upper >> 11) & 31].u[l];
            if ((upper >> (24 - l) & 1) != 0 && (bits & 0x7f800000) == 0 && (bits & 0x7fffff) != 0)
                lanes |= 1u << (24 - l);
        }
        if (lanes != 0)
            absDenormalLanes.push_back({ u.vi[kVuRegTpc].u, lanes });
        return false;
    });
    for (const auto& [pc, lanes] : absDenormalLanes)
        p.pairs[pc / 8].upper &= ~lanes;
    return p;
}

// ABS VF2 = |VF2| with a denormal in one lane and -4 in x, then ESQRT of VF2.x: the
// denormal's lane is +0 on the interpreter and keeps its magnitude's bits on superVU, x is 4
// on both. Without the whole ABS the root operand is -4 and P differs; without the
// denormal's lane only, both sides agree.
TEST_F(SvuDiffWide, AbsOfADenormalBesideAnEfuOperandKeepsEachSidesRule)
{
    struct Case {
        int lane;
        uint32_t bits;
    };
    const Case cases[] = { { 3, 0x0000000d }, { 1, 0x80000001 }, { 2, 0x007fffff } };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "VU" << vu << " lane " << c.lane);
            VuDiffProgram prog = handProgram(vu, { { upx(1, 0x07, 0xf, 2, 2), kNopLower }, kIdle, kIdle, kIdle,
                                                     { kNopUpper, esqrt(2, 0) }, kEnd, kIdle });
            prog.vf[2] = VuVector { .f = { -4.0f, 1.0f, 2.0f, 3.0f } };
            prog.vf[2].u[c.lane] = c.bits;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vf[2].u[c.lane], 0x0u);
            EXPECT_EQ(rs.vf[2].u[c.lane], c.bits & 0x7fffffff);
            EXPECT_EQ(ri.vf[2].f[0], 4.0f);
            EXPECT_EQ(rs.vf[2].f[0], 4.0f);
            EXPECT_FALSE(vudiff::compare(vudiff::runProgram(withoutAbsOfDenormals(prog), vudiff::kInterpBackend),
                vudiff::runProgram(withoutAbsOfDenormals(prog), kSvuBackend))
                             .empty());
            const VuDiffProgram out = withoutAbsLanesOfDenormals(prog);
            const VuDiffResult oi = vudiff::runProgram(out, vudiff::kInterpBackend);
            EXPECT_EQ(oi.vf[2].f[0], 4.0f);
            EXPECT_EQ(oi.vi[kVuRegP], 0x40000000u);
            const std::vector<std::string> d = vudiff::compare(oi, vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// FTOI at the edge of the integer range, on both sides: a positive value whose scaled form
// reaches 2^31 gives 0x80000000 on the interpreter and 0x7FFFFFFF on superVU; just below it,
// a negative overflow and an overflow in a lane the op does not write agree. The variant
// takes out only the ops that differ.
TEST_F(SvuDiffWide, FtoiBeyondTheIntRangeKeepsEachSidesRule)
{
    struct Case {
        const char* name;
        uint32_t group; // FTOI0, 4, 12, 15
        uint32_t dest;
        float x;
        uint32_t interp, svu; // VF29.x
    };
    const Case cases[] = {
        { "FTOI0 of 3e9", 0, 0x8, 3e9f, 0x80000000, 0x7fffffff },
        { "FTOI4 of 2^27", 1, 0x8, 134217728.0f, 0x80000000, 0x7fffffff },
        { "FTOI15 of 2^16", 3, 0x8, 65536.0f, 0x80000000, 0x7fffffff },
        { "FTOI12 of 2^19 less an ulp", 2, 0x8, 524287.97f, 0x7fffff80, 0x7fffff80 },
        { "FTOI4 of -2^28", 1, 0x8, -268435456.0f, 0x80000000, 0x80000000 },
        { "FTOI0.y of 3e9 in x", 0, 0x4, 3e9f, 0x5, 0x5 },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " VU" << vu);
            const uint32_t op = upx(c.group, 0x05, c.dest, 29, 1);
            VuDiffProgram prog = handProgram(vu, { { op, kNopLower }, kIdle, kIdle, kIdle, kEnd, kIdle });
            prog.vf[1] = VuVector { .f = { c.x, 1.0f, 1.0f, 1.0f } };
            prog.vf[29].u[0] = 0x5;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[29].u[0], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[29].u[0], c.svu);
            const VuDiffProgram out = withoutFtoiOverflows(prog);
            EXPECT_EQ(out.pairs[0].upper, c.interp != c.svu ? kNopUpper : op);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Status bits 6-11 as the base harness pins them: the interpreter keeps there the previous
// bits 0-3, superVU ORs the sticky zero and sign bits in. FSAND reads only bits 0-5; FSEQ,
// which compares all twelve, and FSOR, which ORs its mask into all twelve, become NOPs.
VuDiffProgram withoutStickyStatusReads(VuDiffProgram p)
{
    for (VuPair& q : p.pairs) {
        if ((q.upper & kI) != 0)
            continue;
        const uint32_t op = q.lower >> 25;
        if (op == 0x16)
            q.lower &= ~(1u << 21 | 0x7c0u);
        else if (op == 0x14 || op == 0x17)
            q.lower = kNopLower;
    }
    return p;
}

// Seeds whose programs differ by the base mix's timing rules, pinned in the base harness:
// each matches once the flag and clip readers just after the interpreter's FMAC stalls (or
// its waits for the divider) are taken out, or, the same slot order reached through the wide
// mix, those after a wait for the EFU (pinned above), or the sticky status bits read, or
// the P readers across superVU's own waits.
// Two of the rules at once, where a program's readers meet both.
VuDiffProgram withoutReadsAfterStallsAndEfuWaits(VuDiffProgram p)
{
    return vudiff::withoutReadsAfterEfuWaits(vudiff::withoutReadsAfterStalls(std::move(p)));
}
VuDiffProgram withoutReadsAfterStallsAndPReadsAcrossWaits(VuDiffProgram p)
{
    return vudiff::withoutPReadsAcrossWaits(vudiff::withoutReadsAfterStalls(std::move(p)));
}
VuDiffProgram withoutReadsAfterEfuAndOperandWaits(VuDiffProgram p)
{
    return vudiff::withoutReadsAfterOperandWaits(vudiff::withoutReadsAfterEfuWaits(std::move(p)));
}

// Exact-mix VU0 seed 5370 ends with a MUL.yw of a lane that a SUB left +0 by VF19.w, a
// negative: the -0 product's sign bit is in the interpreter's MAC only. With VF19.w positive
// the product is +0.
VuDiffProgram withPositiveVf19w(VuDiffProgram p)
{
    p.vf[19].u[3] &= 0x7fffffffu;
    return p;
}

// Exact-mix VU1 seed 6963 ends with a MUL.xyw of a lane that a SUB left +0 by VF10.y, a
// negative: as above, the -0 product's sign bit is in the interpreter's MAC only.
VuDiffProgram withPositiveVf10y(VuDiffProgram p)
{
    p.vf[10].u[1] &= 0x7fffffffu;
    return p;
}

// Exact-mix VU0 seed 8914 adds |VF14.x| to VF14.x, a negative, and multiplies the +0 by VF2.x,
// a negative, into the lane a MULx reads: its -0 products' sign bits are in the interpreter's
// MAC only. With VF14.x positive the sum is not 0.
VuDiffProgram withPositiveVf14x(VuDiffProgram p)
{
    p.vf[14].u[0] &= 0x7fffffffu;
    return p;
}

// All-EFU VU0 seed 9384 ends with a MULx of VF22 by a +0 lane: VF22.x is negative.
VuDiffProgram withPositiveVf22x(VuDiffProgram p)
{
    p.vf[22].u[0] &= 0x7fffffffu;
    return p;
}

// MUL and MULA of a zero or a denormal (+0 to the interpreter) by a negative and of +0 by a
// positive, and a sum that cancels to +0: the variant takes out the -0 results only.
TEST_F(SvuDiffWide, NegativeZeroResultsKeepEachSidesRule)
{
    struct Case {
        const char* name;
        uint32_t op;
        uint32_t x1, x2; // VF1.x, VF2.x
        uint32_t interp, svu; // MAC bits 0-7
    };
    const Case cases[] = {
        { "MUL.x +0 by -1", up(0x2a, 0x8, 2, 1, 3), 0x00000000, 0xbf800000, 0x88, 0x08 },
        { "MUL.x a denormal by -1", up(0x2a, 0x8, 2, 1, 3), 0x00008f7f, 0xbf800000, 0x88, 0x08 },
        { "MULA.x +0 by -2", upx(2, 0x0a, 0x8, 2, 1), 0x00000000, 0xc0000000, 0x88, 0x08 },
        { "MUL.x +0 by 1", up(0x2a, 0x8, 2, 1, 3), 0x00000000, 0x3f800000, 0x08, 0x08 },
        { "ADD.x -1 + 1", up(0x28, 0x8, 2, 1, 3), 0xbf800000, 0x3f800000, 0x08, 0x08 },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { c.op, kNopLower }, kIdle, kIdle, kIdle, kEnd, kIdle });
            prog.vf[1].u[0] = c.x1;
            prog.vf[2].u[0] = c.x2;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegMac] & 0xff, c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegMac] & 0xff, c.svu);
            const VuDiffProgram out = withoutNegativeZeroResults(prog);
            EXPECT_EQ(out.pairs[0].upper, c.interp != c.svu ? kNopUpper : c.op);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// EATANxy and EATANxz of an x lane that is 0 (or a denormal, 0 to the interpreter): the
// interpreter's P is 0, superVU's the two-argument arc tangent. Each such op, found by
// stepping the interpreter through the program once, becomes a NOP.
VuDiffProgram withoutArcTangentsOfZeroX(VuDiffProgram p)
{
    return vudiff::withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        const bool atan2Form = (upper & kI) == 0 && (lower >> 25) == 0x40 && ((lower >> 6) & 31) == 0x1d
            && ((lower & 0x3f) == 0x3c || (lower & 0x3f) == 0x3d);
        return atan2Form && (u.vf[(lower >> 11) & 31].u[0] & 0x7f800000u) == 0;
    });
}

// The arc tangents of a zero x lane, a denormal one (superVU's x87 loads it as it is) and
// x = 1: the variant takes out the first two only, and what is left matches.
TEST_F(SvuDiffWide, ArcTangentsOfAZeroXKeepEachSidesRule)
{
    struct Case {
        uint32_t x;
        bool differs;
    };
    const Case cases[] = { { 0x00000000, true }, { 0x00000001, true }, { 0x3f800000, false } };
    for (const uint32_t op : { eatanxy(1), eatanxz(1) })
        for (int vu = 0; vu < 2; ++vu)
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << std::hex << op << " x " << c.x << " VU" << vu);
                VuDiffProgram prog = handProgram(vu, { { kNopUpper, op }, kEnd, kIdle });
                prog.vf[1] = VuVector { .f = { 0.0f, -1.0f, -1.0f, 0.0f } };
                prog.vf[1].u[0] = c.x;
                const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
                const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
                EXPECT_EQ(vudiff::compareNear(ri, rs, kAllMix.pUlps).empty(), !c.differs);
                if (c.differs) {
                    EXPECT_EQ(ri.vi[kVuRegP], 0x0u);
                    EXPECT_EQ(rs.vi[kVuRegP], 0xbfc90fdbu); // -pi/2
                }
                const VuDiffProgram out = withoutArcTangentsOfZeroX(prog);
                EXPECT_EQ(out.pairs[0].lower, c.differs ? kNopLower : op);
                const std::vector<std::string> d = vudiff::compareNear(
                    vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), kAllMix.pUlps);
                EXPECT_TRUE(d.empty()) << joined(d);
            }
}

// EATANxy and EATANxz of a y (or z) lane that is a denormal, with x a normal value: the
// interpreter sanitises it to a zero of its sign and stores atan2 of that zero and x;
// superVU's x87 loads the bits as they are, and the arc tangent of so small a ratio is the
// ratio itself, stored as a denormal. Each such op, found by stepping the interpreter
// through the program once, becomes a NOP.
VuDiffProgram withoutArcTangentsOfDenormalRatios(VuDiffProgram p)
{
    return vudiff::withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        const bool atan2Form = (upper & kI) == 0 && (lower >> 25) == 0x40 && ((lower >> 6) & 31) == 0x1d
            && ((lower & 0x3f) == 0x3c || (lower & 0x3f) == 0x3d);
        if (!atan2Form)
            return false;
        const VuVector& v = u.vf[(lower >> 11) & 31];
        const uint32_t bits = v.u[(lower & 0x3f) == 0x3c ? 1 : 2];
        return (v.u[0] & 0x7f800000u) != 0 && (bits & 0x7f800000u) == 0 && (bits & 0x7fffffu) != 0;
    });
}

// A denormal of either sign in the lane the op divides, a normal value there, and a
// denormal in the lane the other form divides: the variant takes out the first two only,
// and what is left matches.
TEST_F(SvuDiffWide, ArcTangentsOfDenormalRatiosKeepEachSidesRule)
{
    struct Case {
        const char* what;
        uint32_t lower;
        uint32_t y, z; // VF1.y and VF1.z; x is 1.5
        uint32_t interp, svu; // P
    };
    const Case cases[] = {
        { "EATANxy denormal y", eatanxy(1), 0x000048a0, 0x3f000000, 0x00000000, 0x0000306b },
        { "EATANxz -denormal z", eatanxz(1), 0x3f000000, 0x80000003, 0x80000000, 0x80000002 },
        { "EATANxy smallest normal y", eatanxy(1), 0x00800000, 0x00000001, 0x00555555, 0x00555555 },
        { "EATANxz of a denormal y", eatanxz(1), 0x00000001, 0x00000000, 0x00000000, 0x00000000 },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, c.lower }, kEnd, kIdle });
            prog.vf[1] = VuVector { .u = { 0x3fc00000, c.y, c.z, 0 } };
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegP], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegP], c.svu);
            const VuDiffProgram out = withoutArcTangentsOfDenormalRatios(prog);
            EXPECT_EQ(out.pairs[0].lower, c.interp != c.svu ? kNopLower : c.lower);
            const std::vector<std::string> d = vudiff::compareNear(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), kAllMix.pUlps);
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// ESIN and EATAN of a denormal lane: the interpreter sanitises the operand to a zero of its
// sign and stores sin or atan of that zero; superVU's x87 loads the bits as they are (the VU
// MXCSR's denormals-are-zero does not reach the x87), and sin or atan of so small a value is
// the value itself, stored back as the same denormal. Each such op, found by stepping the
// interpreter through the program once, becomes a NOP.
constexpr uint32_t esin(uint32_t fs, uint32_t fsf) { return lox(0, 0x1f, comps(fsf, 0), 0, fs); }
constexpr uint32_t eatan(uint32_t fs, uint32_t fsf) { return lox(1, 0x1f, comps(fsf, 0), 0, fs); }
VuDiffProgram withoutSinesAndArcTangentsOfDenormals(VuDiffProgram p)
{
    return vudiff::withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        auto opOf = [](uint32_t word) { return word & 0xfe0007ffu; };
        const uint32_t op = opOf(lower);
        if ((upper & kI) != 0 || !(op == opOf(esin(0, 0)) || op == opOf(eatan(0, 0))))
            return false;
        const uint32_t bits = u.vf[(lower >> 11) & 31].u[(lower >> 21) & 3];
        return (bits & 0x7f800000u) == 0 && (bits & 0x7fffffu) != 0;
    });
}

// A denormal of either sign in the lane read, a zero, a normal value, a denormal in another
// lane, and EEXP of a denormal (1 on both sides): the variant takes out the first two only,
// and what is left matches.
TEST_F(SvuDiffWide, SinesAndArcTangentsOfDenormalsKeepEachSidesRule)
{
    struct Case {
        const char* what;
        uint32_t lower;
        uint32_t y; // VF1.y; x is a denormal, z 0.5, w 0
        uint32_t interp, svu; // P
    };
    const Case cases[] = {
        { "ESIN denormal", esin(1, 1), 0x000000cb, 0x00000000, 0x000000cb },
        { "ESIN -denormal", esin(1, 1), 0x807fffff, 0x80000000, 0x807fffff },
        { "EATAN denormal", eatan(1, 1), 0x000000ae, 0x00000000, 0x000000ae },
        { "EATAN -denormal", eatan(1, 1), 0x80000001, 0x80000000, 0x80000001 },
        { "ESIN 0", esin(1, 1), 0x00000000, 0x00000000, 0x00000000 },
        { "EATAN smallest normal", eatan(1, 1), 0x00800000, 0x00800000, 0x00800000 },
        { "ESIN of the z lane", esin(1, 2), 0x00000001, 0x3ef57744, 0x3ef57744 },
        { "EEXP denormal", eexp(1, 1), 0x00000001, 0x3f800000, 0x3f800000 },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, c.lower }, kEnd, kIdle });
            prog.vf[1] = VuVector { .u = { 0x00000005, c.y, 0x3f000000, 0 } };
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegP], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegP], c.svu);
            const VuDiffProgram out = withoutSinesAndArcTangentsOfDenormals(prog);
            EXPECT_EQ(out.pairs[0].lower, c.interp != c.svu ? kNopLower : c.lower);
            const std::vector<std::string> d = vudiff::compareNear(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), kAllMix.pUlps);
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// ERCPR, ERSQRT, ERSADD and ERLENG of a divisor that is 0 to the interpreter (its operands
// are sanitised, so a denormal counts as 0): the interpreter's P is 0, superVU's DIVSS gives
// an infinity (with the clamp mode off, as here). Each such op, found by stepping the
// interpreter through the program once, becomes a NOP.
VuDiffProgram withoutReciprocalsOfZero(VuDiffProgram p)
{
    return vudiff::withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        auto opOf = [](uint32_t word) { return word & 0xfe0007ffu; };
        const uint32_t op = opOf(lower);
        const bool sums = op == opOf(ersadd(0)) || op == opOf(erleng(0));
        if ((upper & kI) != 0 || !(sums || op == opOf(ercpr(0, 0)) || op == opOf(ersqrt(0, 0))))
            return false;
        const VuVector& fs = u.vf[(lower >> 11) & 31];
        double sum = 0;
        for (int l = 0; l < 3; ++l)
            sum += double(vuSanitizeFloat(fs.u[l])) * double(vuSanitizeFloat(fs.u[l]));
        return sums ? float(sum) == 0 : vuSanitizeFloat(fs.u[(lower >> 21) & 3]) == 0;
    });
}

// Zeros of either sign, denormals, VF0's x and the sums of squares of zeros: the variant
// takes out those and leaves the nonzero divisors, and what is left matches.
TEST_F(SvuDiffWide, ReciprocalsOfZeroKeepEachSidesRule)
{
    struct Case {
        const char* what;
        uint32_t lower;
        uint32_t x; // VF1.x; y and z are 0, w 1.0
        uint32_t interp, svu; // P
    };
    const Case cases[] = {
        { "ERCPR +0", ercpr(1, 0), 0x00000000, 0x00000000, 0x7f800000 },
        { "ERCPR -0", ercpr(1, 0), 0x80000000, 0x00000000, 0xff800000 },
        { "ERCPR denormal", ercpr(1, 0), 0x00000001, 0x00000000, 0x7f800000 },
        { "ERCPR -denormal", ercpr(1, 0), 0x80000005, 0x00000000, 0xff800000 },
        { "ERCPR VF0.x", ercpr(0, 0), 0x40000000, 0x00000000, 0x7f800000 },
        { "ERCPR 2", ercpr(1, 0), 0x40000000, 0x3f000000, 0x3f000000 },
        { "ERCPR VF0.w", ercpr(0, 3), 0x00000000, 0x3f800000, 0x3f800000 },
        { "ERSQRT +0", ersqrt(1, 0), 0x00000000, 0x00000000, 0x7f800000 },
        { "ERSQRT -0", ersqrt(1, 0), 0x80000000, 0x00000000, 0x7f800000 },
        { "ERSQRT denormal", ersqrt(1, 0), 0x00000001, 0x00000000, 0x7f800000 },
        { "ERSQRT 4", ersqrt(1, 0), 0x40800000, 0x3f000000, 0x3f000000 },
        { "ERSADD of zeros", ersadd(1), 0x00000000, 0x00000000, 0x7f800000 },
        { "ERSADD of a denormal", ersadd(1), 0x00000003, 0x00000000, 0x7f800000 },
        { "ERSADD 2", ersadd(1), 0x40000000, 0x3e800000, 0x3e800000 },
        { "ERLENG of zeros", erleng(1), 0x00000000, 0x00000000, 0x7f800000 },
        { "ERLENG 2", erleng(1), 0x40000000, 0x3f000000, 0x3f000000 },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, c.lower }, { kNopUpper | kE, kNopLower }, kIdle });
            prog.vf[1] = VuVector { .f = { 0.0f, 0.0f, 0.0f, 1.0f } };
            prog.vf[1].u[0] = c.x;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegP], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegP], c.svu);
            const VuDiffProgram out = withoutReciprocalsOfZero(prog);
            EXPECT_EQ(out.pairs[0].lower, c.interp != c.svu ? kNopLower : c.lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// RSQRT of a zero by a zero root (a denormal counts as 0 to the interpreter): the
// interpreter's Q is a zero with the XOR of the signs, superVU's the largest finite value
// with the sign of fs. Each such op, found by stepping the interpreter through the program
// once, becomes a NOP.
VuDiffProgram withoutRootDividesOfZeroByZero(VuDiffProgram p)
{
    return vudiff::withoutLowersWhere(std::move(p), [](const VuUnitState& u, uint32_t upper, uint32_t lower) {
        if ((upper & kI) != 0 || (lower & 0xfe0007ffu) != 0x800003beu)
            return false;
        const uint32_t s = u.vf[(lower >> 11) & 31].u[(lower >> 21) & 3];
        const uint32_t t = u.vf[(lower >> 16) & 31].u[(lower >> 23) & 3];
        return vuSanitizeFloat(s) == 0 && vuSanitizeFloat(t) == 0;
    });
}

// RSQRT of zeros of either sign and of a denormal by a zero root, of 1 by a zero root and of
// 1 by 4: the variant takes out the first three only, and what is left matches.
TEST_F(SvuDiffWide, RootDividesOfZeroByZeroKeepEachSidesRule)
{
    struct Case {
        const char* what;
        uint32_t s, t; // VF1.x, VF1.y
        uint32_t interp, svu; // Q
    };
    const Case cases[] = {
        { "+0 / +0", 0x00000000, 0x00000000, 0x00000000, 0x7f7fffff },
        { "-0 / +0", 0x80000000, 0x00000000, 0x80000000, 0xff7fffff },
        { "+0 / -0", 0x00000000, 0x80000000, 0x80000000, 0x7f7fffff },
        { "denormal / +0", 0x00000001, 0x00000000, 0x00000000, 0x7f7fffff },
        { "1 / +0", 0x3f800000, 0x00000000, 0x7f7fffff, 0x7f7fffff },
        { "1 / 4", 0x3f800000, 0x40800000, 0x3f000000, 0x3f000000 },
    };
    const uint32_t rsqrt = lox(2, 0x0e, comps(0, 1), 1, 1); // Q = VF1.x / sqrt(VF1.y)
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, rsqrt }, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle,
                                                     kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, kEnd, kIdle });
            prog.vf[1] = VuVector { .f = { 0.0f, 0.0f, 0.0f, 1.0f } };
            prog.vf[1].u[0] = c.s;
            prog.vf[1].u[1] = c.t;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegQ], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegQ], c.svu);
            const VuDiffProgram out = withoutRootDividesOfZeroByZero(prog);
            EXPECT_EQ(out.pairs[0].lower, c.interp != c.svu ? kNopLower : rsqrt);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// LQ.yz puts a denormal into VF25.z, then a product of VF25 with VF14's lane: the broadcast
// MUL and MADD forms with z among their dest lanes leave VF25.z 0 on superVU; the vector
// MUL, MSUBbc, MULbc by VF0.x and a dest without z leave it. yzw: a three-lane clamp that
// uses MINPS on every host.
TEST_F(SvuDiffWide, BroadcastProductsOfDenormalsKeepEachSidesRule)
{
    struct Case {
        const char* what;
        uint32_t upper;
        bool differs;
    };
    const Case cases[] = {
        { "MULw.yzw", up(0x1b, 0x7, 14, 25, 1), true },
        { "MADDw.yzw", up(0x0b, 0x7, 14, 25, 1), true },
        { "MULAw.yzw", upx(3, 0x06, 0x7, 14, 25), true },
        { "MADDAx.yzw", upx(0, 0x02, 0x7, 14, 25), true },
        { "MULw.yw", up(0x1b, 0x5, 14, 25, 1), false },
        { "MUL.yzw", up(0x2a, 0x7, 14, 25, 1), false },
        { "MSUBw.yzw", up(0x0f, 0x7, 14, 25, 1), false },
        { "MULx.yzw by VF0", up(0x18, 0x7, 0, 25, 1), false },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " VU" << vu);
            VuDiffProgram prog = handProgram(vu, { { kNopUpper, lo(0x00, 0x6, 25, 0, 26) }, kIdle, kIdle, kIdle,
                                                     { c.upper, kNopLower }, kIdle, kIdle, kIdle, kEnd, kIdle });
            for (int l = 0; l < 4; ++l) {
                prog.vf[14].f[l] = 2.0f;
                prog.vf[25].f[l] = 3.0f;
            }
            const uint32_t word[4] = { 0x40400000, 0x3f800000, 0x00000005, 0x40400000 };
            std::memcpy(prog.data.data() + 26 * 16, word, sizeof word);
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[25].u[2], 0x5u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[25].u[2], c.differs ? 0x0u : 0x5u);
            const VuDiffProgram out = withoutBroadcastProductsOfDenormals(prog);
            EXPECT_EQ(out.pairs[4].upper, c.differs ? kNopUpper : c.upper);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// All-EFU VU0 seed 16416 loads a denormal into VF25.z and multiplies VF25.yz by VF14.w. The
// two-lane clamp is MINSS without SSE4.1 and integer minima with it, which keep the
// denormal: the seed differs on the first form only, and matches once the variant takes
// the product out.
TEST_F(SvuDiffWide, ABroadcastProductOfADenormalSeedDiffersWithoutSse41)
{
    const HostCpuInfo saved = hostCpu;
    x86DetectCpu();
    const bool hostSse41 = hostCpu.hasSse41 != 0;
    const VuDiffProgram prog = vudiff::generate(0, 16416, kAllMix.opt);
    const VuDiffProgram out = withoutBroadcastProductsOfDenormals(prog);
    for (const bool sse41 : { false, true }) {
        if (sse41 && !hostSse41)
            continue;
        SCOPED_TRACE(sse41 ? "SSE4.1" : "no SSE4.1");
        hostCpu.hasSse41 = sse41 ? 1 : 0;
        EXPECT_EQ(diffSeed(kAllMix, 0, 16416).empty(), sse41);
        const std::vector<std::string> d = vudiff::compareNear(
            vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), kAllMix.pUlps);
        EXPECT_TRUE(d.empty()) << joined(d);
    }
    hostCpu = saved;
}

// ADD of -1 (sign bit) at cycle 0, DIV at 1 (Q at 7), ADD of +1 at 2 (flags at 5): the
// interpreter's status ends with the sign bit the DIV carried when no FMAC entry lands after
// the Q, superVU's with the second ADD's bits. Each idle pair's lower NOP is a MOVE, an FMAC
// op: with the E bit at pair 3 the delay slot's entry lands in the Q's cycle and before it,
// with the E bit at 4 after it. I-bit pairs add no entry.
TEST_F(SvuDiffWide, ADivideLandingLastKeepsEachSidesRule)
{
    struct Case {
        size_t end; // the E-bit pair
        bool immediates; // the pairs after the second ADD are I-bit pairs
        bool differs;
    };
    const Case cases[] = { { 2, false, true }, { 3, false, true }, { 4, false, false }, { 8, true, true } };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "VU" << vu << " end " << c.end << (c.immediates ? " I bits" : ""));
            std::vector<VuPair> pairs(c.end + 2, c.immediates ? VuPair { kNopUpper | kI, 0 } : kIdle);
            pairs[0] = { up(0x28, 0xf, 3, 2, 1), kNopLower };
            pairs[1] = { kNopUpper, lox(0, 0x0e, comps(0, 0), 7, 6) }; // DIV VF6.x / VF7.x
            pairs[2] = { up(0x28, 0xf, 3, 4, 5), kNopLower };
            pairs[c.end].upper |= kE;
            VuDiffProgram prog = handProgram(vu, pairs);
            for (int l = 0; l < 4; ++l) {
                prog.vf[2].f[l] = -1.0f;
                prog.vf[4].f[l] = 1.0f;
            }
            prog.vf[6].f[0] = 1.0f;
            prog.vf[7].f[0] = 2.0f;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vi[kVuRegStatus] & 0x3, c.differs ? 0x2u : 0x0u);
            EXPECT_EQ(rs.vi[kVuRegStatus] & 0x3, 0x0u);
            EXPECT_EQ(ri.vi[kVuRegQ], 0x3f000000u);
            EXPECT_EQ(rs.vi[kVuRegQ], 0x3f000000u);
            const VuDiffProgram out = withoutDividesLandingLast(prog);
            EXPECT_EQ(out.pairs[1].lower, c.differs ? kNopLower : prog.pairs[1].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Readers across the passes of such a loop and after an FMAC stall, where a program meets both.
VuDiffProgram withoutReadsAfterStallsAndAcrossLoopPasses(VuDiffProgram p)
{
    return withoutReadsAcrossLoopPasses(vudiff::withoutReadsAfterStalls(std::move(p)));
}

// An FSSET just after a wait for the EFU whose sticky bits an FSAND or FSOR reads later.
VuDiffProgram withoutStickyReadsAndFssetsAfterEfuWaits(VuDiffProgram p)
{
    return withoutReadsAndFssetsAfterEfuWaits(withoutStickyStatusReads(std::move(p)));
}

// A sine of a denormal taken out, which moves the end of a later wait for the EFU, and the
// flag readers just after that wait.
VuDiffProgram withoutSinesOfDenormalsAndReadsAfterEfuWaits(VuDiffProgram p)
{
    return vudiff::withoutReadsAfterEfuWaits(withoutSinesAndArcTangentsOfDenormals(std::move(p)));
}

// A reciprocal of zero in a program whose flag readers also follow an FMAC stall.
VuDiffProgram withoutReadsAfterStallsAndReciprocalsOfZero(VuDiffProgram p)
{
    return withoutReciprocalsOfZero(vudiff::withoutReadsAfterStalls(std::move(p)));
}

// A reader of a VF register with two writes of it in flight waits for the one in the lower
// FMAC slot only. Of a pair's two entries the interpreter enters the upper half's first,
// superVU the lower half's, so a slot taken back between them orders the two writes
// otherwise and the reader stalls as long as another write's latency asks: an EFU result in
// flight across the stall, or started by the stalled pair's own EFU op, lands up to that
// difference in cycles apart; the stalls of several such readers while one result is in
// flight add up. The MFPs the interpreter runs that close to its P landing become NOPs.
std::vector<uint32_t> pReadAfterTwoWriteStallPcs;
// The same for a divide's Q and the upper ops that read it, and for an EFU or divider op (or
// WAITP, WAITQ) issued that close to its unit's result landing: it waits on one side only,
// so the pairs after it issue in step again while the flag writes of the pairs between the
// stall and it do not. The flag readers in it and the four pairs run after it.
std::vector<uint32_t> qReadAfterTwoWriteStallPcs;
std::vector<uint32_t> flagReadAfterTwoWriteStallPcs;
void twoWriteStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    struct Window {
        uint32_t lands, spread; // the spreads of all the stalls in the result's flight
    };
    std::vector<Window> windows[2]; // [0] the EFU's P, [1] the divider's Q
    auto within = [](const std::vector<Window>& list, uint32_t cycle) {
        return std::any_of(list.begin(), list.end(),
            [cycle](const Window& w) { return cycle + w.spread >= w.lands + 1 && cycle <= w.lands + w.spread; });
    };
    int flagPairs = 0; // pairs run after a wait in a window whose flag readers go
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const vudiff::PairUsage pair = vudiff::pairUsage(vu, pc);
        const uint32_t lower = pair.lower, upper = pair.upper;
        const auto& use = pair.use;
        // The spread of the stalls that the writes in flight of a register read ask for.
        uint32_t spread = 0;
        for (const VuRegUsage& r : use)
            for (const auto& [reg, mask] : { std::pair { r.vfRead0, r.vfRead0Mask }, std::pair { r.vfRead1, r.vfRead1Mask } }) {
                if (reg <= 0 || mask == 0)
                    continue;
                uint32_t least = ~0u, most = 0;
                for (const VuFmacPipe& e : u.fmac)
                    if (e.busy && e.target == reg && (e.compMask & mask) != 0) {
                        const uint32_t stall = e.latency - (u.cycle - e.startCycle) + 1;
                        least = std::min(least, stall);
                        most = std::max(most, stall);
                    }
                if (least <= most)
                    spread = std::max(spread, most - least);
            }
        auto open = [&](int unitKind, uint32_t lands) {
            for (Window& w : windows[unitKind])
                if (w.lands == lands) {
                    w.spread += spread;
                    return;
                }
            windows[unitKind].push_back({ lands, spread });
        };
        const bool efuBefore = u.efu.busy != 0, fdivBefore = u.fdiv.busy != 0;
        const uint32_t efuStart = u.efu.startCycle, fdivStart = u.fdiv.startCycle;
        if (spread != 0 && efuBefore)
            open(0, efuStart + u.efu.latency);
        if (spread != 0 && fdivBefore)
            open(1, fdivStart + u.fdiv.latency);
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const uint32_t ran = u.cycle - 1; // the cycle the pair executed at, after its stalls
        if (spread != 0 && u.efu.busy && (!efuBefore || u.efu.startCycle != efuStart))
            open(0, u.efu.startCycle + u.efu.latency);
        if (spread != 0 && u.fdiv.busy && (!fdivBefore || u.fdiv.startCycle != fdivStart))
            open(1, u.fdiv.startCycle + u.fdiv.latency);
        const bool iBit = (upper & kI) != 0;
        if (!iBit && (lower & 0xfe0007ffu) == 0x8000067cu && within(windows[0], ran))
            pReadAfterTwoWriteStallPcs.push_back(pc);
        if (!iBit && (use[0].viRead & kVuUseQ) != 0 && within(windows[1], ran))
            qReadAfterTwoWriteStallPcs.push_back(pc);
        if (!iBit && ((use[1].pipe == kVuPipeEfu && within(windows[0], ran)) || (use[1].pipe == kVuPipeFdiv && within(windows[1], ran))))
            flagPairs = 5;
        if (flagPairs > 0) {
            --flagPairs;
            flagReadAfterTwoWriteStallPcs.push_back(pc | vudiff::kRunAfter);
        }
    }
}
void twoWriteStallScan(const VuDiffProgram& p)
{
    pReadAfterTwoWriteStallPcs.clear();
    qReadAfterTwoWriteStallPcs.clear();
    flagReadAfterTwoWriteStallPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, twoWriteStallScanRun });
}
VuDiffProgram withoutPReadsAfterTwoWriteStalls(VuDiffProgram p)
{
    twoWriteStallScan(p);
    for (const uint32_t pc : pReadAfterTwoWriteStallPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}
// The P, Q and flag readers above.
VuDiffProgram withoutReadsAfterTwoWriteStalls(VuDiffProgram p)
{
    twoWriteStallScan(p);
    for (const uint32_t pc : pReadAfterTwoWriteStallPcs)
        p.pairs[pc / 8].lower = kNopLower;
    for (const uint32_t pc : qReadAfterTwoWriteStallPcs)
        p.pairs[pc / 8].upper = kNopUpper | (p.pairs[pc / 8].upper & kE);
    return vudiff::withoutReadsAfter(std::move(p), flagReadAfterTwoWriteStallPcs);
}

// ERCPR at cycle 0 lands at 11; the idle pairs' entries take the slots in turn, so the ADD
// of pair 5 finds slot 0 free and the MOVE beside it slot 4 on the interpreter (the reverse
// on superVU), and the MOVE.y of pair 6 takes slot 1. The MUL reading VF6.y waits for the
// ADD on the interpreter (2 cycles), for the MOVE.y on superVU (3): the MFP of pair 9 runs at
// cycle 11 there, before P lands, and at cycle 12 on superVU.
TEST_F(SvuDiffWide, PReadsAfterAStallOnTwoWritesKeepEachSidesRule)
{
    std::vector<VuPair> pairs(12, kIdle);
    pairs[0] = { kNopUpper, ercpr(1, 0) };
    pairs[5] = { up(0x28, 0xf, 0, 2, 6), kNopLower }; // ADD VF6 = VF2 + VF0
    pairs[6] = { kNopUpper, lox(0, 0x0c, 0x4, 6, 3) }; // MOVE.y VF6 = VF3
    pairs[7] = { up(0x2a, 0x4, 6, 6, 7), kNopLower }; // MUL.y VF7 = VF6 * VF6
    pairs[9] = { kNopUpper, lox(0, 0x19, 0xf, 8, 0) }; // MFP VF8
    pairs[10] = kEnd;
    for (const bool second : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(second ? "two writes" : "one write") + " VU" + std::to_string(vu));
            std::vector<VuPair> run = pairs;
            if (!second)
                run[6] = kIdle;
            VuDiffProgram prog = handProgram(vu, run);
            prog.vf[1].f[0] = 2.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[8].f[0], 3.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[8].f[0], second ? 0.5f : 3.0f);
            const VuDiffProgram out = withoutPReadsAfterTwoWriteStalls(prog);
            EXPECT_EQ(out.pairs[9].lower, second ? kNopLower : pairs[9].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Two such stalls while one ERCPR is in flight, each a cycle longer on superVU. A JALR calls a
// subroutine whose JR has an ITOF0 of VF29 in its delay slot (cycle 6); the pair it returns to
// holds an FTOI0 of VF29 and the ERCPR (cycle 7, its P read from 19 on). The ITOF4 of pair 6 reads
// VF29: the interpreter waits for the ITOF0 in the lower slot (to cycle 10) and retires the FTOI0
// with it, superVU, whose block at the return address knows only the FTOI0, waits to 11. The ITOF4
// of pair 8 reads VF29 with the ITOF4 of pair 6 and the FTOI0 of pair 7 in flight, and waits again
// for the one each side finds first: the MFP runs at 17 on the interpreter and at 19 on superVU.
// Without the delay slot's write the first stall is the same on both sides and the MFP runs at 18
// and 19.
TEST_F(SvuDiffWide, PReadsAfterTwoStallsOnTwoWritesKeepEachSidesRule)
{
    std::vector<VuPair> pairs(24, kIdle);
    pairs[0] = { kNopUpper, lo(0x08, 0, 13, 0, 20) }; // IADDIU VI13 = pair 20
    pairs[2] = { kNopUpper, lo(0x25, 0, 12, 13, 0) }; // JALR VI12, VI13
    pairs[4] = { 0x00bd297cu, ercpr(1, 0) }; // FTOI0.yw VF29 = VF5 | ERCPR P = 1 / VF1.x
    pairs[6] = { 0x01dde93du, kNopLower }; // ITOF4.xyz VF29 = VF29
    pairs[7] = { 0x01dd397cu, lo(0x08, 0, 1, 0, 1) }; // FTOI0.xyz VF29 = VF7 | IADDIU VI1 = 1
    pairs[8] = { 0x019ee93du, kNopLower }; // ITOF4.xy VF30 = VF29
    pairs[11] = { kNopUpper, lox(0, 0x19, 0x9, 6, 0) }; // MFP.xw VF6
    pairs[12] = kEnd;
    pairs[21] = { kNopUpper, lo(0x24, 0, 0, 12, 0) }; // JR VI12
    pairs[22] = { 0x013df93cu, kNopLower }; // ITOF0.xw VF29 = VF31
    for (const bool delaySlotWrite : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(delaySlotWrite ? "ITOF0 in the delay slot" : "idle delay slot") + " VU"
                + std::to_string(vu));
            std::vector<VuPair> run = pairs;
            if (!delaySlotWrite)
                run[22] = kIdle;
            VuDiffProgram prog = handProgram(vu, run);
            prog.vf[1].f[0] = 2.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], 3.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[6].f[0], 0.5f);
            const VuDiffProgram out = withoutPReadsAfterTwoWriteStalls(prog);
            EXPECT_EQ(out.pairs[11].lower, kNopLower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// ERCPR at cycle 7 lands at 18. VF10 has two writes in flight at the SUB of pair 9, the MULw.y
// of pair 6 and the ADDq.xw of pair 8: the interpreter finds the ADDq in the lower slot and
// waits 3 cycles, superVU the MULw.y and waits 1. The second ERCPR (pair 15) then waits 2
// cycles on superVU and none on the interpreter, and the FSAND of the sign after it sees the
// SUB.xw's sign on superVU only, that write issued 2 cycles nearer the reader there. With one
// write (no MULw.y) both wait 3, and both read no sign.
TEST_F(SvuDiffWide, FlagReadsAfterAStallOnTwoWritesKeepEachSidesRule)
{
    std::vector<VuPair> pairs(23, kIdle);
    pairs[6] = { 0x00858a9bu, kNopLower }; // MULw.y VF10 = VF17 * VF5.w
    pairs[7] = { 0x0160c4e2u, 0x8020afbeu }; // ADDi.xzw VF19 = VF24 + I | ERCPR P = 1 / VF21.y
    pairs[8] = { 0x0120b2a0u, kNopLower }; // ADDq.xw VF10 = VF22 + Q
    pairs[9] = { 0x01cb53acu, kNopLower }; // SUB.xyz VF14 = VF10 - VF11
    pairs[11] = { 0x01fa39fdu, kNopLower }; // ABS VF26 = |VF7|
    pairs[12] = { 0x00962c2au, kNopLower }; // MUL.y VF16 = VF5 * VF22
    pairs[14] = { 0x01376cacu, kNopLower }; // SUB.xw VF18 = VF13 - VF23
    pairs[15] = { kNopUpper, 0x8060d7beu }; // ERCPR P = 1 / VF26.w
    pairs[16] = { kNopUpper, 0x2c06001eu }; // FSAND VI6 = status & 0x1e
    pairs[21] = kEnd;
    for (const bool second : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(second ? "two writes" : "one write") + " VU" + std::to_string(vu));
            std::vector<VuPair> run = pairs;
            if (!second)
                run[6] = kIdle;
            VuDiffProgram prog = handProgram(vu, run);
            prog.vf[21].f[1] = 2.0f;
            prog.vf[7].f[3] = 4.0f;
            prog.vf[23].f[0] = 1.0f;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[6], 0x0u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[6], second ? 0x2u : 0x0u);
            const VuDiffProgram out = withoutReadsAfterTwoWriteStalls(prog);
            EXPECT_EQ(out.pairs[16].lower, second ? kNopLower : pairs[16].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// An EFU op that waits for the EFU on the interpreter retires, as its wait ends, the FMAC
// results that the pairs before it left in flight. superVU compiles a block for its first
// way in: on a later pass of a loop the EFU op's wait is timed at run time, and where it
// cannot re-time the pairs after the wait by its outcome, a pair that reads such a result
// keeps the stall compiled for the way in without the wait. The pairs after it issue that
// many cycles later than on the interpreter; the MFPs the interpreter runs that close before
// the new P lands become NOPs.
std::vector<uint32_t> pReadAfterAbsorbedStallPcs;
void absorbedStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    std::vector<VuFmacPipe> absorbed; // results in flight at the wait that it retired
    uint32_t waited = 0, efuStart = 0, spread = 0;
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const vudiff::PairUsage pair = vudiff::pairUsage(vu, pc);
        const uint32_t lower = pair.lower, upper = pair.upper;
        const auto& use = pair.use;
        const bool iBit = (upper & kI) != 0;
        const bool inFlight = !absorbed.empty() || spread != 0;
        if (inFlight && (!u.efu.busy || u.efu.startCycle != efuStart)) {
            absorbed.clear();
            spread = 0;
        }
        // The reads of the results the wait retired, at the cycle the pair issues without it.
        for (int h = 0; h < (iBit ? 1 : 2); ++h) {
            if (use[h].pipe != kVuPipeFmac)
                continue;
            for (const auto& [reg, mask] : { std::pair { use[h].vfRead0, use[h].vfRead0Mask }, std::pair { use[h].vfRead1, use[h].vfRead1Mask } })
                for (auto e = absorbed.begin(); e != absorbed.end(); ++e)
                    if (reg != 0 && e->target == reg && (e->compMask & mask) != 0) {
                        const uint32_t elapsed = u.cycle - waited - e->startCycle;
                        spread += elapsed < 4 ? 4 - elapsed : 0;
                        absorbed.erase(e);
                        break;
                    }
        }
        const bool waits = !iBit && use[1].pipe == kVuPipeEfu && u.efu.busy;
        const uint32_t before = u.cycle;
        std::vector<VuFmacPipe> busy;
        for (const VuFmacPipe& e : u.fmac)
            if (e.busy && e.target > 0)
                busy.push_back(e);
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const uint32_t ran = u.cycle - 1;
        if (!iBit && (lower & 0xfe0007ffu) == 0x8000067cu && spread != 0 && u.efu.busy && u.efu.startCycle == efuStart) {
            const uint32_t lands = efuStart + u.efu.latency;
            if (ran + spread > lands && ran <= lands)
                pReadAfterAbsorbedStallPcs.push_back(pc);
        }
        if (waits && u.efu.busy) {
            absorbed.clear();
            spread = 0;
            waited = ran - before;
            efuStart = u.efu.startCycle;
            for (const VuFmacPipe& e : busy) {
                bool retired = true;
                for (const VuFmacPipe& f : u.fmac)
                    retired &= !(f.busy && f.startCycle == e.startCycle && f.target == e.target);
                if (retired)
                    absorbed.push_back(e);
            }
        }
    }
}
VuDiffProgram withoutPReadsAfterAbsorbedStalls(VuDiffProgram p)
{
    pReadAfterAbsorbedStallPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, absorbedStallScanRun });
    for (const uint32_t pc : pReadAfterAbsorbedStallPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}

// Two passes of a loop from pair 1: its ERCPR waits on the second pass for the one at pair 14
// (P 0.25), a branch four pairs after it, and the MINI after it reads the ADD of the loop's
// first pair. The first pass stalls two cycles there; on the second the interpreter's wait
// has retired the ADD, and the MFP of pair 12 reads P ten cycles after the ERCPR, before it
// lands (0.25). superVU's copy of that wait's outcome counts no stall either, the ERCPR
// pair's flag write, landing past the branch, keeping its compiled place before the NOPs
// ahead of it. The rule still takes out the MFP read across the stall.
TEST_F(SvuDiffWide, PReadsAfterAStallAnEfuWaitAbsorbedKeepEachSidesRule)
{
    for (const bool stall : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(stall ? "MINI" : "no MINI") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(19, kIdle);
            pairs[1] = { up(0x28, 0xf, 0, 2, 6), kNopLower }; // ADD VF6 = VF2 + VF0
            pairs[2] = { up(0x28, 0xf, 0, 2, 9), ercpr(1, 0) }; // ADD VF9 = VF2 + VF0
            if (stall)
                pairs[3] = { up(0x2f, 0xf, 6, 6, 7), kNopLower }; // MINI VF7 = min(VF6, VF6)
            pairs[6] = { kNopUpper, lo(0x2d, 0, 0, 8, 1) }; // IBGTZ VI8 (0: not taken)
            pairs[12] = { kNopUpper, lox(0, 0x19, 0xf, 8, 0) }; // MFP VF8
            pairs[13] = { kNopUpper, lo(0x09, 0, vudiff::kLoop, vudiff::kLoop, 1) }; // ISUBIU VI14 -= 1
            pairs[14] = { kNopUpper, ercpr(3, 0) };
            pairs[15] = { kNopUpper, lo(0x2d, 0, 0, vudiff::kLoop, 0x7ff & uint32_t(-15)) }; // IBGTZ VI14 to pair 1
            pairs[17] = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[vudiff::kLoop] = 2;
            prog.vf[1].f[0] = 2.0f;
            prog.vf[3].f[0] = 4.0f;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[8].f[0], 0.25f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[8].f[0], 0.25f);
            const VuDiffProgram out = withoutPReadsAfterAbsorbedStalls(prog);
            EXPECT_EQ(out.pairs[12].lower, stall ? kNopLower : pairs[12].lower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// A clip reader the run brings just after an FCSET, in a program whose run also ends just
// after a wait for the EFU.
VuDiffProgram withoutEarlyClipReadsOrSetsAsRunAndEfuWaitsAtTheEnd(VuDiffProgram p)
{
    return vudiff::withoutEfuWaitsAtTheEnd(vudiff::withoutEarlyClipReadsOrSetsAsRun(std::move(p)));
}

// The entries due in a wait for the EFU or the divider retire together in slot order on the
// interpreter, leaving the flags of the highest slot's entry, as after such a wait at the
// run's end; each entry added later carries the unit's own flags again. A run that adds none
// after the wait, however many pairs it runs, ends with the flags the wait left (a CLIP's clip
// write lost to an older entry's), where superVU's ends with those of its last flag write.
// The last such wait, found by stepping the interpreter through the program, becomes a NOP,
// until none is.
VuDiffProgram withoutWaitsBeforeEndsWithoutEntries(VuDiffProgram p)
{
    static uint32_t lastWaitPc;
    for (;;) {
        lastWaitPc = ~0u;
        vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, [](int vu, uint32_t start) {
            VuUnitState& u = unit(vu);
            u.vi[kVuRegTpc].u = start;
            vpuStat |= vudiff::runBit(vu);
            for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
                const uint32_t pc = u.vi[kVuRegTpc].u;
                const uint32_t c0 = u.cycle;
                const vudiff::PairUsage pair = vudiff::pairUsage(vu, pc);
                uint32_t starts[8];
                for (int i = 0; i < 8; ++i)
                    starts[i] = u.fmac[i].startCycle;
                (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
                bool added = false;
                for (int i = 0; i < 8; ++i)
                    added |= u.fmac[i].startCycle != starts[i];
                const bool unitOp = (pair.upper & kI) == 0 && (pair.use[1].pipe == kVuPipeEfu || pair.use[1].pipe == kVuPipeFdiv);
                if (unitOp && u.cycle - c0 > 1)
                    lastWaitPc = pc;
                else if (added)
                    lastWaitPc = ~0u;
            }
        } });
        if (lastWaitPc == ~0u || p.pairs[lastWaitPc / 8].lower == kNopLower)
            return p;
        p.pairs[lastWaitPc / 8].lower = kNopLower;
    }
}

// ERCPR at cycle 0 (P at 11). The ADD and idle pairs before the FTOI0 of pair 6 hold slots 0-3,
// so it takes slot 4, and the CLIP of pair 7 slot 0, freed by the ADD. Both are due in the
// wait of the ERCPR of pair 8 and retire there in slot order: the interpreter's clip is the
// FTOI0's copy from before the CLIP. No pair after the wait adds an FMAC entry, so its run
// ends so; superVU's ends with the CLIP's x bit. An idle pair after the wait adds an entry,
// which carries the CLIP's bit back: both end with it.
TEST_F(SvuDiffWide, ClipAtAnEndWithoutEntriesAfterAWaitKeepsEachSidesRule)
{
    constexpr uint32_t kIaddiu = 0x10010000u; // IADDIU VI1 = VI0 + 0: no FMAC entry
    for (const bool entry : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(entry ? "an entry after the wait" : "no entry after the wait") + " VU"
                + std::to_string(vu));
            std::vector<VuPair> pairs(14, { kNopUpper, kIaddiu });
            pairs[0] = { kNopUpper, ercpr(4, 0) };
            pairs[3] = { up(0x28, 0x8, 0, 3, 2), kNopLower }; // ADD.x VF2 = VF3 + VF0
            pairs[4] = kIdle;
            pairs[5] = kIdle;
            pairs[6] = { 0x019d497cu, kIaddiu }; // FTOI0.xy VF29 = VF9
            pairs[7] = { 0x01d809ffu, kIaddiu }; // CLIP.xyz VF1, VF24.w
            pairs[8] = { kNopUpper, ercpr(4, 0) };
            if (entry)
                pairs[9] = kIdle;
            pairs[11] = { kNopUpper | kE, kIaddiu };
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vf[4].f[0] = 1.0f;
            prog.vf[1].f[0] = 2.0f;
            prog.vf[24].f[3] = 1.0f;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[kVuRegClip], entry ? 0x1u : 0x0u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[kVuRegClip], 0x1u);
            const VuDiffProgram out = withoutWaitsBeforeEndsWithoutEntries(prog);
            EXPECT_EQ(out.pairs[8].lower, entry ? pairs[8].lower : kNopLower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// A reciprocal of zero in a program that also reads P in a stalled pair and the sticky
// status bits.
VuDiffProgram withoutReciprocalsOfZeroPReadsInStallsAndStickyReads(VuDiffProgram p)
{
    return withoutStickyStatusReads(withoutPReadsInStalls(withoutReciprocalsOfZero(std::move(p))));
}

// A WAITQ or divide issued just as the divider's result comes due: the interpreter's wait ends
// at the latency and goes on at once, superVU's ready stamp is a cycle past it and the wait
// takes that cycle. A flag write in flight lands a pair earlier on superVU, so the flag readers
// in the three steps the run takes after the pair become NOPs.
std::vector<uint32_t> dividerDuePcs;
void dividerDueScanRun(int vu, uint32_t start)
{
    VuUnitState& u = vudiff::unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    int left = 0;
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        if (left > 0) {
            --left;
            dividerDuePcs.push_back(pc | vudiff::kRunAfter);
        }
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        const bool busy = u.fdiv.busy != 0;
        const uint32_t c0 = u.cycle;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const bool divider = (upper & kI) == 0 && (lower & 0xfe0007fcu) == (0x40u << 25 | 0x0eu << 6 | 0x3cu);
        if (divider && busy && u.cycle - c0 <= 1) {
            dividerDuePcs.push_back(pc);
            left = 3;
        }
    }
}
VuDiffProgram withoutReadsAfterDividersComingDue(VuDiffProgram p)
{
    dividerDuePcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, dividerDueScanRun });
    return vudiff::withoutReadsAfter(std::move(p), dividerDuePcs, 4);
}

// SQRT, then SUB.x writing a negative x a pair before a WAITQ issued at the divider's latency,
// and FSAND of the sign bit two pairs after the WAITQ: the interpreter reads the status from
// before the SUB, superVU, a cycle later past its wait, reads the SUB's sign bit.
TEST_F(SvuDiffWide, FlagReadsAfterAWaitAsTheDividerComesDueKeepEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        std::vector<VuPair> pairs(14, kIdle);
        pairs[4] = { kNopUpper, 0x800103bdu }; // SQRT VF1.x
        pairs[9] = { up(0x2c, 0x8, 1, 0, 2), kNopLower }; // SUB.x VF2, VF0, VF1
        pairs[10] = { kNopUpper, 0x800003bfu }; // WAITQ
        pairs[12] = { kNopUpper, lo(0x16, 0, 6, 0, 0x2) }; // FSAND VI6, sign
        pairs[13] = kEnd;
        pairs.push_back(kIdle);
        VuDiffProgram prog = handProgram(vu, pairs);
        prog.vf[1].f[0] = 4.0f;
        const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
        EXPECT_EQ(ri.vi[6], 0x0u);
        EXPECT_EQ(rs.vi[6], 0x2u);
        EXPECT_EQ(ri.vi[kVuRegQ], rs.vi[kVuRegQ]);
        const VuDiffProgram out = withoutReadsAfterDividersComingDue(prog);
        EXPECT_EQ(out.pairs[12].lower, kNopLower);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

// A loop whose branch leads back into the middle of its block splits superVU's block, and the
// second half's cycles count the gap across the split, which holds the wait of the loop head's
// EFU op compiled for the way in from the block's top. An EFU op in flight at a branch back's
// delay slot is then done early against the cycles of the pairs run after it: a later EFU op
// waits less for it, and a WAITQ after that waits longer. The MFPs that the interpreter runs
// while that EFU op, or one it held up, is in flight become NOPs.
std::vector<uint32_t> loopPReadPcs;
void loopPScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    bool across = false; // the EFU busy since a branch back's delay slot, with ops queued behind
    bool backBranch = false; // the pair before was a backward branch
    for (int n = 0; n < 400000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const vudiff::PairUsage pair = vudiff::pairUsage(vu, pc);
        const bool delaySlot = backBranch;
        backBranch = vudiff::isBackBranch(pair.lower, pair.upper);
        across &= u.efu.busy != 0;
        if (across && (pair.upper & kI) == 0 && (pair.use[1].viRead & kVuUseP) != 0 && pair.use[1].pipe != kVuPipeEfu)
            loopPReadPcs.push_back(pc);
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        across |= delaySlot && u.efu.busy != 0;
    }
}
VuDiffProgram withoutPReadsAcrossLoopPasses(VuDiffProgram p)
{
    loopPReadPcs.clear();
    vudiff::runProgram(p, VuDiffBackend { "interpreter", vudiff::interpPrepare, loopPScanRun });
    for (const uint32_t pc : loopPReadPcs)
        if ((p.pairs[pc / 8].upper & kI) == 0)
            p.pairs[pc / 8].lower = kNopLower;
    return p;
}

// EATAN before a loop whose head, a pair into the block, has an ERSADD waiting for it; an ESIN
// of 0 in flight at the branch back's delay slot; then RSQRT, ERCPR of 2, WAITQ and MFP. The
// interpreter's ERCPR waits for the ESIN past the RSQRT's Q, so the WAITQ does not wait and the
// MFP reads the ESIN's 0. superVU's second half charges the ERSADD's wait again in its gap:
// the ESIN looks done, the ERCPR issues at once, the WAITQ waits for the Q and the MFP reads
// the ERCPR's 0.5. Without the EATAN the gap is a cycle, and with the loop head at the
// program's first pair nothing splits: both read 0. The variant takes the MFP out.
TEST_F(SvuDiffWide, PReadsAfterASplitLoopKeepEachSidesRule)
{
    struct Case {
        size_t head; // the loop's first pair
        bool eatan; // an EATAN in the pair before the head
        float svu;
    };
    const Case cases[] = { { 0, false, 0.0f }, { 1, false, 0.0f }, { 1, true, 0.5f } };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << "loop from pair " << c.head << (c.eatan ? ", EATAN before it" : "") << " VU" << vu);
            const size_t head = c.head;
            std::vector<VuPair> pairs(head + 12, kIdle);
            auto at = [&pairs, head](size_t k) -> VuPair& { return pairs[head + k]; };
            if (c.eatan)
                pairs[0] = { kNopUpper, eatan(1, 0) };
            at(0) = { kNopUpper, ersadd(2) };
            at(1) = { kNopUpper, lo(0x09, 0, vudiff::kLoop, vudiff::kLoop, 1) }; // ISUBIU
            at(2) = { kNopUpper, esin(3, 0) };
            at(3) = { kNopUpper, lo(0x29, 0, 0, vudiff::kLoop, 0x7ff & uint32_t(-4)) }; // IBNE back to the head
            at(5) = { kNopUpper, lox(2, 0x0e, comps(0, 0), 5, 4) }; // RSQRT Q = VF4.x / sqrt(VF5.x)
            at(6) = { kNopUpper, ercpr(6, 0) };
            at(7) = { kNopUpper, 0x800003bfu }; // WAITQ
            at(8) = { kNopUpper, 0x8107067cu }; // MFP.x VF7
            at(9) = kEnd;
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[vudiff::kLoop] = 1;
            for (int l = 0; l < 4; ++l)
                prog.vf[1].f[l] = prog.vf[2].f[l] = prog.vf[4].f[l] = prog.vf[5].f[l] = 1.0f;
            prog.vf[6].f[0] = 2.0f;
            prog.vf[7].f[0] = 9.0f;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[7].f[0], 0.0f);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vf[7].f[0], c.svu);
            const VuDiffProgram out = withoutPReadsAcrossLoopPasses(prog);
            EXPECT_EQ(out.pairs[head + 8].lower, kNopLower);
            const std::vector<std::string> d = vudiff::compareNear(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), kAllMix.pUlps);
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// A loop from the pair after the program's first splits superVU's block, and the block after
// it is entered at the end the loop's block charges, the split's gap cycle included: the ABS
// in the branch back's pair looks a cycle older there. The FTOI0 reading it after an ERCPR
// (or RSQRT) stalls a cycle on the interpreter and not on superVU, so the MFP eleven pairs
// after the ERCPR (the MULq twelve after the RSQRT) issues a cycle early there and reads the
// value from before it, the interpreter the new one. A loop from the program's first pair
// splits nothing: both read the new one. The variant takes the reader out on both.
TEST_F(SvuDiffWide, PAndQReadsAfterAStallOnALoopExitKeepEachSidesRule)
{
    for (const bool q : { false, true })
        for (const size_t head : { size_t(0), size_t(1) })
            for (int vu = 0; vu < 2; ++vu) {
                SCOPED_TRACE(testing::Message() << (q ? "MULq" : "MFP") << ", loop from pair " << head << " VU" << vu);
                std::vector<VuPair> pairs(head + 20, kIdle);
                auto at = [&pairs, head](size_t k) -> VuPair& { return pairs[head + k]; };
                const size_t reader = q ? 16 : 15;
                at(0) = { kNopUpper, lo(0x09, 0, vudiff::kLoop, vudiff::kLoop, 1) }; // ISUBIU
                at(2) = { 0x00adc1fdu, lo(0x29, 0, 0, vudiff::kLoop, 0x7ff & uint32_t(-3)) }; // ABS.yw VF13 = |VF24| | IBNE back
                at(4) = { kNopUpper, q ? lox(2, 0x0e, comps(0, 0), 5, 4) : 0x80401fbeu }; // RSQRT Q = VF4.x / sqrt(VF5.x) | ERCPR P = 1 / VF3.z
                at(5) = { 0x01fd697cu, kNopLower }; // FTOI0 VF29 = VF13
                at(reader) = q ? VuPair { 0x00202c1cu, kNopLower } : VuPair { kNopUpper, 0x8137067cu }; // MULq.w VF16 = VF5 * Q | MFP.xw VF23
                at(18) = kEnd;
                VuDiffProgram prog = handProgram(vu, pairs);
                prog.vi[vudiff::kLoop] = 1;
                prog.q = prog.p = vudiff::floatBits(3.0f);
                prog.vf[3].f[2] = 2.0f;
                prog.vf[4].f[0] = 1.0f;
                prog.vf[5] = VuVector { .f = { 4.0f, 1.0f, 1.0f, 2.0f } };
                prog.vf[24] = VuVector { .f = { 1.0f, -1.0f, 1.0f, -3.0f } };
                auto read = [q](const VuDiffResult& r) { return q ? r.vf[16].f[3] : r.vf[23].f[0]; };
                const float fresh = q ? 1.0f : 0.5f, old = q ? 6.0f : 3.0f;
                EXPECT_EQ(read(vudiff::runProgram(prog, vudiff::kInterpBackend)), fresh);
                EXPECT_EQ(read(vudiff::runProgram(prog, kSvuBackend)), head == 0 ? fresh : old);
                const VuDiffProgram out = vudiff::withoutPAndQReadsAfterStallsOnLoopExits(prog);
                EXPECT_EQ(out.pairs[head + reader].upper, q ? kNopUpper : pairs[head + reader].upper);
                EXPECT_EQ(out.pairs[head + reader].lower, kNopLower);
                const std::vector<std::string> d = vudiff::compareNear(
                    vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), kAllMix.pUlps);
                EXPECT_TRUE(d.empty()) << joined(d);
            }
}

struct ListedSeed {
    const WideMix* mix;
    int vu;
    uint32_t seed;
    VuDiffProgram (*variant)(VuDiffProgram);
};
const ListedSeed kListedSeeds[] = {
    // flag readers at and just after an FMAC stall
    { &kExactMix, 0, 1007, vudiff::withoutReadsAfterStalls }, { &kExactMix, 0, 1145, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 0, 1149, vudiff::withoutReadsAfterStalls }, { &kExactMix, 0, 1155, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 0, 1170, vudiff::withoutReadsAfterStalls }, { &kAllMix, 0, 2195, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 1, 1052, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 1, 1097, vudiff::withoutReadsAfterStalls }, { &kExactMix, 1, 1101, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 1, 1156, vudiff::withoutReadsAfterStalls }, { &kExactMix, 1, 1160, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 1, 1203, vudiff::withoutReadsAfterStalls }, { &kExactMix, 1, 1204, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 1, 1208, vudiff::withoutReadsAfterStalls }, { &kExactMix, 1, 1235, vudiff::withoutReadsAfterStalls },
    { &kAllMix, 0, 2063, vudiff::withoutReadsAfterStalls }, { &kAllMix, 0, 2096, vudiff::withoutReadsAfterStalls },
    { &kAllMix, 0, 2244, vudiff::withoutReadsAfterStalls }, { &kAllMix, 1, 2035, vudiff::withoutReadsAfterStalls },
    { &kAllMix, 1, 2080, vudiff::withoutReadsAfterStalls }, { &kAllMix, 1, 2100, vudiff::withoutReadsAfterStalls },
    { &kAllMix, 1, 2120, vudiff::withoutReadsAfterStalls }, { &kAllMix, 1, 2163, vudiff::withoutReadsAfterStalls },
    { &kAllMix, 1, 2168, vudiff::withoutReadsAfterStalls }, { &kAllMix, 1, 2218, vudiff::withoutReadsAfterStalls },
    { &kAllMix, 1, 2277, vudiff::withoutReadsAfterStalls },
    // flag readers just after a wait for the divider
    { &kAllMix, 0, 2117, vudiff::withoutReadsAfterDividerWaits },
    { &kAllMix, 1, 2153, vudiff::withoutReadsAfterDividerWaits },
    // flag readers just after a wait for the EFU
    { &kExactMix, 1, 1039, vudiff::withoutReadsAfterEfuWaits },
    { &kExactMix, 1, 1122, vudiff::withoutReadsAfterEfuWaits }, { &kAllMix, 0, 2062, vudiff::withoutReadsAfterEfuWaits },
    { &kAllMix, 0, 2099, vudiff::withoutReadsAfterEfuWaits },
    { &kAllMix, 1, 2038, vudiff::withoutReadsAfterEfuWaits }, { &kAllMix, 1, 2086, vudiff::withoutReadsAfterEfuWaits },
    { &kAllMix, 1, 2112, vudiff::withoutReadsAfterEfuWaits }, { &kAllMix, 1, 2155, vudiff::withoutReadsAfterEfuWaits },
    { &kAllMix, 1, 2161, vudiff::withoutReadsAfterEfuWaits },
    // and four pairs after it, before the entry of the pair after the wait lands
    { &kExactMix, 1, 1697, vudiff::withoutReadsAfterEfuWaits }, { &kAllMix, 0, 2892, vudiff::withoutReadsAfterEfuWaits },
    // status bits 6-11 read by FSAND (FSSET's bits after a later flag write) or FSOR
    { &kExactMix, 0, 1159, withoutStickyStatusReads }, { &kAllMix, 1, 2190, withoutStickyStatusReads },
    // flag readers just after a divide that superVU makes wait for the FMAC result it reads
    { &kAllMix, 1, 2239, vudiff::withoutReadsAfterOperandWaits },
    // the flags a run leaves when it ends just after a wait for the EFU
    { &kAllMix, 0, 2223, vudiff::withoutEfuWaitsAtTheEnd }, { &kAllMix, 1, 2159, vudiff::withoutEfuWaitsAtTheEnd },
    // P read where an FMAC stall ends as it lands, or after a wait for the divider
    { &kExactMix, 1, 1088, withoutPReadsInStalls }, { &kExactMix, 0, 1183, withoutPReadsAfterDividerWaits },
    // ABS of a denormal
    { &kExactMix, 1, 1666, withoutAbsOfDenormals },
    // P read by MFP with an EFU result in flight across a wait of superVU's own
    { &kExactMix, 0, 1475, vudiff::withoutPReadsAcrossWaits }, { &kAllMix, 1, 2336, vudiff::withoutPReadsAcrossWaits },
    // status read within a divide's latency, from the later seeds
    { &kExactMix, 0, 5202, withoutStatusReadsInDivides },
    { &kExactMix, 1, 5212, withoutStatusReadsInDivides },
    { &kAllMix, 1, 5585, withoutStatusReadsInDivides },
    { &kAllMix, 1, 6466, withoutStatusReadsInDivides },
    // sticky status bits read
    { &kAllMix, 1, 5038, withoutStickyStatusReads },
    // P read where an FMAC stall ends as it lands
    { &kExactMix, 0, 5227, withoutPReadsInStalls }, { &kExactMix, 0, 5989, withoutPReadsInStalls },
    { &kExactMix, 1, 5724, withoutPReadsInStalls },
    // ABS of a denormal
    { &kAllMix, 0, 5518, withoutAbsOfDenormals },
    // readers after an FMAC stall and after a wait for the EFU, for the divider or for an operand
    { &kExactMix, 1, 5774, withoutReadsAfterStallsAndEfuWaits },
    { &kExactMix, 1, 6243, withoutReadsAfterStallsAndPReadsAcrossWaits },
    { &kAllMix, 0, 5758, withoutReadsAfterEfuAndOperandWaits },
    // sign flags of a -0 result
    { &kExactMix, 0, 5370, withPositiveVf19w },
    // FSSET just after an FMAC stall
    { &kAllMix, 1, 6243, withoutReadsAndFssetsAfterStalls },
    // P read after a stall on a result in flight across a JR
    { &kAllMix, 1, 5715, withoutPReadsAfterJumpStalls },
    // the same after two such stalls, at a JALR's target and at the JR's return address
    { &kExactMix, 1, 986855, withoutPReadsAfterJumpStalls },
    // P read just after a VU0 run that superVU ended at its cycle limit with the P in flight
    { &kAllMix, 0, 6270, withoutPReadsAfterVu0RunEnds },
    // flag readers just after a pair that superVU makes wait for an integer load's result
    { &kExactMix, 0, 5496, vudiff::withoutReadsAfterIaluStalls },
    { &kExactMix, 1, 6208, vudiff::withoutReadsAfterIaluStalls },
    { &kAllMix, 0, 6321, vudiff::withoutReadsAfterIaluStalls },
    { &kAllMix, 1, 5453, vudiff::withoutReadsAfterIaluStalls },
    { &kAllMix, 1, 6291, vudiff::withoutReadsAfterIaluStalls },
    // P read across superVU's wait for an operand, or its wait where the interpreter's divider is done
    { &kExactMix, 0, 8076, vudiff::withoutPReadsAcrossWaits },
    // a flag reader four pairs after a wait for the divider
    { &kExactMix, 0, 8434, vudiff::withoutReadsAfterDividerWaits },
    // FSSET just after a wait for the EFU
    { &kAllMix, 0, 6691, withoutStickyReadsAndFssetsAfterEfuWaits },
    { &kExactMix, 0, 6707, withoutStickyReadsAndFssetsAfterEfuWaits },
    // sign flags of a -0 result
    { &kExactMix, 1, 6963, withPositiveVf10y },
    // Q read beside a wait for the EFU
    { &kExactMix, 1, 7296, withoutQReadsBesideEfuWaits },
    // readers across the passes of a loop that splits superVU's block, and after an FMAC stall
    { &kExactMix, 1, 7648, withoutReadsAfterStallsAndAcrossLoopPasses },
    // sign flags of a -0 result
    { &kExactMix, 0, 8914, withPositiveVf14x }, { &kAllMix, 0, 9384, withPositiveVf22x },
    // arc tangent of a zero x
    { &kAllMix, 0, 9336, withoutArcTangentsOfZeroX },
    // a divide whose Q result is the run's last status write
    { &kExactMix, 1, 11223, withoutDividesLandingLast }, { &kAllMix, 1, 11223, withoutDividesLandingLast },
    // FTOI of a positive value beyond the integer range
    { &kAllMix, 0, 13556, withoutFtoiOverflows },
    // sign flags of a -0 result: a denormal or +0 times a negative
    { &kAllMix, 0, 17757, withoutNegativeZeroResults }, { &kExactMix, 0, 18693, withoutNegativeZeroResults },
    { &kAllMix, 1, 18317, withoutNegativeZeroResults },
    // a reciprocal of a divisor that is 0 to the interpreter
    { &kExactMix, 1, 17280, withoutReciprocalsOfZero },
    { &kAllMix, 0, 19115, withoutReadsAfterStallsAndReciprocalsOfZero },
    // a flag reader just after a pair that superVU makes wait for a load that a later write
    // without latency has overwritten
    { &kAllMix, 1, 12018, vudiff::withoutReadsAfterIaluStalls },
    // status read within a divide's latency through a taken branch
    { &kAllMix, 0, 17779, vudiff::withoutStatusReadsWhileDividing },
    // a reader just after a loop that splits superVU's block
    { &kExactMix, 0, 21328, withoutReadsAcrossLoopPassesAndExits },
    // a flag reader after a wait for the divider, before the first entry added from the wait lands
    { &kAllMix, 1, 14018, vudiff::withoutReadsAfterDividerWaitsUntilAnEntryLands },
    // flag and P readers just after a VU0 run that superVU ended at its cycle limit with the
    // writes in flight
    { &kAllMix, 0, 21273, withoutFlagAndPReadsAfterVu0RunEnds },
    // Q read where an FMAC stall ends as the divide's result lands
    { &kExactMix, 1, 23533, withoutQReadsInStalls },
    // Q read after a divide that superVU makes wait for an FMAC result it reads
    { &kExactMix, 0, 27391, withoutQReadsAfterOperandWaits },
    // flag readers just after an FMAC stall, in blocks whose way in moves their pairs
    { &kExactMix, 0, 10265, vudiff::withoutReadsAfterStalls }, { &kAllMix, 0, 10265, vudiff::withoutReadsAfterStalls },
    // a clip reader run just after a CLIP in a branch's delay slot, four pairs on in the program
    { &kExactMix, 0, 25427, vudiff::withoutEarlyClipReadsAsRun }, { &kAllMix, 0, 25427, vudiff::withoutEarlyClipReadsAsRun },
    // the same after an FCSET, five pairs on in the program
    { &kExactMix, 0, 22934, vudiff::withoutEarlyClipReadsOrSetsAsRun },
    // P read after a stall on a register with two writes in flight, the two in other slot orders
    { &kExactMix, 0, 28038, withoutPReadsAfterTwoWriteStalls },
    // P read across superVU's wait for an integer load whose pair stalled first
    { &kExactMix, 1, 27932, vudiff::withoutPReadsAcrossWaits },
    // a clip reader the run brings three pairs after an FCSET in a branch's delay slot, past a
    // WAITQ that superVU ends a cycle later
    { &kExactMix, 1, 30126, vudiff::withoutEarlyClipReadsOrSetsAsRun },
    { &kAllMix, 1, 30126, withoutEarlyClipReadsOrSetsAsRunAndEfuWaitsAtTheEnd },
    // the flags a run leaves when no pair after a wait for the divider adds an FMAC entry
    { &kExactMix, 0, 33108, vudiff::withoutDividerWaitsAtTheEnd },
    { &kExactMix, 0, 50785, vudiff::withoutDividerWaitsAtTheEnd },
    { &kExactMix, 1, 57194, vudiff::withoutDividerWaitsAtTheEnd },
    { &kAllMix, 1, 57194, vudiff::withoutDividerWaitsAtTheEnd },
    // flag readers just after an FMAC stall or a wait for the EFU, in a join whose copy for
    // its way in lands the writes carried in by that way's cycles
    { &kAllMix, 0, 14979, vudiff::withoutReadsAfterStalls },
    { &kExactMix, 0, 27547, vudiff::withoutReadsAfterEfuWaits }, { &kExactMix, 1, 13311, vudiff::withoutReadsAfterEfuWaits },
    { &kExactMix, 1, 22997, vudiff::withoutReadsAfterEfuWaits },
    // a flag reader after a wait for the EFU, before the first entry added from the wait lands
    { &kAllMix, 1, 71551, vudiff::withoutReadsAfterEfuWaitsUntilAnEntryLands },
    { &kExactMix, 1, 94330, vudiff::withoutReadsAfterEfuWaitsUntilAnEntryLands },
    // a flag reader after VU1's XGKICK with FMAC results in flight, which the interpreter flushes
    { &kExactMix, 1, 99158, vudiff::withoutReadsAfterStallsOnKickFlushedResults },
    // the same past an I-bit pair (and a flag reader after an FMAC stall)
    { &kExactMix, 0, 59572, vudiff::withoutReadsAfterEfuWaitsUntilAnEntryLands },
    { &kAllMix, 0, 57282, withoutReadsAfterStallsAndEfuWaitsUntilAnEntryLands },
    // a flag reader in an FMAC stall in a loop, where a write carried round from the delay
    // slot lands by the way round's cycles: the interpreter retires it before an older entry
    { &kAllMix, 1, 7869, vudiff::withoutReadsAfterStalls },
    // P read after a pair whose stall for one result ends as the second result it reads is due
    { &kExactMix, 1, 36902, vudiff::withoutPReadsAfterTwoReadStalls },
    { &kExactMix, 0, 42117, vudiff::withoutPReadsAfterTwoReadStalls },
    { &kAllMix, 0, 48837, vudiff::withoutPReadsAfterTwoReadStalls },
    { &kExactMix, 1, 85954, vudiff::withoutPReadsAfterTwoReadStalls },
    // P read after an EFU op that superVU makes wait for an FMAC result it reads
    { &kExactMix, 0, 91527, vudiff::withoutPReadsAfterOperandWaits },
    // Q read with a divide in flight across superVU's wait for an integer load or an EFU operand
    { &kExactMix, 1, 101473, withoutQReadsAcrossWaits }, { &kAllMix, 1, 101473, withoutQReadsAcrossWaits },
    { &kExactMix, 1, 151076, withoutQReadsAcrossWaits }, { &kAllMix, 1, 151076, withoutQReadsAcrossWaits },
    { &kExactMix, 1, 152866, withoutQReadsAcrossWaits },
    { &kExactMix, 1, 159608, withoutQReadsAcrossWaits }, { &kAllMix, 1, 159608, withoutQReadsAcrossWaits },
    { &kAllMix, 1, 197804, withoutQReadsAcrossWaits },
    // ABS of a denormal, in the ABS that clears the EFU operand's signs
    { &kExactMix, 0, 167960, withoutAbsLanesOfDenormals },
    // Q read after a stall on a result in flight across a JALR
    { &kAllMix, 0, 148051, withoutQReadsAfterJumpStalls },
    // P read after a pair whose stall for one result ends as the second result it reads is due
    { &kExactMix, 0, 119214, vudiff::withoutPReadsAfterTwoReadStalls },
    { &kExactMix, 0, 167867, vudiff::withoutPReadsAfterTwoReadStalls },
    // ESIN or EATAN of a denormal
    { &kAllMix, 0, 238845, withoutSinesOfDenormalsAndReadsAfterEfuWaits },
    { &kAllMix, 1, 248809, withoutSinesAndArcTangentsOfDenormals },
    // RSQRT of a zero by a zero root
    { &kExactMix, 1, 342607, withoutRootDividesOfZeroByZero },
    // a reciprocal of zero, with P read in a stalled pair and the sticky status bits read
    { &kExactMix, 1, 302974, withoutReciprocalsOfZeroPReadsInStallsAndStickyReads },
    // Q read after a wait for the EFU with a divide in flight
    { &kExactMix, 1, 347336, withoutQReadsAfterEfuWaits },
    // flag readers just after a WAITQ issued as the divider's result comes due
    { &kExactMix, 1, 335779, withoutReadsAfterDividersComingDue },
    // Q read after a loop that splits superVU's block, with a divide in flight across its pass
    { &kAllMix, 1, 343946, vudiff::withoutQReadsAcrossLoopPasses },
    // EATANxz of a denormal z lane
    { &kAllMix, 0, 456856, withoutArcTangentsOfDenormalRatios },
    { &kExactMix, 0, 452831, withoutReadsAfterDividersComingDue },
    // an MFP after a split loop whose gap holds the head's EFU wait, an ESIN in flight at its exit
    { &kAllMix, 1, 486121, withoutPReadsAcrossLoopPasses },
    // the same as 7869: an FMAND in a pair at a loop head whose stall ends as the delay
    // slot's MAC write carried round lands, placed by the way round's copy of the block
    { &kExactMix, 0, 44751, vudiff::withoutReadsAfterStalls }, { &kAllMix, 0, 44751, vudiff::withoutReadsAfterStalls },
    // readers across the passes of a loop that splits superVU's block: the delay slot's MAC
    // write lands before the FMAND at the loop head, placed by the way round's copy
    { &kExactMix, 0, 153038, withoutReadsAcrossLoopPasses },
    // an FMAND just after a VU0 run that superVU ended at its cycle limit with the SUBA's MAC
    // write in flight
    { &kAllMix, 0, 8639, withoutFlagReadsAfterVu0RunEnds },
    // an FMAND after a split loop, whose fall-through block's ERCPR waits for the loop's
    // ERSADD: the delay slot's MAC write is placed by that way's cycles, gap included
    { &kAllMix, 1, 9596, withoutReadsAcrossLoopPassesAndExits },
    // readers after a stall on a register with two writes in flight, the two in other slot
    // orders: an MFP after the stalled pair's own ERCPR, an upper op reading a divide's Q,
    // and a flag reader after an EFU op that waits on superVU only
    { &kExactMix, 0, 502753, withoutReadsAfterTwoWriteStalls },
    { &kExactMix, 1, 565131, withoutReadsAfterTwoWriteStalls },
    { &kExactMix, 0, 554091, withoutReadsAfterTwoWriteStalls },
    // an MFP after two such stalls in an ERCPR's flight, the first on the write in a JR's delay
    // slot
    { &kExactMix, 0, 476080, withoutPReadsAfterTwoWriteStalls },
    // an MFP after a split loop's head stalls on the delay slot's result, which superVU's gap
    // cycle has brought a cycle nearer
    { &kExactMix, 1, 543141, withoutPReadsAfterStallsAcrossLoopPasses },
    // the clip a run leaves when no pair after its last wait for the EFU adds an FMAC entry,
    // four pairs on
    { &kAllMix, 1, 566192, withoutWaitsBeforeEndsWithoutEntries },
    // an FMOR just after an FMAC stall at an IBLTZ target in a loop
    { &kExactMix, 0, 407416, vudiff::withoutReadsAfterStalls },
    // an MFP or a Q read after a stall on a loop exit (or in the loop's next pass), an FMAC
    // result from the branch back's pair or its delay slot, the EFU or divide op issued
    // before the stall
    { &kExactMix, 0, 706730, vudiff::withoutPAndQReadsAfterStallsOnLoopExits },
    { &kExactMix, 1, 688880, vudiff::withoutPAndQReadsAfterStallsOnLoopExits },
    // an FSAND at the cycle an RSQRT lands with a MULA's status, two branches after the RSQRT
    { &kExactMix, 0, 632775, vudiff::withoutStatusReadsAsDividesLand },
    { &kAllMix, 0, 632775, vudiff::withoutStatusReadsAsDividesLand },
    { &kExactMix, 1, 787967, vudiff::withoutPAndQReadsAfterStallsOnLoopExits },
    { &kAllMix, 1, 787967, vudiff::withoutPAndQReadsAfterStallsOnLoopExits },
    // flag readers after a wait for the EFU until an FMAC entry lands
    { &kAllMix, 1, 534145, vudiff::withoutReadsAfterEfuWaitsUntilAnEntryLands },
};
bool isListed(const WideMix* mix, int vu, uint32_t seed)
{
    for (const ListedSeed& l : kListedSeeds)
        if (l.mix == mix && l.vu == vu && l.seed == seed)
            return true;
    return false;
}

TEST_F(SvuDiffWide, ListedSeedsDifferOnlyByTheirListedRule)
{
    for (const ListedSeed& l : kListedSeeds) {
        const VuDiffProgram prog = vudiff::generate(l.vu, l.seed, l.mix->opt);
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        EXPECT_FALSE(vudiff::compareNear(ref, vudiff::runProgram(prog, kSvuBackend), l.mix->pUlps).empty())
            << l.mix->name << " VU" << l.vu << " seed " << l.seed << " matches now: take it off the listed table";
        const VuDiffProgram q = l.variant(prog);
        const std::vector<std::string> d = vudiff::compareNear(
            vudiff::runProgram(q, vudiff::kInterpBackend), vudiff::runProgram(q, kSvuBackend), l.mix->pUlps);
        EXPECT_TRUE(d.empty()) << l.mix->name << " VU" << l.vu << " seed " << l.seed << joined(d);
    }
}

// Seeds whose programs still differ; each that comes right must leave this table.
struct OpenSeeds {
    std::vector<uint32_t> seeds[2];
    bool has(int vu, uint32_t seed) const
    {
        return std::find(seeds[vu].begin(), seeds[vu].end(), seed) != seeds[vu].end();
    }
};
const OpenSeeds kExactOpen { { {}, {} } };
const OpenSeeds kAllOpen { { {}, {} } };

TEST_F(SvuDiffWide, RandomProgramsMatchTheInterpreter)
{
    constexpr uint32_t kSeeds = 300;
    for (const WideMix* mix : { &kExactMix, &kAllMix })
        for (int vu = 0; vu < 2; ++vu) {
            int compared = 0, skipped = 0, open = 0, listed = 0;
            Census total;
            for (uint32_t seed = mix->firstSeed; seed < mix->firstSeed + kSeeds; ++seed) {
                const Census c = census(vudiff::generate(vu, seed, mix->opt));
                total.efu += c.efu;
                total.pReaders += c.pReaders;
                total.fsset += c.fsset;
                total.fcset += c.fcset;
                total.jalr += c.jalr;
                bool skip = false;
                const std::vector<std::string> d = diffSeed(*mix, vu, seed, &skip);
                if (skip) {
                    ++skipped;
                    continue;
                }
                ++compared;
                if (isListed(mix, vu, seed)) {
                    ++listed;
                    continue;
                }
                if ((mix == &kExactMix ? kExactOpen : kAllOpen).has(vu, seed)) {
                    ++open;
                    EXPECT_FALSE(d.empty()) << mix->name << " VU" << vu << " seed " << seed
                                            << " matches now: take it off the open list";
                    continue;
                }
                EXPECT_TRUE(d.empty()) << mix->name << " VU" << vu << " seed " << seed << joined(d);
            }
            EXPECT_GE(compared, int(kSeeds * 9 / 10)) << mix->name << " VU" << vu;
            std::printf("%s VU%d: %d programs compared (%d still open, %d listed), %d out of range; %d EFU ops, %d P readers, "
                        "%d FSSET, %d FCSET, %d JALR\n",
                mix->name, vu, compared, open, listed, skipped, total.efu, total.pReaders, total.fsset, total.fcset,
                total.jalr);
        }
}

// Seeds that once differed, kept: each found a superVU fault that is mended.
TEST_F(SvuDiffWide, KeptSeedsMatchTheInterpreter)
{
    struct Kept {
        const WideMix* mix;
        int vu;
        uint32_t seed;
        const char* fault;
    };
    const Kept kept[] = {
        { &kExactMix, 0, 1885, "a status write carried into a block put back the bits a divide there had cleared" },
        { &kExactMix, 0, 1310, "the same" },
        { &kAllMix, 0, 2747, "the same on the all-EFU mix" },
        { &kExactMix, 0, 1178, "a join's own flag write landed by the stalls of the way it was compiled for" },
        { &kExactMix, 0, 1267, "the same" },
        { &kExactMix, 0, 5479, "the same" },
        { &kExactMix, 0, 5804, "the same" },
        { &kExactMix, 1, 6117, "the same" },
        { &kAllMix, 0, 5479, "the same on the all-EFU mix" },
        { &kAllMix, 0, 5889, "the same" },
        { &kAllMix, 0, 6228, "the same" },
        { &kAllMix, 1, 5181, "the same" },
        { &kAllMix, 1, 6117, "the same" },
        { &kAllMix, 1, 6459, "the same" },
        { &kExactMix, 0, 6399, "a flag write carried into a join landed by the WAITP stall of the way it was compiled for" },
        { &kAllMix, 0, 6238, "a WAITQ's stall was compiled for one way in, so P looked ready early on the other" },
        { &kAllMix, 0, 6241, "a flag write in flight across an EFU wait landed by the wait of a loop's first pass" },
        { &kExactMix, 0, 6377, "the same" },
        { &kExactMix, 0, 5381, "a status write after a divide timed at run time was dropped as unread" },
        { &kExactMix, 0, 5553, "the same" },
        { &kExactMix, 0, 6261, "the same" },
        { &kAllMix, 0, 5381, "the same on the all-EFU mix" },
        { &kAllMix, 1, 5497, "the same" },
        { &kExactMix, 0, 7443, "a flag write relayed into a join landed by the cycles of the other way in" },
        { &kAllMix, 0, 2311, "a flag write was carried past a join that its way in makes longer" },
        { &kExactMix, 1, 7989, "a wait for the divider lasted as compiled where the divider was done at run time" },
        { &kAllMix, 0, 8093, "an EFU op in a loop waited as compiled from the way in for its own previous pass" },
        { &kAllMix, 0, 8323, "an EFU op's wait in a join was compiled for one way in" },
        { &kAllMix, 1, 8239, "a short block reached two ways left the next block's stalls and flag order as compiled for one" },
        { &kExactMix, 0, 8005, "the same, where the writes the short block relays from its other way in must stay put" },
        { &kExactMix, 1, 17548, "a block cut with a flag write of its first half in flight kept no cells in the second half "
                                "and cleared the cell the first half wrote" },
        { &kAllMix, 0, 11056, "a CLIP's write carried past a block's end was lost when a later loop split the block after it" },
        { &kExactMix, 0, 12257, "an upper op at a block's start built its status on the unit's register, not on the write "
                                "still in flight from its parent that held a divide's invalid bit" },
        { &kExactMix, 1, 17448, "a status write relayed past a divide's block put back the bits the divide had set" },
        { &kAllMix, 1, 7323, "the same on the all-EFU mix" },
        { &kAllMix, 1, 19590, "a flag write in flight at a wait timed at run time, landing past the block's last pair on "
                              "the way the run took, landed as compiled for the other way" },
        { &kExactMix, 0, 23958, "a write carried into a join was dropped as dead in the compiled order, where the join's "
                                "own write moved past the reader on the write's way in" },
        { &kAllMix, 0, 23958, "the same on the all-EFU mix" },
        { &kAllMix, 0, 27287, "a join's own flag write landed by the compiled WAITP on the way that does not wait, a "
                              "second WAITP just after the reader keeping the stretch in the compiled order" },
        { &kExactMix, 0, 22043, "a join's copy for the way in that waits less placed the writes carried in by the "
                                "operand stall and the EFU wait of the way it was compiled for" },
        { &kExactMix, 1, 32002, "a divide's bits in the cell of a status write in flight were lost on the way out "
                                "where that write's landing was dropped as dead" },
        { &kAllMix, 1, 32002, "the same on the all-EFU mix" },
        { &kAllMix, 0, 20521, "the same" },
        { &kExactMix, 0, 37536, "flags from before a join were dropped as dead where a way in that moves its pairs lands "
                                "the join's own write after the reader" },
        { &kExactMix, 1, 23168, "the same" },
        { &kAllMix, 1, 19263, "the same on the all-EFU mix" },
        { &kAllMix, 1, 33301, "the same" },
        { &kAllMix, 0, 44419, "a divide's bits in the cell of a status write carried out of its block were lost where "
                              "that write's landing was dropped as dead" },
        { &kAllMix, 1, 68702, "the same" },
        { &kAllMix, 1, 97754, "the same" },
        { &kAllMix, 0, 59325, "the same" },
        { &kAllMix, 0, 37424, "a CLIP carried round a loop into its own block's next pass kept its compiled place on "
                              "the way round, after that pass's own CLIP, and landing put its value in that CLIP's cell" },
        { &kAllMix, 0, 43263, "the same" },
        { &kAllMix, 1, 86258, "the same" },
        { &kExactMix, 0, 22316, "a flag write carried round a loop into its own block's next pass kept its compiled "
                                "place on the way round" },
        { &kAllMix, 0, 95898, "a stall that an EFU wait timed at run time took up stayed counted in a block without "
                              "flag cells" },
        { &kExactMix, 1, 160622, "a BAL's delay slot write was placed in the BAL target by the EFU wait of one way "
                                 "into the BAL's short block, landing on every way before a write issued earlier" },
        { &kExactMix, 1, 175008, "the same" },
        { &kAllMix, 1, 45202, "the same on the all-EFU mix" },
        { &kAllMix, 0, 145994, "a write handed straight from a short outer loop head into the inner head after it was "
                               "placed by the stall of one way into the short block and landed so on every way" },
        { &kExactMix, 0, 267252, "a flag write handed into a loop head built before went ahead of a write carried "
                                 "round from the loop's previous pass, and so before a reader it lands after" },
        { &kExactMix, 0, 269341, "the same" },
        { &kAllMix, 0, 269341, "the same on the all-EFU mix" },
        { &kExactMix, 1, 278819, "the same on VU1" },
        { &kExactMix, 1, 232768, "the same" },
        { &kAllMix, 0, 42783, "a write handed on through a short BAL block into its target was placed by the EFU "
                              "wait of the one way it comes in on, past the BAL block's own write that lands later" },
        { &kExactMix, 0, 75316, "the same" },
        { &kExactMix, 0, 84591, "the same" },
        { &kExactMix, 0, 88171, "the same" },
        { &kAllMix, 1, 116534, "the same" },
        { &kExactMix, 1, 119104, "the same" },
        { &kExactMix, 1, 129136, "the same" },
        { &kAllMix, 1, 155844, "the same" },
        { &kAllMix, 1, 181995, "the same" },
        { &kExactMix, 1, 207458, "the same" },
        { &kAllMix, 1, 241953, "the same" },
        { &kAllMix, 0, 335053, "the same" },
        { &kAllMix, 1, 331112, "the same" },
        { &kExactMix, 1, 340998, "the same" },
        { &kAllMix, 1, 441818, "the same" },
        { &kAllMix, 1, 403302, "the same" },
        { &kExactMix, 0, 70800, "the same" },
        { &kAllMix, 1, 128271, "the same" },
        { &kAllMix, 1, 177046, "the same" },
        { &kExactMix, 0, 186224, "the same" },
        { &kExactMix, 0, 20928, "a join cut one pair in by a later loop ended its first half at the cut pair's issue, "
                                "so a write carried in stayed there, landing by the stall of the way compiled for" },
        { &kAllMix, 0, 184315, "the same" },
        { &kExactMix, 0, 276639, "the same, with the write relayed out of the first half" },
        { &kAllMix, 1, 357410, "the same at an IBLEZ target, the run falling through" },
        { &kAllMix, 0, 124636, "a WAITP for the EFU op after a run-time EFU wait kept that wait's copies out, and "
                               "the flag writes in flight landed as compiled" },
        { &kAllMix, 0, 42800, "the same" },
        { &kAllMix, 0, 276943, "the same with a WAITQ" },
        { &kAllMix, 0, 95419, "the same with a divide" },
        { &kExactMix, 1, 261609, "a parent's write placed after a WAITP by its own way's wait kept the wait's "
                                 "copies out, and the join's own write landed before it as compiled for the other "
                                 "way" },
        { &kExactMix, 0, 347374, "the same with an ADDq's write" },
        { &kAllMix, 0, 347374, "the same" },
        { &kAllMix, 1, 391700, "the same as 42783 with a SUBq's write handed on from the fall-through into a BAL "
                               "block and the BAL's delay-slot write, both landing in the ERLENG's wait" },
        { &kExactMix, 1, 389946, "the same as 124636 with a SUB's MAC before an FMOR, at a join compiled for the "
                                 "taken way whose ERCPR waits" },
        { &kExactMix, 1, 33494, "a loop head's stall that the EFU wait round the loop takes up stayed counted: its "
                                "way-in correction kept the wait's outcome copies out" },
        { &kAllMix, 0, 11422, "the same after a loop, with flag writes in flight at the wait" },
        { &kExactMix, 1, 165021, "a join compiled for the way whose WAITQ waits missed the stall the other way's "
                                 "shorter wait brings" },
        { &kExactMix, 1, 196003, "the same as 33494 at a JR target, where a write relayed into the stretch kept the "
                                 "copies out too" },
        { &kExactMix, 0, 193234, "the same" },
        { &kExactMix, 0, 195121, "a write relayed through a one-pair block kept a loop head's EFU wait outcome "
                                 "copies out, a stall the wait takes up staying counted" },
        { &kAllMix, 0, 2252, "the same, the flag writes in flight at the wait landing as compiled" },
        { &kExactMix, 0, 225245, "the same in a loop head split off its block, whose write from its last pass was "
                                 "placed by the split head's compiled length" },
        { &kAllMix, 0, 468061, "the same as 195121 with an MFP, the SQD stall that the ERCPR's wait round the loop "
                               "takes up staying counted" },
        { &kAllMix, 0, 464824, "a MAC write relayed through a BAL's short block was lost where the VU0 run ended "
                               "at that block's end" },
        { &kExactMix, 0, 418508, "a write moved by its way in went after a short parent's own write placed as "
                                 "compiled, which lands later" },
        { &kAllMix, 0, 434834, "the same" },
        { &kAllMix, 0, 333493, "a flag write in flight at a wait timed at run time landed as compiled where the "
                               "wait came out shorter and the block ended first" },
        { &kExactMix, 0, 301543, "the same, the wait in a branch's delay slot" },
        { &kAllMix, 0, 107282, "a join's own flag write that lands after its last pair but by its end on the way "
                               "in that does not stall kept the compiled place before a reader" },
        { &kExactMix, 1, 280328, "the same" },
        { &kExactMix, 0, 308137, "the same" },
        { &kAllMix, 1, 10265, "the same" },
        { &kExactMix, 1, 398140, "the same in an IBLTZ target a later loop branch cuts short" },
        { &kExactMix, 0, 436268, "the same with a MAC write" },
        { &kExactMix, 0, 449301, "the same as 301543 in a B's delay slot" },
        { &kExactMix, 1, 494702, "the same as 20928 with the join's own write: an IBEQ target cut two pairs in by "
                                 "a loop kept the taken way's MULA stall in its first half, landing the join's SUB "
                                 "MAC before the FMAND on the fall-through" },
        { &kExactMix, 0, 70915, "the same as 261609, the write's outcome copies placing it by the stalls of the "
                                "way the join was compiled for, not by those of its own way in" },
        { &kExactMix, 1, 370513, "a join's own MAC write that lands past a branch on the way it was not compiled "
                                 "for kept the compiled place before the FMOR that reads it" },
        { &kAllMix, 1, 97752, "the same on the all-EFU mix" },
        { &kAllMix, 1, 262244, "the same" },
        { &kExactMix, 1, 372971, "as 261609 and 347374: a SUBA's write carried in from the fall-through, placed by "
                                 "that way's cycles before the WAITP's compiled cycle, kept the wait's copies out, "
                                 "and the join's ADDz write landed before the FMAND as compiled for the other way" },
        { &kExactMix, 1, 343106, "the same as 33494: an inner loop head's SUB kept its stall on the ABS in the "
                                 "branch's delay slot that the ERCPR's EFU wait round the loop takes up, and the "
                                 "MFP after read the ERCPR's P early" },
        { &kExactMix, 1, 457884, "a join's own MAC write that lands a cycle past its end on the way in that does "
                                 "not stall, where no copy can place it, landed by the compiled end before the "
                                 "next block's FMAND" },
        { &kAllMix, 1, 283782, "the same: the block after a four-cycle join placed the join's carried write by "
                               "its compiled length on every way" },
        { &kExactMix, 0, 97935, "a join's own CLIP write landing sooner past its end on the way in that stalls "
                                "was handed on there ahead of the CLIP before it, which kept its compiled cycle" },
        { &kExactMix, 0, 98993, "a join's own flag write landing sooner past its end on a way in, where the join "
                                "ends later than the write's pair moves, landed at its compiled cycle there" },
        { &kAllMix, 0, 27895, "the same on the all-EFU mix" },
        { &kAllMix, 0, 35238, "the same" },
        { &kAllMix, 0, 47608, "the same" },
        { &kAllMix, 0, 57120, "the same" },
        { &kAllMix, 0, 84352, "the same" },
        { &kAllMix, 0, 85789, "the same" },
        { &kAllMix, 1, 8367, "the same" },
        { &kAllMix, 1, 16542, "the same" },
        { &kAllMix, 1, 45314, "the same" },
        { &kAllMix, 1, 30609, "a delay slot's EFU wait, compiled for the taken way into its block, is shorter on "
                              "the fall-through: the block's MULA status, landing inside it as compiled, lands a "
                              "cycle into the next block there, after the FSAND" },
        { &kExactMix, 0, 402534, "a block past a one-pair join, compiled for the way in that skips an ERCPR, kept "
                                 "the FTOI stall that the ERCPR's EFU wait takes up on the fall-through: the "
                                 "ERCPR pair's MULy write, landing past the IBEQ on that outcome, kept the "
                                 "wait's copies out, and the MFP after ran a cycle late" },
        { &kExactMix, 0, 190307, "the same round a loop, a loop pass's EFU wait taking up the stall, the branch "
                                 "after it keeping the copies out" },
        { &kAllMix, 0, 414538, "a join compiled for the IBEZ's taken way kept on the fall-through an ADDy stall "
                               "that the ESADD's wait for the EATAN takes up, the fall-through's copy for the order "
                               "of the MULA's flags keeping the wait's outcome copies out: the MFP ran two cycles "
                               "late and read the ESADD's P" },
        { &kExactMix, 0, 460606, "the same round a split loop: the loop edge's copy for the order of the MULz's "
                                 "flags kept out the copies of the ERCPR's wait for the delay slot's ERCPR, which "
                                 "takes up the SUBA stall after it on every pass back: the MFP ran a cycle late and "
                                 "read the new P" },
        { &kExactMix, 0, 255452, "the same: a stall the loop's EFU wait takes up stayed counted, the loop edge's copy "
                                 "for a flag write's order keeping the wait's copies out" },
        { &kExactMix, 1, 442578, "a join's ERCPR in an IBGTZ's delay slot waits for the EFU only on the way in "
                                 "that skips three pairs; a parent's write placed after that wait by its own way "
                                 "kept the outcome copies out, and the join's MULA write carried out landed "
                                 "before the FMAND as compiled on the fall-through" },
        { &kExactMix, 1, 534145, "an IBEQ join's WAITQ, waiting for a SQRT done on both ways in, keyed the outcome "
                                 "copies: the SUB's status carried past the WAITP compiled for the taken way landed "
                                 "before the FSAND on the fall-through, where the ESQRT is done" },
        { &kExactMix, 1, 155063, "the same at an IBLTZ join, its WAITQ's DIV done on both ways in: the SUBA's status "
                                 "landed before the FSAND behind the ERCPR's wait as on the taken way" },
        { &kAllMix, 1, 777810, "the same at an IBEZ join on the all-EFU mix: a WAITQ that waits for nothing "
                               "keyed the copies, not the ESQRT after it waiting for the ESIN before the branch" },
        { &kExactMix, 1, 208790, "the ADDi stall an ERCPR's EFU wait takes up on the IBNE pair right after it stayed "
                                 "uncounted where the EFU is done: the branch, and the SUB's status landing past it "
                                 "on that outcome, kept the wait's copies out" },
        { &kExactMix, 0, 759653, "a join's own MULA write handed on by the way in that ends the join sooner "
                                 "kept its compiled place in the BAL target, whose copy for that way (its EFU "
                                 "wait moving its pairs) put the delay slot's SUBA write before it" },
        { &kAllMix, 0, 759653, "the same on the all-EFU mix" },
    };
    for (const Kept& k : kept) {
        const std::vector<std::string> d = diffSeed(*k.mix, k.vu, k.seed);
        EXPECT_TRUE(d.empty()) << k.fault << ": " << k.mix->name << " VU" << k.vu << " seed " << k.seed << joined(d);
    }
}

// superVU places a block's flag writes by compiled cycles, corrected at run time for the ways
// in and the waits the compile covers. These seeds reach a flag reader by a way it does not
// cover, and the reader sees another write than on the interpreter. Each must go on
// differing, and move to the kept seeds once it matches.
TEST_F(SvuDiffWide, SeedsTimedAtCompileTimeStillDiffer)
{
    struct Open {
        const WideMix* mix;
        int vu;
        uint32_t seed;
        const char* way;
    };
    const Open open[] = {
        { &kAllMix, 0, 152231, "a join's first wait, an RSQRT the divider never holds up, leaves the outcome "
                               "copies to the EEXP after it whose EFU wait differs by way, but the pairs after the "
                               "EEXP issue otherwise on a wait of eight cycles than on a longer one (the WAITQ "
                               "after it waits for the RSQRT's Q), which keeps them out; a clip write relayed in "
                               "and the RSQRT's Q landing in the stretch keep them out too" },
        { &kExactMix, 0, 315295, "a join's flag writes landing behind its second run-time wait, an ERCPR whose EFU "
                                 "wait is shorter on the fall-through, keep the order of the way it was compiled "
                                 "for, in its WAITQ's outcome copies and without them: a MULA's status lands "
                                 "before the FSAND" },
        { &kExactMix, 1, 587153, "a loop head whose first pair is an ERCPR waiting for the ESQRT on the way in, "
                                 "its wait taking up the ITOF4 stall at 0x68; round the loop the EFU is done, but a "
                                 "flag write handed in from 0x360, placed after the ERCPR by that way's cycles, keeps "
                                 "the wait's copies out (the outcomes replayed on that way differ from the compiled "
                                 "ones), the stall stays counted, and the MFP reads P a cycle early" },
        { &kExactMix, 1, 605688, "the same as 152231 on VU1: a join past an IBLEZ whose copies go by the RSQRT the "
                                 "divider never holds up, not by the ESQRT after it whose wait for the ERCPR before "
                                 "the branch is longer on the taken way: the MUL's MAC lands before the FMOR on the "
                                 "fall-through as compiled for the taken way" },
        { &kAllMix, 1, 682535, "an ESIN at an IBEQ's join waits for the ERCPR before the branch by way, with a BAL "
                               "two pairs on in the stretch the MULA's MAC write reaches (a branch in a wait's "
                               "stretch): the FMOR reads the MULA's MAC on superVU only" },
        { &kExactMix, 1, 710119, "a join like 372971's with the ABS in the IBLTZ's pair and a SUB in its delay "
                                 "slot: a SUBA carried in from the fall-through, the join's ADDz and its WAITP for "
                                 "the ERCPR timed by way; the FMOR beside the MULy misses a sign the interpreter "
                                 "reads (way-in corrections against the wait's copies, not traced further)" },
        { &kExactMix, 1, 786950, "a loop split a pair into its block, whose ERCPR waits for its previous pass, "
                                 "entered past an IBGTZ join that carries in the MUL of the branch's delay slot: on "
                                 "the second pass the FMOR reads the ADDq's MAC of that pass instead of the MULx's "
                                 "from the pass before" },
        { &kAllMix, 1, 751428, "an MFP after a SQRT and an ERCPR that waits for an EEXP from before a split inner "
                               "loop, with ITOF and CLIP stalls between: superVU reads the EEXP's P, the "
                               "interpreter the P before it; not traced further" },
        { &kAllMix, 0, 704673, "a MULq after a JALR reads another Q: an RSQRT after a WAITP for an EATAN, with "
                               "ERLENG and EATAN ops in nested loops before it and a SUB and MULA between; not "
                               "traced further" },
        { &kAllMix, 1, 795035, "an MFP after calls through BAL and JALR, an EEXP in a routine they reach, reads "
                               "the P from before on superVU, with a CLIP, an ABS and an SQ in the path; not "
                               "traced further" },
        { &kExactMix, 0, 764302, "VI4 and VI10 differ by a flag bit (0x40, 0x80); the reduced program ends "
                                 "on a listed ABS of a word an ISW wrote instead, so this one is not traced yet" },
        { &kExactMix, 0, 832221, "the same as 315295 at an IBLEZ join: the ESQRT's wait behind an ERCPR, after an "
                                 "RSQRT, is shorter on the fall-through, and the MULA's MAC lands before the FMOR" },
        { &kAllMix, 0, 832363, "the same at an IBEQ join with an ERSQRT behind an ESIN, after an RSQRT: the "
                               "SUBA's MAC lands before the FMOR on the fall-through" },
        { &kExactMix, 1, 922682, "the same as 534145 with no WAITQ: the ADDi at an IBEQ join, its status carried "
                                 "past the WAITP compiled for the taken way, lands before the FSAND on the "
                                 "fall-through, where the ERCPR is nearly done; the BAL ending the FSAND's block "
                                 "is needed" },
        { &kExactMix, 1, 864805, "an IBEQ skips an ERCPR: the ESQRT at the join waits for it on the fall-through "
                                 "only, and the MFP after the WAITQ reads the ESQRT's P, still in flight there" },
        { &kExactMix, 0, 816963, "an ERCPR after a loop whose delay slot holds a SUBq, an ADD stalling on it "
                                 "after: the MFP reads another P than the interpreter's; the loop and the stall "
                                 "are both needed" },
        { &kAllMix, 0, 920137, "an FMOR in a pair stalling on the SUB before it, after an IBLTZ join skipping a "
                               "MINI and an IBEZ: superVU sees the join's MULA MAC, the interpreter neither it nor "
                               "the SUB's; without the MINI both agree" },
        { &kExactMix, 1, 858721, "not timing, nor the SUB: round the loop MULw.w VF24, VF25, VF25w squares VF25.w "
                                 "and SUB.w VF25, VF10, VF24 takes the square from VF10.w, until the square "
                                 "overflows; the interpreter saturates it at FLT_MAX, superVU with the clamp mode "
                                 "off (as here) keeps +inf, so the SUB gives -inf for -FLT_MAX and the MTIR reads "
                                 "0 for 0xffff; the MINIx overwrites VF24, so the end state is in range" },
        { &kExactMix, 0, 1003677, "the same as 534145 at an IBEZ join: the ERCPR on the fall-through keeps the "
                                  "EFU busy at the WAITP; the SUB's status carried past the WAITP lands before the "
                                  "FSAND on the way where the WAITP does not wait" },
        { &kExactMix, 0, 951295, "the same as 315295 at an IBLEZ join, with the MAC: the ERCPR after the join waits "
                                 "a cycle on the way that skips the ADD and none on the other; on the other the FMOR "
                                 "reads the ADD's MAC on the interpreter, the ADDA's on superVU" },
        { &kAllMix, 0, 961291, "the same at an IBEQ join whose delay slot holds the ERCPR: the EATAN's EFU wait "
                               "differs by way; the FMEQ just behind it reads the ADDA's MAC on superVU only" },
        { &kExactMix, 0, 934588, "an RSQRT before an IBEZ join whose status lands on the taken way the cycle "
                                 "before an FSAND four pairs after a MUL: the interpreter reads the status before "
                                 "the MUL's lands, superVU gives the FSAND the MUL's S bit; no EFU op is needed for "
                                 "it (not traced into the emitted code)" },
        { &kAllMix, 0, 943418, "a loop whose ERCPR waits on later passes but not the first, exited into an EATAN's "
                               "EFU wait and an FSSET behind it: the final Z and S bits differ (not traced further)" },
        { &kAllMix, 1, 393877, "two CLIPs at a join's start, an IBLEZ after them: on the loop's way back in the "
                               "second CLIP's write lands a cycle sooner and is handed on by way into the branch "
                               "target, which already holds its landing at that cycle relayed by the one-pair "
                               "fall-through block; the reordering behind the first CLIP's write stops at that "
                               "duplicate, and the first CLIP's write lands last (matched before writes landing "
                               "sooner were handed on)" },
        { &kAllMix, 0, 933841, "the same with the CLIPs at 0x78 and 0x80 and the one-pair block at 0x98" },
    };
    for (const Open& o : open) {
        bool skipped = false;
        const std::vector<std::string> d = diffSeed(*o.mix, o.vu, o.seed, &skipped);
        EXPECT_FALSE(skipped) << o.mix->name << " VU" << o.vu << " seed " << o.seed;
        EXPECT_FALSE(d.empty()) << o.way << ": " << o.mix->name << " VU" << o.vu << " seed " << o.seed
                                << " matches now: move it to the kept seeds";
    }
}

} // namespace
