// A block whose end copies the instance of its last MAC write into all four has that write
// store all four instead. A MAC read behind the write in the same block still sees the
// older instance it is due, and a successor's read sees the new value in every instance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mvu_machine.h"
#include "supervu/vu_diff.h"

using namespace vuenc;

namespace {

using vudiff::unit;

void mvuPrepare(int vu)
{
    microVUResetState(vu);
}
void mvuRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    for (int n = 0; n < 100 && (vpuStat & vudiff::runBit(vu)) != 0; ++n)
        microVURunProgram(u.vi[kVuRegTpc].u, vu == 0 ? 768 : 3000000, vu);
}
constexpr VuDiffBackend kMvuBackend { "microVU", mvuPrepare, mvuRun };

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t mul(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, 0xf, ft, fs, fd); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t branch(uint32_t imm11) { return lo(0x20, 0, 0, 0, imm11); }

class MvuMacBroadcast : public MvuMachine {
protected:
    VuDiffResult runOn(const VuDiffProgram& prog, const VuDiffBackend& b)
    {
        uint8_t window[0x400];
        std::memcpy(window, vu1State, sizeof window);
        VuDiffResult r = vudiff::runProgram(prog, b);
        std::memcpy(reinterpret_cast<uint8_t*>(vu1State), window, sizeof window);
        return r;
    }
};

struct Case {
    const char* what;
    std::vector<VuPair> pairs;
};

} // namespace

TEST_F(MvuMacBroadcast, MacReadsBeforeAndAfterTheBlockEndMatchTheInterpreter)
{
    // VF2 * VF3 has a zero lane, VF4 * VF5 a negative one; the B to pair 13 ends the block
    // and makes the end arrange the MAC instances for the successor.
    const VuPair zero { mul(8, 2, 3), kNopLower }, negative { mul(9, 4, 5), kNopLower };
    const VuPair jump { kNopUpper, branch(2) }, readLate { kNopUpper, fmand(7, 14) };
    const Case cases[] = {
        // The first reads see the zero-lane MAC, its successor the negative one.
        { "read behind the last write",
            { zero, kIdle, kIdle, kIdle, negative, { kNopUpper, fmand(5, 14) }, { kNopUpper, fmand(6, 14) },
                kIdle, kIdle, kIdle, jump, kIdle, kIdle, readLate } },
        // Nothing reads in the block: every instance holds the last write for the successor.
        { "read by the successor only",
            { zero, kIdle, kIdle, kIdle, negative, kIdle, kIdle, kIdle, kIdle, kIdle, jump, kIdle, kIdle, readLate } },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on VU" + std::to_string(vu));
            VuDiffProgram p;
            p.vu = vu;
            p.pairs = c.pairs;
            p.pairs.push_back({ kNopUpper | kE, kNopLower });
            p.pairs.push_back(kIdle);
            p.vf[0].f[3] = 1.0f;
            p.vi[14] = 0xffff;
            p.data.assign(vudiff::dataSize(vu), 0);
            const float a[4] = { 1, 2, 3, 4 }, b[4] = { 0, 1, 1, 1 };
            const float n[4] = { 1, 1, -3, 1 }, one[4] = { 1, 1, 1, 1 };
            std::memcpy(p.vf[2].f, a, 16);
            std::memcpy(p.vf[3].f, b, 16);
            std::memcpy(p.vf[4].f, n, 16);
            std::memcpy(p.vf[5].f, one, 16);
            const VuDiffResult ref = runOn(p, vudiff::kInterpBackend);
            const VuDiffResult got = runOn(p, kMvuBackend);
            std::string diff;
            for (const std::string& line : vudiff::compare(ref, got))
                diff += "\n  " + line;
            EXPECT_TRUE(diff.empty()) << diff;
            EXPECT_FALSE(ref.running);
            EXPECT_EQ(got.vi[7], 0x20u); // z negative
            if (c.pairs[5].lower != kNopLower) {
                EXPECT_EQ(got.vi[5], 0x08u); // x zero
            }
        }
    }
}
