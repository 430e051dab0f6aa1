// The flags a run leaves when no pair after a wait for the divider adds an FMAC entry: the
// interpreter's are those its wait retired in slot order, superVU's those of the last flag
// write in issue order.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

using vudiff::joined;
using vudiff::kSvuBackend;

class SvuDividerWaitEnd : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t kWaitq = 0x800003bfu;

// The idle pairs 0-3 fill FMAC slots 0-3 with the flags from before (0); slot 0 retires after
// pair 3, so the ADD of negatives beside the SQRT at pair 4 takes it. The WAITQ at pair 5 waits
// for the Q until cycle 11, where the ADD's entry and those of pairs 2 and 3 retire together
// in slot order and pair 3's, in the highest slot, stays. With an integer op in the E-bit pair
// and an I-bit pair in its delay slot no entry lands after it and the interpreter's run ends
// with MAC and status 0; superVU's ends with the ADD's sign bits. An idle pair after the wait,
// or an FMAC op beside it (MAX writes no flags of its own), adds an entry that carries the
// ADD's flags, and both sides end with them.
TEST_F(SvuDividerWaitEnd, ARunEndsWithTheFlagsItsLastDividerWaitLeft)
{
    struct Case {
        const char* what;
        uint32_t waitUpper; // pair 5
        VuPair end, slot; // pairs 6 and 7
        bool differs;
    };
    const Case cases[] = {
        { "an integer op and an I-bit pair after the wait", kNopUpper,
            { kNopUpper | kE, lo(0x08, 0, 9, 0, 2) }, { kNopUpper | kI, 0x3f800000u }, true }, // IADDIU VI9 = 2
        { "idle pairs after the wait", kNopUpper, { kNopUpper | kE, kNopLower }, kIdle, false },
        { "MAX beside the wait", up(0x2b, 0xf, 1, 1, 4), { kNopUpper | kE, lo(0x08, 0, 9, 0, 2) },
            { kNopUpper | kI, 0x3f800000u }, false }, // MAX VF4 = max(VF1, VF1)
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.what) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(8, kIdle);
            pairs[4] = { up(0x28, 0xf, 2, 2, 3), 0x800103bdu }; // ADD VF3 = VF2 + VF2; SQRT VF1.x
            pairs[5] = { c.waitUpper, kWaitq };
            pairs[6] = c.end;
            pairs[7] = c.slot;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[1].f[0] = 4.0f;
            for (int l = 0; l < 4; ++l)
                prog.vf[2].f[l] = -1.0f;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vi[kVuRegMac] & 0xff, c.differs ? 0x00u : 0xf0u);
            EXPECT_EQ(ri.vi[kVuRegStatus] & 0x3, c.differs ? 0x0u : 0x2u);
            EXPECT_EQ(rs.vi[kVuRegMac] & 0xff, 0xf0u);
            EXPECT_EQ(rs.vi[kVuRegStatus] & 0x3, 0x2u);
            EXPECT_EQ(ri.vi[kVuRegQ], 0x40000000u);
            EXPECT_EQ(rs.vi[kVuRegQ], 0x40000000u);
            const VuDiffProgram out = vudiff::withoutDividerWaitsAtTheEnd(prog);
            EXPECT_EQ(out.pairs[5].lower, c.differs ? kNopLower : kWaitq);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
