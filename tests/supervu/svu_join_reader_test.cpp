// A join compiled for the way where one of its pairs stalls, entered by the other way where
// that pair does not: the join's own MAC write lands a cycle later against its pairs there,
// past a reader that then sees the write carried in from the fall-through.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "svu_diff_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuJoinReader : public SvuQuietMachine {};

// MAX vf[fd] = max(vf[fs], vf0): an FMAC op that writes no flags.
constexpr uint32_t maxVf0(uint32_t fd, uint32_t fs) { return up(0x2b, 0xf, 0, fs, fd); }
// MUL vf[fd] = vf[fs] * vf[ft].
constexpr uint32_t mul(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, 0xf, ft, fs, fd); }

constexpr uint32_t kJoin = 0x20; // the IBNE's target, scanned first; the fall-through runs into it

VuDiffProgram joinProgram(int vu, bool taken)
{
    std::vector<VuPair> pairs(0x50 / 8, kIdle);
    auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
    at(0x00, { kNopUpper, ibne(1, 0, 0x00, kJoin) });
    at(0x08, { maxVf0(2, 4), kNopLower }); // delay slot: VF2, read two pairs into the join
    at(0x10, { add(5, 1, 0), kNopLower }); // the fall-through: MAC sign x in flight into the join
    at(kJoin, { mul(6, 7, 7), kNopLower }); // the join's own MAC write: all clear
    at(kJoin + 16, { maxVf0(8, 2), kNopLower }); // waits for VF2 on the taken way only
    at(kJoin + 24, { kNopUpper, fmand(3, 13) });
    at(0x40, kEnd);
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    p.vf[1].f[0] = -1.0f;
    p.vf[1].f[1] = 2.0f;
    p.vf[1].f[2] = 3.0f;
    for (int lane = 0; lane < 4; ++lane) {
        p.vf[4].f[lane] = 1.0f;
        p.vf[7].f[lane] = 2.0f;
    }
    p.vi[1] = taken ? 1 : 0;
    p.vi[13] = 0xffff;
    return p;
}

// The fall-through's write is dead in the order the join was compiled for, where the join's
// own write lands first; on the fall-through it is what the FMAND reads.
TEST_F(SvuJoinReader, AWriteCarriedInIsReadWhereTheWayInMovesTheJoinsOwnPastTheReader)
{
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " not taken"));
            // Taken, the FMAND follows the stalled pair: the interpreter's flags there follow
            // its own retire order.
            VuDiffProgram p = joinProgram(vu, taken);
            if (taken)
                p = vudiff::withoutReadsAfterStalls(std::move(p));
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            if (!taken) {
                EXPECT_EQ(ref.vi[3], 0x80u); // the ADD's sign x
            }
        }
}

} // namespace
