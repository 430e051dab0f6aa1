// A BAL with an FMAC op in its delay slot, in a short block reached two ways: the delay
// slot's flag write lands in the subroutine by its own cycles on every way in, whichever way
// into the BAL makes the subroutine's EFU op wait.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuShortJoinWrites : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
// ADD vfd = vfs + vf0 in every lane.
constexpr uint32_t add(uint32_t fd, uint32_t fs) { return up(0x28, 0xf, 0, fs, fd); }
constexpr uint32_t ibgtz(uint32_t is, int32_t imm) { return lo(0x2d, 0, 0, is, uint32_t(imm & 0x7ff)); }
constexpr uint32_t bal(uint32_t it, int32_t imm) { return lo(0x21, 0, it, 0, uint32_t(imm & 0x7ff)); }
constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }

// The IBGTZ's delay slot writes negative MAC and status flags that the BAL at 0x20 hands on
// into the subroutine at 0x60, landing there a pair in; the BAL's delay slot writes positive
// ones that land two pairs later, so the run ends with the latter. Only the fall-through way
// runs the ERCPR at 0x10, for which the subroutine's ERCPR waits: a placement by that wait
// would land the BAL's write first on the taken way too.
TEST_F(SvuShortJoinWrites, TheBalsDelaySlotWriteLandsInOrderOnEveryWayIn)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t taken : { 0u, 1u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken != 0 ? " taken" : " fall-through"));
            VuDiffProgram p = vudiff::quietProgram(vu, std::vector<VuPair>(0x90 / 8, kIdle));
            p.pairs[0x00 / 8] = { kNopUpper, ibgtz(1, 3) }; // to 0x20
            p.pairs[0x08 / 8] = { add(3, 2), kNopLower };
            p.pairs[0x10 / 8] = { kNopUpper, ercprX(10) };
            p.pairs[0x20 / 8] = { kNopUpper, bal(12, 7) }; // to 0x60, back to 0x30
            p.pairs[0x28 / 8] = { add(4, 5), kNopLower };
            p.pairs[0x30 / 8] = { kNopUpper | kE, kNopLower };
            p.pairs[0x60 / 8] = { kNopUpper, ercprX(11) };
            p.pairs[0x70 / 8] = { kNopUpper, jr(12) };
            p.vi[1] = taken;
            for (int l = 0; l < 4; ++l) {
                p.vf[2].f[l] = -3.0f;
                p.vf[5].f[l] = 3.0f;
            }
            p.vf[10].f[0] = 4.0f;
            p.vf[11].f[0] = 8.0f;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            EXPECT_EQ(ref.vi[kVuRegMac] & 0xff, 0u);
        }
}

} // namespace
