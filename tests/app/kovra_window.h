// What the tests of the Windows program's windows that watch its boxes share: ProgramWindow's
// copy of the run folder with the plugins' journal, waits that dismiss only the boxes of the
// start-up (the recompilers' notes) while they look for a window, and a wait for the journal.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/gui_driver.h"
#include "support/program_window.h"

namespace kovra_window {

namespace fs = std::filesystem;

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

// A button press posted to the dialog as its WM_COMMAND (the button's own state stays).
inline void pressPosted(HWND dialog, int id)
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

class KovraWindowTest : public ProgramWindow {
protected:
    // Waits until the plugins' journal holds the text; false when it never did.
    bool waitJournal(const std::string& text) const
    {
        for (int i = 0; i < 200; ++i) {
            if (readText(journal()).find(text) != std::string::npos)
                return true;
            Sleep(50);
        }
        return false;
    }
};

} // namespace kovra_window

#endif
