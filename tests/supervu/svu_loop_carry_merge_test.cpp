// superVU: a flag write that a block reached later hands into a loop head lands by its own
// cycle, not by the cycle of the head's write carried round from the pass before.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuLoopCarryMerge : public SvuQuietMachine {};

constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
// ADD vfd = vfs + vf0 in every lane.
constexpr uint32_t add(uint32_t fd, uint32_t fs) { return up(0x28, 0xf, 0, fs, fd); }
constexpr uint32_t fmor(uint32_t it) { return lo(0x1b, 0, it, 0, 0); } // FMOR VIt = MAC | VI0

// The loop head at pair 4 is the taken target of the IBEQ, so it is built first, with the
// ADD at pair 6 carried round by the IBNE (never taken) into its next pass ahead of pair 5.
// The fall-through's ADD at pair 2 comes into the head later and lands two cycles in: the
// FMOR at pair 5 still reads the MAC from before, the one at pair 6 the ADD's sign of x.
TEST_F(SvuLoopCarryMerge, AWriteMergedIntoALoopHeadLandsByItsOwnCycle)
{
    struct Case {
        const char* way;
        uint32_t vi1; // IBEQ VI1, VI0: 0 takes the branch past the ADD
        uint32_t early, late;
    };
    const Case cases[] = { { "fall-through", 1, 0, 0x80 }, { "taken", 0, 0, 0 } };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " " + c.way);
            std::vector<VuPair> pairs(11, VuPair { kNopUpper, kNopLower });
            pairs[0] = { kNopUpper, lo(0x28, 0, 1, 0, 3) }; // IBEQ VI1, VI0 to pair 4
            pairs[2] = { add(1, 2), kNopLower };
            pairs[5] = { kNopUpper, fmor(4) };
            pairs[6] = { add(5, 6), fmor(5) };
            pairs[7] = { kNopUpper, lo(0x29, 0, 0, 0, uint32_t(-4) & 0x7ff) }; // IBNE VI0, VI0 to pair 4
            pairs[9] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            p.vi[1] = c.vi1;
            p.vf[2].f[0] = -1.0f;
            p.vf[2].f[1] = p.vf[2].f[2] = p.vf[2].f[3] = 1.0f;
            p.vf[6].f[0] = p.vf[6].f[1] = p.vf[6].f[2] = 1.0f;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_EQ(ref.vi[4], c.early);
            EXPECT_EQ(ref.vi[5], c.late);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
