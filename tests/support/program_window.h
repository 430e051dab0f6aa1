// The Windows program started in a copy of the run folder and driven through its main window
// and dialogs as a user would: the fixture, and helpers that read and press the controls of
// another process's dialogs. Under Wine and Xvfb only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gui_driver.h"
#include "support/test_env.h"

namespace programwindow {
namespace fs = std::filesystem;

inline std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

inline constexpr const char* kIniDump = "import configparser, sys\n"
                                 "ini = configparser.ConfigParser(interpolation=None, strict=False)\n"
                                 "ini.optionxform = str\n"
                                 "ini.read(sys.argv[1])\n"
                                 "with open(sys.argv[2], 'w') as out:\n"
                                 "    for section in ini.sections():\n"
                                 "        for key, value in ini.items(section):\n"
                                 "            out.write(section + '.' + key + '=' + value + '\\n')\n";

class ProgramWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        gui::leaveWindowsUnmanaged(fs::path(KOVRA_PROGRAM).filename().string());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = info->name();
        // Wine hands out the same process ids run after run, and a folder an ended program
        // still held may be left behind: the start time keeps each run's folder its own.
        root_ = fs::temp_directory_path() / ("kovra_pw_" + name_ + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                                                std::to_string(GetTickCount64()));
        std::error_code stale;
        fs::remove_all(root_, stale);
        folder_ = root_ / "run";
        fs::create_directories(folder_);
        // On Wine's drive for the host's root: a file dialog of an earlier test may have left
        // the process in a folder of another drive.
        fs::copy(std::string("Z:") + KOVRA_RUN_DIR, folder_,
            fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        setEnv("KOVRA_PLUGIN_JOURNAL", journal().string());
    }
    void TearDown() override
    {
        setEnv("KOVRA_PLUGIN_JOURNAL", "");
        setEnv("KOVRA_PAD_SCRIPT", "");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path ini() const { return folder_ / "inis" / "kovra.ini"; }
    // The calls the plugins make, one a line.
    fs::path journal() const { return root_ / "journal.txt"; }
    std::string log() const { return readText(folder_ / "logs" / "emuLog.txt"); }
    void padScript(const std::string& lines)
    {
        std::ofstream(folder_ / "keys.pad") << lines;
        setEnv("KOVRA_PAD_SCRIPT", (folder_ / "keys.pad").string());
    }
    void iniAppend(const std::string& text)
    {
        const std::string old = readText(ini());
        std::ofstream(ini(), std::ios::app) << (old.empty() || old.back() == '\n' ? "" : "\n") << text;
    }
    void iniReplace(const std::string& from, const std::string& to)
    {
        std::string text = readText(ini());
        text.replace(text.find(from), from.size(), to);
        std::ofstream(ini(), std::ios::binary) << text;
    }

    // Every key of the ini file as "Section.Key", read by configparser.
    std::map<std::string, std::string> iniKeys()
    {
        const fs::path script = root_ / "dump.py";
        const fs::path out = root_ / "keys.txt";
        std::ofstream(script) << kIniDump;
        fs::remove(out);
        EXPECT_EQ(gui::runHostCommand("python3 " + gui::unixPath(script.string()) + " " +
                                      gui::unixPath(ini().string()) + " " + gui::unixPath(out.string())),
            0u);
        std::map<std::string, std::string> keys;
        std::istringstream lines(readText(out));
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return keys;
    }

    static std::string program()
    {
        std::string p = std::string("Z:") + KOVRA_PROGRAM;
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    }

    // Starts the program and waits for its main window, dismissing the start-up's boxes (a
    // recompiler this build lacks is reported in one).
    HWND start(const std::string& arguments = "", int timeoutMs = 60000)
    {
        kovra_ = std::make_unique<gui::Process>(program(), arguments, folder_.string(), (root_ / "out.txt").string());
        if (!kovra_->started)
            return nullptr;
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            for (const gui::WindowInfo& w : gui::topWindows(kovra_->pid())) {
                if (w.className == "KOVRA Main" && w.visible)
                    return w.hwnd;
                if (gui::isDialog(w))
                    gui::dismiss(w);
            }
            Sleep(50);
        }
        std::fprintf(stderr, "no main window; open:\n%s", gui::openWindowsReport(kovra_->pid()).c_str());
        return nullptr;
    }

    // Opens a dialog from its menu id and waits for its caption.
    HWND open(HWND window, int menuId, const std::string& caption)
    {
        gui::command(window, menuId);
        return gui::waitForTitle(kovra_->pid(), caption).hwnd;
    }

    // The screen as a PNG in the test folder's screenshots, named after the test and the step.
    void screenshot(const std::string& step)
    {
        fs::create_directories("screenshots");
        const fs::path png = fs::absolute("screenshots") / (name_ + "_" + step + ".png");
        Sleep(200); // the dialog's first paint
        EXPECT_TRUE(gui::screenshot(gui::unixPath(png.string()))) << png;
    }

    // Ends the program through its window; its exit code.
    long quit(HWND window)
    {
        gui::close(window);
        return kovra_->wait(30000);
    }

    std::string name_;
    fs::path root_, folder_;
    std::unique_ptr<gui::Process> kovra_;
};

inline HWND item(HWND dialog, int id)
{
    return GetDlgItem(dialog, id);
}

inline int checkState(HWND dialog, int id)
{
    return int(SendMessageA(item(dialog, id), BM_GETCHECK, 0, 0));
}

inline bool enabled(HWND dialog, int id)
{
    return IsWindowEnabled(item(dialog, id)) != FALSE;
}

inline std::string text(HWND dialog, int id)
{
    return gui::windowText(item(dialog, id));
}

// A click as the user makes it: the button changes its own state and tells the dialog.
inline void press(HWND dialog, int id)
{
    SendMessageA(item(dialog, id), BM_CLICK, 0, 0);
}

// A command as the dialog sees it, whatever the button's state, handled before this returns
// (the command opens no modal window).
inline void pressHandled(HWND dialog, int id, UINT timeoutMs = 120000)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(item(dialog, id)), SMTO_NORMAL,
        timeoutMs, &result);
}

// A button whose handling may open a box or end the dialog: posted, not waited for.
inline void pressLater(HWND dialog, int id)
{
    PostMessageA(item(dialog, id), BM_CLICK, 0, 0);
}

inline void type(HWND dialog, int id, const std::string& value)
{
    SendMessageA(item(dialog, id), WM_SETTEXT, 0, LPARAM(value.c_str()));
}

inline bool waitVisible(HWND window, bool visible, int timeoutMs = 30000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if ((IsWindowVisible(window) != FALSE) == visible)
            return true;
        Sleep(20);
    }
    return false;
}

inline bool waitGone(HWND window, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (!IsWindow(window))
            return true;
        Sleep(20);
    }
    return false;
}

// The checked radio of a group of ids, -1 for none.
inline int checkedOf(HWND dialog, std::initializer_list<int> ids)
{
    int index = 0;
    int found = -1;
    for (int id : ids) {
        if (checkState(dialog, id) == BST_CHECKED)
            found = found == -1 ? index : -2;
        ++index;
    }
    return found;
}

} // namespace programwindow

using namespace programwindow;

#endif
