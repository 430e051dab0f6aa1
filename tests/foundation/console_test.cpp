/*
 * Checks the console printers against three outputs: the log on disk, captured standard output and
 * standard error. The ConsoleLog cases print and then compare the whole log text from onDisk(), so
 * their expected strings grow from step to step. The plain cases cover attribute lookup, message
 * boxes and printing with no target. Console, log pointer and message-box hook are process-wide,
 * so cases that change them put them back or close them before they end.
 */
#include "foundation/console.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/console_host.h"
#include "support/log_capture.h"

namespace {

// Holds its own copies, so the texts can still be compared after the hook has returned and its
// pointers are gone.
struct BoxCall {
    std::string text;
    std::string caption;
};
std::vector<BoxCall> boxCalls;

void recordBox(const char* text, const char* caption)
{
    boxCalls.push_back({text, caption});
}

class ConsoleLog : public LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        // Closes a console that an earlier case may have left open, so prints go to the log alone
        // until a case calls conCreate().
        conDestroy();
    }
};

} // namespace

TEST_F(ConsoleLog, LinePrintersWriteTextAndLineFeedAndFlush)
{
    struct Case {
        const char* name;
        void (*print)();
        const char* expected;
    };
    // Lambdas without captures convert to the plain function pointer in Case. In the formatted
    // calls the 0 after the format is not consumed by it: "n=%d" with 0, 5 prints n=5.
    const Case cases[] = {
        {"conPutLine", [] { conPutLine("plain"); }, "plain\n"},
        {"conPutLineColor", [] { conPutLineColor(kColorCyan, "cyan"); }, "cyan\n"},
        {"conPutErr", [] { conPutErr("bad"); }, "bad\n"},
        {"conPutWarn", [] { conPutWarn("careful"); }, "careful\n"},
        {"conPutInfo", [] { conPutInfo("fine"); }, "fine\n"},
        {"conPrintLine", [] { conPrintLine("n=%d", 0, 5); }, "n=5\n"},
        {"conPrintLineWhite", [] { conPrintLineWhite("%s!", 0, "w"); }, "w!\n"},
        {"conPrintErr", [] { conPrintErr("err %x", 0, 255u); }, "err ff\n"},
        {"conPrintWarn", [] { conPrintWarn("%d%%", 0, 50); }, "50%\n"},
        {"conPrintInfo", [] { conPrintInfo("%s %s", 0, "a", "b"); }, "a b\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        c.print();
        expected += c.expected;
        // Reading the disk after each print, not once at the end, shows that each printer flushes
        // by itself. After two cases the log must hold "plain\ncyan\n".
        EXPECT_EQ(onDisk(), expected) << c.name;
    }
}

TEST_F(ConsoleLog, TextWithoutLineEndStaysUnflushedUntilTheLineEnds)
{
    conPrint("a=%d ", 0, 1);
    conEmitText("b ");
    conPutColor(kColorRed, "c ");
    conPrintColor(kColorGreen, "%s", 0, "d");
    EXPECT_EQ(onDisk(), "");
    conEndLine();
    EXPECT_EQ(onDisk(), "a=1 b c d\n");

    // A text with its own line end (the guest's prints) is on disk at once too; what follows
    // its last line end waits for the next one.
    conPutColor(kColorCyan, "guest line\nand ");
    // The flush covers the whole call, so "and " reaches the disk although it follows the line
    // feed; the next piece, "more", stays in the buffer.
    EXPECT_EQ(onDisk(), "a=1 b c d\nguest line\nand ");
    conPrint("more", 0);
    EXPECT_EQ(onDisk(), "a=1 b c d\nguest line\nand ");
}

TEST_F(ConsoleLog, PrintFixedUsesTheLibraryFormatAndCutsTo511)
{
    conPrintFixed("%5.1f|%-3s|", 2.5, "x");
    const std::string longText(600, 'z');
    // The limit counts per call: the 10 characters from the first print do not shorten the 511
    // kept of these 600.
    conPrintFixed("%s", longText.c_str());
    conEndLine();
    EXPECT_EQ(onDisk(), "  2.5|x  |" + std::string(511, 'z') + "\n");
}

TEST_F(ConsoleLog, ClosedConsoleIgnoresCaptionColourAndSecondDestroy)
{
    ASSERT_FALSE(conIsOpen());
    conSetCaption("title");
    conApplyColor(kColorRed);
    // 99 lies outside the eight colour indexes and must be as harmless as a valid one while the
    // console is closed.
    conApplyColor(99);
    conDefaultColor();
    conDestroy();
    EXPECT_FALSE(conIsOpen());
    EXPECT_EQ(onDisk(), "");
}

TEST(Console, NothingOpenPrintsNowhere)
{
    // A plain TEST has no fixture to look after the log, so the pointer is saved and restored
    // here. Passing means getting through the prints with neither target present.
    FILE* saved = emuLogFile;
    emuLogFile = nullptr;
    conDestroy();
    conPutErr("lost");
    conPrintLine("%d", 0, 1);
    conPrintFixed("%s", "x");
    conEndLine();
    emuLogFile = saved;
    SUCCEED();
}

TEST(Console, ColourIndexesSelectTheirAttributes)
{
    // Each value is a sum of blue 1, green 2, red 4 and intensity 8, so index 1 gives 12 = 8 + 4.
    // Indexes on either side of 0 to 7 fall back to the default.
    const unsigned expected[8] = {0, 12, 10, 14, 9, 5, 3, 15};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(conColorAttribute(i), expected[i]) << i;
    EXPECT_EQ(conColorAttribute(8), kConDefaultAttribute);
    EXPECT_EQ(conColorAttribute(-1), kConDefaultAttribute);
}

TEST(Console, MessageBoxesCarryTheCaptionAndTheFormattedText)
{
    boxCalls.clear();
    showMsgBoxHook = recordBox;
    showMsgBox("plain %d text");
    showMsgBoxFmt("%s error: %d", 0, "CDVDinit", -1);
    // Unhooked before the ASSERT, which would leave the test early and keep the recorder installed
    // for later cases that expect standard error.
    showMsgBoxHook = nullptr;
    ASSERT_EQ(boxCalls.size(), 2u);
    EXPECT_EQ(boxCalls[0].text, "plain %d text");
    EXPECT_EQ(boxCalls[0].caption, "Kovra Msg");
    EXPECT_EQ(boxCalls[1].text, "CDVDinit error: -1");
    EXPECT_EQ(boxCalls[1].caption, "Kovra Msg");
}

#ifndef _WIN32
TEST(Console, PosixMessageBoxGoesToStandardError)
{
    ::testing::internal::CaptureStderr();
    showMsgBox("Error Opening CDVD Plugin");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error Opening CDVD Plugin\n");
}

TEST(Console, AnsiColoursFollowTheAttributes)
{
    // ANSI swaps the red and blue bits of the attribute and counts from 30, or from 90 with
    // intensity: 12 = 8 + 4 becomes 90 + 1, and 9 = 8 + 1 becomes 90 + 4.
    const char* const expected[8] = {"\x1b[30m", "\x1b[91m", "\x1b[92m", "\x1b[93m",
                                     "\x1b[94m", "\x1b[35m", "\x1b[36m", "\x1b[97m"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(conAnsiSequence(conColorAttribute(i)), expected[i]) << i;
    EXPECT_STREQ(conAnsiSequence(kConDefaultAttribute), "\x1b[0m");
}

TEST_F(ConsoleLog, OpenConsoleGetsHostLineEndsAndPlainTextOffTerminal)
{
    ::testing::internal::CaptureStdout();
    conCreate();
    void* first = conHandle;
    // Creating again while open must keep the same handle. Standard output is captured to a file
    // here, not a terminal, hence no colour sequences in the expected text.
    conCreate();
    EXPECT_EQ(conHandle, first);
    EXPECT_TRUE(conIsOpen());
    conPutErr("red");
    conPrint("%d-", 0, 1);
    conPutLine("two");
    conSetCaption("game");
    conDestroy();
    EXPECT_FALSE(conIsOpen());
    conPutLine("log only");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "red\n1-two\n");
    EXPECT_EQ(onDisk(), "red\n1-two\nlog only\n");
}
#endif

#ifndef _WIN32
// What is printed before the console and the log exist is kept: the first console shows it
// at once, the log gets it when the program says the log is open; after that nothing more
// is kept.
TEST_F(ConsoleLog, TextBeforeTheConsoleAndTheLogIsShownWhenTheyOpen)
{
    FILE* log = emuLogFile;
    emuLogFile = nullptr;
    conKeepEarly();
    conPutErr("before both");
    conPrint("part", 0);
    ::testing::internal::CaptureStdout();
    conCreate();
    // Shown at once on the open console, and also kept, because there is still no log to take it.
    conPutLine(" of a line");
    conDestroy();
    conCreate(); // shown once only
    conDestroy();
    const std::string shown = ::testing::internal::GetCapturedStdout();
    emuLogFile = log;
    // Setting the log pointer alone does not bring out the kept text. It follows at conEndEarly(),
    // which is why "banner" comes first on disk; the second conEndEarly() adds nothing.
    conPutLine("banner");
    conEndEarly();
    conPutLine("after");
    conEndEarly();
    EXPECT_EQ(shown, "before both\npart of a line\n");
    EXPECT_EQ(onDisk(), "banner\nbefore both\npart of a line\nafter\n");
}
#endif

#ifdef _WIN32
TEST_F(ConsoleLog, Win32ConsoleOpensOnceAndStillFeedsTheLog)
{
    conCreate();
    void* first = conHandle;
    ASSERT_NE(first, nullptr);
    conCreate();
    EXPECT_EQ(conHandle, first);
    conPutWarn("to both");
    conSetCaption("game");
    conDestroy();
    EXPECT_FALSE(conIsOpen());
    EXPECT_EQ(onDisk(), "to both\n");
}
#endif
