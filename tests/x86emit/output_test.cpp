/*
 * Checks the output position that the emitter's writers share and advance, and the helpers around
 * it. EmitBuffer fills its array with 0xAA and points the emitter at it, so a byte that still
 * holds 0xAA was not written. The position and xmmRegDataType exist once per thread, which the
 * last test shows with a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "emitbuffer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"

using Bytes = std::vector<uint8_t>;

TEST(EmitOutput, SetReturnsThePositionAndWritersAdvanceIt)
{
    EmitBuffer buf;
    EXPECT_EQ(emitSetOutPtr(buf.bytes + 4), buf.bytes + 4);
    EXPECT_EQ(emitGetOutPtr(), buf.bytes + 4);
    emitSetOutPtr_legacy(buf.bytes);
    EXPECT_EQ(emitGetOutPtr(), buf.bytes);
}

TEST(EmitOutput, WritersStoreLittleEndianAndContiguously)
{
    EmitBuffer buf;
    emitWrite8(0x12);
    emitWrite16(0x0F0E);
    emitWrite32(0xDEADBEEF);
    // The low dword is the first argument and goes out first.
    emitWrite64(1, 2);
    emitINT3Fill(0);
    emitINT3Fill(3);
    emitRET_legacy();
    emitRET();
    EXPECT_EQ(buf.written(), (Bytes{0x12, 0x0E, 0x0F, 0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 2, 0, 0, 0, 0xCC, 0xCC,
                                    0xCC, 0xC3, 0xC3}));
    EXPECT_EQ(buf.bytes[buf.written().size()], 0xAA);
}

TEST(EmitOutput, WritersStoreAtUnalignedPositions)
{
    EmitBuffer buf;
    emitSetOutPtr(buf.bytes + 1);
    emitWrite32(0x04030201);
    EXPECT_EQ(Bytes(buf.bytes, buf.bytes + 6), (Bytes{0xAA, 1, 2, 3, 4, 0xAA}));
}

TEST(EmitOutput, AlignSkipsBytesWithoutWritingThem)
{
    EmitBuffer buf;
    struct Case {
        int offset;
        uint32_t n;
        int expected;
    };
    // The buffer is 16-byte aligned, so aligning the address also aligns the offset: 17 goes up to
    // 32, while 0 and 4 already fit and stay.
    for (Case c : {Case{0, 16, 0}, Case{1, 16, 16}, Case{17, 16, 32}, Case{5, 1, 5}, Case{3, 4, 4}, Case{4, 4, 4}}) {
        emitSetOutPtr(buf.bytes + c.offset);
        emitAlignOutPtr(c.n);
        EXPECT_EQ(emitGetOutPtr(), buf.bytes + c.expected) << c.offset << " to " << c.n;
        emitSetOutPtr(buf.bytes + c.offset);
        emitAlignOutPtr_legacy(c.n);
        EXPECT_EQ(emitGetOutPtr(), buf.bytes + c.expected);
    }
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(buf.bytes[i], 0xAA);
}

TEST(EmitOutput, FitsInt8Bounds)
{
    EXPECT_TRUE(fitsInt8(-128));
    EXPECT_TRUE(fitsInt8(127));
    EXPECT_TRUE(fitsInt8(0));
    EXPECT_FALSE(fitsInt8(128));
    EXPECT_FALSE(fitsInt8(-129));
    EXPECT_FALSE(fitsInt8(0x100));
}

TEST(EmitOutput, PositionIsPerThread)
{
    EmitBuffer buf;
    // This start value and the -1 below differ from what a new thread should see, so both checks
    // fail unless the thread has stored its own readings.
    uint8_t* seenByOther = reinterpret_cast<uint8_t*>(1);
    int32_t otherDataType = -1;
    xmmRegDataType[3] = 7;
    uint8_t other[8] = {};
    std::thread t([&] {
        seenByOther = emitGetOutPtr();
        otherDataType = xmmRegDataType[3];
        emitSetOutPtr(other);
        emitWrite8(0x90);
    });
    t.join();
    // Undone so that the 7 does not reach later tests on this thread.
    xmmRegDataType[3] = 0;
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(otherDataType, 0);
    EXPECT_EQ(other[0], 0x90);
    EXPECT_EQ(emitGetOutPtr(), buf.bytes);
}
