// NUM, OFFSET and CYCLE sit in the guest-writable register image: a guest that rewrites NUM
// to 0 while an UNPACK waits to finish a split vector must not make it count down through
// zero (the count wrapped, and a filling write then ran some four billion vectors).
#include <gtest/gtest.h>

#include "vif_machine.h"

namespace {

TEST_F(VifMachine, NumRewrittenToZeroMidVectorDoesNotWrap)
{
    for (int unit = 0; unit < 2; ++unit) {
        startSplitUnpack(unit, 0x6c020002); // two vectors to quadword 2
        uint32_t rest[2] = {0x33, 0x44};
        ASSERT_EQ(regs(unit).offset, 2u);
        regWrite(unit, 0x60, 0);      // NUM
        regWrite(unit, 0x40, 0x0100); // CYCLE: CL 0, WL 1, a filling write
        sendWords(unit, rest, 2);
        EXPECT_EQ(regs(unit).num.v, 0u) << unit;
        EXPECT_EQ(vuWord(unit, 32 + 12), 0x44u) << unit; // the split vector is still completed
    }
}

} // namespace
