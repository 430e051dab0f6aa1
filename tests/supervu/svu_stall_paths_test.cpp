// A block reached more than one way (a branch target that a fall-through also runs into, a
// loop head) is entered with different FMAC results in flight: a pair in it stalls on one
// way in and not on the other. MFPs after it show on which cycle the EFU's P became
// visible, against the micro interpreter.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "supervu/supervu.h"

namespace {

using namespace vuenc;

class SvuStallPaths : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
// ADD vfd = vfs + vf0 in every lane.
constexpr uint32_t add(uint32_t fd, uint32_t fs) { return up(0x28, 0xf, 0, fs, fd); }
constexpr uint32_t ibeq(uint32_t it, uint32_t is, int32_t imm) { return lo(0x28, 0, it, is, uint32_t(imm & 0x7ff)); }
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }
constexpr uint32_t mfp(uint32_t ft) { return lox(0, 0x19, 0xf, ft, 0); }

constexpr uint32_t kJoin = 0x38; // the IBEQ's target, which the fall-through path also reaches
constexpr uint32_t kFirstMfp = 0x40;
constexpr uint32_t kMfps = 12; // into VF20-VF31, one per pair

struct Layout {
    const char* name;
    uint32_t writerPc; // the ADD to VF11 that the pair at kJoin reads
};
// Written on the fall-through path two pairs before the join, which stalls only there; or in
// the branch's delay slot, so that the join stalls when the branch is taken and the longer
// fall-through path arrives after the result.
constexpr Layout kLayouts[] = { { "writer on the fall-through path", 0x28 }, { "writer in the delay slot", 0x10 } };

VuDiffProgram joinProgram(int vu, const Layout& l, bool taken)
{
    VuDiffProgram p;
    p.vu = vu;
    p.pairs.assign((kFirstMfp + 8 * kMfps + 0x18) / 8, kIdle);
    auto at = [&](uint32_t pc, VuPair pr) { p.pairs[pc / 8] = pr; };
    at(0x00, { kNopUpper, ercprX(10) });
    at(0x08, { kNopUpper, ibeq(1, 0, (int32_t(kJoin) - 0x10) / 8) });
    at(l.writerPc, { add(11, 1), kNopLower });
    at(kJoin, { add(12, 11), kNopLower });
    for (uint32_t n = 0; n < kMfps; ++n)
        at(kFirstMfp + 8 * n, { kNopUpper, mfp(20 + n) });
    at(kFirstMfp + 8 * kMfps, kEnd);
    p.vf[0].f[3] = 1.0f;
    p.vf[1].f[0] = 3.0f;
    p.vf[10].f[0] = 4.0f;
    p.p = std::bit_cast<uint32_t>(7.0f);
    p.vi[1] = taken ? 0 : 1;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

TEST_F(SvuStallPaths, PReadersSeeTheStallOfTheWayTheJoinWasEntered)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const Layout& l : kLayouts)
            for (bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " " + l.name + (taken ? ", taken" : ", not taken"));
                const VuDiffProgram p = joinProgram(vu, l, taken);
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                // The fixture is only worth its salt when P turns over among the readers.
                EXPECT_NE(ref.vf[20].u[0], ref.vf[20 + kMfps - 1].u[0]);
            }
}

// A loop back to the program's first pair, whose branch pair writes the VF11 that the second
// pair reads: coming round, the second pair stalls, entered from outside it does not, also
// when the run before ended by leaving that very loop. The MFPs after it read the P of the
// ERCPR in the first pair, of another operand each round.
TEST_F(SvuStallPaths, AProgramEnteredAfreshHasNothingInFlight)
{
    constexpr uint32_t kLoopPc = 16 * 8;
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t count : { 1u, 3u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count));
            VuDiffProgram p;
            p.vu = vu;
            p.pairs.assign(kLoopPc / 8 + 4, kIdle);
            p.pairs[0] = { kNopUpper, ercprX(10) };
            p.pairs[1] = { add(12, 11), kNopLower };
            for (uint32_t n = 0; n < kMfps; ++n)
                p.pairs[2 + n] = { kNopUpper, mfp(20 + n) };
            p.pairs[2].upper = up(0x28, 0x8, 1, 10, 10); // ADD.x VF10 = VF10 + VF1: each round its own P
            p.pairs[kLoopPc / 8 - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
            p.pairs[kLoopPc / 8] = { add(11, 1), lo(0x2d, 0, 0, 14, uint32_t(-int32_t(kLoopPc / 8 + 1) & 0x7ff)) };
            p.pairs[kLoopPc / 8 + 2] = kEnd;
            p.vf[0].f[3] = 1.0f;
            p.vf[10].f[0] = 4.0f;
            p.p = std::bit_cast<uint32_t>(7.0f);
            p.vf[1].f[0] = 3.0f;
            p.vi[14] = count;
            p.data.assign(vudiff::dataSize(vu), 0);
            const VuDiffResult ref = vudiff::runProgram(p, vudiff::kInterpBackend);
            EXPECT_NE(ref.vf[20].u[0], ref.vf[20 + kMfps - 1].u[0]);
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE("run " + std::to_string(run));
                const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(p, vudiff::kSvuBackend));
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            }
        }
}

// Wide-mix seeds whose joins stalled otherwise than compiled, one (VU0 5491) whose loop head
// waits for the EFU on the way round, which the P stamps already count at run time, and one
// (VU0 1158) whose join read a MAC carried in from the pair before by the compiled cycles.
TEST_F(SvuStallPaths, WideSeedsWithJoinsMatchTheInterpreter)
{
    struct Seed {
        int vu;
        uint32_t seed;
        int efu; // the wide mix: 1 ERCPR and ESQRT, compared exactly; 2 every EFU op
    };
    const Seed seeds[] = { { 0, 6409, 1 }, { 1, 5602, 1 }, { 1, 5934, 1 }, { 1, 5974, 1 }, { 1, 5002, 2 },
        { 0, 5491, 2 },
        { 0, 1158, 1 } };
    for (const Seed& s : seeds) {
        SCOPED_TRACE("VU" + std::to_string(s.vu) + " seed " + std::to_string(s.seed));
        const VuDiffProgram p = vudiff::generate(s.vu, s.seed, vudiff::GenOptions { s.efu, true, true, true, true });
        const VuDiffResult ref = vudiff::runProgram(p, vudiff::kInterpBackend);
        ASSERT_FALSE(vudiff::outOfRange(ref));
        const std::vector<std::string> d
            = vudiff::compareNear(ref, vudiff::runProgram(p, vudiff::kSvuBackend), s.efu == 2 ? 4 : 0);
        EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
    }
}

// FMAND VIit, VI13.
constexpr uint32_t fmand(uint32_t it) { return lo(0x1a, 0, it, 13, 0); }

// A program of idle pairs for the join tests: VI1 decides the IBLTZ (negative when taken),
// VF21 = VF25 = 1 make ADDs and SUBs of them set known flags, VI13 masks every MAC bit.
VuDiffProgram joinProgram(int vu, size_t pairs, bool taken)
{
    VuDiffProgram p;
    p.vu = vu;
    p.pairs.assign(pairs, kIdle);
    p.vf[21] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
    p.vf[25] = p.vf[21];
    p.vi[1] = taken ? 0xffffu : 0;
    p.vi[13] = 0xffffu;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

// Runs p on both sides, expects them alike, returns the interpreter's result.
VuDiffResult joinRun(const VuDiffProgram& p)
{
    VuDiffResult ref;
    const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
    EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
    return ref;
}

// A join whose second pair stalls for the VF14 that the ADD in the branch's delay slot writes
// only when the branch is taken. On the fall-through path the ADDq two pairs before the join
// sets the zero bits of x and w, visible three cycles into the join: the FMAND in the
// pair that stalls on the other way in must not see them, the one two pairs later must.
TEST_F(SvuStallPaths, FlagsCarriedInLandByTheCyclesOfTheWayIn)
{
    constexpr uint32_t kTarget = 0x30;
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " not taken"));
            VuDiffProgram p = joinProgram(vu, 12, taken);
            p.pairs[0] = { kNopUpper, lo(0x2c, 0, 0, 1, (kTarget - 8) / 8) }; // IBLTZ VI1
            p.pairs[1] = { up(0x28, 0x9, 25, 21, 14), kNopLower }; // ADD.xw VF14 = VF21 + VF25
            p.pairs[5] = { up(0x20, 0x9, 0, 7, 13), kNopLower }; // ADDq.xw VF13 = VF7 + Q
            p.pairs[7] = { up(0x2b, 0x3, 24, 14, 5), fmand(9) }; // MAX.zw VF5 = max(VF14, VF24)
            p.pairs[9] = { kNopUpper, fmand(10) };
            p.pairs[10] = kEnd;
            const VuDiffResult ref = joinRun(p);
            EXPECT_EQ(ref.vi[9], 0u);
            EXPECT_EQ(ref.vi[10], taken ? 0u : 0x9u);
        }
}

// The same join with the flag write in its own first pair: a SUB.xw to zero, whose MAC the
// FMANDs after the MAX see from four cycles on. Entered from the pair before, the MAX does
// not stall and the readers two and three pairs into the join are still early.
TEST_F(SvuStallPaths, OwnFlagsLandByTheCyclesOfTheWayIn)
{
    constexpr uint32_t kTarget = 0x30;
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " not taken"));
            VuDiffProgram p = joinProgram(vu, 13, taken);
            p.pairs[0] = { kNopUpper, lo(0x2c, 0, 0, 1, (kTarget - 8) / 8) }; // IBLTZ VI1
            p.pairs[1] = { up(0x28, 0x9, 25, 21, 14), kNopLower }; // ADD.xw VF14 = VF21 + VF25
            p.pairs[6] = { up(0x2c, 0x9, 25, 21, 15), kNopLower }; // SUB.xw VF15 = VF21 - VF25
            p.pairs[7] = { up(0x2b, 0x3, 24, 14, 5), kNopLower }; // MAX.zw VF5 = max(VF14, VF24)
            for (uint32_t n = 8; n < 11; ++n)
                p.pairs[n] = { kNopUpper, fmand(2 + n) };
            p.pairs[11] = kEnd;
            const VuDiffResult ref = joinRun(p);
            const uint32_t seen[] = { ref.vi[10], ref.vi[11], ref.vi[12] };
            const uint32_t expected[2][3] = { { 0, 0, 0x9 }, { 0x9, 0x9, 0x9 } };
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(seen[r], expected[taken][r]) << "FMAND " << r;
        }
}

// A WAITP join: the branch way reaches it a few pairs after the ERCPR and waits long, the
// fall-through way late, and waits little or not at all. The SUB.xw to zero in the last pair
// before the join on that way sets MAC x and w four cycles after it issues; the FMANDs after
// the WAITP see them by the wait of the way in, which the block's P stamps time at run time.
TEST_F(SvuStallPaths, FlagsCarriedInLandByTheWaitPOfTheWayIn)
{
    constexpr uint32_t kReaders = 4;
    constexpr uint32_t kWaitp = lox(3, 0x1e, 0, 0, 0);
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t join : { 10u, 11u, 12u }) // the WAITP's pair; the ERCPR is in pair 0
            for (bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " join at pair " + std::to_string(join)
                    + (taken ? " taken" : " not taken"));
                VuDiffProgram p = joinProgram(vu, join + kReaders + 3, taken);
                p.pairs[0] = { kNopUpper, ercprX(10) };
                p.pairs[1] = { kNopUpper, lo(0x2c, 0, 0, 1, uint32_t(join - 2)) }; // IBLTZ VI1
                p.pairs[join - 1] = { up(0x2c, 0x9, 25, 21, 15), kNopLower }; // SUB.xw VF15 = VF21 - VF25
                p.pairs[join] = { kNopUpper, kWaitp };
                for (uint32_t n = 0; n < kReaders; ++n)
                    p.pairs[join + 1 + n] = { kNopUpper, fmand(2 + n) };
                p.pairs[join + kReaders + 1] = kEnd;
                p.vf[10].f[0] = 4.0f;
                const VuDiffResult ref = joinRun(p);
                // The readers before MAC lands on the fall-through way: the fault shows in them.
                const uint32_t early = join == 10 ? 1 : 2;
                for (uint32_t n = 0; n < kReaders; ++n)
                    EXPECT_EQ(ref.vi[2 + n], !taken && n >= early ? 0x9u : 0u) << "FMAND " << n;
            }
}

// An IBLTZ whose delay slot holds a MULz.yzw to VF8 (MAC: y sign, z zero), the target a
// one-pair block that the fall-through pair also runs into, cut off by a loop head at 0x20.
// There the MUL.xyz sets no flags and the MULA reads VF8: it stalls a cycle on the taken way
// and not on the fall-through way, so the FMOR two pairs on reads the MUL's MAC on the one
// and the MULz's on the other. The short block leaves the loop head a different pipeline on
// each way in: the loop head's cycles and flag order there go by the way into its parent.
TEST_F(SvuStallPaths, AShortJoinHandsOnTheStallsOfEachWayIn)
{
    constexpr uint32_t kMulz = up(0x1a, 0x7, 21, 5, 8); // MULz.yzw VF8 = VF5 * VF21.z
    constexpr uint32_t kMul = up(0x2a, 0xe, 25, 23, 22); // MUL.xyz VF22 = VF23 * VF25
    constexpr uint32_t kMula = upx(2, 0xa, 0xe, 8, 2); // MULA.xyz ACC = VF2 * VF8
    constexpr uint32_t kFmor = lo(0x1b, 0, 5, 5, 0); // FMOR VI5, VI5
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " not taken"));
            VuDiffProgram p = joinProgram(vu, 12, taken);
            p.pairs[0] = { kNopUpper, lo(0x2c, 0, 0, 1, 2) }; // IBLTZ VI1 to 0x18
            p.pairs[1] = { kMulz, kNopLower };
            p.pairs[4] = { kMul, kNopLower };
            p.pairs[5] = { kMula, kNopLower };
            p.pairs[7] = { kNopUpper, kFmor };
            p.pairs[9] = { kNopUpper, lo(0x2d, 0, 0, 15, uint32_t(-6 & 0x7ff)) }; // IBGTZ VI15 to 0x20
            p.pairs[11] = kEnd;
            p.vf[5] = VuVector { .f = { 1.0f, -1.0f, 0.0f, 1.0f } };
            p.vf[2] = VuVector { .f = { 1.0f, -1.0f, 1.0f, 1.0f } }; // the MULA's MAC: z zero
            p.vf[8].f[0] = 1.0f;
            p.vf[23] = p.vf[21];
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_EQ(ref.vi[5], taken ? 0u : 0x42u);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        }
}

} // namespace
