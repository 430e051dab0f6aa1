// superVU on programs no compiler would write: random words as micro memory, and the
// largest programs, whose code must fit the room the area keeps free above its rewind mark.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <xmmintrin.h>

#include "ee/memory.h"
#include "supervu/supervu.h"
#include "svu_machine.h"

using namespace vuenc;

namespace {

constexpr uint32_t kXyzw = 15;
constexpr uint32_t addv(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, kXyzw, ft, fs, fd); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int32_t imm) { return lo(0x29, 0, it, is, uint32_t(imm)); }

class SvuReview : public SvuMachine {
protected:
    // VU1's micro memory filled with flag-writing pairs and short branches up to an E bit: its
    // code is larger than the room above the rewind mark.
    static void fillLargeProgram(uint32_t endPair)
    {
        for (uint32_t i = 0; i < endPair; ++i) {
            VuPair p { addv(1 + i % 30, 2 + i % 29, 3 + i % 28), fmand(1 + i % 15, 2) };
            if (i % 4 == 3)
                p.lower = ibne(1, 2, 1);
            program(*vu1State, { p }, i * 8);
        }
        program(*vu1State, { { kNopUpper | kE, kNopLower }, { kNopUpper, kNopLower } }, endPair * 8);
    }
};


TEST_F(SvuReview, AProgramCompiledJustBelowTheRewindMarkStaysInsideTheArea)
{
    fillLargeProgram(0x4000 / 8 - 2);
    svuCodeWritePos = svuCodeBase + kSvuCodeRewind - 16;
    svuRunCycles = 0; // outside a run
    const uint8_t* entry = SuperVUFindProgram(0, 1);
    EXPECT_NE(entry, SuperVUEndProgram);
    EXPECT_GE(entry, svuCodeBase);
    EXPECT_LT(entry, svuCodeBase + kSvuCodeRewind);
    EXPECT_LE(svuCodeWritePos, svuCodeBase + kSvuCodeSize);
}

// Inside a run the area cannot be emptied under the running code: the run ends with TPC at
// the program, and the next run compiles it in an emptied area.
TEST_F(SvuReview, ARunThatReachesTheAreaEndInACompileEnds)
{
    const uint32_t starter = 0x4000 - 16;
    fillLargeProgram(starter / 8 - 2);
    vu1State->vi[3].u = 0;
    program(*vu1State, { { kNopUpper, jr(3) }, { kNopUpper, kNopLower } }, starter);
    SuperVUFindProgram(starter, 1);
    svuCodeWritePos = svuCodeBase + kSvuCodeRewind - 16;
    vpuStat |= 0x100;
    vu1State->vi[kVuRegTpc].u = starter;
    SuperVUExecuteProgram(starter, 1);
    EXPECT_EQ(vu1State->vi[kVuRegTpc].u, 0u);
    EXPECT_NE(vpuStat & 0x100, 0u);
    EXPECT_LE(svuCodeWritePos, svuCodeBase + kSvuCodeSize);
    SuperVUExecuteProgram(0, 1);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    vpuStat = 0;
}

// Random words on both units (VU0 with an M bit on every pair): every run ends at its E bit
// or its cycle limit with no host fault, and the EE's RAM is untouched.
TEST_F(SvuReview, RandomWordsRunWithoutHarm)
{
    constexpr uint32_t kSeeds = 16;
    const uint64_t ramSum = eeRamSum();
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        const int vu = int(seed % 2);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " VU" << vu);
        std::mt19937 rng(seed * 2654435761u);
        VuUnitState& u = vu == 0 ? vu0State : *vu1State;
        for (uint32_t at = 0; at < svuMicroSize[vu]; at += 8) {
            uint32_t lower = rng(), upper = rng() & ~(kE | kD | kT | kM);
            // No kicks: there is no GS behind this machine.
            if ((upper & 0x80000000u) == 0 && (lower >> 25) == 0x40 && (lower & 0x7ff) == 0x6fc)
                lower = kNopLower;
            if (vu == 0)
                upper |= kM;
            if (rng() % 64 == 0)
                upper |= kE;
            program(u, { { upper, lower } }, at);
        }
        const uint32_t bit = vu == 0 ? 0x1u : 0x100u;
        u.vi[kVuRegTpc].u = 0;
        vpuStat |= bit;
        const uint32_t csr = _mm_getcsr();
        for (int n = 0; n < 8 && (vpuStat & bit) != 0; ++n)
            SuperVUExecuteProgram(u.vi[kVuRegTpc].u & (svuMicroSize[vu] - 8), vu);
        _mm_setcsr(csr);
        vpuStat = 0;
    }
    EXPECT_EQ(eeRamSum(), ramSum);
}

} // namespace
