// A VU0 run ends at a block end once 512 cycles have run. A flag write still in flight
// through that block into the next, relayed there, is the last one written: the run's end
// must leave it in the unit's flag registers.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuRunEndRelay : public SvuQuietMachine {};

constexpr uint32_t sub(uint32_t fd, uint32_t fs, uint32_t ft, uint32_t dest) { return up(0x2c, dest, ft, fs, fd); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2d, 0, 0, is, imm(pc, target)); }
constexpr uint32_t bal(uint32_t it, uint32_t pc, uint32_t target) { return lo(0x21, 0, it, 0, imm(pc, target)); }
constexpr uint32_t eatanxy(uint32_t fs) { return lox(0, 0x1d, 0xc, 0, fs); }
constexpr uint32_t kWaitp = 0x800007bfu;

// Eight passes of an EATANxy and a WAITP use up most of the run, pad idle pairs the rest.
// Then SUB.x leaves MAC sign x, the ADD.x in a B's delay slot clears it four cycles later:
// past the BAL's two-pair block, whose end the run's 512th cycle reaches for some pads.
VuDiffProgram runEndProgram(uint32_t pad)
{
    std::vector<VuPair> pairs(7 + pad + 16, kIdle);
    auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
    at(0x00, { kNopUpper, iaddiu(14, 0, 8) });
    at(0x08, { kNopUpper, eatanxy(1) });
    at(0x10, { kNopUpper, kWaitp });
    at(0x18, { kNopUpper, isubiu(14, 14, 1) });
    at(0x28, { kNopUpper, ibgtz(14, 0x28, 0x08) }); // a pair after the ISUBIU, which it reads
    const uint32_t a = 0x38 + 8 * pad;
    at(a, { sub(3, 0, 2, 0x8), kNopLower }); // SUB.x VF3 = VF0 - VF2: negative
    const uint32_t branch = a + 40;
    at(branch, { kNopUpper, b(branch, branch + 16) });
    at(branch + 8, { add(4, 2, 2, 0x8), kNopLower }); // ADD.x VF4 = VF2 + VF2: positive
    const uint32_t link = branch + 16;
    at(link, { kNopUpper, bal(12, link, link + 32) });
    at(link + 48, kEnd);
    VuDiffProgram p = vudiff::quietProgram(0, pairs);
    p.vf[1].f[0] = 1.0f;
    p.vf[1].f[1] = 2.0f;
    p.vf[2].f[0] = 1.0f;
    return p;
}

TEST_F(SvuRunEndRelay, AWriteRelayedPastTheBlockWhereTheRunEndsStaysTheLastWritten)
{
    for (uint32_t pad = 0; pad < 64; ++pad) {
        SCOPED_TRACE("pad " + std::to_string(pad));
        VuDiffResult ref;
        const std::vector<std::string> d = vudiff::svuDiff(runEndProgram(pad), &ref);
        EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        EXPECT_EQ(ref.vi[kVuRegMac] & 0xff, 0u); // the ADD's, landed after the SUB's sign x
    }
}

} // namespace
