// MFPs where the interpreter's and superVU's timing rules put an EFU result on another
// cycle by design: each side keeps its own value, and the variant that takes those MFPs out
// leaves programs on which the two agree.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_p_read_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuPReadRules : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }
constexpr uint32_t mfp(uint32_t ft) { return lox(0, 0x19, 0xf, ft, 0); }

// ERCPR at cycle 0 is due at 11. ADDs write VF2 at cycle 5 and VF3 at 6; the pair at 8 reads
// VF2 first and stalls a cycle for it. The interpreter retires VF3's entry, due then, with
// that stall and runs the pair at 9; superVU stalls a cycle more for VF3 and runs it at 10.
// The MFP two pairs on runs at 11 on the interpreter, before P lands, and at 12 on superVU.
// Read in the other order (VF3's stall of two covers VF2) or with VF2 only, the pair issues
// at the same cycle on both sides: at 10 and at 9.
TEST_F(SvuPReadRules, PReadAfterAStallOnTwoReadsKeepsEachSidesRule)
{
    struct Case {
        const char* name;
        VuPair reader;
        float interp, svu; // the P the MFP reads
    };
    const Case cases[] = {
        { "MUL VF2 * VF3", { up(0x2a, 0xf, 3, 2, 4), kNopLower }, 3.0f, 0.5f },
        { "MUL VF3 * VF2", { up(0x2a, 0xf, 2, 3, 4), kNopLower }, 0.5f, 0.5f },
        { "MUL VF2 * VF0, MOVE from VF3", { up(0x2a, 0xf, 0, 2, 4), lox(0, 0x0c, 0xf, 5, 3) }, 3.0f, 0.5f },
        { "MUL VF2 * VF0", { up(0x2a, 0xf, 0, 2, 4), kNopLower }, 3.0f, 3.0f },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.name) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(14, kIdle);
            pairs[0] = { kNopUpper, ercprX(1) };
            pairs[5] = { up(0x28, 0xf, 0, 6, 2), kNopLower }; // ADD VF2 = VF6 + VF0
            pairs[6] = { up(0x28, 0xf, 0, 7, 3), kNopLower }; // ADD VF3 = VF7 + VF0
            pairs[8] = c.reader;
            pairs[10] = { kNopUpper, mfp(8) };
            pairs[11] = kEnd;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[1].f[0] = 2.0f;
            prog.p = 0x40400000; // 3.0
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[8].f[0], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kSvuBackend).vf[8].f[0], c.svu);
            const VuDiffProgram out = vudiff::withoutPReadsAfterTwoReadStalls(prog);
            EXPECT_EQ(out.pairs[10].lower, c.interp != c.svu ? kNopLower : pairs[10].lower);
            const std::vector<std::string> d = vudiff::compare(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, vudiff::kSvuBackend));
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

// An ADD of VF2 at cycle 0, an ERCPR of VF2.x at 1 (superVU waits until 4: P 0.5 due at 12 on
// the interpreter, at 15 on superVU) and an ADD reading VF2 at 2 (the interpreter waits until
// 4, superVU no more): the MFP of pair 11 runs at 13 on both sides and reads the ERCPR's P on
// the interpreter, the P from before (3) on superVU. An ERCPR of VF8, which nothing writes,
// waits on neither side, and both read its P.
TEST_F(SvuPReadRules, PReadAfterAnEfuOpWaitingForAnOperandKeepsEachSidesRule)
{
    for (const uint32_t operand : { 2u, 8u })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE("ERCPR of VF" + std::to_string(operand) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(14, kIdle);
            pairs[0] = { up(0x28, 0xf, 0, 3, 2), kNopLower }; // ADD VF2 = VF3 + VF0
            pairs[1] = { kNopUpper, ercprX(operand) };
            pairs[2] = { up(0x28, 0xf, 0, 2, 5), kNopLower }; // ADD VF5 = VF2 + VF0
            pairs[11] = { kNopUpper, mfp(6) };
            pairs[12] = kEnd;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[3].f[0] = 2.0f;
            prog.vf[8].f[0] = 2.0f;
            prog.p = 0x40400000; // 3.0
            const bool waits = operand == 2;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vf[6].f[0], 0.5f);
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kSvuBackend).vf[6].f[0], waits ? 3.0f : 0.5f);
            const VuDiffProgram out = vudiff::withoutPReadsAfterOperandWaits(prog);
            EXPECT_EQ(out.pairs[11].lower, waits ? kNopLower : pairs[11].lower);
            const std::vector<std::string> d = vudiff::compare(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, vudiff::kSvuBackend));
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
