// VU1's XGKICK with an FMAC result in flight: the interpreter's kick lands it, superVU's
// compile-time model keeps it in flight and stalls a reader of it after the kick.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vuenc;
using vudiff::kSvuBackend;

class SvuKickFlush : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };

// ADD.x VF4 = VF0 + VF1 giving -1 (sign) the pair before the kick, ADD.x VF5 = VF0 + VF0
// giving 0 (zero) the pair after it, ADD.x VF6 reading VF4 two pairs after the kick and
// FSAND of zero and sign two pairs after that. The interpreter's kick lands the first ADD,
// nothing stalls, and FSAND runs too early for the second ADD: sign. superVU stalls the
// reader of VF4 a cycle, so the second ADD's zero has landed by the FSAND. Without the kick
// both stall there and read zero; the variant takes the FSAND out after the kick only.
TEST_F(SvuKickFlush, AReaderOfAResultInFlightAtTheKickKeepsEachSidesRule)
{
    for (const uint32_t kick : { lox(0, 0x1b, 0, 0, 2), kNopLower }) {
        SCOPED_TRACE(kick);
        VuDiffProgram p = vudiff::quietProgram(1, { { up(0x28, 0x8, 1, 0, 4), kNopLower }, { kNopUpper, kick },
                                                    { up(0x28, 0x8, 0, 0, 5), kNopLower }, { up(0x28, 0x8, 4, 4, 6), kNopLower },
                                                    kIdle, { kNopUpper, lo(0x16, 0, 7, 0, 0x3) },
                                                    { kNopUpper | kE, kNopLower }, kIdle });
        p.vf[1].f[0] = -1.0f;
        p.vi[2] = 0x300;
        const uint32_t tag[4] = { 0x8000u | 1u, 1u << 28, 0xe, 0 };
        std::memcpy(&p.data[0x3000], tag, 16);
        const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(p, kSvuBackend);
        EXPECT_EQ(ri.vi[7], kick == kNopLower ? 0x1u : 0x2u);
        EXPECT_EQ(rs.vi[7], 0x1u);
        const VuDiffProgram out = vudiff::withoutReadsAfterStallsOnKickFlushedResults(p);
        EXPECT_EQ(out.pairs[5].lower, kick == kNopLower ? p.pairs[5].lower : kNopLower);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << vudiff::joined(d);
    }
}

// ADD VF6 at pair 0, XGKICK at pair 1, SUB at pair 2 (MAC sign bits), MUL at pair 3, FMAND
// at pair 5. The interpreter's kick lands the ADD first, so a MUL reading VF6 does not wait
// and the FMAND, three pairs after the SUB, reads the MAC from before it (0). On superVU the
// ADD is still in flight at the MUL, which waits a cycle for it: the FMAND issues four cycles
// after the SUB and reads its MAC. With a MUL reading another register neither side waits
// (the MAC from before); without the kick the interpreter waits for the ADD too (the SUB's).
TEST_F(SvuKickFlush, AFlagReaderAfterAStallOnAResultTheKickFlushed)
{
    struct Case {
        const char* name;
        uint32_t kick, mul;
        uint32_t interp, svu; // the FMAND's MAC
    };
    const Case cases[] = {
        { "MUL reads the kicked result", lox(0, 0x1b, 0, 0, 2), up(0x2a, 0xf, 6, 6, 7), 0x0, 0xf0 },
        { "MUL reads another register", lox(0, 0x1b, 0, 0, 2), up(0x2a, 0xf, 5, 5, 7), 0x0, 0x0 },
        { "no kick", kNopLower, up(0x2a, 0xf, 6, 6, 7), 0xf0, 0xf0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VuPair> pairs(8, kIdle);
        pairs[0] = { up(0x28, 0xf, 0, 2, 6), kNopLower }; // ADD VF6 = VF2 + VF0
        pairs[1] = { kNopUpper, c.kick }; // XGKICK VI2
        pairs[2] = { up(0x2c, 0xf, 4, 3, 8), kNopLower }; // SUB VF8 = VF3 - VF4
        pairs[3] = { c.mul, kNopLower };
        pairs[5] = { kNopUpper, lo(0x1a, 0, 5, 8, 0) }; // FMAND VI5 = MAC & VI8
        pairs[6] = kEnd;
        VuDiffProgram prog = vudiff::quietProgram(1, pairs);
        for (int l = 0; l < 4; ++l) {
            prog.vf[2].f[l] = 1.0f;
            prog.vf[4].f[l] = 1.0f;
            prog.vf[5].f[l] = 2.0f;
        }
        prog.vi[2] = 0x300;
        prog.vi[8] = 0xffff;
        const uint32_t tag[4] = { 0x8000u | 1u, 1u << 28, 0xe, 0 };
        std::memcpy(&prog.data[0x3000], tag, 16);
        const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
        EXPECT_EQ(ri.vi[5], c.interp);
        EXPECT_EQ(rs.vi[5], c.svu);
        const VuDiffProgram out = vudiff::withoutReadsAfterStallsOnKickFlushedResults(prog);
        EXPECT_EQ(out.pairs[5].lower, c.interp != c.svu ? kNopLower : pairs[5].lower);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << vudiff::joined(d);
    }
}

} // namespace
