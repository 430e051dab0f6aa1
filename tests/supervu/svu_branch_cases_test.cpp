// Branch shapes on superVU against the micro interpreter: compares against VI0, a target
// that is also the fall-through, E bits on a branch and in its delay slot, FSSET beside
// live status bits, and the VI branch delay at a block boundary.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xmmintrin.h>

#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "supervu/supervu.h"

namespace {

using namespace vuenc;
using vudiff::unit;

using vudiff::kSvuBackend;

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t b(int32_t imm) { return lo(0x20, 0, 0, 0, uint32_t(imm)); }
constexpr uint32_t ibeq(uint32_t it, uint32_t is, int32_t imm) { return lo(0x28, 0, it, is, uint32_t(imm)); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int32_t imm) { return lo(0x29, 0, it, is, uint32_t(imm)); }
constexpr uint32_t ibgtz(uint32_t is, int32_t imm) { return lo(0x2d, 0, 0, is, uint32_t(imm)); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
// imm12 is bit 21 and bits 0-10 of the lower word.
constexpr uint32_t fsset(uint32_t imm) { return lo(0x15, 0, 0, 0, imm & 0x7ff) | (imm >> 11) << 21; }
constexpr uint32_t fsand(uint32_t it, uint32_t imm) { return lo(0x16, 0, it, 0, imm & 0x7ff) | (imm >> 11) << 21; }
// ADD vf1 = vf2 + vf0 in every lane.
constexpr uint32_t kAdd = up(0x28, 0xf, 0, 2, 1);

class SvuBranchCases : public SvuQuietMachine {
protected:
    static constexpr auto program = vudiff::quietProgram;
    static std::vector<std::string> diff(const VuDiffProgram& prog, VuDiffResult* ref = nullptr,
        VuDiffResult* got = nullptr)
    {
        return vudiff::svuDiff(prog, ref, got);
    }
};

std::string joined(const std::vector<std::string>& lines) { return vudiff::joined(lines, lines.size()); }

// Conditional branches superVU must compile and run as the interpreter does: VI0 on either
// side of IBEQ/IBNE, a target equal to the fall-through pair (imm11 1), and an E bit on the
// branch pair itself. Each is taken and not taken (VI1 1 or 0 at the start).
TEST_F(SvuBranchCases, ConditionalBranchShapesMatchTheInterpreter)
{
    struct Case {
        const char* what;
        std::vector<VuPair> pairs;
    };
    // The pair at 16 marks a fall-through, the one at 24 the target of imm11 2.
    const VuPair mark { kNopUpper, iaddiu(2, 0, 5) };
    const VuPair hit { kNopUpper, iaddiu(3, 0, 7) };
    const Case cases[] = {
        { "IBEQ VI0, VI1", { { kNopUpper, ibeq(0, 1, 2) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBEQ VI1, VI0", { { kNopUpper, ibeq(1, 0, 2) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBNE VI0, VI1", { { kNopUpper, ibne(0, 1, 2) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBNE VI1, VI0", { { kNopUpper, ibne(1, 0, 2) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBEQ VI0, VI0", { { kNopUpper, ibeq(0, 0, 2) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBNE VI1, VI4 imm 1", { { kNopUpper, ibne(1, 4, 1) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBGTZ VI1 imm 1", { { kNopUpper, ibgtz(1, 1) }, kIdle, mark, hit, kEnd, kIdle } },
        { "IBNE VI1, VI4 with E", { { kNopUpper | kE, ibne(1, 4, 2) }, { kNopUpper, iaddiu(5, 0, 3) }, mark, hit, kEnd, kIdle } },
        { "IBEQ VI0, VI1 with E", { { kNopUpper | kE, ibeq(0, 1, 2) }, { kNopUpper, iaddiu(5, 0, 3) }, mark, hit, kEnd, kIdle } },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases)
            for (uint32_t v1 = 0; v1 < 2; ++v1) {
                SCOPED_TRACE(std::string(c.what) + " VU" + std::to_string(vu) + " VI1 " + std::to_string(v1));
                VuDiffProgram prog = program(vu, c.pairs);
                prog.vi[1] = v1;
                const std::vector<std::string> d = diff(prog);
                EXPECT_TRUE(d.empty()) << joined(d);
            }
    // The same compares after a write of their operand one or two pairs ahead, with and
    // without an E bit, to the fall-through pair or past it.
    const uint32_t branches[] = { ibeq(0, 1, 0), ibeq(1, 0, 0), ibne(0, 1, 0), ibne(1, 0, 0), ibne(1, 4, 0), ibeq(4, 1, 0), ibeq(1, 1, 0), ibgtz(1, 0) };
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t br : branches)
            for (int ahead = 1; ahead <= 2; ++ahead)
                for (uint32_t e : { 0u, kE })
                    for (uint32_t off : { 1u, 2u })
                        for (uint32_t v1 = 0; v1 < 3; ++v1) {
                            SCOPED_TRACE("VU" + std::to_string(vu) + " branch " + std::to_string(br >> 25) + " is "
                                + std::to_string((br >> 11) & 15) + " it " + std::to_string((br >> 16) & 15) + " ahead "
                                + std::to_string(ahead) + " E " + std::to_string(e != 0) + " imm " + std::to_string(off)
                                + " VI1 " + std::to_string(v1));
                            std::vector<VuPair> pairs { { kNopUpper, isubiu(1, 1, 1) } };
                            if (ahead == 2)
                                pairs.push_back(kIdle);
                            pairs.push_back({ kNopUpper | e, br | off });
                            pairs.push_back(kIdle);
                            pairs.push_back(mark);
                            pairs.push_back(hit);
                            pairs.push_back(kEnd);
                            pairs.push_back(kIdle);
                            VuDiffProgram prog = program(vu, pairs);
                            prog.vi[1] = v1;
                            prog.vi[4] = 1;
                            VuDiffResult ref, got;
                            const std::vector<std::string> d = diff(prog, &ref, &got);
                            // One pair ahead superVU compares the value from before the write.
                            if (ahead == 2)
                                EXPECT_TRUE(d.empty()) << joined(d);
                            else
                                EXPECT_FALSE(d.size() == 1 && d[0].rfind("superVU threw", 0) == 0) << joined(d);
                        }
}

// An E bit in a branch's delay slot. The interpreter lets one more pair run after it, the
// branch's successor (the target, or the fall-through when not taken), then stops with TPC
// after it. superVU's scan takes the end bit before the branch: its block ends the program at
// the delay slot, the successor's pair does not run and TPC names it. Everything else agrees.
TEST_F(SvuBranchCases, EndBitInBranchDelaySlotEndsSuperVuBeforeTheSuccessorPair)
{
    const VuPair mark { kNopUpper, iaddiu(2, 0, 5) };
    const VuPair hit { kNopUpper, iaddiu(3, 0, 7) };
    const std::vector<VuPair> shapes[] = {
        { { kNopUpper, b(2) }, { kNopUpper | kE, iaddiu(4, 0, 1) }, mark, hit, { kNopUpper, iaddiu(6, 0, 9) }, kEnd, kIdle },
        { { kNopUpper, ibne(1, 0, 2) }, { kNopUpper | kE, iaddiu(4, 0, 1) }, mark, hit, { kNopUpper, iaddiu(6, 0, 9) }, kEnd, kIdle },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (size_t s = 0; s < std::size(shapes); ++s)
            for (uint32_t v1 = 0; v1 < 2; ++v1) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " shape " + std::to_string(s) + " VI1 " + std::to_string(v1));
                VuDiffProgram prog = program(vu, shapes[s]);
                prog.vi[1] = v1;
                VuDiffResult ref, got;
                const std::vector<std::string> d = diff(prog, &ref, &got);
                const bool taken = s == 0 || v1 == 1;
                const uint32_t next = taken ? 0x18 : 0x10;
                // The interpreter ran the successor's pair, superVU stopped in front of it.
                EXPECT_EQ(ref.vi[taken ? 3 : 2], taken ? 7u : 5u);
                EXPECT_EQ(ref.vi[kVuRegTpc], next + 8);
                EXPECT_EQ(got.vi[2] | got.vi[3] | got.vi[6], 0u);
                EXPECT_EQ(got.vi[kVuRegTpc], next);
                EXPECT_EQ(ref.vi[4], 1u);
                EXPECT_EQ(got.vi[4], 1u);
                EXPECT_EQ(ref.vi[6], 0u);
                // No other field differs.
                EXPECT_EQ(d.size(), 2u) << joined(d);
            }
}

// FSSET replaces the sticky bits 6-11 and keeps the live bits 0-5 (here the sign of an ADD
// giving -1 four pairs earlier, zero in y and z).
TEST_F(SvuBranchCases, FssetKeepsTheCurrentStatusBits)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t imm : { 0x000u, 0xfc0u, 0x280u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " imm " + std::to_string(imm));
            VuDiffProgram prog = program(vu, { { kAdd, kNopLower }, kIdle, kIdle, kIdle, { kNopUpper, fsset(imm) }, kIdle,
                                                 kIdle, kIdle, kIdle, { kNopUpper, fsand(4, 0x3f) }, kEnd, kIdle });
            prog.vf[2].f[0] = -1.0f;
            VuDiffResult ref;
            const std::vector<std::string> d = diff(prog, &ref);
            EXPECT_TRUE(d.empty()) << joined(d);
            EXPECT_EQ(ref.vi[4], 0x3u);
        }
}

// The VI branch delay is a rule of one block: a branch that starts a block after the write
// of its operand at the end of the block before it (here in a B's delay slot) compares the
// new value, as the interpreter always does; the same pair inside one block compares the old
// value (a listed difference of the differential harness).
TEST_F(SvuBranchCases, BranchAtABlockStartComparesTheValueJustWritten)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // B to 16 with VI1 - 1 in its delay slot; the IBNE at 16 starts a block.
        VuDiffProgram prog = program(vu, { { kNopUpper, b(1) }, { kNopUpper, isubiu(1, 1, 1) }, { kNopUpper, ibne(1, 0, 2) },
                                             kIdle, { kNopUpper, iaddiu(2, 0, 5) }, kEnd, kIdle });
        prog.vi[1] = 1;
        VuDiffResult ref, got;
        const std::vector<std::string> d = diff(prog, &ref, &got);
        EXPECT_TRUE(d.empty()) << joined(d);
        EXPECT_EQ(ref.vi[2], 5u);
        EXPECT_EQ(got.vi[2], 5u);
    }
}

// A flag write in a branch's delay slot is still in flight when the not-taken path passes
// through blocks shorter than its latency on the way to the target: each hands it on, and it
// lands in the target at its own cycle on that path as on the taken one. The reader, k pairs
// into the target, sees the MAC and status bits when the interpreter does.
TEST_F(SvuBranchCases, AFlagWriteInFlightPassesThroughShortBlocks)
{
    struct Shape {
        const char* what;
        std::vector<VuPair> pairs; // the target block, where the readers go, starts at target
        uint32_t target;
    };
    const VuPair add { kAdd, kNopLower };
    const Shape shapes[] = {
        // IBGTZ over 1, 2 or 3 pairs into the target: the fall-through block falls into it.
        { "one pair", { { kNopUpper, ibgtz(1, 2) }, add, kIdle }, 0x18 },
        { "two pairs", { { kNopUpper, ibgtz(1, 3) }, add, kIdle, kIdle }, 0x20 },
        { "three pairs", { { kNopUpper, ibgtz(1, 4) }, add, kIdle, kIdle, kIdle }, 0x28 },
        // The fall-through B's to one pair that falls into the target: two blocks hand it on.
        { "two blocks", { { kNopUpper, ibgtz(1, 6) }, add, { kNopUpper, b(3) }, kIdle, kIdle, kIdle, kIdle }, 0x38 },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Shape& shape : shapes)
            for (uint32_t k = 0; k < 4; ++k)
                for (uint32_t v1 = 0; v1 < 2; ++v1) {
                    SCOPED_TRACE(std::string(shape.what) + " VU" + std::to_string(vu) + " reader " + std::to_string(k)
                        + " VI1 " + std::to_string(v1));
                    std::vector<VuPair> pairs = shape.pairs;
                    for (uint32_t j = 0; j < k; ++j)
                        pairs.push_back(kIdle);
                    pairs.push_back({ kNopUpper, fmand(4, 5) });
                    pairs.push_back({ kNopUpper, fsand(6, 0x3) });
                    pairs.push_back(kEnd);
                    pairs.push_back(kIdle);
                    ASSERT_EQ(shape.pairs.size() * 8, shape.target);
                    VuDiffProgram prog = program(vu, pairs);
                    prog.vi[1] = v1;
                    prog.vi[5] = 0xffff;
                    prog.vf[2].f[0] = -1.0f;
                    prog.vf[2].f[1] = 2.0f;
                    VuDiffResult ref;
                    const std::vector<std::string> d = diff(prog, &ref);
                    EXPECT_TRUE(d.empty()) << joined(d);
                }
}

} // namespace
