// The File menu's savestate actions on the whole machine: slot and file loads that run on,
// the refusals that leave everything as it was, the failures that stop or reset the machine,
// the saves with their status or error lines, and the one load routine they share with F3.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "foundation/exceptions.h"
#include "savestate_machine.h"
#include "system/gui_run.h"
#include "system/gui_state.h"
#include "system/patch.h"
#include "system/savestate.h"

namespace {

void PS2E_CALL noClose() {}
int32_t padOpens = 0;
int32_t PS2E_CALL countPadOpen(void*)
{
    ++padOpens;
    return 0;
}
PluginKeyEvent escape = {kKeyEscape, kKeyPress};
PluginKeyEvent* PS2E_CALL pressEscape()
{
    return &escape;
}
std::vector<std::pair<int32_t, int32_t>> gameCrcs;
void PS2E_CALL takeGameCrc(int32_t crc, int32_t options)
{
    gameCrcs.push_back({crc, options});
}

// What the window saw: the digest of the machine when a run began, and the load-item refreshes.
bool runStarted;
uint32_t digestAtRun;
int refreshes;

class StateMenu : public SavestateMachine {
protected:
    void SetUp() override
    {
        SavestateMachine::SetUp();
        kept.keep(PAD1close, PAD2close, GSclose, SPU2close, DEV9close, USBclose, FWclose, PAD2open, PAD1keyEvent,
            PAD2keyEvent, activeDiscSource, guiWindowHooks, gsGameOptions, sysExitRequested);
        PAD1close = PAD2close = GSclose = SPU2close = DEV9close = USBclose = FWclose = noClose;
        activeDiscSource.CDVDclose = noClose;
        activeDiscSource.CDVDshutdown = noClose;
        PAD2open = countPadOpen;
        // A run the load starts ends at its first key poll.
        PAD1keyEvent = pressEscape;
        PAD2keyEvent = nullptr;
        GSsetGameCRC = takeGameCrc;
        gameCrcs.clear();
        padOpens = 0;
        runStarted = false;
        refreshes = 0;
        guiWindowHooks = {};
        guiWindowHooks.hideWindow = [] {
            runStarted = true;
            digestAtRun = machineDigest();
        };
        guiWindowHooks.refreshLoadSlots = [] { ++refreshes; };
        emuSettings.CloseGsOnEscape = 0;
        sysExitRequested = false;
    }
    void TearDown() override
    {
        sysExitRequested = false;
        SavestateMachine::TearDown();
    }
    std::string logFrom(size_t at) { return log.text().substr(at); }
};

TEST_F(StateMenu, SavedSlotLoadsAndRunsOnFromIt)
{
    const uint32_t saved = machineDigest();
    guiSaveStateToSlot(2);
    EXPECT_TRUE(std::filesystem::exists(stateSlotFileName(2)));
    EXPECT_NE(log.text().find("State saved to slot 2"), std::string::npos) << log.text();
    EXPECT_EQ(refreshes, 1);

    seedMachine(7);
    gsGameOptions = 0x40;
    pluginOpenMask = kAllPluginsOpen & ~kPluginOpenPAD2;
    const size_t at = log.text().size();
    guiLoadStateSlot(2);
    ASSERT_TRUE(runStarted) << logFrom(at);
    EXPECT_EQ(digestAtRun, saved);
    EXPECT_NE(logFrom(at).find("*KOVRA*: Loaded State 2"), std::string::npos) << logFrom(at);
    // Only the plugin that was closed was opened; the GS heard of the game.
    EXPECT_EQ(padOpens, 1);
    ASSERT_EQ(gameCrcs.size(), 1u);
    EXPECT_EQ(gameCrcs[0], std::make_pair(int32_t(0x00A1B2C3), int32_t(0x40)));
    EXPECT_TRUE(shownBoxes.empty());
}

TEST_F(StateMenu, FileSavedUnderANewNameLoadsBack)
{
    const std::string path = "sstates/chosen name.state";
    const uint32_t saved = machineDigest();
    guiSaveStateToFile(path);
    EXPECT_NE(log.text().find("State saved to file: " + path), std::string::npos) << log.text();
    EXPECT_EQ(refreshes, 1);
    seedMachine(9);
    guiLoadStateFile(path);
    ASSERT_TRUE(runStarted) << log.text();
    EXPECT_EQ(digestAtRun, saved);
    EXPECT_NE(log.text().find("*KOVRA*: Loaded State " + path), std::string::npos) << log.text();
}

// A missing slot is a warning before anything is touched; a refused version a warning that
// leaves everything as it was; neither runs nor shows a box.
TEST_F(StateMenu, EmptyForeignAndNewerSlotsChangeNothing)
{
    struct Case {
        const char* name;
        Bytes head; // empty: no file
        std::string line;
    };
    const std::vector<Case> cases = {
        {"empty slot", {}, "Saveslot 3 is empty."},
        {"foreign", {0x01, 0x00, 0x42, 0x8B, 0, 0},
            "Could not load savestate slot 3.\n\nUnknown or unsupported savestate version: 0x8b420001"},
        {"newer", {0x02, 0x00, 0x41, 0x8B, 0, 0},
            "Could not load savestate slot 3.\n\nUnknown or unsupported savestate version: 0x8b410002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(stateSlotFileName(3));
        if (!c.head.empty())
            gzipFile(stateSlotFileName(3), c.head);
        const uint32_t before = machineDigest();
        const size_t at = log.text().size();
        guiLoadStateSlot(3);
        EXPECT_EQ(machineDigest(), before);
        EXPECT_NE(logFrom(at).find(c.line), std::string::npos) << logFrom(at);
        EXPECT_FALSE(runStarted);
        EXPECT_FALSE(sysExitRequested);
        EXPECT_TRUE(sysStateLive);
        EXPECT_TRUE(shownBoxes.empty());
        EXPECT_TRUE(gameCrcs.empty());
    }
}

// A damaged slot file is a box; the slot form then stops the run, the file form resets the
// machine. Neither runs.
TEST_F(StateMenu, DamagedFilesAreABoxThenAStopOrAReset)
{
    saveTo("sstates/good.bin");
    const Bytes good = fileBytes("sstates/good.bin");
    const Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
    {
        std::ofstream(stateSlotFileName(0), std::ios::binary)
            .write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
    }
    std::filesystem::copy_file(stateSlotFileName(0), "sstates/cut.bin");

    guiLoadStateSlot(0);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], "Encountered an error while loading savestate from slot 0.\n"
                             "Since the savestate load was incomplete, the emulator has been reset.\n"
                             "\nError: Savestate data is corrupted or incomplete\n\tFilename: " + stateSlotFileName(0));
    EXPECT_TRUE(sysExitRequested) << "the slot form stops the run";
    EXPECT_FALSE(runStarted);

    shownBoxes.clear();
    sysExitRequested = false;
    sysStateLive = false;
    guiLoadStateFile("sstates/cut.bin");
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], "Encountered an error while loading savestate from file: sstates/cut.bin.\n"
                             "\nError: Savestate data is corrupted or incomplete\n\tFilename: sstates/cut.bin");
    EXPECT_FALSE(runStarted);
    EXPECT_EQ(gameElfCrc, 0u) << "the file form resets the machine";
    EXPECT_NE(log.text().find("Resetting..."), std::string::npos);
}

// A save that writes nothing says so in its box and no status claims otherwise; a save that
// fails is an error line; the load items are refreshed after each.
TEST_F(StateMenu, FailedSavesReportAndRefreshTheLoadItems)
{
    sysStateLive = false;
    guiSaveStateToSlot(1);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], "You need to start a game first before you can save it's state.");
    EXPECT_EQ(log.text().find("State saved to slot"), std::string::npos) << log.text();
    EXPECT_EQ(refreshes, 1);

    sysStateLive = true;
    fakeGs.failMode = kFreezeSave;
    guiSaveStateToFile("sstates/fails.bin");
    EXPECT_NE(log.text().find("An error occurred while trying to save to file sstates/fails.bin\n"
                              "Your emulation state has not been saved!\n\nError: "
                              "GS plugin returned an error while saving the state."),
        std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("State saved to file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("sstates/fails.bin"));
    EXPECT_EQ(refreshes, 2);
}

// A loaded state replaces the machine a settings change kept: a later save writes the
// loaded machine, not the kept one.
TEST_F(StateMenu, LoadDropsTheKeptRecoveryState)
{
    saveTo(stateSlotFileName(4));
    seedMachine(6);
    stateRecoveryCapture();
    ASSERT_TRUE(stateRecoveryExists());
    guiLoadStateSlot(4);
    ASSERT_TRUE(runStarted);
    EXPECT_FALSE(stateRecoveryExists());
}

} // namespace
