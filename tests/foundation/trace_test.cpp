/*
 * Checks the text that the trace writers produce and where it goes: the log file, the console
 * printer and a remote console. A line is a prefix of processor letter, program counter and cycle
 * count, then the formatted body. The fixture gives both processors fixed counters so that whole
 * lines can be compared, and replaces the message box with a counting routine. The file is read
 * back after the writes, while console and remote output are caught by a stdout capture and a
 * callback.
 */
#include "foundation/trace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/registers.h"
#include "iop/registers.h"
#include "settings/settings.h"
#include "support/log_capture.h"

namespace {

int boxCount;
std::string lastBox;

// Notes the box and returns at once, so a test never waits for a click.
void countBox(const char* text, const char*)
{
    ++boxCount;
    lastBox = text;
}

class TraceLog : public LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        savedFlags_ = DevLogFlags;
        savedEnabled_ = logEnabled;
        // Each pair holds the program counter first and the cycle second, the order in which
        // TearDown puts them back.
        savedEe_ = {cpuRegs.pc, cpuRegs.cycle};
        savedIop_ = {iopCpuState.pc, iopCpuState.cycle};
        conDestroy();
        // No source bit is set, yet the tests below still expect lines in the file: the writers do
        // not test their own bit.
        DevLogFlags = 0;
        logEnabled = true;
        // Small values on the EE side show the zero padding to eight digits; the IOP values show
        // lower-case hex.
        cpuRegs.pc = 0x1000;
        cpuRegs.cycle = 0x20;
        iopCpuState.pc = 0xbfc00100;
        iopCpuState.cycle = 0xdeadbeef;
        boxCount = 0;
        lastBox.clear();
        showMsgBoxHook = countBox;
    }

    void TearDown() override
    {
        showMsgBoxHook = nullptr;
        DevLogFlags = savedFlags_;
        logEnabled = savedEnabled_;
        cpuRegs.pc = savedEe_.first;
        cpuRegs.cycle = savedEe_.second;
        iopCpuState.pc = savedIop_.first;
        iopCpuState.cycle = savedIop_.second;
        LogCaptureTest::TearDown();
    }

private:
    uint32_t savedFlags_ = 0;
    bool savedEnabled_ = true;
    std::pair<uint32_t, uint32_t> savedEe_, savedIop_;
};

using Writer = void (*)(const char*, ...);

} // namespace

TEST_F(TraceLog, EveryWriterStampsItsProcessor)
{
    struct Case {
        const char* name;
        Writer write;
        bool iop;
    };
    const Case cases[] = {
        {"traceEeCpu", traceEeCpu, false},           {"traceEeUnknownMem", traceEeUnknownMem, false},
        {"traceEeHw", traceEeHw, false},             {"traceEeDma", traceEeDma, false},
        {"traceEeBios", traceEeBios, false},         {"traceElf", traceElf, false},
        {"traceEeCop0", traceEeCop0, false},         {"traceVif", traceVif, false},
        {"traceScratchpad", traceScratchpad, false}, {"traceGif", traceGif, false},
        {"traceSif", traceSif, false},               {"traceIpu", traceIpu, false},
        {"traceVuMicro", traceVuMicro, false},       {"traceRpc", traceRpc, false},
        {"traceEeCounters", traceEeCounters, false}, {"traceIopCpu", traceIopCpu, true},
        {"traceIopUnknownMem", traceIopUnknownMem, true}, {"traceIopHw", traceIopHw, true},
        {"traceIopBios", traceIopBios, true},        {"traceIopDma", traceIopDma, true},
        {"tracePad", tracePad, true},                {"traceMemcard", traceMemcard, true},
        {"traceCdr", traceCdr, true},                {"traceIopCounters", traceIopCounters, true},
        {"traceIso", traceIso, true},
    };
    // Grows with each case, because onDisk() gives everything written since SetUp.
    std::string expected;
    for (const Case& c : cases) {
        c.write("%s %d", c.name, 7);
        expected += std::string(c.iop ? "I/bfc00100 deadbeef: " : "E/00001000 00000020: ") + c.name + " 7\n";
        EXPECT_EQ(onDisk(), expected) << c.name;
    }
}

TEST_F(TraceLog, OneLineEndWhateverTheBodyEndsWith)
{
    // The writer adds its line feed without looking at the body: a body that has one already
    // leaves an empty line after it, and an empty body leaves the bare prefix.
    traceEeDma("ends in a line feed\n");
    traceEeDma("%s", "");
    EXPECT_EQ(onDisk(), "E/00001000 00000020: ends in a line feed\n\nE/00001000 00000020: \n");
}

TEST_F(TraceLog, MasterSwitchSilencesEverySource)
{
    logEnabled = false;
    // Every bit is set, including the console one, to show that logEnabled overrides them all.
    DevLogFlags = 0xFFFFFFFF;
    traceEeCpu("x");
    traceIopHw("y");
    traceIso("ISOinit");
    EXPECT_EQ(onDisk(), "");
    EXPECT_EQ(boxCount, 0);
}

TEST_F(TraceLog, BitThirtyOneRoutesThroughTheConsolePrinter)
{
    DevLogFlags = traceMask(kTraceToConsole);
#ifndef _WIN32
    ::testing::internal::CaptureStdout();
    conCreate();
#endif
    traceCdr("seek %u", 5u);
#ifndef _WIN32
    conDestroy();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "I/bfc00100 deadbeef: seek 5\n");
    ::testing::internal::CaptureStdout();
    conCreate();
    // With bit 31 clear the console stays silent although it is open; the file gets the line
    // either way.
    DevLogFlags = 0;
    traceCdr("file only");
    conDestroy();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
#else
    traceCdr("file only");
#endif
    EXPECT_EQ(onDisk(), "I/bfc00100 deadbeef: seek 5\nI/bfc00100 deadbeef: file only\n");
}

TEST_F(TraceLog, OverlongBodySaysSoOnTheConsoleAndIsCutToTheLine)
{
    // The prefix takes 21 of the 2024 bytes, the terminator one more. No box: it would hold
    // the tracing thread until someone clicks.
    const size_t room = 2024 - 21 - 1;
    const std::string warning
        = "Source Log Stack Corruption Detected.  Program execution may become unstable.\n";
    struct Case {
        size_t length;
        bool warned;
    };
    // The room is 2024 - 21 - 1 = 2002 characters. A body of 2002 fits, one of 2020 is cut without
    // a word, and from 2021 the warning comes as well, ahead of the line it is about.
    const Case cases[] = {{room, false}, {2020, false}, {2021, true}, {5000, true}};
    for (const Case& c : cases) {
        // Restarts just the log capture, so each length starts with an empty file while the
        // processor counters set by this fixture stay.
        LogCaptureTest::TearDown();
        LogCaptureTest::SetUp();
        const std::string body(c.length, 'b');
        traceEeHw("%s", body.c_str());
        EXPECT_EQ(onDisk(), (c.warned ? warning : "") + "E/00001000 00000020: " + body.substr(0, room) + "\n")
            << c.length;
    }
    EXPECT_EQ(boxCount, 0);
}

namespace {

// One delivered line; the text is copied, so it does not depend on the caller's buffer after the
// call.
struct RemoteLine {
    uint16_t channel;
    uint8_t node;
    std::string text;
};
std::vector<RemoteLine> remoteLines;

void collectRemote(uint16_t channel, uint8_t node, const char* line)
{
    remoteLines.push_back({channel, node, line});
}

} // namespace

TEST_F(TraceLog, FinishedLinesReachTheRemoteConsoleOnlyWhileConnected)
{
    volatile int32_t connected = 0;
    // Holds the address of the flag, not its value, so the changes to connected below take effect
    // without another registration.
    const TraceRemoteText remote{&connected, collectRemote};
    remoteLines.clear();
    traceSetRemoteText(&remote);
    // Dropped, not queued: connecting afterwards does not deliver it.
    traceEeCop0("before %d", 1);
    connected = 1;
    traceEeCop0("during %d", 2);
    // Cut to 2002 characters as in the file, and delivered without a line feed.
    traceIopBios("%s", std::string(3000, 'x').c_str());
    // Only the value 1 counts as connected; another nonzero value does not.
    connected = 2;
    traceEeCop0("not one");
    connected = 0;
    traceEeCop0("after");
    // Unregistered before the ASSERT, which leaves the test on failure: remote and connected live
    // on this stack frame.
    traceSetRemoteText(nullptr);

    ASSERT_EQ(remoteLines.size(), 2u);
    // Nothing sets the writers' channel and node: channel 0, node 0 for every line.
    EXPECT_EQ(remoteLines[0].channel, 0);
    EXPECT_EQ(remoteLines[0].node, 0);
    EXPECT_EQ(remoteLines[0].text, "E/00001000 00000020: during 2");
    EXPECT_EQ(remoteLines[1].node, 0);
    EXPECT_EQ(remoteLines[1].text, "I/bfc00100 deadbeef: " + std::string(2024 - 21 - 1, 'x'));
}

TEST(Trace, SourceLabelsByBit)
{
    EXPECT_STREQ(traceSourceLabels[kTraceEeCpu], "Cpu log");
    EXPECT_STREQ(traceSourceLabels[kTraceVu0], "VUO log");
    EXPECT_STREQ(traceSourceLabels[kTraceRpc], "RPC services log");
    EXPECT_STREQ(traceSourceLabels[kTraceIopCpu], "IOP cpu log");
    EXPECT_STREQ(traceSourceLabels[kTracePad], "PAD log");
    EXPECT_STREQ(traceSourceLabels[kTraceEeCounters], "EE Counters log");
    // Bits without a source have a null label, so a caller walking the table must test for it.
    for (int bit : {17, 18, 19, 26, 28, 31})
        EXPECT_EQ(traceSourceLabels[bit], nullptr) << bit;
}
