// A loaded CD-ROM record with an answer being read: the rest of the answer comes out of
// register 1, and a record whose read position has reached or passed the answer's length
// while the answer still counts as ready is refused.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "iop/cdrom.h"
#include "iop/iop_machine.h"

namespace {

class CdromStateAnswer : public IopMachine {
protected:
    void SetUp() override
    {
        IopMachine::SetUp();
        cdrReset();
    }
    void TearDown() override
    {
        cdrReset();
        IopMachine::TearDown();
    }

    // The record with an answer of count bytes, read up to pos, ready or not; saved, the
    // controller reset, then loaded.
    static void loadAnswer(uint8_t count, uint8_t pos, uint8_t ready)
    {
        cdrom.ResultC = count;
        cdrom.ResultP = pos;
        cdrom.ResultReady = ready;
        cdrom.Ctrl = 1; // register 1 reads the answer in bank 1
        for (uint8_t i = 0; i < 8; ++i)
            cdrom.Result[i] = uint8_t(0xa0 + i);
        SafeArray<uint8_t> memory("cdrom state");
        {
            StateArchiveMemWriter writer(memory);
            freezeCdrom(writer);
        }
        cdrReset();
        StateArchiveMemReader reader(memory);
        freezeCdrom(reader);
    }
};

TEST_F(CdromStateAnswer, AnAnswerReadHalfwayGivesItsRestAfterALoad)
{
    loadAnswer(4, 2, 1);
    EXPECT_EQ(cdrRead1(), 0xa2);
    EXPECT_EQ(cdrRead1(), 0xa3);
    EXPECT_EQ(cdrom.ResultReady, 0);
    EXPECT_EQ(cdrRead1(), 0); // nothing more once it is read
    loadAnswer(8, 8, 0);      // a whole answer already read
    EXPECT_EQ(cdrRead1(), 0);
}

// Before the check, register 1 went on reading past the eight answer bytes, through the
// rest of the record, because the position never met the count again.
TEST_F(CdromStateAnswer, AReadyAnswerWhosePositionIsAtOrPastItsLengthIsRefused)
{
    struct {
        uint8_t count, pos;
    } cases[] = {{0, 0}, {3, 3}, {3, 5}, {1, 8}, {8, 8}};
    for (const auto& c : cases) {
        EXPECT_THROW(loadAnswer(c.count, c.pos, 1), Exception::BadSavedState) << int(c.count) << " " << int(c.pos);
        EXPECT_EQ(cdrom.ResultC, 0) << "the controller keeps its reset record";
    }
}

} // namespace
