// A status write still in flight where a block ends, whose cell a divide beside it updated:
// an upper op at the start of the next block builds its status on that write, as the
// micro interpreter's does on the status of the last op issued.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuStatusCarry : public SvuMachine {
protected:
    void SetUp() override
    {
        SvuMachine::SetUp();
        emuSettings.GameFixes = 0;
    }
};

constexpr uint32_t sqrtX(uint32_t ft) { return 0x800003bdu | ft << 16; }

// IBNE to the join at 0x30 with ADD VF5 (zero) and SQRT of a negative VF1.x (invalid) in
// its delay slot; the fall-through idles into the join. There ADD VF3 (zero and sign)
// issues before the first ADD's status lands when the branch is taken, after it when not.
// FSAND reads the first status, keeping it alive, and then the second's: the invalid bit
// passes on from the first.
TEST_F(SvuStatusCarry, AnUpperOpBuildsOnAStatusStillInFlightFromItsParent)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const uint32_t taken : { 1u, 0u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken != 0 ? " taken" : " not taken"));
            std::vector<VuPair> pairs(0x88 / 8, kIdle);
            auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
            at(0x00, { kNopUpper, ibne(1, 0, 0x00, 0x30) });
            at(0x08, { add(5, 0, 0), sqrtX(1) });
            at(0x30, { add(3, 2, 0), kNopLower });
            at(0x48, { kNopUpper, fsand(4, 0x3f) });
            at(0x70, { kNopUpper, fsand(6, 0x3f) });
            at(0x78, kEnd);
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[1].f[0] = -4.0f;
            prog.vf[2].f[0] = -1.0f;
            prog.vi[1] = taken;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, vudiff::kSvuBackend);
            EXPECT_EQ(ri.vi[6], 0x13u);
            EXPECT_EQ(rs.vi[6], 0x13u);
            const std::vector<std::string> d = vudiff::compare(ri, rs);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
