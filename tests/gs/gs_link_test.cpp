// The GS link in direct mode: register rules, the frame skipper, the GS block of savestates
// and the replay of GS recordings.
#include <filesystem>
#include <fstream>

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "gs_fake.h"
#include "support/log_capture.h"

namespace {

using Calls = std::vector<std::string>;

class GsLinkTest : public GsTest {
protected:
    // The base goes first: it saves the real exports, which fakeGsBind then clears and replaces.
    // Options 0 leaves out optMtgs, so plugin calls happen on this thread and can be compared as
    // soon as a write returns.
    void SetUp() override
    {
        GsTest::SetUp();
        fakeGsBind(fake_);
        emuSettings.Options = 0;
        emuSettings.videoModeFlags = 0;
    }
    void TearDown() override
    {
        // The base closes the plugin, which can still call into the double, so the pointer to it
        // is dropped afterwards.
        GsTest::TearDown();
        fake = nullptr;
    }

    // Bit 0 of the INTC status is the GS interrupt.
    static bool gsIrqRaised() { return (hwReg(kHwIntcStat) & 1) != 0; }

    FakeGs fake_;
};

TEST_F(GsLinkTest, CsrWrites)
{
    // CSR event bits clear where a 1 is written, and the written bits also gather in the latch
    // gsCsrWritten. From CSR 3 and latch 8, writing 1 leaves CSR 3 & ~1 = 2 and latch 8 | 1 = 9,
    // which is what the plugin gets. A write to the upper half still clears by the latch: CSR 7
    // with latch 1 becomes 6. Bit 9 (0x200) resets instead, whatever the width.
    const struct Case {
        const char* name;
        int width;
        uint32_t address;
        uint32_t value;
        uint32_t csrBefore, writtenBefore;
        bool softReset; // the plugin has GSgifSoftReset
        uint32_t csrAfter, writtenAfter, imrAfter;
        Calls calls;
    } cases[] = {
        {"16-bit reset", 16, 0x12001000, 0x0200, 0x3, 0, true, kGsCsrAfterReset, 0x1F, kGsImrAfterReset,
         {"softreset 7"}},
        {"reset without soft reset", 32, 0x12001000, 0x0200, 0x3, 0, false, kGsCsrAfterReset, 0x1F,
         kGsImrAfterReset, {"reset"}},
        {"flush is ignored", 32, 0x12001000, 0x0101, 0x3, 0, true, 0x3, 0, 0, {}},
        {"written event bits clear", 32, 0x12001000, 0x0001, 0x3, 0x8, true, 0x2, 0x9, 0, {"csr 9"}},
        {"the latch never clears", 32, 0x12001000, 0x0000, 0x3, 0x1, true, 0x3, 0x1, 0, {"csr 1"}},
        {"byte 0 merges into the latch", 8, 0x12001000, 0x04, 0x7, 0x1, true, 0x3, 0x5, 0, {"csr 5"}},
        {"byte 1 can reset", 8, 0x12001001, 0x02, 0x7, 0x1, true, kGsCsrAfterReset, 0x1F, kGsImrAfterReset,
         {"softreset 7"}},
        {"upper half", 16, 0x12001002, 0x0000, 0x7, 0x1, true, 0x6, 0x1, 0, {"csr 1"}},
        {"64-bit page 1", 64, 0x12001000, 0x0002, 0x3, 0, true, 0x1, 0x2, 0, {"csr 2"}},
        {"128-bit page 1", 128, 0x12001000, 0x0200, 0x3, 0, true, kGsCsrAfterReset, 0x1F, kGsImrAfterReset,
         {"softreset 7"}},
        {"a folded page has no CSR rules", 32, 0x12003000, 0x0200, 0x3, 0, true, 0x200, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.calls.clear();
        // Without the soft reset export the plugin gets a full reset, and a line is logged.
        GSgifSoftReset = c.softReset ? fakeSoftReset : nullptr;
        gsRegCopy32(kGsCsr) = c.csrBefore;
        // A marker in the upper word, which a reset must clear.
        gsRegCopy32(kGsCsr + 4) = 0x77;
        gsRegCopy32(kGsImr) = 0;
        gsCsrWritten = c.writtenBefore;
        const uint64_t wide[2] = {c.value, 0};
        LogCapture log;
        switch (c.width) {
        case 8: gsRegWrite8(c.address, uint8_t(c.value)); break;
        case 16: gsRegWrite16(c.address, uint16_t(c.value)); break;
        case 32: gsRegWrite32(c.address, c.value); break;
        case 64: gsRegWrite64Page1(c.address, wide); break;
        default: gsRegWrite128Page1(c.address, wide); break;
        }
        // Read at the register's own address, even for the row that writes through 0x12003000:
        // that address shares the storage but takes none of the CSR handling, so the raw 0x200 is
        // stored.
        EXPECT_EQ(gsRegRead32(0x12001000), c.csrAfter);
        EXPECT_EQ(gsCsrWritten, c.writtenAfter);
        EXPECT_EQ(gsRegRead32(0x12001010), c.imrAfter);
        if (c.csrAfter == kGsCsrAfterReset) {
            EXPECT_EQ(gsRegRead32(0x12001004), 0u);
        }
        EXPECT_EQ(fake_.calls, c.calls);
        EXPECT_EQ(log.text().find("Soft reset requested") != std::string::npos, !c.softReset);
    }
}

TEST_F(GsLinkTest, ImrKeepsTheMaskBitsAndRaisesForAPendingUnmaskedEvent)
{
    // The stored value is (value & 0x1F00) | 0x6000, so 0xFFFF gives 0x7F00. The mask for CSR
    // event bit n is bit n + 8: with CSR 0x8 and 0x0700 written, bit 11 is clear and the interrupt
    // is raised.
    const struct {
        uint32_t csr, value, imr;
        bool raised;
    } cases[] = {
        {0x1, 0x0000, 0x6000, true},  // SIGNAL pending, unmasked
        {0x1, 0x0100, 0x6100, false}, // SIGNAL masked
        {0x8, 0x0700, 0x6700, true},  // VSINT pending, VSMSK clear
        {0x8, 0xFFFF, 0x7F00, false}, // everything masked; the other bits dropped
        {0x0, 0x0000, 0x6000, false}, // nothing pending
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        for (int width : {16, 32, 64}) {
            // Cleared for each width, as a bit raised by the previous one would hide a missing
            // interrupt.
            hwReg(kHwIntcStat) = 0;
            gsRegCopy32(kGsCsr) = c.csr;
            const uint64_t wide[2] = {c.value, 0};
            if (width == 16)
                gsRegWrite16(0x12001010, uint16_t(c.value));
            else if (width == 32)
                gsRegWrite32(0x12001010, c.value);
            else
                gsRegWrite64Page1(0x12001010, wide);
            EXPECT_EQ(gsRegRead32(0x12001010), c.imr) << width;
            EXPECT_EQ(gsIrqRaised(), c.raised) << width;
        }
    }
    EXPECT_TRUE(fake_.calls.empty()) << "IMR never reaches the plugin";
}

TEST_F(GsLinkTest, VideoModeActsOnlyOnAChange)
{
    // The steps build on each other: each starts from the mode the one before left, and the first
    // from the 0 set in SetUp. PAL needs both bits of 0x6000; 0x2000 or 0x4000 alone gives NTSC.
    // The second step repeats PAL and must print nothing.
    const struct {
        int width;
        uint32_t value;
        const char* line; // null: nothing printed
        uint32_t flags;
    } steps[] = {
        {16, 0x6000, "PAL Display Mode Initialized.", 1},
        {32, 0x6000, nullptr, 1},
        {16, 0x2000, "NTSC Display Mode Initialized.", 0},
        {64, 0x6000, "PAL Display Mode Initialized.", 1},
        {128, 0x4000, "NTSC Display Mode Initialized.", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.width);
        LogCapture log;
        const uint64_t wide[2] = {s.value, 0};
        switch (s.width) {
        case 16: gsRegWrite16(0x12000010, uint16_t(s.value)); break;
        case 32: gsRegWrite32(0x12000010, s.value); break;
        case 64: gsRegWrite64Page0(0x12000010, wide); break;
        default: gsRegWrite128Page0(0x12000010, wide); break;
        }
        EXPECT_EQ(emuSettings.videoModeFlags & 1, s.flags);
        EXPECT_EQ(gsRegRead32(0x12000010), s.value) << "SMODE1 is stored too";
        if (s.line) {
            EXPECT_NE(log.text().find(s.line), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("Display Mode"), std::string::npos) << log.text();
        }
    }
    // Bit 0 of this register is mirrored in bit 1 of videoModeFlags, apart from the PAL flag in
    // bit 0.
    gsRegWrite32(0x12000020, 1);
    EXPECT_EQ(emuSettings.videoModeFlags & 2, 2u);
    gsRegWrite16(0x12000020, 0);
    EXPECT_EQ(emuSettings.videoModeFlags & 2, 0u);
}

TEST_F(GsLinkTest, ReadsOfEveryWidthFoldOntoTheCopy)
{
    for (uint32_t i = 0; i < 16; ++i)
        gsRegisterCopy[0x1080 + i] = uint8_t(0x10 + i);
    uint64_t wide = 0;
    // Address bits 13 to 15 drop out, so all three bases reach offset 0x1080 of the copy.
    for (uint32_t base : {0x12001080u, 0x12003080u, 0x1200F080u}) {
        EXPECT_EQ(gsRegRead8(base + 1), 0x11);
        // Low byte first: bytes 0x12 and 0x13 at offsets 2 and 3 read as 0x1312.
        EXPECT_EQ(gsRegRead16(base + 2), 0x1312);
        EXPECT_EQ(gsRegRead32(base + 4), 0x17161514u);
        gsRegRead64(base + 8, &wide);
        EXPECT_EQ(wide, 0x1F1E1D1C1B1A1918ull);
    }
    const uint64_t q[2] = {0x0102030405060708ull, 0x1112131415161718ull};
    gsRegWrite128(0x12002400, q); // offset 0x0000 of the first window
    // Offset 4 holds the upper word of q[0], and offset 8 the lower word of q[1].
    EXPECT_EQ(gsRegRead32(0x12000004), 0x01020304u);
    EXPECT_EQ(gsRegRead32(0x12000008), 0x15161718u);
}

TEST_F(GsLinkTest, SkipThresholdAndLock)
{
    const uint64_t hz = hostTickRate();
    // Rates are in hundredths of a frame per second with two vsyncs to a frame, so 2500 means hz *
    // 50 / 2500 = hz / 50 ticks per vsync. The period kept is the longer of the threshold's and
    // the vsync's own. In the last row hz / 30 is longer than hz * 50 / 2363, about hz / 47, so
    // the vsync's period is used and the lock is set.
    const struct {
        int32_t frameskipMode;
        uint32_t rate;
        uint64_t ticksPerVsync;
        uint64_t period;
        bool locked;
    } cases[] = {
        {0, 2500, hz * 50 / 2500, hz * 50 / 2363, false}, // PAL: threshold 2363
        {0, 2997, hz * 50 / 2997, hz * 50 / 2833, false},
        {40, 2500, hz * 50 / 2500, hz * 50 / 2000, false},
        {0, 2500, hz / 30, hz / 30, true}, // a custom rate slower than the threshold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameskipMode);
        emuSettings.FrameskipMode = c.frameskipMode;
        // Cleared so that each row shows its own result.
        frameSkipLocked = false;
        gsSetVsyncRate(c.rate, uint32_t(c.ticksPerVsync));
        EXPECT_EQ(frameSkipTicksPerFrame, c.period);
        EXPECT_EQ(frameSkipLocked, c.locked);
    }
}

uint64_t skipNow;
// A clock that moves only when a test moves it; the base TearDown puts hostTicks back.
uint64_t skipClock() { return skipNow; }

TEST_F(GsLinkTest, ALateFrameSkipsSThenRendersR)
{
    // 0x800 is the option bit that turns frame skipping on.
    emuSettings.Options = 0x800;
    emuSettings.FrameskipMode = 0;
    emuSettings.ConsecutiveFramesToRender = 2;
    emuSettings.ConsecutiveFramesToSkip = 3;
    frameSkipClock = skipClock;
    skipNow = 1000000;
    gsSetVsyncRate(2500, uint32_t(hostTickRate() * 50 / 2500));
    const uint64_t period = frameSkipTicksPerFrame;
    for (int v = 0; v < 7; ++v) {
        // Four periods pass for each vsync, so the lag grows and never recovers.
        skipNow += 4 * period; // always behind
        gsVsyncEvent(1);
    }
    // Skipping goes on after the first vsync, off after the fourth and on again after the seventh.
    // The switch follows the plugin's vsync within the same event, which is why the list ends with
    // one. The vsync argument alternates between 0x2000 and 0 throughout, skipped or not.
    EXPECT_EQ(fake_.calls, (Calls{"vsync 2000", "frameskip 1", "vsync 0", "vsync 2000", "vsync 0", "frameskip 0",
                                  "vsync 2000", "vsync 0", "vsync 2000", "frameskip 1"}));

    // On time: no skipping at all.
    fake_.calls.clear();
    // Ends the cycle in progress and moves the base to now; otherwise the lag built up above would
    // start another skip. Seven vsyncs have passed, an odd number, so the next field is 0.
    frameSkipCycleLeft = frameSkipSkipLeft = 0;
    frameSkipJustEnded = false;
    frameSkipBase = skipNow;
    for (int v = 0; v < 4; ++v) {
        skipNow += period;
        gsVsyncEvent(1);
    }
    EXPECT_EQ(fake_.calls, (Calls{"vsync 0", "vsync 2000", "vsync 0", "vsync 2000"}));
}

TEST_F(GsLinkTest, FrameskipIsSwitchedOffForAPluginWithoutIt)
{
    emuSettings.Options = 0x800 | optMtgs;
    // The export is still bound, so the options must come through unchanged.
    gsCheckFrameskip();
    EXPECT_EQ(emuSettings.Options, 0x800u | optMtgs);
    GSsetFrameSkip = nullptr;
    LogCapture log;
    gsCheckFrameskip();
    // Only the frameskip bit goes; the thread option stays.
    EXPECT_EQ(emuSettings.Options, optMtgs);
    EXPECT_NE(log.text().find("Notice: Disabling frameskip -- GS plugin does not support it."), std::string::npos);
}

TEST_F(GsLinkTest, TheGsBlockRoundTripsWithTheThreadsPathStates)
{
    // The path states saved here belong to the ring thread object, so this test needs it to exist.
    emuSettings.Options = optMtgs;
    ASSERT_EQ(gsOpen(), 0);
    // Path 2 stops inside a tag of five loops; path 3 inside a REGLIST tag.
    alignas(16) uint32_t data[3 * 4] = {};
    gifTag(data, 5, false, kGifFlgPacked, 2, 0xE1);
    // The tag and two data quadwords make one loop of two registers: 5 - 1 = 4 loops are left, at
    // register 0.
    gsRingThread->prepareGifPacket(1, reinterpret_cast<const uint8_t*>(data), 3);
    gsRingThread->commitWrite();
    gifTag(data, 3, true, kGifFlgReglist, 3, 0x421);
    // A REGLIST quadword carries two registers. One of them after the tag leaves the first loop
    // unfinished, at register 2 of 3 with all three loops still counted.
    gsRingThread->prepareGifPacket(2, reinterpret_cast<const uint8_t*>(data), 2);
    gsRingThread->commitWrite();
    const GifPathState path2 = gsRingThread->path(1);
    const GifPathState path3 = gsRingThread->path(2);
    EXPECT_EQ(path2.nloop(), 4u);
    EXPECT_EQ(path2.regIndex, 0u);
    EXPECT_EQ(path3.nloop(), 3u);
    EXPECT_EQ(path3.regIndex, 2u);
    // Filled after the walks, so nothing they do to the registers can disturb the pattern.
    for (uint32_t i = 0; i < kGsRegisterCopySize; ++i)
        gsRegisterCopy[i] = uint8_t(i * 5);
    gsCsrWritten = 0x13;

    SafeArray<uint8_t> memory("test memory");
    {
        StateArchiveMemWriter writer(memory);
        writer.freezeGsState();
        // 8192 bytes of registers, 4 of the latch, 4 of the "mtgs" mark and 108 of path states:
        // three tags of 20 bytes, then three descriptor blocks of 16.
        ASSERT_EQ(writer.position, 8192 + 4 + 4 + 108);
    }
    EXPECT_EQ(std::memcmp(memory.block + 8196, "mtgs", 4), 0);
    EXPECT_EQ(std::memcmp(memory.block + 8200 + 20, path2.tag, 16), 0) << "path 2 after path 1's 20 bytes";
    EXPECT_EQ(std::memcmp(memory.block + 8200 + 60 + 32, path3.regs, 16), 0) << "descriptors after the tags";

    // Wiped so that the comparisons after the read can succeed only through the archive.
    std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
    gsCsrWritten = 0;
    gsRingThread->path(1) = {};
    gsRingThread->path(2) = {};
    {
        StateArchiveMemReader reader(memory);
        reader.freezeGsState();
        EXPECT_EQ(reader.position, 8308);
    }
    EXPECT_EQ(gsRegisterCopy[0x1FFF], uint8_t(0x1FFF * 5));
    EXPECT_EQ(gsCsrWritten, 0x13u);
    EXPECT_EQ(std::memcmp(&gsRingThread->path(1), &path2, sizeof path2), 0);
    EXPECT_EQ(std::memcmp(&gsRingThread->path(2), &path3, sizeof path3), 0);
}

// ---- replay

class GsReplayTest : public GsLinkTest {
protected:
    void SetUp() override
    {
        GsLinkTest::SetUp();
        // The process number and this serial keep file names apart between parallel runs and
        // between tests in one run.
        static int serial = 0;
        path_ = (std::filesystem::temp_directory_path()
                 / ("kovra_gsrec_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial) + ".gs"))
                    .string();
    }
    void TearDown() override
    {
        // With an error code the removal does not throw, so the base TearDown is still reached.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        GsLinkTest::TearDown();
    }

    // A recording file of raw words after the archive's version.
    void writeWords(const std::vector<uint32_t>& words, int32_t dropBytes = 0)
    {
        StateArchiveFileWriter writer(path_);
        std::vector<uint32_t> copy = words;
        // dropBytes shortens the last word, which ends the file inside it.
        writer.freezeBytes(copy.data(), int32_t(copy.size() * 4) - dropBytes);
        writer.finish();
    }

    // Replays the file with Escape pressed at the given vsync.
    void replay(int stopAtVsync = 1000)
    {
        // Static because the lambda below captures nothing; both are set again for each replay.
        static int vsyncs;
        static int stopAt;
        vsyncs = 0;
        stopAt = stopAtVsync;
        gsReplayPollKeys = [] {
            // State 4 asks the replay to stop, as the Escape key would.
            if (++vsyncs == stopAt)
                gsRecordState = 4;
            ASSERT_LT(vsyncs, 1000) << "the replay does not end";
            if (vsyncs >= 1000)
                gsRecordState = 4;
        };
        StateArchiveFileReader reader(path_);
        gsReplayRecording(reader);
    }

    std::string path_;
};

TEST_F(GsReplayTest, WhatTheHandOffsRecordedPlaysInALoopUntilStopped)
{
    std::vector<uint32_t> vu1(0x4000 / 4);
    // One loop of one register is a tag and one quadword, 32 bytes, which end exactly at the top
    // of the 16 KB block.
    gifTag(vu1.data() + 0x3FE0 / 4, 1, true, kGifFlgPacked, 1);
    std::vector<uint32_t> path2(3 * 4, 0x22), path3(4, 0x33);
    {
        StateArchiveFileWriter writer(path_);
        gsRecordStream = &writer;
        gsRecordState = 2;
        gsPath1Transfer(reinterpret_cast<uint8_t*>(vu1.data()), 0x3FE0);
        gsPath2Transfer(path2.data(), 3);
        gsVsyncEvent(1);
        gsPath3Transfer(path3.data(), 1);
        gsVsyncEvent(1);
        // Recording is switched off and the stream pointer cleared while the writer still exists,
        // as it goes away with this block.
        gsRecordState = 0;
        gsRecordStream = nullptr;
        writer.finish();
    }
    const Calls recorded = fake_.calls;
    EXPECT_EQ(recorded, (Calls{"path1 3fe0", "path2 3", "vsync 2000", "path3 1", "vsync 0"}));

    fake_.calls.clear();
    fake_.wordSum = 0;
    // The recording has two vsyncs, so the third falls in the second pass and playback ends there,
    // before path 3 plays again.
    replay(3);
    EXPECT_EQ(fake_.calls, (Calls{"path1 0", "path2 3", "vsync 2000", "path3 1", "vsync 0", "path1 0", "path2 3",
                                  "vsync 2000"}));
    // Path 2 played twice and path 3 once: 2 * 408 + 204 = 1020. The double does not sum path 1
    // data.
    EXPECT_EQ(fake_.wordSum, 2 * (12 * 0x22) + 4 * 0x33);
    EXPECT_EQ(gsRecordState, 4);
    // Path 1 plays from address 0 of a 16 KB block: its two quadwords are at the start.
    EXPECT_EQ(std::memcmp(fake_.path1Head, vu1.data() + 0x3FE0 / 4, 32), 0);
}

TEST_F(GsReplayTest, ARecordingWithoutVsyncsPlaysOnce)
{
    // Two packets, each a type, a size in quadwords and the data: type 2 for path 2, type 3 for
    // path 3. Stop keys are polled at vsyncs, so a recording without one must end by itself.
    writeWords({2, 1, 5, 6, 7, 8, 3, 1, 1, 2, 3, 4});
    replay();
    EXPECT_EQ(fake_.calls, (Calls{"path2 1", "path3 1"}));
    writeWords({});
    fake_.calls.clear();
    replay();
    EXPECT_TRUE(fake_.calls.empty());
    // Still the playing state, since nothing asked for a stop; a stopped replay leaves 4.
    EXPECT_EQ(gsRecordState, 3);
}

TEST_F(GsReplayTest, BadRecordingsAreRefusedBeforeAnythingPlays)
{
    // Most rows open with a valid vsync, type 4. If packets were checked only as they play, that
    // vsync would reach the plugin before the bad packet was found. The size 0x10000000 times 16
    // is 2^32, which is 0 in 32 bits and would pass for a packet without data.
    const struct {
        const char* name;
        std::vector<uint32_t> words;
        int32_t dropBytes;
    } cases[] = {
        {"data cut short", {4, 2, 4, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"huge size", {4, 2, 0xFFFFFFFF, 1, 2, 3, 4}, 0},
        {"size times 16 wraps to 0", {4, 3, 0x10000000}, 0},
        {"unknown type", {4, 7, 1, 1, 2, 3, 4}, 0},
        {"type 0", {0}, 0},
        {"type word cut short", {4, 4}, 2},
        {"size word missing", {4, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeWords(c.words, c.dropBytes);
        fake_.calls.clear();
        try {
            replay();
            // Reached only when the replay returns without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const Exception::BadSavedState& e) {
            EXPECT_EQ(e.streamName, path_);
        }
        EXPECT_TRUE(fake_.calls.empty());
    }
}

} // namespace
