// superVU: a flag write that a block carries into a successor, when a later branch splits
// the block between the write's pair and its end, reaches that successor through the pieces
// after the one that holds its pair.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vuenc;

class SvuSplitClip : public SvuQuietMachine {};

constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int32_t imm) { return lo(0x29, 0, it, is, uint32_t(imm & 0x7ff)); }
constexpr uint32_t ibgtz(uint32_t is, int32_t imm) { return lo(0x2d, 0, 0, is, uint32_t(imm & 0x7ff)); }
// CLIP.xyz vfs against vft.w.
constexpr uint32_t clip(uint32_t fs, uint32_t ft) { return upx(3, 7, 0xe, ft, fs); }
constexpr uint32_t fcget(uint32_t it) { return lo(0x1c, 0, it, 0, 0); }

// The clip operands: the first CLIP sets +x, the second -y.
VuDiffProgram clipProgram(int vu, std::vector<VuPair> pairs)
{
    VuDiffProgram p = vudiff::quietProgram(vu, std::move(pairs));
    p.vf[1].f[0] = 2.0f;
    p.vf[2].f[3] = 1.0f;
    p.vf[3].f[1] = -2.0f;
    p.vf[4].f[3] = 1.0f;
    p.clip = 0x00abcd;
    return p;
}

// Two CLIPs two pairs apart, then an outer loop whose head (0x18) and an inner loop whose
// head (0x28) both split the block they start in: the inner loop's branch is scanned first,
// so the later CLIP's write lands in the inner head, carried from the first half, and the
// outer loop's split then puts the outer head between them. The earlier CLIP lands in the
// outer head, the later one in the inner head: the clip flag ends with both, the later last.
TEST_F(SvuSplitClip, AWriteCarriedPastASplitLandsAfterTheEarlierOne)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t outer : { 1u, 2u })
            for (uint32_t inner : { 1u, 2u }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + " loops " + std::to_string(outer) + " " + std::to_string(inner));
                std::vector<VuPair> pairs(16, VuPair { kNopUpper, kNopLower });
                pairs[0x00 / 8] = { clip(1, 2), kNopLower };
                pairs[0x10 / 8] = { clip(3, 4), iaddiu(14, 0, outer) };
                pairs[0x20 / 8] = { kNopUpper, iaddiu(15, 0, inner) }; // in the outer head's block
                pairs[0x30 / 8] = { kNopUpper, isubiu(15, 15, 1) };
                pairs[0x40 / 8] = { kNopUpper, ibne(15, 0, -4) }; // to 0x28
                pairs[0x50 / 8] = { kNopUpper, isubiu(14, 14, 1) };
                pairs[0x60 / 8] = { kNopUpper, ibgtz(14, -10) }; // to 0x18
                pairs[0x70 / 8] = kEnd;
                const VuDiffProgram p = clipProgram(vu, pairs);
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_EQ(ref.vi[kVuRegClip], (0x00abcdu << 12 | 0x1u << 6 | 0x8u) & 0xffffffu);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

// The same where the block is split after the blocks the writes are carried into were
// scanned, and they are linked to the block's last piece only then. A loop back to the
// block's start whose branch pair a later branch splits off: the earlier CLIP lands in the
// branch's piece, the later one past it, in the loop's next pass (where FCGET reads it) and
// in the fall-through. And a block whose last two pairs two later branches split off one by
// one: the later CLIP, in flight at the block's end, passes through both pieces.
TEST_F(SvuSplitClip, WritesCarriedPastLaterSplitsLandOnEveryWay)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, VuPair>> at;
    };
    const Case cases[] = {
        { "loop to the start",
            {
                { 0x08, { kNopUpper, fcget(5) } },
                { 0x10, { kNopUpper, isubiu(14, 14, 1) } },
                { 0x28, { clip(1, 2), kNopLower } },
                { 0x38, { clip(3, 4), kNopLower } },
                { 0x40, { kNopUpper, ibgtz(14, -9) } }, // to 0x00
                { 0x50, { kNopUpper, ibne(15, 0, -3) } }, // to 0x40, not taken
                { 0x60, kEnd },
            } },
        { "two pieces",
            {
                { 0x00, { clip(1, 2), kNopLower } },
                { 0x08, { clip(3, 4), kNopLower } },
                { 0x18, { kNopUpper, ibgtz(15, 8) } }, // to 0x60, not taken
                { 0x28, kEnd },
                { 0x60, { kNopUpper, ibne(15, 0, -11) } }, // to 0x10
                { 0x70, { kNopUpper, ibne(15, 0, -12) } }, // to 0x18
                { 0x80, kEnd },
            } },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases)
            for (uint32_t passes : { 1u, 2u, 3u }) {
                SCOPED_TRACE(std::string(c.what) + " VU" + std::to_string(vu) + " passes " + std::to_string(passes));
                std::vector<VuPair> pairs(20, VuPair { kNopUpper, kNopLower });
                for (const auto& [a, pr] : c.at)
                    pairs[a / 8] = pr;
                VuDiffProgram p = clipProgram(vu, pairs);
                p.vi[14] = passes;
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_EQ(ref.vi[kVuRegClip] & 0xfff, 0x048u);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

} // namespace
