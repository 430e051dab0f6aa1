// Drives the Windows program from a test under Wine and Xvfb: starts it, finds its windows,
// reads what the Win32 API tells of each (class, id, text, style, rectangle, check state,
// list items), clicks, and takes screenshots of the X display. A wait that runs out prints
// the texts of the windows still open, so a hung dialog names itself in the test log.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gui {

struct WindowInfo {
    HWND hwnd = nullptr;
    std::string className;
    int id = 0;
    std::string text;
    LONG style = 0;
    RECT rect = {};
    bool visible = false;
    int checked = -1; // BST_* for buttons, -1 for anything else
    std::vector<std::string> items; // list box and combo box entries
};

inline std::string windowText(HWND hwnd)
{
    // WM_GETTEXT is marshalled across processes; GetWindowText is not for other processes' controls.
    const LRESULT length = SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::string text(size_t(length) + 1, '\0');
    const LRESULT got = SendMessageA(hwnd, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
    text.resize(size_t(got));
    return text;
}

inline std::string className(HWND hwnd)
{
    char name[256] = "";
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

inline std::vector<std::string> listItems(HWND hwnd, const std::string& cls)
{
    std::vector<std::string> items;
    const bool list = _stricmp(cls.c_str(), "ListBox") == 0;
    const bool combo = _stricmp(cls.c_str(), "ComboBox") == 0;
    if (!list && !combo)
        return items;
    const UINT countMsg = list ? LB_GETCOUNT : CB_GETCOUNT;
    const UINT lengthMsg = list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
    const UINT textMsg = list ? LB_GETTEXT : CB_GETLBTEXT;
    const LRESULT count = SendMessageA(hwnd, countMsg, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageA(hwnd, lengthMsg, WPARAM(i), 0);
        std::string text(size_t(length > 0 ? length : 0) + 1, '\0');
        SendMessageA(hwnd, textMsg, WPARAM(i), LPARAM(text.data()));
        text.resize(std::char_traits<char>::length(text.c_str()));
        items.push_back(text);
    }
    return items;
}

inline WindowInfo describe(HWND hwnd)
{
    WindowInfo w;
    w.hwnd = hwnd;
    w.className = className(hwnd);
    w.id = GetDlgCtrlID(hwnd);
    w.text = windowText(hwnd);
    w.style = GetWindowLongA(hwnd, GWL_STYLE);
    GetWindowRect(hwnd, &w.rect);
    w.visible = IsWindowVisible(hwnd) != FALSE;
    if (_stricmp(w.className.c_str(), "Button") == 0) {
        const LONG kind = w.style & BS_TYPEMASK;
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
            kind == BS_AUTORADIOBUTTON || kind == BS_3STATE || kind == BS_AUTO3STATE)
            w.checked = int(SendMessageA(hwnd, BM_GETCHECK, 0, 0));
    }
    w.items = listItems(hwnd, w.className);
    return w;
}

// Visible top-level windows of a process.
inline std::vector<WindowInfo> topWindows(DWORD pid)
{
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s.pid && IsWindowVisible(hwnd))
                s.found.push_back(hwnd);
            return TRUE;
        },
        LPARAM(&search));
    std::vector<WindowInfo> windows;
    for (HWND hwnd : search.found)
        windows.push_back(describe(hwnd));
    return windows;
}

// Every descendant of a window, in the order the system lists them.
inline std::vector<WindowInfo> children(HWND parent)
{
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        LPARAM(&found));
    std::vector<WindowInfo> windows;
    for (HWND hwnd : found)
        windows.push_back(describe(hwnd));
    return windows;
}

inline const WindowInfo* findChild(const std::vector<WindowInfo>& windows, int id)
{
    for (const WindowInfo& w : windows)
        if (w.id == id)
            return &w;
    return nullptr;
}

inline const WindowInfo* findChildText(const std::vector<WindowInfo>& windows, const std::string& text)
{
    for (const WindowInfo& w : windows)
        if (w.text == text)
            return &w;
    return nullptr;
}

// The texts of a process's open windows and their children, one line each.
inline std::string openWindowsReport(DWORD pid)
{
    std::string report;
    for (const WindowInfo& top : topWindows(pid)) {
        report += "window [" + top.className + "] \"" + top.text + "\"\n";
        for (const WindowInfo& child : children(top.hwnd))
            report += "  [" + child.className + " " + std::to_string(child.id) + "] \"" + child.text + "\"\n";
    }
    return report.empty() ? "no window open\n" : report;
}

// Polls the process's top-level windows until one matches; on time-out prints what is open.
inline WindowInfo waitForWindow(DWORD pid, const std::function<bool(const WindowInfo&)>& match,
                                int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        for (const WindowInfo& w : topWindows(pid))
            if (match(w))
                return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "gui: no matching window after %d ms; open:\n%s", timeoutMs, openWindowsReport(pid).c_str());
    return {};
}

inline WindowInfo waitForTitle(DWORD pid, const std::string& title, int timeoutMs = 20000)
{
    return waitForWindow(pid, [&](const WindowInfo& w) { return w.text == title; }, timeoutMs);
}

// A button press as the dialog sees it (posted, so a modal loop in the target handles it).
inline void click(const WindowInfo& button)
{
    PostMessageA(GetParent(button.hwnd), WM_COMMAND, MAKEWPARAM(button.id, BN_CLICKED), LPARAM(button.hwnd));
}

inline void command(HWND window, int id)
{
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

inline void close(HWND window)
{
    PostMessageA(window, WM_CLOSE, 0, 0);
}

// Runs a host (Linux) command from the Windows test; Wine starts ELF programs through CreateProcess.
inline DWORD runHostCommand(const std::string& commandLine, int timeoutMs = 30000)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return DWORD(-1);
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, DWORD(timeoutMs)) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// The whole X display as a PNG at unixPath (a path of the host's file system); false when
// xwd or convert is missing or failed.
inline bool screenshot(const std::string& unixPath)
{
    const std::string xwd = unixPath + ".xwd";
    if (runHostCommand("/usr/bin/xwd -root -silent -out " + xwd) != 0)
        return false;
    const bool converted = runHostCommand("/usr/bin/convert " + xwd + " " + unixPath) == 0;
    runHostCommand("/bin/rm -f " + xwd);
    return converted;
}

// A started program; the destructor ends it if it still runs.
class Process {
public:
    Process(const std::string& program, const std::string& arguments, const std::string& folder)
    {
        std::string line = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                                 &si, &pi) != FALSE;
    }
    ~Process()
    {
        if (!started)
            return;
        if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "gui: program still running at the end of the test; open:\n%s",
                         openWindowsReport(pi.dwProcessId).c_str());
            TerminateProcess(pi.hProcess, 1);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running() const { return started && WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0; }
    DWORD pid() const { return pi.dwProcessId; }
    // The exit code, or -1 when the program did not end in time (its open windows are printed).
    long wait(int timeoutMs = 20000)
    {
        if (!started)
            return -1;
        if (WaitForSingleObject(pi.hProcess, DWORD(timeoutMs)) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "gui: program did not end after %d ms; open:\n%s", timeoutMs,
                         openWindowsReport(pi.dwProcessId).c_str());
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return long(code);
    }

    bool started = false;
    PROCESS_INFORMATION pi = {};
};

} // namespace gui

#endif
