// The Windows program with its main window, driven from outside as a user would: the
// picture and the status text on the screen, a menu run ending on a guest fault, the window
// after a command-line run, the hotkeys through the scripted pad, the configure exports and
// the remote-debugging refusal under the recompiler.
#ifdef _WIN32

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gui_driver.h"
#include "support/mo_file.h"
#include "support/program_window.h"

namespace {

bool isMainWindow(const gui::WindowInfo& w)
{
    return w.className == "KOVRA Main";
}

using WindowRun = ProgramWindow;

TEST_F(WindowRun, ThePictureAndTheStatusTextShow)
{
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    HWND bar = GetDlgItem(window, 100);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(gui::windowText(bar), "F1 - save, F2 - next state, Shift+F2 - prev state, F3 - load, F8 - snapshot");
    Sleep(300); // the first paint
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    const std::string png = (root_ / "main.png").string();
    ASSERT_TRUE(gui::screenshot(gui::unixPath(png)));
    const RECT picture = {origin.x, origin.y, origin.x + 384, origin.y + 218};
    const std::vector<unsigned char> rgb = gui::screenshotPixels(png, picture);
    ASSERT_EQ(rgb.size(), size_t(384 * 218 * 3));
    struct Point {
        int x, y;
        unsigned char r, g, b;
    };
    // The field, the K's bar and its upper arm (the status bar covers the picture's foot).
    for (const Point& p : {Point{10, 10, 32, 48, 96}, Point{60, 100, 240, 144, 32}, Point{120, 69, 240, 144, 32},
             Point{300, 100, 32, 48, 96}, Point{5, 150, 32, 48, 96}}) {
        const size_t at = (size_t(p.y) * 384 + size_t(p.x)) * 3;
        EXPECT_EQ(rgb[at], p.r) << p.x << "," << p.y;
        EXPECT_EQ(rgb[at + 1], p.g) << p.x << "," << p.y;
        EXPECT_EQ(rgb[at + 2], p.b) << p.x << "," << p.y;
    }
    EXPECT_EQ(quit(window), 0);
}

// The boot ROM without a disc runs into a guest fault: the run ends, the window is back and
// the program goes on until it is closed.
TEST_F(WindowRun, RunBiosEndingOnAGuestFaultBringsTheWindowBack)
{
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    gui::command(window, 40107);
    for (int i = 0; i < 600 && log().find("(EE) PC:") == std::string::npos; ++i)
        Sleep(50);
    EXPECT_NE(log().find("(EE) Address error"), std::string::npos) << log();
    ASSERT_TRUE(waitVisible(window, true)) << "back after the fault";
    EXPECT_NE(readText(journal()).find("GSopen"), std::string::npos);
    EXPECT_EQ(quit(window), 0);
}

// "Execute" after a command-line run resumes the kept machine: the window hides for the
// run and comes back at Escape, and the guest is not booted again.
TEST_F(WindowRun, ExecuteResumesWithTheWindowHiddenUntilEscape)
{
    padScript("10 27 press\n11 27 release\n120 27 press\n121 27 release\n");
    const HWND window = start("-nogui run.elf");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(count(log(), "ExecuteBios Complete"), 1u) << log();
    EXPECT_EQ(count(readText(journal()), "GSopen"), 1u) << readText(journal());
    gui::command(window, 40004);
    ASSERT_TRUE(waitVisible(window, false)) << "hidden for the resumed run";
    ASSERT_TRUE(waitVisible(window, true)) << "back after Escape";
    EXPECT_EQ(count(log(), "ExecuteBios Complete"), 1u) << "Execute booted again\n" << log();
    EXPECT_EQ(count(readText(journal()), "GSopen"), 2u) << readText(journal());
    EXPECT_EQ(quit(window), 0);
    const std::string text = log();
    const size_t cpus = text.find("* Shutdown: CPUs");
    EXPECT_NE(cpus, std::string::npos) << text;
    EXPECT_NE(text.find("* Shutdown: memory", cpus == std::string::npos ? 0 : cpus), std::string::npos) << text;
}

// The hotkeys of a command-line run: F1 saves slot 0, Shift+F2 steps back to slot 9, F5
// and the releases reach the GS plugin, the F keys' presses do not.
TEST_F(WindowRun, HotkeysThroughTheScriptedPad)
{
    padScript("5 112 press\n6 112 release\n8 16 press\n9 113 press\n10 113 release\n11 16 release\n"
              "13 116 press\n14 116 release\n20 27 press\n21 27 release\n");
    const HWND window = start("-nogui run.elf");
    ASSERT_NE(window, nullptr) << "a -nogui run that ends brings the window up";
    EXPECT_TRUE(kovra_->running()) << "the program ends only when the window is closed";
    EXPECT_EQ(quit(window), 0);
    const std::string calls = readText(journal());
    EXPECT_NE(calls.find("GSkeyEvent 116 1"), std::string::npos) << calls;
    EXPECT_NE(calls.find("GSkeyEvent 116 2"), std::string::npos) << calls;
    EXPECT_NE(calls.find("GSkeyEvent 16 2"), std::string::npos) << calls;
    EXPECT_NE(calls.find("GSkeyEvent 112 2"), std::string::npos) << calls;
    for (const char* never : {"GSkeyEvent 112 1", "GSkeyEvent 113 1", "GSkeyEvent 16 1", "GSkeyEvent 27 1"})
        EXPECT_EQ(calls.find(never), std::string::npos) << never << "\n" << calls;
    const std::string text = log();
    EXPECT_NE(text.find("Selected savestate slot 9"), std::string::npos) << text;
    bool slot0 = false;
    for (const auto& entry : fs::directory_iterator(folder_ / "sstates"))
        slot0 = slot0 || entry.path().extension() == ".000";
    EXPECT_TRUE(slot0) << "F1 wrote slot 0";
}

TEST_F(WindowRun, ControllersWithOnePadLibraryConfiguresOnce)
{
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    gui::command(window, 40010);
    gui::command(window, 40009);
    EXPECT_EQ(quit(window), 0);
    const std::string calls = readText(journal());
    EXPECT_EQ(count(calls, "PADconfigure"), 1u) << calls;
    EXPECT_EQ(count(calls, "GSconfigure"), 1u) << calls;
}

TEST_F(WindowRun, RemoteDebuggingUnderTheRecompilerIsRefused)
{
    iniReplace("Options=0", "Options=16");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    gui::command(window, 122);
    const gui::WindowInfo box = gui::waitForWindow(kovra_->pid(), gui::isDialog);
    ASSERT_NE(box.hwnd, nullptr);
    EXPECT_EQ(gui::readBox(box).text, "Nah, you have to be in\nInterpreter Mode to debug");
    gui::dismiss(box);
    Sleep(200);
    std::vector<gui::Box> more;
    gui::close(window);
    EXPECT_EQ(kovra_->waitDismissingBoxes(more, 30000), 0);
    EXPECT_TRUE(more.empty()) << more.front().text;
}

// Picking de_DE in the Language menu builds the window again in German and writes the
// choice into the ini file.
TEST_F(WindowRun, LanguageChangeRebuildsTheWindowAndWritesTheIni)
{
    fs::create_directories(folder_ / "Langs" / "de_DE" / "LC_MESSAGES");
    std::ofstream(folder_ / "Langs" / "de_DE" / "LC_MESSAGES" / "kovra.mo", std::ios::binary)
        << moFile({{"", "Content-Type: text/plain; charset=UTF-8\n"}, {"&File", "&Datei"},
                   {"KOVRA %s - Compile Date - %s %s", "KOVRA %s - Kompiliert am - %s %s"}});
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gui::windowText(window).rfind("KOVRA (beta) - Compile Date - ", 0), 0u);
    gui::command(window, 50001); // entry 1 of the list: en_US, then de_DE from Langs
    HWND german = nullptr;
    for (int i = 0; i < 400 && german == nullptr; ++i) {
        for (const gui::WindowInfo& w : gui::topWindows(kovra_->pid()))
            if (isMainWindow(w) && w.visible && w.hwnd != window)
                german = w.hwnd;
        Sleep(50);
    }
    ASSERT_NE(german, nullptr) << gui::openWindowsReport(kovra_->pid());
    EXPECT_EQ(gui::windowText(german).rfind("KOVRA (beta) - Kompiliert am - ", 0), 0u) << gui::windowText(german);
    EXPECT_NE(readText(folder_ / "inis" / "kovra.ini").find("Language=de_DE"), std::string::npos)
        << readText(folder_ / "inis" / "kovra.ini");
    gui::close(german);
    EXPECT_EQ(kovra_->wait(30000), 0);
}

} // namespace

#endif
