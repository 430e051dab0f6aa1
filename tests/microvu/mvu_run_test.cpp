// Runs through the dispatcher, compiled blocks, their budget test and the exit stub.
#include "mvu_machine.h"

using namespace vuenc;

namespace {

class MvuRun : public MvuMachine {};

TEST_F(MvuRun, AnEBitEndsTheProgramAfterItsDelaySlot)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        fill(vu, {kNopUpper, kNopLower});
        program(unit(vu), {{kNopUpper | kE, kNopLower}}, 0x18);
        unit(vu).vi[kVuRegTpc].u = 0;
        run(vu, 0, 1000);
        EXPECT_EQ(vpuStat & runBit(vu), 0u);
        EXPECT_EQ(unit(vu).vi[kVuRegTpc].u, 0x28u);
        EXPECT_EQ(mvu(vu).cyclesLeft, 5);
    }
}

} // namespace
