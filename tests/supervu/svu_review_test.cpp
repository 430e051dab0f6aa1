// superVU on the largest programs: the code one compile emits must fit the room that the
// area keeps free above its rewind mark.
#include <gtest/gtest.h>

#include <vector>

#include "supervu/supervu.h"
#include "svu_machine.h"

using namespace vuenc;

namespace {

constexpr uint32_t kXyzw = 15;
constexpr uint32_t addv(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, kXyzw, ft, fs, fd); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int32_t imm) { return lo(0x29, 0, it, is, uint32_t(imm)); }

class SvuReview : public SvuMachine {};

// VU1's whole micro memory as one program of flag-writing pairs and short branches: its code
// is larger than the room above the rewind mark.
TEST_F(SvuReview, AProgramCompiledJustBelowTheRewindMarkStaysInsideTheArea)
{
    const uint32_t pairs = 0x4000 / 8;
    for (uint32_t i = 0; i + 1 < pairs; ++i) {
        VuPair p { addv(1 + i % 30, 2 + i % 29, 3 + i % 28), fmand(1 + i % 15, 2) };
        if (i % 4 == 3)
            p.lower = ibne(1, 2, 1);
        program(*vu1State, { p }, i * 8);
    }
    program(*vu1State, { { kNopUpper | kE, kNopLower } }, (pairs - 1) * 8);
    svuCodeWritePos = svuCodeBase + kSvuCodeRewind - 16;
    svuRunCycles = 0; // outside a run
    const uint8_t* entry = SuperVUFindProgram(0, 1);
    EXPECT_NE(entry, SuperVUEndProgram);
    EXPECT_GE(entry, svuCodeBase);
    EXPECT_LT(entry, svuCodeBase + kSvuCodeRewind);
    EXPECT_LE(svuCodeWritePos, svuCodeBase + kSvuCodeSize);
}

} // namespace
