// A join whose own flag writes land in another order among its pairs on one way in is
// emitted once per such way. Where the join also waits for the EFU, the pairs after the
// wait issue by the wait of that way in, and a flag write carried in from the parent must
// land among them by those cycles, against the micro interpreter.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuWayCopyWaits : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };

// ERCPR in pair 0 (P at cycle 11), IBLTZ VI1 in pair 4 to the join, ADD.z VF5 in its delay
// slot. The branch way reaches the join at cycle 6: the upper op beside the join's WAITP
// stalls on VF5.z, then the WAITP waits for P. The fall-through way comes late and waits for
// neither; its last pair, a SUB.xw to zero, sets MAC x and w four cycles after it issues,
// a cycle after the first FMAND behind the WAITP. With that upper op writing flags the join
// has its own stretch for the fall-through way, which placed the SUB's write by the
// join's compiled cycles, the stall and the wait of the branch way in them: the first FMAND
// saw it early.
TEST_F(SvuWayCopyWaits, FlagsCarriedInLandByTheWaitOfTheWayIn)
{
    constexpr uint32_t kReaders = 4;
    auto fmand = [](uint32_t it) { return lo(0x1a, 0, it, 13, 0); }; // FMAND VIit, VI13
    constexpr uint32_t kWaitp = lox(3, 0x1e, 0, 0, 0);
    constexpr uint32_t kBranch = 4;
    struct Beside {
        const char* what;
        uint32_t upper;
    };
    const Beside besides[] = {
        { "SUBA.z of VF5, stalling on the branch way", upx(0, 0x0b, 0x2, 10, 5) },
        { "SUBA.z of VF1, stalling on no way", upx(0, 0x0b, 0x2, 10, 1) },
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Beside& b : besides)
            for (uint32_t join : { 10u, 11u, 12u }) // the fall-through way's WAITP waits for nothing
                for (bool taken : { false, true }) {
                    SCOPED_TRACE("VU" + std::to_string(vu) + " " + b.what + ", join at pair " + std::to_string(join)
                        + (taken ? " taken" : " not taken"));
                    VuDiffProgram p;
                    p.vu = vu;
                    p.pairs.assign(join + kReaders + 4, kIdle);
                    p.pairs[0] = { kNopUpper, lox(2, 0x1e, comps(0, 0), 0, 10) }; // ERCPR VF10.x
                    p.pairs[kBranch] = { kNopUpper, lo(0x2c, 0, 0, 1, join - kBranch - 1) }; // IBLTZ VI1
                    p.pairs[kBranch + 1] = { up(0x28, 0x2, 0, 1, 5), kNopLower }; // ADD.z VF5 = VF1 + VF0
                    p.pairs[join - 1] = { up(0x2c, 0x9, 25, 21, 15), kNopLower }; // SUB.xw VF15 = VF21 - VF25
                    p.pairs[join + 1] = { b.upper, kWaitp };
                    for (uint32_t n = 0; n < kReaders; ++n)
                        p.pairs[join + 2 + n] = { kNopUpper, fmand(2 + n) };
                    p.pairs[join + kReaders + 2] = kEnd;
                    p.vf[0].f[3] = 1.0f;
                    p.vf[1].f[2] = 1.0f;
                    p.vf[10].f[0] = 4.0f;
                    p.vf[21] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
                    p.vf[25] = p.vf[21];
                    p.vi[1] = taken ? 0xffffu : 0;
                    p.vi[13] = 0xffffu;
                    p.data.assign(vudiff::dataSize(vu), 0);
                    VuDiffResult ref;
                    const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                    EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                    // The SUB's MAC shows from the second FMAND until the SUBA's lands.
                    for (uint32_t n = 0; n < kReaders; ++n)
                        EXPECT_EQ(ref.vi[2 + n], !taken && (n == 1 || n == 2) ? 0x9u : 0u) << "FMAND " << n;
                }
}

} // namespace
