// The options and memory-card dialogs of the Windows program, opened from their menu ids
// and driven from outside as a user would: what each shows for the settings of the ini file
// (control states, texts, the track bar's range; a screenshot of each), and the ini keys
// after a change and OK, read back with Python's configparser.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gui_driver.h"
#include "support/program_window.h"

namespace fs = std::filesystem;

namespace {

using OptionsDialogs = ProgramWindow;

// The decimal ini values are 0xbfc0 and 0xffc0: EE rounding 1 and VU rounding 3, with flush and
// denormals on in both. Clamp modes 3 and 7 select radios 2 and 3. checkedOf gives the position of
// the ticked radio within the list of ids, counted from 0.
TEST_F(OptionsDialogs, AdvancedShowsTheImagesAndOkWritesThem)
{
    // These lines carry no section header and are read back under Cpu; the tests that append to
    // other sections bring their own header.
    iniAppend("sseMXCSR=49088\nsseVUMXCSR=65472\neeOptions=3\nvuOptions=7\n"); // 0xbfc0: round down
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40104, "Advanced Options");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, 1305), "Nearest");
    EXPECT_EQ(text(dialog, 1308), "Chop / Zero");
    EXPECT_EQ(text(dialog, 1321), "Extra + Preserve Sign");
    EXPECT_EQ(text(dialog, 1322), "Full");
    EXPECT_EQ(text(dialog, 1317), "Extra");
    EXPECT_EQ(checkedOf(dialog, {1305, 1306, 1307, 1308}), 1);
    EXPECT_EQ(checkedOf(dialog, {1311, 1312, 1313, 1314}), 3);
    EXPECT_EQ(checkedOf(dialog, {1319, 1320, 1321, 1322}), 2);
    EXPECT_EQ(checkedOf(dialog, {1315, 1316, 1317, 1318}), 3);
    for (int id : {1300, 1301, 1302, 1303})
        EXPECT_EQ(checkState(dialog, id), BST_CHECKED) << id;
    EXPECT_TRUE(enabled(dialog, 1301)) << "the host has SSE2";
    screenshot("open");

    // A press on a box toggles it, so 1300, which was shown ticked, goes off. Together with
    // rounding 0 this takes 0x8000 and 0x2000 out of 0xbfc0 and leaves 0x1fc0. On the VU side
    // rounding drops from 3 to 1, which turns 0xffc0 into 0xbfc0.
    press(dialog, 1305); // nearest
    press(dialog, 1300); // no flush to zero
    press(dialog, 1322); // full clamping
    press(dialog, 1312); // VU rounds down
    EXPECT_EQ(checkedOf(dialog, {1305, 1306, 1307, 1308}), 0) << "one radio of the group at a time";
    // pressLater is used for the buttons that close the dialog or bring up another window, and
    // waitGone then waits for the result. The program is told to quit after the dialog is gone,
    // and the ini file is read last.
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
    auto keys = iniKeys();
    EXPECT_EQ(keys["Cpu.sseMXCSR"], std::to_string(0x1fc0));
    EXPECT_EQ(keys["Cpu.sseVUMXCSR"], std::to_string(0xbfc0));
    EXPECT_EQ(keys["Cpu.eeOptions"], "7");
    EXPECT_EQ(keys["Cpu.vuOptions"], "7");
}

// Defaults writes the images at once: a Cancel after it keeps them.
TEST_F(OptionsDialogs, AdvancedDefaultsStayAfterCancel)
{
    // 8064 is 0x1f80: nearest rounding with flush and denormals off, so that each of them differs
    // from the defaults. The clamp modes 0 and 3 differ from the default radio 1 as well.
    iniAppend("sseMXCSR=8064\nsseVUMXCSR=8064\neeOptions=0\nvuOptions=3\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    HWND dialog = open(window, 40104, "Advanced Options");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(checkedOf(dialog, {1319, 1320, 1321, 1322}), 0);
    EXPECT_EQ(checkState(dialog, 1300), BST_UNCHECKED);
    // Button 3 is Defaults. It leaves the dialog open, so the new states can be read from the same
    // window.
    press(dialog, 3);
    EXPECT_EQ(checkedOf(dialog, {1319, 1320, 1321, 1322}), 1);
    EXPECT_EQ(checkedOf(dialog, {1315, 1316, 1317, 1318}), 1);
    EXPECT_EQ(checkedOf(dialog, {1305, 1306, 1307, 1308}), 3);
    EXPECT_EQ(checkState(dialog, 1300), BST_CHECKED);
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    // Opened again: the images are the defaults, the clamp modes the old ones.
    dialog = open(window, 40104, "Advanced Options");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(checkState(dialog, 1300), BST_CHECKED);
    EXPECT_EQ(checkState(dialog, 1303), BST_CHECKED);
    // The clamp radios had moved to 1 in the cancelled dialog. Back at 0 and 2 they show modes 0
    // and 3, which Defaults did not store.
    EXPECT_EQ(checkedOf(dialog, {1319, 1320, 1321, 1322}), 0);
    EXPECT_EQ(checkedOf(dialog, {1315, 1316, 1317, 1318}), 2);
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
}

TEST_F(OptionsDialogs, CpuShowsTheHostAndTheWordAndOkRebuildsIt)
{
    // 3104 is 0xc20: 0xc00 for the two frame bits and 0x20 for the VU0 recompiler, the one box
    // shown ticked below.
    iniReplace("Options=0", "Options=3104"); // both frame-limit bits and the VU0 recompiler
    iniAppend("[Framelimiter]\nCustomFps=50\nFrameskipMode=9999\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40008, "Cpu Config");
    ASSERT_NE(dialog, nullptr);
    const std::string speed = text(dialog, 1203);
    // More than four characters means that a number stands in front of the unit; its value depends
    // on the host, so it is not compared.
    EXPECT_GT(speed.size(), 4u);
    EXPECT_EQ(speed.substr(speed.size() - 4), " MHZ") << speed;
    // rfind with position 0 tests for a prefix. Whatever follows SSE2 in the list depends on the
    // host's processor.
    EXPECT_EQ(text(dialog, 1204).rfind("MMX,SSE,SSE2", 0), 0u) << text(dialog, 1204);
    EXPECT_FALSE(text(dialog, 1201).empty());
    EXPECT_EQ(text(dialog, 1262), "EERec -  EE/IOP recompiler (need MMX/SSE)");
    EXPECT_EQ(checkedOf(dialog, {1265, 1266, 1267}), -1) << "bits 10-11 both set select no radio";
    for (int id : {1262, 1263, 1335, 1336, 1259})
        EXPECT_EQ(checkState(dialog, id), BST_UNCHECKED) << id;
    // The VU recompilers started: their boxes are live (a unit whose recompiler failed greys
    // its box, which OK still reads; the OK routine's cases cover that).
    EXPECT_EQ(checkState(dialog, 1264), BST_CHECKED);
    EXPECT_TRUE(enabled(dialog, 1264));
    EXPECT_TRUE(enabled(dialog, 1263));
    EXPECT_TRUE(enabled(dialog, 1262));
    EXPECT_EQ(text(dialog, 1275), "50");
    EXPECT_EQ(text(dialog, 1277), "9999");
    EXPECT_EQ(text(dialog, 1278), "0");
    EXPECT_EQ(text(dialog, 1282), "0");
    screenshot("open");

    // These two boxes add 0x10 and 0x2000 to the 0x20 that was there. With no frame radio ticked
    // the 0xc00 is lost, so the word becomes 0x2030.
    press(dialog, 1262);
    press(dialog, 1336);
    type(dialog, 1275, "fast");
    type(dialog, 1277, "12 frames");
    // Of the forty sevens 19 are read, still far beyond 32 bits, so the stored number is the limit
    // 2147483647.
    type(dialog, 1278, std::string(40, '7'));
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
    auto keys = iniKeys();
    EXPECT_EQ(keys["Cpu.Options"], std::to_string(0x2030)) << "frame bits dropped, nothing else kept";
    EXPECT_EQ(keys["Framelimiter.CustomFps"], "0");
    EXPECT_EQ(keys["Framelimiter.FrameskipMode"], "12");
    EXPECT_EQ(keys["Framelimiter.ConsecutiveFramesToRender"], "2147483647");
    EXPECT_EQ(keys["Framelimiter.ConsecutiveFramesToSkip"], "0");
}

// After a run, a changed MTGS box re-initialises the GS plugin and says which way it went;
// turning it back says the other thing.
TEST_F(OptionsDialogs, CpuMtgsChangeReinitialisesTheGs)
{
    // 27 is the virtual key code of Escape, which ends the run and brings the window back.
    padScript("10 27 press\n11 27 release\n");
    const HWND window = start("-nogui run.elf");
    ASSERT_NE(window, nullptr);
    // The count is taken after the run, so initialisations made by the run itself are not mistaken
    // for those caused by the two OKs.
    const size_t initsBefore = count(readText(root_ / "journal.txt"), "GSinit");
    // The first round ticks the box and the second unticks it. Each one is a change and adds one
    // GSinit, and the word ends at 0 again.
    for (int round = 0; round < 2; ++round) {
        const HWND dialog = open(window, 40008, "Cpu Config");
        ASSERT_NE(dialog, nullptr);
        press(dialog, 1259);
        pressLater(dialog, IDOK);
        ASSERT_TRUE(waitGone(dialog));
    }
    EXPECT_EQ(quit(window), 0);
    const std::string journal = readText(root_ / "journal.txt");
    EXPECT_EQ(count(journal, "GSinit"), initsBefore + 2) << journal;
    const std::string text = log();
    const size_t on = text.find("MTGS mode enabled.");
    const size_t off = text.find("MTGS mode disabled.");
    ASSERT_NE(on, std::string::npos) << text;
    ASSERT_NE(off, std::string::npos) << text;
    // Both messages must be there, and in this order: the first OK enables the mode and the second
    // disables it.
    EXPECT_LT(on, off);
    EXPECT_EQ(iniKeys()["Cpu.Options"], "0");
}

TEST_F(OptionsDialogs, SpeedHacksShowTheLevelOnTheBarAndOkStoresTheChange)
{
    iniAppend("[Hacks]\nEECycleRate=1\nVUCycleSteal=3\nESCExits=enabled\nvuMinMax=enabled\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40102, "Speed Hacks");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(checkedOf(dialog, {1308, 1309, 1310}), 1);
    EXPECT_EQ(checkState(dialog, 1304), BST_CHECKED);
    EXPECT_EQ(checkState(dialog, 1332), BST_CHECKED);
    for (int id : {1312, 1326, 1330, 1329})
        EXPECT_EQ(checkState(dialog, id), BST_UNCHECKED) << id;
    const HWND bar = item(dialog, 1327);
    // These track bar messages pass plain numbers and no pointers, so they can be sent to a window
    // of another process.
    EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0), 4);
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 3);
    EXPECT_EQ(text(dialog, 1328), "Large speedup for 3D geometry, may break many games and make others skip frames.");
    screenshot("open");

    // A thumb notification shows the level it carries, whatever the bar says.
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 1), LPARAM(bar));
    // The bar still stands at 3 here, so the text for level 1 can only come from the position
    // carried in the message.
    EXPECT_EQ(text(dialog, 1328), "Slight speedup for 3D geometry, should work with most games.");
    // Setting the position by message does not notify the dialog, so the scroll message that
    // follows is sent by hand. TB_ENDTRACK carries 0 as its position, and the text for level 4
    // shows that the bar itself was asked.
    SendMessageA(bar, TBM_SETPOS, TRUE, 4);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), LPARAM(bar));
    EXPECT_EQ(text(dialog, 1328), "Very large speedup for 3D geometry, will break games in interesting ways.");
    // Radio 1310 is the third of its group, so the rate becomes 2, and the press on 1304 takes the
    // tick off. vuMinMax is not touched and must come through the OK as it was.
    press(dialog, 1310);
    press(dialog, 1304);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
    auto keys = iniKeys();
    EXPECT_EQ(keys["Hacks.VUCycleSteal"], "4");
    EXPECT_EQ(keys["Hacks.EECycleRate"], "2");
    EXPECT_EQ(keys["Hacks.ESCExits"], "disabled");
    EXPECT_EQ(keys["Hacks.vuMinMax"], "enabled");
}

// An OK that changes nothing saves nothing: the ini file keeps its own text.
TEST_F(OptionsDialogs, UnchangedSpeedHacksAndGameFixesLeaveTheIni)
{
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    // The text is read with the program already running, so anything start-up writes is part of
    // it. The comparison below comes before quit for the same reason: what happens at exit cannot
    // disturb it.
    const std::string before = readText(ini());
    HWND dialog = open(window, 40102, "Speed Hacks");
    ASSERT_NE(dialog, nullptr);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    dialog = open(window, 40103, "Game Special Fixes");
    ASSERT_NE(dialog, nullptr);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(readText(ini()), before);
    EXPECT_EQ(quit(window), 0);
}

TEST_F(OptionsDialogs, ArgumentsLoggingAndGameFixes)
{
    // 2147483649 is 0x80000001, bits 0 and 31, which are the boxes 1500 and 1531. Game fix 2 is
    // bit 1, the box 1303. The lines go in right after IniVersion, so they belong to the Misc
    // section.
    iniReplace("IniVersion=102\n", "IniVersion=102\nDevLogFlags=2147483649\nGameFixes=2\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);

    HWND dialog = open(window, 40014, "Program arguments");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, 1155), "ez.m2v");
    EXPECT_EQ(text(dialog, 1153), "Fill in the command line arguments for opened program:");
    screenshot("arguments");
    type(dialog, 1155, "first second");
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));

    dialog = open(window, 40011, "Logging");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, 1500), "Cpu log");
    EXPECT_EQ(text(dialog, 1527), "CDR log");
    EXPECT_EQ(text(dialog, 1531), "Symbols log");
    EXPECT_EQ(checkState(dialog, 1500), BST_CHECKED);
    EXPECT_EQ(checkState(dialog, 1531), BST_CHECKED);
    EXPECT_EQ(checkState(dialog, 1501), BST_UNCHECKED);
    // The box ids are 1500 plus the bit number, but bit 17 has no box in this dialog. 1532 lies
    // past the 32 bits and is not part of the flag word.
    EXPECT_EQ(item(dialog, 1517), nullptr);
    EXPECT_NE(item(dialog, 1532), nullptr);
    screenshot("logging");
    // Only OK closes it.
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    gui::close(dialog);
    // The dialog has to stay, so there is no event to wait for; the pause gives both close
    // requests time to be handled before the check.
    Sleep(300);
    ASSERT_TRUE(IsWindow(dialog));
    // Bit 3 is ticked and bit 0 unticked, so the word becomes 0x80000008. The press on 1532 leaves
    // no trace in it.
    press(dialog, 1503);
    press(dialog, 1500);
    press(dialog, 1532);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));

    dialog = open(window, 40103, "Game Special Fixes");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, 1301), "VU Add Hack - Special fix for Tri-Ace games!");
    EXPECT_EQ(text(dialog, 1303), "VU Clip Hack - Fixes missing ground geometry in Persona. (Super VU)");
    EXPECT_EQ(checkState(dialog, 1303), BST_CHECKED);
    EXPECT_EQ(checkState(dialog, 1301), BST_UNCHECKED);
    screenshot("gamefixes");
    // Box 1305 stands for 0x10; with 1303 unticked the word goes from 2 to 16.
    press(dialog, 1305);
    press(dialog, 1303);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));

    // The arguments stay in memory: the dialog shows them again, the ini file does not hold them.
    dialog = open(window, 40014, "Program arguments");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, 1155), "first second");
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);

    EXPECT_EQ(readText(ini()).find("first second"), std::string::npos);
    auto keys = iniKeys();
    EXPECT_EQ(keys["Misc.DevLogFlags"], std::to_string(0x80000008u));
    EXPECT_EQ(keys["Misc.GameFixes"], "16");
}

TEST_F(OptionsDialogs, MemcardsShowRelativePathsAndOkStoresThem)
{
    // The two empty paths make the dialog fill in both defaults, and the two disabled keys show
    // that an unticked box comes from the file.
    iniAppend("[Memorycards]\nSlot1_Path=\nSlot2_Path=\nSlot2_Enabled=disabled\nEnableNTFS=disabled\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, 1322), "memcards\\Mcd001.ps2");
    EXPECT_EQ(text(dialog, 1323), "memcards\\Mcd002.ps2") << "an empty slot 2 path gets its default too";
    EXPECT_EQ(checkState(dialog, 1313), BST_CHECKED);
    EXPECT_EQ(checkState(dialog, 1316), BST_UNCHECKED);
    EXPECT_EQ(checkState(dialog, 1318), BST_UNCHECKED);
    EXPECT_EQ(checkState(dialog, 1319), BST_CHECKED);
    EXPECT_TRUE(enabled(dialog, 1323)) << "the controls start enabled whatever the box shows";
    screenshot("open");

    // Slot 2 is switched on here; slot 1 goes off and on again below, to see its edit and buttons
    // follow the box. Both slots therefore end enabled in the ini file.
    press(dialog, 1316);
    EXPECT_EQ(checkState(dialog, 1316), BST_CHECKED);
    press(dialog, 1313);
    EXPECT_EQ(checkState(dialog, 1313), BST_UNCHECKED);
    EXPECT_FALSE(enabled(dialog, 1322));
    EXPECT_FALSE(enabled(dialog, 1320));
    EXPECT_FALSE(enabled(dialog, 1324));
    press(dialog, 1313);
    EXPECT_TRUE(enabled(dialog, 1322));
    // Typed inside the base folder in other letters: stored relative; a folder: as typed.
    std::string base = folder_.string();
    // Upper case makes the typed base differ from the real one in its letters. It must still be
    // recognised and removed, while "memcards\New.ps2" keeps its spelling.
    std::transform(base.begin(), base.end(), base.begin(), ::toupper);
    type(dialog, 1322, base + "\\memcards\\New.ps2");
    // A folder is accepted as a card path here because no state is live: the text is stored
    // without a card being inserted from it.
    type(dialog, 1323, "memcards");
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
    EXPECT_FALSE(fs::exists(folder_ / "memcards" / "New.ps2")) << "no state is live: no card is re-inserted";
    auto keys = iniKeys();
    EXPECT_EQ(keys["Memorycards.Slot1_Path"], "memcards\\New.ps2");
    EXPECT_EQ(keys["Memorycards.Slot2_Path"], "memcards");
    EXPECT_EQ(keys["Memorycards.Slot1_Enabled"], "enabled");
    EXPECT_EQ(keys["Memorycards.Slot2_Enabled"], "enabled");
    EXPECT_EQ(keys["Memorycards.EnableNTFS"], "disabled");
}

// Browse: a cancelled chooser keeps the edit; a file picked in the base folder (it need not
// exist) shows without the base folder.
TEST_F(OptionsDialogs, MemcardBrowsePutsThePickedFileIntoTheEdit)
{
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    // Waits for the file chooser: a dialog of the same process that is neither the memory-card
    // dialog by handle nor one with its title.
    auto chooser = [&]() {
        return gui::waitForWindow(kovra_->pid(), [&](const gui::WindowInfo& w) {
            return gui::isDialog(w) && w.hwnd != dialog && w.text != "MemoryCard Config - Kovra";
        }).hwnd;
    };
    pressLater(dialog, 1321);
    HWND picker = chooser();
    ASSERT_NE(picker, nullptr);
    PostMessageA(picker, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(waitGone(picker));
    EXPECT_EQ(text(dialog, 1323), "memcards\\Mcd002.ps2");

    pressLater(dialog, 1321);
    picker = chooser();
    ASSERT_NE(picker, nullptr);
    // The common file dialog holds the name in a combo box (1148) or in a plain edit (1152),
    // depending on its style, so both ids are tried.
    HWND name = GetDlgItem(picker, 1148);
    if (name == nullptr)
        name = GetDlgItem(picker, 1152);
    ASSERT_NE(name, nullptr) << gui::openWindowsReport(kovra_->pid());
    // Windows copies the text of WM_SETTEXT between processes, so a local pointer can be passed to
    // the other program's window.
    SendMessageA(name, WM_SETTEXT, 0, LPARAM((folder_ / "memcards" / "Picked.ps2").string().c_str()));
    PostMessageA(picker, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitGone(picker));
    // The chooser is gone a little before the dialog has taken over the name, so the edit is read
    // after a short pause.
    Sleep(200);
    EXPECT_EQ(text(dialog, 1323), "memcards\\Picked.ps2");
    // Button 1321 belongs to slot 2, so the edit of slot 1 must keep its default.
    EXPECT_EQ(text(dialog, 1322), "memcards\\Mcd001.ps2");
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
}

// Boxes ticked and then Cancel: the file and the live settings stay as they were, as the
// dialog opened again shows.
TEST_F(OptionsDialogs, MemcardCancelAfterTickingLeavesIniAndSettings)
{
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    HWND dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    const std::string before = readText(ini());
    // All four boxes start ticked, so these presses untick them. The dialog opened again must show
    // them ticked, or the Cancel has let a change through.
    for (int id : {1313, 1316, 1318, 1319})
        press(dialog, id);
    type(dialog, 1322, "other.ps2");
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(readText(ini()), before);
    dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    for (int id : {1313, 1316, 1318, 1319})
        EXPECT_EQ(checkState(dialog, id), BST_CHECKED) << id;
    EXPECT_EQ(text(dialog, 1322), "memcards\\Mcd001.ps2");
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
}

// A card path whose join with the base folder is too long: an Error box names it, the
// dialog stays open, and the setting stays.
TEST_F(OptionsDialogs, MemcardPathTooLongShowsAnErrorAndKeepsTheDialog)
{
    iniAppend("[Memorycards]\nSlot2_Path=memcards\\Mine.ps2\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    const std::string overlong(400, 'q');
    type(dialog, 1323, overlong);
    // The edit may hold less than was typed, so its actual text is read back and serves as the
    // reference for the message and for the later check.
    const std::string shown = text(dialog, 1323);
    pressLater(dialog, IDOK);
    const gui::WindowInfo box = gui::waitForWindow(kovra_->pid(), [&](const gui::WindowInfo& w) {
        return gui::isDialog(w) && w.hwnd != dialog;
    });
    ASSERT_NE(box.hwnd, nullptr);
    EXPECT_EQ(box.text, "Error");
    std::string message = gui::readBox(box).text;
    // The path is broken into lines to keep the box on the screen.
    message.erase(std::remove(message.begin(), message.end(), '\n'), message.end());
    EXPECT_NE(message.find("too long"), std::string::npos) << message;
    // The first 254 characters are looked for, the same length at which an overlong edit is cut
    // when OK reads it.
    EXPECT_NE(message.find(shown.substr(0, 254)), std::string::npos) << message;
    screenshot("error");
    gui::dismiss(box);
    ASSERT_TRUE(waitGone(box.hwnd));
    // The dialog should survive the error box; the pause gives it time to close if it were going
    // to, so that the check means something.
    Sleep(200);
    ASSERT_TRUE(IsWindow(dialog)) << "the dialog stays open";
    EXPECT_EQ(text(dialog, 1323), shown);
    pressLater(dialog, IDCANCEL);
    ASSERT_TRUE(waitGone(dialog));
    EXPECT_EQ(quit(window), 0);
    EXPECT_EQ(iniKeys()["Memorycards.Slot2_Path"], "memcards\\Mine.ps2");
}

// A run of the guest suspended by Escape: a CPU change keeps the live machine as a recovery
// state, and Execute resumes it without booting the guest again.
TEST_F(OptionsDialogs, CpuChangeWithASuspendedGameResumesTheRecoveryState)
{
    // The first Escape suspends the run that start() waits for, the second ends the resumed one.
    // Without the second pair the window would not come back after Execute.
    padScript("10 27 press\n11 27 release\n120 27 press\n121 27 release\n");
    const HWND window = start("-nogui run.elf");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(count(log(), "Hello from the guest."), 1u) << log();
    const HWND dialog = open(window, 40008, "Cpu Config");
    ASSERT_NE(dialog, nullptr);
    // The word goes from 0 to 0x2000. Some change is needed, because an OK with the same word asks
    // for no capture.
    press(dialog, 1336);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    // 40004 is Execute. The window must be seen to hide first: waiting just for a visible window
    // could succeed before the run has started.
    gui::command(window, 40004);
    ASSERT_TRUE(waitVisible(window, false)) << "hidden for the resumed run";
    ASSERT_TRUE(waitVisible(window, true)) << "back after Escape";
    EXPECT_EQ(quit(window), 0);
    const std::string text = log();
    // The log tells a resume from a fresh boot: the resume line is there, and the boot line and
    // the guest's own lines appear once over both runs.
    EXPECT_NE(text.find("Resuming execution from full memory state..."), std::string::npos) << text;
    EXPECT_EQ(count(text, "ExecuteBios Complete"), 1u) << "Execute booted again\n" << text;
    EXPECT_EQ(count(text, "Hello from the guest."), 1u) << text;
    EXPECT_EQ(count(text, "The guest idles now."), 1u) << text;
    EXPECT_EQ(iniKeys()["Cpu.Options"], std::to_string(0x2000));
}

// With a live state a slot whose file changed is re-inserted at once (its new card file is
// made), a folder as card file is reported in a box, and the run resumes afterwards.
TEST_F(OptionsDialogs, MemcardChangesWithASuspendedGameReinsertTheCards)
{
    padScript("10 27 press\n11 27 release\n120 27 press\n121 27 release\n");
    const HWND window = start("-nogui run.elf");
    ASSERT_NE(window, nullptr);
    HWND dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    type(dialog, 1322, "memcards\\New.ps2");
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    // The file exists as soon as the dialog is gone, before Execute, so the insertion belongs to
    // the OK and not to the resumed run.
    EXPECT_TRUE(fs::exists(folder_ / "memcards" / "New.ps2")) << "the new card is inserted";

    fs::create_directories(folder_ / "cards_folder");
    dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    // Slot 1 is switched off in the same OK that gives slot 2 a folder, so both slots are
    // re-inserted and one of them cannot be opened.
    press(dialog, 1313);
    type(dialog, 1323, "cards_folder");
    pressLater(dialog, IDOK);
    const gui::WindowInfo box = gui::waitForWindow(kovra_->pid(), [&](const gui::WindowInfo& w) {
        return gui::isDialog(w) && w.hwnd != dialog && w.text != "MemoryCard Config - Kovra";
    });
    ASSERT_NE(box.hwnd, nullptr);
    EXPECT_NE(gui::readBox(box).text.find("cards_folder"), std::string::npos) << gui::readBox(box).text;
    // The dialog goes away once the box is dismissed: unlike a path that is too long, a card that
    // cannot be opened does not stop the OK, and the ini file below holds the folder's name.
    gui::dismiss(box);
    ASSERT_TRUE(waitGone(dialog));

    gui::command(window, 40004);
    ASSERT_TRUE(waitVisible(window, false)) << "hidden for the resumed run";
    ASSERT_TRUE(waitVisible(window, true)) << "back after Escape";
    std::vector<gui::Box> boxes;
    gui::close(window);
    // Boxes that come up on the way out are collected and dismissed so that they do not hold up
    // the exit. What they say is not checked, just the exit code.
    EXPECT_EQ(kovra_->waitDismissingBoxes(boxes, 30000), 0);
    auto keys = iniKeys();
    EXPECT_EQ(keys["Memorycards.Slot1_Path"], "memcards\\New.ps2");
    EXPECT_EQ(keys["Memorycards.Slot1_Enabled"], "disabled");
    EXPECT_EQ(keys["Memorycards.Slot2_Path"], "cards_folder");
}

// The card probes the guest saw, in order: (probe number, card present).
std::vector<std::pair<unsigned, bool>> cardProbes(const std::string& log)
{
    std::vector<std::pair<unsigned, bool>> probes;
    const std::regex line("card probe ([0-9]+): (present|missing)");
    // The iterator refers to the text and the pattern without copying them, so both must outlive
    // the loop; the pattern is a named object for that reason.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        probes.emplace_back(unsigned(std::stoul((*it)[1])), (*it)[2] == "present");
    return probes;
}

// The guest probes slot 1 once per field. Suspended by Escape, a new card file and OK,
// then Execute: the guest sees no card for 64 probes, then the new card. Disabling the
// slot the same way leaves it empty for the rest of the run.
TEST_F(OptionsDialogs, TheGuestSeesTheNewCardAfter64ProbesAndNoneOnceDisabled)
{
    fs::copy_file(KOVRA_CARD_PROBE_ELF, folder_ / "probe.elf");
    // Three Escapes for three runs: with the first card, with the new card and with the slot
    // disabled. The second run has to last longer than 64 probes, or the new card would not be
    // seen in it.
    padScript("30 27 press\n31 27 release\n400 27 press\n401 27 release\n800 27 press\n801 27 release\n");
    const HWND window = start("-nogui probe.elf");
    ASSERT_NE(window, nullptr);
    using Probes = std::vector<std::pair<unsigned, bool>>;
    // One entry for a whole run of probes means that the guest logs a line when the answer
    // changes, not for each probe. The exact list sizes below rest on this.
    EXPECT_EQ(cardProbes(log()), (Probes{{0, true}})) << log();

    HWND dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    type(dialog, 1322, "memcards\\New.ps2");
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    gui::command(window, 40004);
    ASSERT_TRUE(waitVisible(window, false)) << "hidden for the resumed run";
    ASSERT_TRUE(waitVisible(window, true)) << "back after Escape";
    Probes seen = cardProbes(log());
    // The size is asserted before the elements are read, since an index past the end would be
    // undefined. The two new entries are the card going missing and the new one appearing.
    ASSERT_EQ(seen.size(), 3u) << log();
    EXPECT_FALSE(seen[1].second);
    EXPECT_TRUE(seen[2].second);
    // The difference of the probe numbers counts the probes answered with no card: if the card
    // goes missing at probe n, it is present again at n + 64.
    EXPECT_EQ(seen[2].first - seen[1].first, 64u) << log();
    EXPECT_TRUE(fs::exists(folder_ / "memcards" / "New.ps2"));

    dialog = open(window, 40032, "MemoryCard Config - Kovra");
    ASSERT_NE(dialog, nullptr);
    press(dialog, 1313);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    gui::command(window, 40004);
    ASSERT_TRUE(waitVisible(window, false)) << "hidden for the resumed run";
    ASSERT_TRUE(waitVisible(window, true)) << "back after Escape";
    EXPECT_EQ(quit(window), 0);
    seen = cardProbes(log());
    // Just one more entry than before: the card goes missing and no later line says present,
    // although this run too goes on until its Escape.
    ASSERT_EQ(seen.size(), 4u) << log();
    EXPECT_FALSE(seen[3].second) << "a disabled slot stays empty";
    EXPECT_GT(seen[3].first, seen[2].first);
    EXPECT_NE(log().find("The card probe runs."), std::string::npos);
}

} // namespace

#endif
