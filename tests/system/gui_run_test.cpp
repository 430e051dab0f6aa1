// The key routine and the run wrapper that both builds share: which keys reach the GS
// plugin, the modifier bytes, the three Escape outcomes and the window hooks around a run,
// also when the run ends on an error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/cpu_provider.h"
#include "ee/registers.h"
#include "foundation/exceptions.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/lifecycle.h"

namespace {

// Key events passed to the GS and window hook calls share this one list, so their order and their
// absence can both be checked.
std::vector<std::string> calls;

void PS2E_CALL recordGsKey(PluginKeyEvent* e)
{
    calls.push_back("gs " + std::to_string(e->key) + (e->evt == kKeyPress ? " press" : " release"));
}
// The hide and restore hooks note the running flag at the moment of the call, which shows whether
// it changed before or after the hook.
void hookHide() { calls.push_back(std::string("hide running=") + (guiEmulationRunning ? "1" : "0")); }
void hookRestore() { calls.push_back(std::string("restore running=") + (guiEmulationRunning ? "1" : "0")); }
void hookDestroy() { calls.push_back("destroy"); }
void hookStatus(const char* text) { calls.push_back(std::string("status ") + text); }

void key(uint32_t k, uint32_t evt)
{
    PluginKeyEvent e = {k, evt};
    guiKeyEvent(&e);
}

// Saves the key entry, the window hooks and the settings, replaces them with recorders and clears
// the run flags afterwards, since those are globals that later tests would inherit.
class GuiRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedGsKey = GSkeyEvent;
        savedHooks = guiWindowHooks;
        savedSettings = emuSettings;
        GSkeyEvent = recordGsKey;
        guiWindowHooks = {hookHide, hookRestore, hookDestroy, hookStatus, nullptr};
        calls.clear();
        guiKeyModifiers = 0;
        // A slot away from both ends, so that a step up to 4 and a step down to 2 are both visible
        // without wrapping.
        saveSlot = 3;
        gsRecordState = 0;
        emuSettings.ESCExits = 0;
        emuSettings.CloseGsOnEscape = 0;
    }
    void TearDown() override
    {
        GSkeyEvent = savedGsKey;
        guiWindowHooks = savedHooks;
        emuSettings = savedSettings;
        guiKeyModifiers = 0;
        gsRecordState = 0;
        sysExitRequested = false;
        sysStateLive = false;
        guiEmulationRunning = false;
    }
    decltype(GSkeyEvent) savedGsKey = nullptr;
    GuiWindowHooks savedHooks = {};
    EmuSettings savedSettings = {};
};

// A modifier press sets its bit and is kept from the GS; its release clears the bit and is passed
// on. F2 acts on the press alone, and its release goes to the GS. An event that is neither press
// nor release changes nothing and goes nowhere.
TEST_F(GuiRun, KeyTable)
{
    struct Case {
        const char* name;
        uint32_t key;
        uint32_t evt;
        uint32_t modifiersBefore;
        bool reachesGs;
        uint32_t modifiersAfter;
        int slotAfter;
    };
    const Case cases[] = {
        {"Shift press", kKeyShift, kKeyPress, 0, false, kModShift, 3},
        {"Ctrl press", kKeyControl, kKeyPress, 0, false, kModCtrl, 3},
        {"Alt press", kKeyAlt, kKeyPress, kModShift, false, kModShift | kModAlt, 3},
        {"Caps Lock press", kKeyCapsLock, kKeyPress, 0, false, kModCapsLock, 3},
        {"Shift release", kKeyShift, kKeyRelease, kModShift | kModCtrl, true, kModCtrl, 3},
        {"Caps Lock release", kKeyCapsLock, kKeyRelease, kModCapsLock, true, 0, 3},
        {"F2 press", kKeyF1 + 1, kKeyPress, 0, false, 0, 4},
        {"Shift+F2 press", kKeyF1 + 1, kKeyPress, kModShift, false, kModShift, 2},
        {"F2 release", kKeyF1 + 1, kKeyRelease, 0, true, 0, 3},
        {"F5 press", kKeyF1 + 4, kKeyPress, 0, true, 0, 3},
        {"F6 press", kKeyF1 + 5, kKeyPress, 0, true, 0, 3},
        {"F7 press", kKeyF1 + 6, kKeyPress, 0, true, 0, 3},
        {"letter press", 'A', kKeyPress, kModCtrl, true, kModCtrl, 3},
        {"Escape release", kKeyEscape, kKeyRelease, 0, true, 0, 3},
        {"Tab release", kKeyTab, kKeyRelease, 0, true, 0, 3},
        {"unknown event kind", 'A', 7, kModAlt, false, kModAlt, 3},
        {"modifier, unknown kind", kKeyShift, 0, kModShift, false, kModShift, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // Slot and modifiers are set again for each row, so no row depends on the one before it.
        saveSlot = 3;
        guiKeyModifiers = c.modifiersBefore;
        key(c.key, c.evt);
        // Only a first entry starting with "gs " counts as a passed key, so a call from a window
        // hook is not mistaken for one.
        EXPECT_EQ(!calls.empty() && calls[0].rfind("gs ", 0) == 0, c.reachesGs);
        EXPECT_EQ(guiKeyModifiers, c.modifiersAfter);
        EXPECT_EQ(saveSlot, c.slotAfter);
    }
    calls.clear();
    guiKeyEvent(nullptr);
    EXPECT_TRUE(calls.empty());
}

// A running replay takes the key first: state 3 becomes 4 and no exit is requested. Otherwise the
// run stops, and ESCExits decides whether the state and the window survive.
TEST_F(GuiRun, EscapeEndsAReplayOrSuspendsOrEndsTheProgram)
{
    // A replay: the replay ends, the run is not suspended.
    gsRecordState = 3;
    sysExitRequested = false;
    key(kKeyEscape, kKeyPress);
    EXPECT_EQ(gsRecordState, 4);
    EXPECT_FALSE(sysExitRequested);

    // Plain: the run stops, the state stays for "Execute", the window stays.
    gsRecordState = 0;
    guiEmulationRunning = true;
    sysStateLive = true;
    calls.clear();
    key(kKeyEscape, kKeyPress);
    EXPECT_TRUE(sysExitRequested);
    EXPECT_TRUE(sysStateLive);
    EXPECT_FALSE(guiEmulationRunning);
    // The list is also empty of GS entries: an Escape press, unlike its release, is not passed to
    // the plugin.
    EXPECT_TRUE(calls.empty());

    // ESCExits: the state is dropped and the window destroyed.
    emuSettings.ESCExits = 1;
    sysExitRequested = false;
    calls.clear();
    key(kKeyEscape, kKeyPress);
    EXPECT_TRUE(sysExitRequested);
    EXPECT_FALSE(sysStateLive);
    EXPECT_EQ(calls, std::vector<std::string>{"destroy"});
}

TEST_F(GuiRun, StatusGoesToTheHook)
{
    guiSetStatus("Ready");
    EXPECT_EQ(calls, std::vector<std::string>{"status Ready"});
}

void nothing() {}
void nothingRange(uint32_t, uint32_t) {}
// Ends the run from inside the loop, through the same key routine a user's Escape takes.
void escapeLoop() { key(kKeyEscape, kKeyPress); }
// Leaves the loop by an exception, so the window must be restored while the error is on its way to
// the caller.
void faultLoop() { throw Exception::RuntimeError("guest fault"); }
const EeCpuProvider kEscapeCpu = {nothing, nothing, nothing, escapeLoop, nothing, nothingRange, nothing};
const EeCpuProvider kFaultCpu = {nothing, nothing, nothing, faultLoop, nothing, nothingRange, nothing};

// After both kinds of ending the window is restored once and the running flag is clear.
TEST_F(GuiRun, TheWindowComesBackAfterARunAndAfterAnError)
{
    const EeCpuProvider* savedCpu = eeActiveCpu;
    const uint32_t savedOptions = emuSettings.Options;
    emuSettings.Options = 0; // the interpreters: the loop calls the provider above
    eeActiveCpu = &kEscapeCpu;
    guiRunEmulation();
    // Escape clears the running flag inside the loop, so the restore hook already sees 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide running=1", "restore running=0"}));
    EXPECT_FALSE(guiEmulationRunning);

    calls.clear();
    eeActiveCpu = &kFaultCpu;
    EXPECT_THROW(guiRunEmulation(), Exception::RuntimeError);
    // Here nothing cleared the flag before the exception, so the restore hook still sees 1; it is
    // cleared by the time the error reaches the caller.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide running=1", "restore running=1"}));
    EXPECT_FALSE(guiEmulationRunning);
    // The provider is not part of what the fixture restores, so the test puts it back itself.
    eeActiveCpu = savedCpu;
    emuSettings.Options = savedOptions;
}

} // namespace
