// The function keys and Tab through the headless key handler: slot selection, the limiter
// modes, logging, the recording switch, F9's restart and GS state files from F11 to their
// replay.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/cpu_provider.h"
#include "ee/interpreter.h"
#include "foundation/paths.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "savestate_machine.h"
#include "settings/settings.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/patch.h"
#include "system/savestate.h"

namespace {

// The fake GS entry points write each call here as text with its arguments, in call order, so a
// test can compare a whole sequence at once.
std::vector<std::string> gsCalls;
// One entry per hand-off, in order. The bytes are copied, so a record stays valid after the caller
// reuses its buffer.
std::vector<Bytes> path3Data;
std::vector<uint32_t> padKeys; // one answer per poll; 0 none
// Index of the next answer in padKeys. It keeps counting past the end of the list, where the
// answer is "no key".
size_t padPolls;
// Lives outside fakePadKey because that function returns a pointer to it; the next key overwrites
// it.
PluginKeyEvent padEvent;

void PS2E_CALL fakeFrameSkip(int32_t skip) { gsCalls.push_back("skip " + std::to_string(skip)); }
void PS2E_CALL fakeFrameLimit(int32_t limit) { gsCalls.push_back("limit " + std::to_string(limit)); }
void PS2E_CALL fakeChangeSaveState(int32_t slot, const char* path)
{
    gsCalls.push_back("slot " + std::to_string(slot) + " " + path);
}
// Records the format string as it is, without expanding the variable arguments.
void PS2E_CALL fakeGsPrintf(int32_t timeout, const char* fmt, ...)
{
    gsCalls.push_back("printf " + std::to_string(timeout) + " " + fmt);
}
int32_t PS2E_CALL fakeSetupRecording(int32_t start, void*)
{
    gsCalls.push_back("recording " + std::to_string(start));
    return 0;
}
int32_t PS2E_CALL fakeGsOpen(void*, const char* title, int32_t mode)
{
    gsCalls.push_back(std::string("open ") + title + " " + std::to_string(mode));
    return 0;
}
void PS2E_CALL fakeGsClose() { gsCalls.push_back("close"); }
void PS2E_CALL fakeIrq(PluginIrqCallback) { }
void PS2E_CALL fakeBaseMem(void*) { }
void PS2E_CALL fakeVsync(int32_t field) { gsCalls.push_back("vsync " + std::to_string(field)); }
// The length counts units of 16 bytes: a qwc of 2 copies 32 bytes.
void PS2E_CALL fakePath3(uint32_t* mem, uint32_t qwc)
{
    path3Data.emplace_back(reinterpret_cast<uint8_t*>(mem), reinterpret_cast<uint8_t*>(mem) + qwc * 16);
}
int32_t PS2E_CALL fakePadOpen(void*) { return 0; }
void PS2E_CALL fakePadClose() { }
PluginKeyEvent* PS2E_CALL fakePadKey()
{
    const uint32_t key = padPolls < padKeys.size() ? padKeys[padPolls] : 0;
    ++padPolls;
    if (key == 0)
        return nullptr;
    padEvent = {key, kKeyPress};
    return &padEvent;
}

void press(uint32_t key)
{
    PluginKeyEvent e = {key, kKeyPress};
    guiKeyEvent(&e);
}
void release(uint32_t key)
{
    PluginKeyEvent e = {key, kKeyRelease};
    guiKeyEvent(&e);
}
// Numbers the keys from 1 and relies on consecutive key codes: F4 is kKeyF1 + 3. Shift is pressed
// before the key and released after it, so the modifier does not leak into the next key. The
// function key itself gets no release event.
void pressF(int n, bool shift = false)
{
    if (shift)
        press(kKeyShift);
    press(kKeyF1 + uint32_t(n - 1));
    if (shift)
        release(kKeyShift);
}

// Puts the headless machine behind a fake GS and pad and gives each test the same start: no title,
// slot 0, limiter off, recording off.
class FunctionKeys : public SavestateMachine {
protected:
    void SetUp() override
    {
        SavestateMachine::SetUp();
        // Has to come before the assignments below, which overwrite these pointers with the fakes.
        kept.keep(GSsetFrameSkip, GSsetFrameLimit, GSchangeSaveState, GSprintf, GSsetupRecording, GSopen, GSclose,
            GSirqCallback, GSsetBaseMem, GSvsync, GSgifTransfer3, PAD1open, PAD1close, PAD2open, PAD2close,
            PAD1keyEvent, PAD2keyEvent, SPU2setupRecording, logEnabled);
        GSsetFrameSkip = fakeFrameSkip;
        GSsetFrameLimit = fakeFrameLimit;
        GSchangeSaveState = fakeChangeSaveState;
        GSprintf = fakeGsPrintf;
        GSsetupRecording = fakeSetupRecording;
        SPU2setupRecording = nullptr;
        GSopen = fakeGsOpen;
        GSclose = fakeGsClose;
        GSirqCallback = fakeIrq;
        GSsetBaseMem = fakeBaseMem;
        GSvsync = fakeVsync;
        GSgifTransfer3 = fakePath3;
        PAD1open = PAD2open = fakePadOpen;
        PAD1close = PAD2close = fakePadClose;
        PAD1keyEvent = fakePadKey;
        PAD2keyEvent = nullptr;
        gsCalls.clear();
        path3Data.clear();
        padKeys.clear();
        padPolls = 0;
        guiKeyModifiers = 0;
        saveSlot = 0;
        frameLimitLastMode = 0x400;
        recordingEnabled = 0;
        gameTitle[0] = 0;
        emuSettings.Options = optVu0Rec; // a bit the limiter must keep
    }
    void TearDown() override
    {
        // A test that fails halfway may leave a recording open, so it is stopped before the state
        // is forced to 0.
        gsRecordStop();
        gsRecordState = 0;
        gsClose(); // F9 opens the GS again; later tests expect it closed
        gameTitle[0] = 0;
        saveSlot = 0;
        SavestateMachine::TearDown();
    }

    // The limiter bits alone: 0 is no limit, 0x400 Limit and 0x800 Skip.
    static uint32_t limiterMode() { return emuSettings.Options & optFrameLimitMask; }

};

// The slots form a ring from 0 to 9: F2 takes 9 to 0, and Shift+F2 takes 0 back to 9. Each press
// makes exactly one GS call, carrying the new slot and its file name.
TEST_F(FunctionKeys, F2StepsTheSlotAroundBothWays)
{
    struct Case {
        int32_t from;
        bool shift;
        int32_t to;
    };
    for (const Case& c : {Case{9, false, 0}, Case{0, true, 9}, Case{4, false, 5}, Case{5, true, 4}}) {
        saveSlot = c.from;
        gsCalls.clear();
        pressF(2, c.shift);
        EXPECT_EQ(saveSlot, c.to) << c.from << (c.shift ? " shift" : "");
        ASSERT_EQ(gsCalls.size(), 1u);
        EXPECT_EQ(gsCalls[0], "slot " + std::to_string(c.to) + " " + stateSlotFileName(c.to));
    }
    EXPECT_NE(log.text().find(" > Selected savestate slot 9"), std::string::npos);
}

// Starting from no limit, three presses pass through 0x400 and 0x800 and return to 0.
TEST_F(FunctionKeys, F4CyclesTheLimiterAndShiftSelectsSkip)
{
    pressF(4);
    EXPECT_EQ(limiterMode(), 0x400u);
    pressF(4);
    EXPECT_EQ(limiterMode(), 0x800u);
    pressF(4);
    EXPECT_EQ(limiterMode(), 0u);
    // Every press sends the skip setting before the limit. Only Limit passes a nonzero limit,
    // 1024, which is 0x400 in decimal.
    EXPECT_EQ(gsCalls, (std::vector<std::string>{"skip 0", "limit 1024", "skip 0", "limit 0", "skip 0", "limit 0"}));
    // With Shift the key does not cycle: it goes straight to Skip from any of the modes tried
    // here, and a second press stays there.
    pressF(4, true);
    EXPECT_EQ(limiterMode(), 0x800u);
    pressF(4, true);
    EXPECT_EQ(limiterMode(), 0x800u);
    EXPECT_EQ(emuSettings.Options & ~optFrameLimitMask, optVu0Rec);
    const std::string text = log.text();
    for (const char* name : {"Limit", "Skip", "None/Normal"})
        EXPECT_NE(text.find(std::string("Frame Limit Mode Changed: ") + name), std::string::npos) << name;
}

// Tab switches between no limit and the mode F4 chose last. Moving on to Skip with F4 also changes
// what Tab returns to, so the last pair of presses ends at 0x800 and not at 0x400.
TEST_F(FunctionKeys, TabTogglesBackToTheLastMode)
{
    pressF(4); // Limit
    press(kKeyTab);
    EXPECT_EQ(limiterMode(), 0u);
    press(kKeyTab);
    EXPECT_EQ(limiterMode(), 0x400u);
    pressF(4); // Skip
    press(kKeyTab);
    press(kKeyTab);
    EXPECT_EQ(limiterMode(), 0x800u);
}

// The limiter starts at 0x400, so ending at 0 shows that a refused Skip falls back to no limit and
// does not keep the earlier mode.
TEST_F(FunctionKeys, SkipNeedsThePluginsFrameSkip)
{
    GSsetFrameSkip = nullptr;
    emuSettings.Options |= 0x400;
    pressF(4, true);
    EXPECT_EQ(limiterMode(), 0u);
    EXPECT_EQ(gsCalls, std::vector<std::string>{"limit 0"});
    EXPECT_NE(log.text().find("Notice: GS Plugin does not support frameskipping."), std::string::npos);
    EXPECT_NE(log.text().find("Frame Limit Mode Changed: None/Normal"), std::string::npos);

    // A missing limit function brings a notice, yet the mode still advances from 0 to 0x400.
    GSsetFrameLimit = nullptr;
    pressF(4);
    EXPECT_EQ(limiterMode(), 0x400u);
    EXPECT_NE(log.text().find("Notice: GS Plugin does not implement GSsetFrameLimit."), std::string::npos);
}

TEST_F(FunctionKeys, F10AndF12SwitchLoggingAndRecording)
{
    logEnabled = true;
    pressF(10);
    EXPECT_FALSE(logEnabled);
    pressF(10);
    EXPECT_TRUE(logEnabled);
    pressF(12);
    EXPECT_EQ(recordingEnabled, 1u);
    pressF(12);
    EXPECT_EQ(recordingEnabled, 0u);
    // F10 reports through the GS message call, while F12 passes the new switch value to the GS
    // recording call.
    EXPECT_EQ(gsCalls, (std::vector<std::string>{"printf 10 Logging Disabled.", "printf 10 Logging Enabled.",
                           "recording 1", "recording 0"}));
    // Shift turns F12 into a register dump, so the recording switch must stay 0. The chosen pc
    // appears in the log as hex without its leading zeros.
    cpuRegs.pc = 0x00100010;
    pressF(12, true);
    EXPECT_EQ(recordingEnabled, 0u);
    EXPECT_NE(log.text().find("hardware registers dumped EE:100010, IOP:"), std::string::npos);
}

TEST_F(FunctionKeys, F11NamesTheFileFromTheTitleOrTheCrc)
{
    struct Case {
        const char* title;
        uint32_t crc;
        int32_t slot;
        const char* name;
    };
    // The name takes the first two words of the title, the first in lower case, and ignores extra
    // spaces. A single word keeps its underscore, as in "solo_". Without a title the CRC is used
    // as eight upper-case hex digits. The slot number follows in each case.
    for (const Case& c : {Case{"Some Game Title", 0, 2, "some_Game.2.gs"}, Case{"", 0x0A1B2C3D, 2, "0A1B2C3D.2.gs"},
             Case{"SOLO", 0, 0, "solo_.0.gs"}, Case{"  Two  Words ", 0, 9, "two_Words.9.gs"}}) {
        std::snprintf(gameTitle, sizeof gameTitle, "%s", c.title);
        gameElfCrc = c.crc;
        saveSlot = c.slot;
        EXPECT_EQ(gsStateFileName(), c.name) << c.title;
    }
}

// F11 opens the file, the next vsync writes the GS state, hand-offs and vsyncs append, the
// next F11 closes it; the replay plays the same stream into the GS until Escape.
TEST_F(FunctionKeys, F11RecordingReplaysTheSameStream)
{
    gameElfCrc = 0x0A1B2C3D;
    saveSlot = 2;
    const std::string path = pathJoin("sstates", "0A1B2C3D.2.gs");
    pressF(11);
    EXPECT_EQ(gsRecordState, 1);
    pressF(11, false); // ends the requested recording at once
    EXPECT_EQ(gsRecordState, 0);

    pressF(11);
    ASSERT_EQ(gsRecordState, 1);
    gsRecordStart("sstates/other.gs"); // pending: nothing new
    EXPECT_FALSE(std::filesystem::exists("sstates/other.gs"));
    // Kept before the vsync that writes the state to the file, for comparison with what the replay
    // loads.
    const Bytes gsKept = fakeGs.state;
    const uint8_t regKept = gsRegisterCopy[0x10];
    gsVsyncEvent(0);
    ASSERT_EQ(gsRecordState, 2);
    uint8_t a[32], b[16];
    for (int i = 0; i < 32; ++i)
        a[i] = uint8_t(i);
    std::memset(b, 0x5A, sizeof b);
    gsPath3Transfer(a, 2);
    gsVsyncEvent(0);
    gsPath3Transfer(b, 1);
    gsVsyncEvent(0);
    pressF(11);
    EXPECT_EQ(gsRecordState, 0);
    // The recorded hand-offs also reached the fakes, so both lists are emptied to leave only what
    // the replay sends.
    path3Data.clear();
    gsCalls.clear();

    // Overwritten on purpose: the state can equal gsKept again only if the replay loaded it from
    // the file.
    fakeGs.state = {0};
    gsRegisterCopy[0x10] = uint8_t(regKept + 1);
    padKeys = {0, 0, kKeyEscape}; // Escape at the third replayed vsync
    gsStateReplay("0A1B2C3D.2.gs"); // a bare name is looked up in "sstates"
    EXPECT_EQ(fakeGs.state, gsKept);
    EXPECT_EQ(gsRecordFrameCount, 2u);
    // The recording holds two vsyncs, one after a and one after b. The third replayed vsync, where
    // Escape arrives, belongs to a second pass, so a appears again at the end.
    const std::vector<Bytes> expected = {Bytes(a, a + 32), Bytes(b, b + 16), Bytes(a, a + 32)};
    EXPECT_EQ(path3Data, expected);
    EXPECT_EQ(gsCalls.front(), "open KOVRA 0");
    EXPECT_EQ(gsCalls.back(), "close");
    EXPECT_EQ(gsRecordState, 0);
    EXPECT_NE(log.text().find("Loading GS State..."), std::string::npos);
}

// The failure comes before the GS is opened, so no plugin call is recorded.
TEST_F(FunctionKeys, ReplayOfAMissingFileFails)
{
    EXPECT_THROW(gsStateReplay("nothing.gs"), Exception::FileNotFound);
    EXPECT_TRUE(gsCalls.empty());
}

// F9 ends the run; the caller resumes and runs again, one loop deep however often it is
// pressed.
int loopDepth, maxLoopDepth, loopRuns;
// Stands in for the CPU's run loop. The first three entries press F9 and the fourth asks for exit.
// If the key handler started the next run itself instead of returning, loopDepth would reach 2.
void f9Loop()
{
    ++loopDepth;
    maxLoopDepth = std::max(maxLoopDepth, loopDepth);
    ++loopRuns;
    if (loopRuns <= 3)
        pressF(9);
    else
        sysExitRequested = true;
    --loopDepth;
}
void nothing() { }
void nothingRange(uint32_t, uint32_t) { }
const EeCpuProvider kF9Cpu = {nothing, nothing, nothing, f9Loop, nothing, nothingRange, nothing};

// Three restarts give four loop entries, all at depth 1.
TEST_F(FunctionKeys, F9RestartsTheRunWithoutNesting)
{
    const EeCpuProvider* savedCpu = eeActiveCpu;
    eeActiveCpu = &kF9Cpu;
    loopDepth = maxLoopDepth = loopRuns = 0;
    const bool renderSwitch = gsRenderSwitch;
    const Bytes gsKept = fakeGs.state;
    guiRunEmulation();
    eeActiveCpu = savedCpu;
    EXPECT_EQ(loopRuns, 4);
    EXPECT_EQ(maxLoopDepth, 1);
    // Each F9 flips the switch, so an odd number of presses leaves it different from the start.
    EXPECT_NE(gsRenderSwitch, renderSwitch); // three switches
    EXPECT_EQ(fakeGs.loads, 3);              // the GS got its state back each time
    EXPECT_EQ(fakeGs.state, gsKept);
    EXPECT_FALSE(stateRecoveryExists());
    EXPECT_TRUE(sysStateLive);
}

} // namespace
