// A flag write relayed through the first half of a block split by a loop, on a way in that
// ends that half a cycle sooner than compiled: the write still reaches the second half, and
// the run ends with its MAC flags, against the micro interpreter.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuRelayWayEnd : public SvuQuietMachine {};

constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ibltz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2c, 0, 0, is, imm(pc, target)); }
constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2d, 0, 0, is, imm(pc, target)); }

// ADD.y of a negative at 0x00 sets the y sign bit; ADD.xw in the IBLTZ's delay slot sets the
// x and w ones, landing four cycles on. The IBLTZ's target at 0x20, whose ABS reads the
// ADD.y's VF13, is compiled for the taken way, where the ABS stalls a cycle; on the way
// through the pair at 0x18 it does not. The loop back to 0x28 cuts the target's block after
// the ABS, so the ADD.xw's write lands past that first half on both ways, a cycle sooner
// after its end on the way through 0x18.
VuDiffProgram relayProgram(int vu, bool taken, uint32_t passes)
{
    std::vector<VuPair> pairs(0x68 / 8, kIdle);
    pairs[0x00 / 8] = { add(13, 1, 2, 0x4), kNopLower };
    pairs[0x08 / 8] = { kNopUpper, ibltz(1, 0x08, 0x20) };
    pairs[0x10 / 8] = { add(21, 1, 2, 0x9), kNopLower };
    pairs[0x20 / 8] = { upx(1, 0x07, 0xf, 3, 13), iaddiu(vudiff::kLoop, 0, passes) }; // ABS VF3 = |VF13|
    pairs[0x30 / 8] = { kNopUpper, isubiu(vudiff::kLoop, vudiff::kLoop, 1) };
    pairs[0x40 / 8] = { kNopUpper, ibgtz(vudiff::kLoop, 0x40, 0x28) };
    pairs[0x58 / 8] = kEnd;
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    p.vi[1] = taken ? 0xffffu : 0u;
    for (int l = 0; l < 4; ++l) {
        p.vf[1].f[l] = -1.5f;
        p.vf[2].f[l] = 0.5f;
    }
    return p;
}

TEST_F(SvuRelayWayEnd, AWriteRelayedThroughAShorterFirstHalfStillLands)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const bool taken : { false, true })
            for (const uint32_t passes : { 1u, 2u }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken, " : " through 0x18, ") + std::to_string(passes)
                    + " passes");
                const VuDiffProgram p = relayProgram(vu, taken, passes);
                const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
                const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
                EXPECT_EQ(ri.vi[kVuRegMac] & 0xff, 0x90u);
                EXPECT_EQ(rs.vi[kVuRegMac] & 0xff, 0x90u);
                const std::vector<std::string> d = vudiff::compare(ri, rs);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

} // namespace
