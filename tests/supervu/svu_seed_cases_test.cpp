// Hand-made programs for faults that random seeds found in superVU, each against the micro
// interpreter on both units.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "supervu/supervu.h"

namespace {

using namespace vuenc;

class SvuSeedCases : public SvuQuietMachine {
protected:
    static VuDiffProgram program(int vu, const std::vector<std::pair<uint32_t, VuPair>>& at, uint32_t size)
    {
        VuDiffProgram p;
        p.vu = vu;
        p.pairs.assign(size / 8, VuPair { kNopUpper, kNopLower });
        for (const auto& [a, pr] : at)
            p.pairs[a / 8] = pr;
        p.vf[0].f[3] = 1.0f;
        p.data.assign(vudiff::dataSize(vu), 0);
        return p;
    }
    static std::vector<std::string> diff(const VuDiffProgram& prog) { return vudiff::svuDiff(prog); }
};

std::string joined(const std::vector<std::string>& lines) { return vudiff::joined(lines, lines.size()); }

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ibgtz(uint32_t is, int32_t imm) { return lo(0x2d, 0, 0, is, uint32_t(imm & 0x7ff)); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t fsand(uint32_t it, uint32_t imm) { return lo(0x16, 0, it, 0, imm & 0x7ff) | (imm >> 11) << 21; }
// ADD vfd = vfs + vf0 in every lane.
constexpr uint32_t add(uint32_t fd, uint32_t fs) { return up(0x28, 0xf, 0, fs, fd); }
// CLIP.xyz vfs against vft.w.
constexpr uint32_t clip(uint32_t fs, uint32_t ft) { return upx(3, 7, 0xe, ft, fs); }

// A loop branching back into the middle of its own block splits it; an FMAC op just before
// the branch carries its flags into the loop head, where they land only when the run comes
// round the loop. Entered from the first half, the loop's flag readers see the flags of the
// op before the loop, whose write must not be dropped as dead.
TEST_F(SvuSeedCases, FlagsCarriedRoundALoopLeaveTheWayInAlone)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t count : { 1u, 2u, 3u })
            for (uint32_t gap : { 0u, 1u, 2u }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count) + " gap " + std::to_string(gap));
                // 0x30 is the loop head; the second ADD, gap pairs before the branch, lands
                // after the delay slot.
                std::vector<std::pair<uint32_t, VuPair>> at {
                    { 0x00, { add(1, 2), iaddiu(14, 0, count) } },
                    { 0x40, { kNopUpper, fmand(4, 5) } },
                    { 0x48, { kNopUpper, fsand(6, 0x3f) } },
                    { 0x38, { kNopUpper, isubiu(14, 14, 1) } },
                    { 0x60 - 8 * gap, { add(7, 3), kNopLower } },
                    { 0x60, { gap == 0 ? add(7, 3) : kNopUpper, ibgtz(14, -7) } },
                    { 0x78, kEnd },
                };
                VuDiffProgram p = program(vu, at, 0x90);
                p.vi[5] = 0xffff;
                p.vf[2].f[0] = -1.0f;
                p.vf[3].f[1] = 2.0f;
                const std::vector<std::string> d = diff(p);
                EXPECT_TRUE(d.empty()) << joined(d);
            }
}

// A CLIP before a loop's branch and one in its delay slot are still in flight when the loop
// falls through into a block that a second loop later splits: the first half hands them on
// to the second, where they land, so the clip flag holds both.
TEST_F(SvuSeedCases, ClipWritesInFlightReachTheSecondHalfOfASplitBlock)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t first : { 1u, 2u, 3u })
            for (uint32_t second : { 1u, 2u }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " loops " + std::to_string(first) + " " + std::to_string(second));
                VuDiffProgram p = program(vu, {
                    { 0x00, { kNopUpper, iaddiu(14, 0, first) } },
                    { 0x20, { kNopUpper, isubiu(14, 14, 1) } },
                    { 0x28, { clip(16, 4), kNopLower } },
                    { 0x30, { kNopUpper, ibgtz(14, -5) } },
                    { 0x38, { clip(17, 5), kNopLower } },
                    // Falls into 0x40; the loop at 0x60 goes back to 0x48 and splits it.
                    { 0x40, { kNopUpper, iaddiu(14, 0, second) } },
                    { 0x50, { kNopUpper, isubiu(14, 14, 1) } },
                    { 0x60, { kNopUpper, ibgtz(14, -4) } },
                    { 0x70, kEnd },
                }, 0x88);
                p.vf[16].f[0] = 2.0f;
                p.vf[4].f[3] = 1.0f;
                p.vf[17].f[1] = -2.0f;
                p.vf[5].f[3] = 1.0f;
                const std::vector<std::string> d = diff(p);
                EXPECT_TRUE(d.empty()) << joined(d);
            }
}

// A divide in the first pairs after a loop, with the status write of the loop's last ADD
// still in flight into the block: the divide clears the invalid bit an earlier SQRT of -4
// set, and the ADD's write landing after it must not bring the bit back.
TEST_F(SvuSeedCases, ADivideKeepsItsStatusBitsFromAWriteCarriedIntoItsBlock)
{
    struct Divide {
        const char* what;
        uint32_t lower;
    };
    const Divide divides[] = {
        { "DIV", lox(0, 0x0e, comps(0, 0), 4, 5) },
        { "SQRT", lox(1, 0x0e, comps(0, 0), 4, 0) },
        { "RSQRT", lox(2, 0x0e, comps(0, 0), 4, 5) },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Divide& d : divides)
            for (uint32_t count : { 1u, 2u })
                for (uint32_t at : { 0x68u, 0x70u, 0x78u }) {
                    SCOPED_TRACE("VU" + std::to_string(vu) + " " + d.what + " count " + std::to_string(count) + " at "
                        + std::to_string(at));
                    // The loop is 0x50-0x60 with its delay slot at 0x68; the ADD at 0x58 lands
                    // at the pair 0x78.
                    VuDiffProgram p = program(vu, {
                        { 0x00, { kNopUpper, 0x800103bdu } }, // SQRT VF1.x
                        { 0x08, { kNopUpper, iaddiu(14, 0, count) } },
                        { 0x50, { kNopUpper, isubiu(14, 14, 1) } },
                        { 0x58, { add(3, 2), kNopLower } },
                        { 0x60, { kNopUpper, ibgtz(14, -3) } },
                        { at, { kNopUpper, d.lower } },
                        { 0x110, { kNopUpper, fsand(6, 0x3f) } },
                        { 0x120, kEnd },
                    }, 0x130);
                    p.vf[1].f[0] = -4.0f;
                    p.vf[2].f[0] = 1.0f;
                    p.vf[4].f[0] = 4.0f;
                    p.vf[5].f[0] = 1.0f;
                    const std::vector<std::string> diffs = diff(p);
                    EXPECT_TRUE(diffs.empty()) << joined(diffs);
                }
}

} // namespace

// The ADD in a branch's delay slot is in flight past a fall-through block of one to three
// pairs that starts with a SQRT of -4 and runs into the branch's target: its status write
// lands in the target's block, after the SQRT, and must keep the invalid bit the SQRT set.
// Taken, the branch skips the SQRT. With four pairs the write lands in the SQRT's own block.
TEST_F(SvuSeedCases, ADivideKeepsItsStatusBitsFromAWriteRelayedPastItsBlock)
{
    constexpr auto ibeq = [](uint32_t it, uint32_t is, int32_t imm) { return lo(0x28, 0, it, is, uint32_t(imm & 0x7ff)); };
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t pairs : { 1u, 2u, 3u, 4u })
            for (uint32_t taken : { 0u, 1u }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " pairs " + std::to_string(pairs) + (taken != 0 ? " taken" : ""));
                VuDiffProgram p = program(vu, {
                    { 0x00, { kNopUpper, ibeq(1, 0, int32_t(pairs) + 1) } }, // to 0x10 + 8 * pairs
                    { 0x08, { add(3, 2), kNopLower } },
                    { 0x10, { kNopUpper, 0x800103bdu } }, // SQRT VF1.x
                    { 0x100, { kNopUpper, fsand(6, 0x3f) } },
                    { 0x110, kEnd },
                }, 0x120);
                p.vi[1] = taken != 0 ? 0 : 1;
                p.vf[1].f[0] = -4.0f;
                p.vf[2].f[0] = -1.0f;
                const std::vector<std::string> diffs = diff(p);
                EXPECT_TRUE(diffs.empty()) << joined(diffs);
            }
}
