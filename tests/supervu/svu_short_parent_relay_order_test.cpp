// A BAL in a short block reached two ways, its delay slot's FMAC op writing MAC, and on one
// way an FMAC write issued before it handed on through the BAL's block: both land in the
// subroutine in the order they issued and among its pairs by their cycles, whichever way
// into the BAL makes the subroutine's EFU op wait.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuShortParentRelayOrder : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t b(int32_t imm) { return lo(0x20, 0, 0, 0, uint32_t(imm & 0x7ff)); }
constexpr uint32_t ibgtz(uint32_t is, int32_t imm) { return lo(0x2d, 0, 0, is, uint32_t(imm & 0x7ff)); }
constexpr uint32_t bal(uint32_t it, int32_t imm) { return lo(0x21, 0, it, 0, uint32_t(imm & 0x7ff)); }
constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t ercprZ(uint32_t fs) { return lox(2, 0x1e, comps(2, 0), 0, fs); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
// ADD.xz vfd = vfs + vft; MUL vfd = vfs * vft; ADDA.zw ACC = vfs + vft.
constexpr uint32_t addXz(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, 0xa, ft, fs, fd); }
constexpr uint32_t mul(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, 0xf, ft, fs, fd); }
constexpr uint32_t addaZw(uint32_t fs, uint32_t ft) { return upx(0, 0x0a, 0x3, ft, fs); }

// Taken (vi1 = 1): an ERCPR at 0x40, falling into the BAL at 0x50. Fall-through: a B at 0x20
// to the BAL with an ADDA in its delay slot. The BAL's delay slot holds an ADD; the
// subroutine at 0x80 comes back to 0x60, and the program ends at 0x68.
VuDiffProgram shortParentProgram(int vu, uint32_t taken)
{
    VuDiffProgram p = vudiff::quietProgram(vu, std::vector<VuPair>(0xd0 / 8, kIdle));
    p.pairs[0x08 / 8] = { kNopUpper, ibgtz(1, 6) }; // to 0x40
    p.pairs[0x20 / 8] = { kNopUpper, b(5) }; // to 0x50
    p.pairs[0x28 / 8] = { addaZw(5, 19), kNopLower };
    p.pairs[0x40 / 8] = { kNopUpper, ercprZ(8) };
    p.pairs[0x50 / 8] = { kNopUpper, bal(12, 5) }; // to 0x80, back to 0x60
    p.pairs[0x58 / 8] = { addXz(5, 17, 23), kNopLower };
    p.pairs[0x68 / 8] = { kNopUpper | kE, kNopLower };
    p.vi[1] = taken;
    for (int l = 0; l < 4; ++l) {
        p.vf[5].f[l] = 1.0f;
        p.vf[17].f[l] = 1.0f;
        p.vf[19].f[l] = -2.0f;
        p.vf[23].f[l] = l == 2 ? -3.0f : 1.0f;
    }
    p.vf[8].f[2] = 4.0f;
    p.vf[12].f[2] = 8.0f;
    return p;
}

// On the taken way the subroutine's ERCPR at 0x88 waits for the one at 0x40, and the
// subroutine is compiled so: the ADD's MAC write (negative z), landing three cycles in, goes
// before the wait. On the fall-through the ERCPR does not wait; the ADDA's write (negative z
// and w) lands a cycle in, and the ADD's in the JR's delay slot, out of reach of a copy of
// the pairs for that way. Placed by the fall-through's cycles, the ADDA's write went past the
// ADD's, which keeps its compiled place on every way, and the run ended with the older MAC.
TEST_F(SvuShortParentRelayOrder, AWriteHandedOnLandsBeforeTheShortParentsOwn)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t taken : { 0u, 1u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken != 0 ? " taken" : " fall-through"));
            VuDiffProgram p = shortParentProgram(vu, taken);
            p.pairs[0x88 / 8] = { kNopUpper, ercprZ(12) };
            p.pairs[0x90 / 8] = { kNopUpper, jr(12) };
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            EXPECT_EQ(ref.vi[kVuRegMac] & 0xff, 0x20u);
        }
}

// The same with a MUL at 0x80 (all negative) landing just after the ADD's write, and two
// FMANDs after the ERCPR. On the taken way both read the MUL's MAC. On the fall-through the
// first reads the ADDA's and the second the ADD's, the MUL's landing after it: the ADD's
// write goes after the first FMAND on that way only. The wait's outcome cannot pick the
// order (the ADDA's write lands on one way in only); the way into the BAL does.
TEST_F(SvuShortParentRelayOrder, TheShortParentsWriteLandsByTheWaitsOfTheWayIntoIt)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t taken : { 0u, 1u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken != 0 ? " taken" : " fall-through"));
            VuDiffProgram p = shortParentProgram(vu, taken);
            p.pairs[0x80 / 8] = { mul(6, 17, 19), kNopLower };
            p.pairs[0x88 / 8] = { kNopUpper, ercprZ(12) };
            p.pairs[0x90 / 8] = { kNopUpper, fmand(2, 3) };
            p.pairs[0x98 / 8] = { kNopUpper, fmand(4, 3) };
            p.pairs[0xb8 / 8] = { kNopUpper, jr(12) };
            p.vi[3] = 0xff;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            EXPECT_EQ(ref.vi[2], taken != 0 ? 0xf0u : 0x30u);
            EXPECT_EQ(ref.vi[4], taken != 0 ? 0xf0u : 0x20u);
        }
}

} // namespace
