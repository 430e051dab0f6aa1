// A block whose end copies the instance of its last MAC write into all four has that write
// store all four instead. A MAC read behind the write in the same block still sees the
// older instance it is due, and a successor's read sees the new value in every instance.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mvu_machine.h"
#include "mvu_vu_diff.h"

using namespace vuenc;

namespace {

using mvudiff::kMvuBackend;
using mvudiff::runOn;

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t mul(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, 0xf, ft, fs, fd); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t branch(uint32_t imm11) { return lo(0x20, 0, 0, 0, imm11); }

class MvuMacBroadcast : public MvuMachine {};

struct Case {
    const char* what;
    std::vector<VuPair> pairs;
    bool readsInBlock;
};

} // namespace

TEST_F(MvuMacBroadcast, MacReadsBeforeAndAfterTheBlockEndMatchTheInterpreter)
{
    // VF2 * VF3 has a zero lane, VF4 * VF5 a negative one; the B to pair 13 ends the block
    // and makes the end arrange the MAC instances for the successor.
    const VuPair zero { mul(8, 2, 3), kNopLower }, negative { mul(9, 4, 5), kNopLower };
    const VuPair jump { kNopUpper, branch(2) }, readLate { kNopUpper, fmand(7, 14) };
    const Case cases[] = {
        // The first reads see the zero-lane MAC, the successor the negative one.
        { "read behind the last write",
            { zero, kIdle, kIdle, kIdle, negative, { kNopUpper, fmand(5, 14) }, { kNopUpper, fmand(6, 14) }, kIdle,
                kIdle, kIdle, jump, kIdle, kIdle, readLate },
            true },
        // Nothing reads in the block: every instance holds the last write for the successor.
        { "read by the successor only",
            { zero, kIdle, kIdle, kIdle, negative, kIdle, kIdle, kIdle, kIdle, kIdle, jump, kIdle, kIdle, readLate },
            false },
    };
    mvudiff::onEachUnitAndSse41([&](int vu) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            VuDiffProgram p = mvudiff::hand(vu, c.pairs);
            p.vi[14] = 0xffff;
            const float a[4] = { 1, 2, 3, 4 }, b[4] = { 0, 1, 1, 1 };
            const float n[4] = { 1, 1, -3, 1 }, one[4] = { 1, 1, 1, 1 };
            std::memcpy(p.vf[2].f, a, 16);
            std::memcpy(p.vf[3].f, b, 16);
            std::memcpy(p.vf[4].f, n, 16);
            std::memcpy(p.vf[5].f, one, 16);
            const VuDiffResult ref = runOn(p, vudiff::kInterpBackend);
            const VuDiffResult got = runOn(p, kMvuBackend);
            const std::vector<std::string> diff = vudiff::compare(ref, got);
            EXPECT_TRUE(diff.empty()) << mvudiff::joined(diff);
            EXPECT_FALSE(ref.running);
            EXPECT_EQ(got.vi[7], 0x20u); // z negative
            if (c.readsInBlock) {
                EXPECT_EQ(got.vi[5], 0x08u); // x zero
                EXPECT_EQ(got.vi[6], 0x08u);
            }
        }
    });
}
