// A status write carried out of a block whose cell a divide beside it updated, overwritten in
// the successor before any reader: the next upper op's status builds on it, so the divide's
// invalid bit goes on from there, as on the micro interpreter.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuDivideCarry : public SvuQuietMachine {};

constexpr uint32_t sqrtX(uint32_t ft) { return 0x800003bdu | ft << 16; }
constexpr uint32_t ercprY(uint32_t fs) { return lox(2, 0x1e, comps(1, 0), 0, fs); }
constexpr uint32_t bal(uint32_t it, uint32_t pc, uint32_t target) { return lo(0x21, 0, it, 0, imm(pc, target)); }

// IBNE, taken, with ADD VF5 (zero) and SQRT of a negative VF1.x (invalid) in its delay
// slot. The ERCPR on the other way (the fall-through into the branch target, or the delay
// slot of a BAL at the target) keeps the first block's flags in cells, so the ADD's status
// and the divide's bits wait in the ADD's cell until it lands. ADD VF3 overwrites that
// status before any reader, building on it: at the join, issuing before it lands; past the
// BAL, after it lands there. FSAND reads the zero and invalid bits (at the join after ADD
// VF4, whose status lands after the Q result).
TEST_F(SvuDivideCarry, AnOverwrittenStatusWriteCarriesTheDivideBitsOn)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, VuPair>> at;
    };
    const Case cases[] = {
        { "join",
            { { 0x00, { kNopUpper, ibne(1, 0, 0x00, 0x30) } }, { 0x08, { add(5, 0, 0), sqrtX(1) } },
                { 0x10, { kNopUpper, ercprY(12) } }, { 0x30, { add(3, 0, 0), kNopLower } },
                { 0x50, { add(4, 0, 0), kNopLower } }, { 0x78, { kNopUpper, fsand(6, 0x3f) } }, { 0x80, kEnd } } },
        { "through a BAL",
            { { 0x08, { kNopUpper, ibne(1, 0, 0x08, 0x20) } }, { 0x10, { add(5, 0, 0), sqrtX(1) } },
                { 0x20, { kNopUpper, bal(12, 0x20, 0xf8) } }, { 0x28, { kNopUpper, ercprY(12) } },
                { 0x60, { kNopUpper, fsand(6, 0x3f) } }, { 0x68, kEnd }, { 0x108, { add(3, 0, 0), kNopLower } },
                { 0x110, { kNopUpper, jr(12) } } } },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.name) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(0x120 / 8, kIdle);
            for (const auto& [pc, p] : c.at)
                pairs[pc / 8] = p;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[1].f[0] = -4.0f;
            prog.vf[12].f[1] = 2.0f;
            prog.vi[1] = 1;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, vudiff::kSvuBackend);
            EXPECT_EQ(ri.vi[6], 0x11u);
            EXPECT_EQ(rs.vi[6], 0x11u);
            const std::vector<std::string> d = vudiff::compare(ri, rs);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
