// FMAC flag writes still in flight where a block ends, carried on by superVU into blocks
// that were built already, against the micro interpreter, which makes every MAC and status
// write visible four cycles after its pair issues.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "svu_diff_filters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuFlagCarry : public SvuQuietMachine {};

constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2d, 0, 0, is, imm(pc, target)); }

constexpr uint32_t kJoin = 0x30; // the IBNE's target, scanned first; the fall-through runs into it
constexpr uint32_t kAddPc = 0x28; // the fall-through's last pair: ADD, MAC in flight at its end
constexpr uint32_t kFirstReader = 0x38;
constexpr uint32_t kReaders = 4; // FMAND into VI3-VI6, one per pair
constexpr uint32_t kFirstLoop = 0x58; // IBGTZ VI0 pairs (never taken) whose targets cut the join

VuDiffProgram joinProgram(int vu, const std::vector<uint32_t>& heads, bool taken)
{
    std::vector<VuPair> pairs(0x90 / 8, kIdle);
    auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
    at(0x00, { kNopUpper, ibne(1, 0, 0x00, kJoin) });
    at(kAddPc, { add(2, 1, 0), kNopLower });
    for (uint32_t n = 0; n < kReaders; ++n)
        at(kFirstReader + 8 * n, { kNopUpper, fmand(3 + n, 13) });
    for (size_t n = 0; n < heads.size(); ++n) {
        const uint32_t pc = kFirstLoop + 16 * uint32_t(n);
        at(pc, { kNopUpper, ibgtz(0, pc, heads[n]) });
    }
    at(0x78, kEnd);
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = pairs;
    p.vf[0].f[3] = 1.0f;
    p.vf[1].f[0] = -1.0f;
    p.vf[1].f[1] = 2.0f;
    p.vf[1].f[3] = 3.0f;
    p.vi[1] = taken ? 1 : 0;
    p.vi[13] = 0xffff;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

// The join is cut into blocks shorter than the rest of the ADD's latency by loops back into
// it: the write passes through them and lands at the reader four cycles after the ADD, only
// on the way it is in flight on.
TEST_F(SvuFlagCarry, AWriteInFlightPassesThroughBlocksBuiltBefore)
{
    struct Layout {
        const char* name;
        std::vector<uint32_t> heads;
    };
    const Layout layouts[] = {
        { "one-pair block", { kJoin + 8 } },
        { "two-pair block", { kJoin + 16 } },
        { "two one-pair blocks", { kJoin + 8, kJoin + 16 } },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Layout& l : layouts)
            for (bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " " + l.name + (taken ? ", taken" : ", not taken"));
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(joinProgram(vu, l.heads, taken), &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                // The MAC turns over between the second and the third reader.
                if (!taken) {
                    EXPECT_NE(ref.vi[4], ref.vi[5]);
                }
            }
}

} // namespace

namespace {

// A branch whose target pair reads a VF result still in flight: the target block, scanned
// first, is compiled for the taken way, where that pair stalls; the fall-through runs one
// pair into it and arrives as the result does. A MAC write in flight across the branch
// passes through the fall-through pair and lands by the cycles of that way, not by the
// target's compiled ones.
VuDiffProgram stallJoinProgram(int vu, uint32_t writerPc, bool taken)
{
    constexpr uint32_t kTarget = 0x20;
    std::vector<VuPair> pairs(0x60 / 8, kIdle);
    auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
    at(0x00, { add(1, 3, 0), kNopLower });
    at(0x08, { kNopUpper, ibne(1, 0, 0x08, kTarget) });
    at(writerPc, { add(2, 4, 0), pairs[writerPc / 8].lower });
    at(kTarget, { add(5, 1, 0), fmand(3, 13) });
    for (uint32_t n = 1; n < kReaders; ++n)
        at(kTarget + 8 * n, { kNopUpper, fmand(3 + n, 13) });
    at(0x48, kEnd);
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = pairs;
    p.vf[0].f[3] = 1.0f;
    p.vf[3].f[0] = 2.0f;
    p.vf[4].f[0] = -1.0f;
    p.vi[1] = taken ? 1 : 0;
    p.vi[13] = 0xffff;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

TEST_F(SvuFlagCarry, AWriteRelayedIntoAJoinLandsByTheCyclesOfItsWayIn)
{
    struct Layout {
        const char* name;
        uint32_t writerPc;
    };
    const Layout layouts[] = { { "writer beside the branch", 0x08 }, { "writer in the delay slot", 0x10 } };
    for (int vu = 0; vu < 2; ++vu)
        for (const Layout& l : layouts)
            for (bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " " + l.name + (taken ? ", taken" : ", not taken"));
                // Taken, the target's first pair stalls: the interpreter's flags there and
                // in the three pairs after it follow its own retire order.
                VuDiffProgram p = stallJoinProgram(vu, l.writerPc, taken);
                if (taken)
                    p = vudiff::withoutReadsAfterStalls(std::move(p));
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                if (!taken) {
                    EXPECT_NE(ref.vi[3], ref.vi[6]);
                }
            }
}

} // namespace

namespace {

// Two MAC writes in flight into a block built before: one in the branch's delay slot and one
// in the pair that the fall-through runs into it, each landing four cycles after its pair on
// the way it is in flight on, in issue order.
struct TwoWrites {
    const char* name;
    std::vector<std::pair<uint32_t, VuPair>> pairs;
    uint32_t firstReader; // FMAND into VI3-VI7 from here, one per pair; 0 none
    uint32_t lastMac; // not taken: the MAC the later write leaves
};
// The delay slot's ADD leaves MAC 0x86 (sign x, zero y and z), the fall-through's 0x42.
const TwoWrites kTwoWrites[] = {
    // The target is a B whose delay slot writes the MAC, and the B's target waits for that
    // ADD's result, so the write lands there before the first pair: the fall-through's write
    // passes through the B's block and lands before it. No flag readers: the interpreter's
    // stalled pairs read flags by its own retire order.
    { "a relayed write before the target's own",
        { { 0x00, { kNopUpper, ibeq(1, 0, 0x00, 0x18) } }, { 0x10, { add(4, 5, 0), kNopLower } },
            { 0x18, { kNopUpper, b(0x18, 0x30) } }, { 0x20, { add(2, 3, 0), kNopLower } },
            { 0x30, { kNopUpper, move(7, 2) } }, { 0x58, kEnd } },
        0, 0x86 },
    // The delay slot's write reaches a block cut off the target by a loop on both ways, and
    // the fall-through's after it on its way only.
    { "one write relayed on two ways",
        { { 0x00, { kNopUpper, ibeq(1, 0, 0x00, 0x18) } }, { 0x08, { add(2, 3, 0), kNopLower } },
            { 0x10, { add(4, 5, 0), kNopLower } }, { 0x48, { kNopUpper, ibgtz(0, 0x48, 0x20) } }, { 0x58, kEnd } },
        0x20, 0x42 },
};

VuDiffProgram twoWritesProgram(int vu, const TwoWrites& t, bool taken)
{
    std::vector<VuPair> pairs(0x70 / 8, kIdle);
    for (const auto& [pc, p] : t.pairs)
        pairs[pc / 8] = p;
    for (uint32_t n = 0; t.firstReader != 0 && n < 5; ++n)
        pairs[t.firstReader / 8 + n].lower = fmand(3 + n, 13);
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = pairs;
    p.vf[0].f[3] = 1.0f;
    p.vf[3].f[0] = -1.0f; // the delay slot's ADD: sign x
    p.vf[5].f[0] = 1.0f;
    p.vf[5].f[1] = -2.0f; // the fall-through's: sign y
    p.vi[1] = taken ? 0 : 1;
    p.vi[13] = 0xffff;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

TEST_F(SvuFlagCarry, TwoWritesIntoABlockBuiltBeforeLandInIssueOrder)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const TwoWrites& t : kTwoWrites)
            for (bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " " + t.name + (taken ? ", taken" : ", not taken"));
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(twoWritesProgram(vu, t, taken), &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                // Not taken, the readers see the MAC turn over twice.
                if (!taken) {
                    EXPECT_EQ(ref.vi[kVuRegMac] & 0xff, t.lastMac);
                    const std::set<uint32_t> seen(ref.vi + 3, ref.vi + 8);
                    if (t.firstReader != 0) {
                        EXPECT_EQ(seen.size(), 3u);
                    }
                }
            }
}

} // namespace

namespace {

// The fall-through's ADD writes the VF2 that the join's first pair reads: on that way the
// pair waits for it, and the ADD's MAC lands inside the join, which on the way it was
// compiled for (the branch taken, nothing in flight) ends before the rest of the latency.
TEST_F(SvuFlagCarry, AWriteLandsInsideAJoinThatItsWayInMakesLonger)
{
    constexpr uint32_t kMax = up(0x2b, 0xf, 0, 2, 6); // MAX VF6 = VF2, VF0: reads VF2, no flags
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " not taken"));
            std::vector<VuPair> pairs(0x60 / 8, kIdle);
            pairs[0x00 / 8] = { kNopUpper, ibne(1, 0, 0x00, 0x18) };
            pairs[0x10 / 8] = { add(2, 3, 0), kNopLower };
            pairs[0x18 / 8] = { kMax, fmand(3, 13) };
            pairs[0x28 / 8] = { kNopUpper, fmand(4, 13) };
            pairs[0x40 / 8] = { kNopUpper, ibgtz(0, 0x40, 0x28) }; // never taken: cuts the join at 0x28
            pairs[0x50 / 8] = kEnd;
            VuDiffProgram p;
            p.vu = vu;
            p.pairs = pairs;
            p.vf[0].f[3] = 1.0f;
            p.vf[3].f[0] = -1.0f;
            p.vi[1] = taken ? 1 : 0;
            p.vi[13] = 0xffff;
            p.data.assign(vudiff::dataSize(vu), 0);
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            if (!taken) {
                EXPECT_EQ(ref.vi[3], 0x86u); // the ADD's MAC, as the stalled pair issues
            }
        }
}

} // namespace

namespace {

// A branch whose two ways reach one block: target the pair after the delay slot (offset 1)
// or the delay slot itself (offset 0); offset 2 targets a block of its own. The MUL's MAC
// and status write, in flight across the branch, lands on every way.
TEST_F(SvuFlagCarry, AWriteInFlightReachesABlockThatBothWaysLeadTo)
{
    constexpr uint32_t kMul = up(0x2a, 0xf, 2, 1, 3); // MUL VF3 = VF1 * VF2
    struct Case {
        size_t writer; // the MUL's pair: 0 beside the branch, 1 in the delay slot
        uint32_t offset;
        bool open; // still differs: the delay slot is compiled in two blocks
    };
    const Case cases[] = {
        { 0, 0, false }, { 0, 1, false }, { 0, 2, false },
        { 1, 0, true }, { 1, 1, false }, { 1, 2, false },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (c.writer == 0 ? " writer beside the branch" : " writer in the delay slot")
                + ", offset " + std::to_string(c.offset));
            std::vector<VuPair> pairs(8, kIdle);
            pairs[0] = { kNopUpper, lo(0x28, 0, 0, 0, c.offset) }; // IBEQ VI0, VI0: always taken
            pairs[c.writer].upper = kMul;
            pairs[4] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            for (int lane = 0; lane < 4; ++lane) {
                p.vf[1].f[lane] = -1.0f;
                p.vf[2].f[lane] = 2.0f;
            }
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_EQ(d.empty(), !c.open) << (c.open ? "matches now: close the case" : vudiff::joined(d, d.size()));
            EXPECT_EQ(ref.vi[kVuRegMac] & 0xff, 0xf0u); // sign in every lane
            EXPECT_EQ(ref.vi[kVuRegStatus] & 3, 2u);
        }
}

// A loop from a branch block's fall-through back to that block, with a write in flight
// that lands past the branch block's end: the block's children are not all known while its
// fall-through is scanned, so the write lands at its end instead of going on to them. The
// FMAND two pairs into the fall-through sees it as on the interpreter; the one a pair in
// sees it a cycle early (still open: then the first FMAND matches too).
TEST_F(SvuFlagCarry, AWriteIntoABlockStillBeingScannedIsNotLost)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        std::vector<VuPair> pairs(0x70 / 8, kIdle);
        auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
        at(0x00, { kNopUpper, ibne(1, 0, 0x00, 0x60) }); // never taken
        at(0x10, { kNopUpper, fmand(5, 13) });
        at(0x18, { kNopUpper, fmand(6, 13) });
        at(0x20, { kNopUpper, lo(0x09, 0, 2, 2, 1) }); // ISUBIU VI2 -= 1
        at(0x30, { kNopUpper, ibgtz(2, 0x30, 0x00) });
        at(0x38, { add(2, 1, 0), kNopLower }); // MAC in flight back into the branch block
        at(0x40, kEnd);
        at(0x60, kEnd);
        VuDiffProgram p = vudiff::quietProgram(vu, pairs);
        p.vf[1].f[0] = -1.0f;
        p.vf[1].f[1] = 2.0f;
        p.vi[2] = 2;
        p.vi[13] = 0xffff;
        VuDiffResult ref, got;
        vudiff::svuDiff(p, &ref, &got);
        EXPECT_EQ(ref.vi[6], 0x82u); // x negative, w zero
        EXPECT_EQ(got.vi[6], ref.vi[6]);
        EXPECT_EQ(ref.vi[5], 0u);
        EXPECT_NE(got.vi[5], ref.vi[5]) << "matches now: compare the whole result";
    }
}

} // namespace
