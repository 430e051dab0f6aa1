// The VIF units' savestate records: a STROW, STCOL or UNPACK cut between two blocks
// continues after a load, and a record whose pending row or column write reaches outside
// the four registers, or whose UNPACK address lies outside VU memory, is refused.
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "vif_machine.h"

namespace {

class VifFreeze : public VifMachine {
protected:
    static void save(SafeArray<uint8_t>& buffer)
    {
        StateArchiveMemWriter out(buffer);
        vif0DmaFreeze(out);
        vif1DmaFreeze(out);
    }
    static void load(SafeArray<uint8_t>& buffer)
    {
        StateArchiveMemReader in(buffer);
        vif0DmaFreeze(in);
        vif1DmaFreeze(in);
    }
};

TEST_F(VifFreeze, RowWriteCutBetweenBlocksContinuesAfterALoad)
{
    for (int unit = 0; unit < 2; ++unit) {
        uint32_t first[3] = {0x30000000, 0x11, 0x22}; // STROW and two of its words
        uint32_t rest[2] = {0x33, 0x44};
        sendWords(unit, first, 3);
        ASSERT_EQ(unitState(unit).cmd, 0x30u);
        SafeArray<uint8_t> buffer("vif");
        save(buffer);
        unitState(unit) = {}; // the registers live in the hardware page, saved apart
        rowCopy(unit) = {};
        load(buffer);
        sendWords(unit, rest, 2);
        EXPECT_EQ(unitState(unit).cmd, 0u);
        const uint32_t expected[4] = {0x11, 0x22, 0x33, 0x44};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(regs(unit).r[i].v, expected[i]) << unit << " " << i;
            EXPECT_EQ(rowCopy(unit).u[i], expected[i]) << unit << " " << i;
        }
    }
}

TEST_F(VifFreeze, UnpackCutMidVectorContinuesAfterALoad)
{
    for (int unit = 0; unit < 2; ++unit) {
        startSplitUnpack(unit, 0x6c010002); // one vector to quadword 2
        uint32_t rest[2] = {0x33, 0x44};
        ASSERT_EQ(unitState(unit).cmd, 0x6cu);
        ASSERT_EQ(regs(unit).offset, 2u);
        SafeArray<uint8_t> buffer("vif");
        save(buffer);
        unitState(unit) = {};
        load(buffer);
        sendWords(unit, rest, 2);
        EXPECT_EQ(unitState(unit).cmd, 0u);
        const uint32_t expected[4] = {0x11, 0x22, 0x33, 0x44};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(vuWord(unit, 32 + 4 * uint32_t(i)), expected[i]) << unit << " " << i;
    }
}

// Before the check, an element index of 4 left the write with nothing to take and the
// decoder spun on the same word for ever; larger ones wrote past the registers.
TEST_F(VifFreeze, RowOrColumnWriteOutsideTheRegistersIsRefused)
{
    struct Damage {
        uint32_t cmd, addr, size;
    };
    const Damage damages[] = {
        {0x30, 4, 4},
        {0x31, 4, 1},
        {0x30, 8, 4},
        {0x31, 0x40000000, 4},
        {0x30, 0, 5},    // more words than registers left
        {0x31, 3, 0xffffffff},
        {0xb0, 6, 2},    // with the i-bit still set
        // An UNPACK's address past VU memory: a vector split over blocks was finished
        // there, outside the VU memory block.
        {0x6c, 0x4000, 2},
        {0x6c, 0x40000000, 2},
        {0x60, 0xfffffff0, 1},
    };
    for (int unit = 0; unit < 2; ++unit)
        for (const Damage& d : damages) {
            vif0ResetState();
            vif1ResetState();
            VifUnitState& u = unitState(unit);
            u.cmd = d.cmd;
            u.addr = d.addr;
            u.size = d.size;
            SafeArray<uint8_t> buffer("vif");
            save(buffer);
            vif0ResetState();
            vif1ResetState();
            EXPECT_THROW(load(buffer), Exception::BadSavedState) << unit << " " << d.cmd << " " << d.addr;
            EXPECT_EQ(unitState(unit).cmd, 0u);
        }
}

} // namespace
