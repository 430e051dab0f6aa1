// What the tests of the Windows program's windows share: a copy of the run folder with
// the plugins' journal, the program's path for Wine, and waits that dismiss the boxes of
// the start-up (the recompilers' notes) while they look for a window.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/gui_driver.h"
#include "support/test_env.h"

namespace kovra_window {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool isConfiguration(const gui::WindowInfo& w)
{
    return gui::isDialog(w) && w.text == "Configuration";
}

inline bool isMessageBox(const gui::WindowInfo& w)
{
    return gui::isDialog(w) && w.text != "Configuration";
}

inline std::string iniValue(const fs::path& ini, const char* section, const char* key)
{
    char value[256] = "";
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, ini.string().c_str());
    return value;
}

inline void press(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

// Waits for a window that matches, dismissing the boxes of the start-up (the recompilers'
// notes) meanwhile; null when none came.
inline HWND waitDismissingOthers(const gui::Process& kovra, const std::function<bool(const gui::WindowInfo&)>& match,
    int timeoutMs = 30000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        for (const gui::WindowInfo& w : gui::topWindows(kovra.pid())) {
            if (match(w))
                return w.hwnd;
            if (isMessageBox(w) && gui::readBox(w).text.find("recompiler failed to initialize") != std::string::npos)
                gui::dismiss(w);
        }
        Sleep(50);
    }
    std::fprintf(stderr, "no matching window; open:\n%s", gui::openWindowsReport(kovra.pid()).c_str());
    return nullptr;
}

// Waits for a box whose text starts with start (others of the start-up are dismissed),
// reads and dismisses it; its text, empty when none came.
inline std::string nextBox(const gui::Process& kovra, const std::string& start = {})
{
    const HWND box = waitDismissingOthers(kovra, [&](const gui::WindowInfo& w) {
        return isMessageBox(w) && gui::readBox(w).text.rfind(start, 0) == 0 &&
               gui::readBox(w).text.find("recompiler failed to initialize") == std::string::npos;
    });
    if (box == nullptr)
        return {};
    const std::string text = gui::readBox(gui::describe(box)).text;
    gui::dismiss(gui::describe(box));
    for (int i = 0; i < 100 && IsWindow(box); ++i)
        Sleep(20);
    return text;
}

inline HWND waitConfiguration(const gui::Process& kovra)
{
    return waitDismissingOthers(kovra, isConfiguration);
}

inline HWND waitMainWindow(const gui::Process& kovra)
{
    return waitDismissingOthers(kovra, [](const gui::WindowInfo& w) { return w.className == "KOVRA Main" && w.visible; });
}

// A path of the build tree on Wine's drive for the host's root: a file dialog of an earlier
// test may have left the process in a folder of another drive.
inline fs::path buildPath(const char* path)
{
    return fs::path(std::string("Z:") + path);
}

class KovraWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        gui::leaveWindowsUnmanaged(fs::path(KOVRA_PROGRAM).filename().string());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Wine hands out the same process ids run after run, and a folder an ended program
        // still held may be left behind: the start time keeps each run's folder its own.
        root_ = fs::temp_directory_path() / (std::string("kovra_gui_") + info->name() + "_" +
                                                std::to_string(GetCurrentProcessId()) + "_" +
                                                std::to_string(GetTickCount64()));
        std::error_code stale;
        fs::remove_all(root_, stale);
        folder_ = root_ / "run";
        fs::create_directories(folder_);
        fs::copy(buildPath(KOVRA_RUN_DIR), folder_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        journal_ = root_ / "journal.txt";
        setEnv("KOVRA_PLUGIN_JOURNAL", journal_.string());
    }
    void TearDown() override
    {
        setEnv("KOVRA_PLUGIN_JOURNAL", "");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static std::string program()
    {
        std::string p = std::string("Z:") + KOVRA_PROGRAM;
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    }
    // Waits until the plugins' journal holds the text; false when it never did.
    bool waitJournal(const std::string& text) const
    {
        for (int i = 0; i < 200; ++i) {
            if (readText(journal_).find(text) != std::string::npos)
                return true;
            Sleep(50);
        }
        return false;
    }
    fs::path ini() const { return folder_ / "inis" / "kovra.ini"; }
    std::string log() const { return readText(folder_ / "logs" / "emuLog.txt"); }

    fs::path root_, folder_, journal_;
};


} // namespace kovra_window

#endif
