#include "foundation/exceptions.h"

#include <gtest/gtest.h>

TEST(Exceptions, StreamTextIsTheSameThroughEveryBase)
{
    try {
        throw Exception::FileNotFound("sstates\\x.000", "Cannot open");
    } catch (const Exception::Stream& e) {
        EXPECT_EQ(e.message, "Cannot open\n\tFilename: sstates\\x.000");
        EXPECT_EQ(e.streamName, "sstates\\x.000");
    }
}
