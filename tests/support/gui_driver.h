// Drives the Windows program from a test under Wine and Xvfb: starts it, finds its windows,
// reads what the Win32 API tells of each (class, id, text, style, rectangle, check state,
// list items), clicks, and takes screenshots of the X display. A wait that runs out prints
// the texts of the windows still open, so a hung dialog names itself in the test log.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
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
        // The wide form, with room to spare: across processes Wine can hand back more bytes
        // than the narrow form's length asked for.
        const LRESULT length = SendMessageW(hwnd, lengthMsg, WPARAM(i), 0);
        std::wstring wide(size_t(length > 0 ? length : 0) * 2 + 2, L'\0');
        SendMessageW(hwnd, textMsg, WPARAM(i), LPARAM(wide.data()));
        wide.resize(std::char_traits<wchar_t>::length(wide.c_str()));
        std::string text(wide.size() * 4 + 1, '\0');
        const int got = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()), text.data(),
            int(text.size()), nullptr, nullptr);
        text.resize(size_t(got > 0 ? got : 0));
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

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

// Enumeration callbacks are stdcall, which a lambda does not convert to on i686.
inline BOOL CALLBACK collectProcessWindow(HWND hwnd, LPARAM param)
{
    auto& search = *reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == search.pid && IsWindowVisible(hwnd))
        search.found.push_back(hwnd);
    return TRUE;
}

inline BOOL CALLBACK collectWindow(HWND hwnd, LPARAM param)
{
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

// Visible top-level windows of a process.
inline std::vector<WindowInfo> topWindows(DWORD pid)
{
    WindowSearch search{pid, {}};
    EnumWindows(collectProcessWindow, LPARAM(&search));
    std::vector<WindowInfo> windows;
    for (HWND hwnd : search.found)
        windows.push_back(describe(hwnd));
    return windows;
}

// Every descendant of a window, in the order the system lists them.
inline std::vector<WindowInfo> children(HWND parent)
{
    std::vector<HWND> found;
    EnumChildWindows(parent, collectWindow, LPARAM(&found));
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

// A Windows path as the host's file system sees it (Wine maps its drives onto it); empty
// when not running under Wine.
inline std::string unixPath(const std::string& windowsPath)
{
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide.data(), length);
    char* path = toUnix(wide.c_str());
    if (path == nullptr)
        return {};
    std::string out = path;
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

// Runs a host (Linux) command line from the Windows test and gives its exit status, or -1
// when it did not end in time. Wine starts an ELF program through CreateProcess but its
// process handle does not follow the program, so a shell around it leaves the status in a
// file. The command must not contain double quotes.
inline DWORD runHostCommand(const std::string& commandLine, int timeoutMs = 30000)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    static int serial = 0;
    const std::string marker = std::string(folder) + "gui_host_" + std::to_string(GetCurrentProcessId()) + "_" +
                               std::to_string(++serial) + ".status";
    DeleteFileA(marker.c_str());
    std::string line = "/bin/sh -c \"" + commandLine + "; echo $? > " + unixPath(marker) + ".part; mv " +
                       unixPath(marker) + ".part " + unixPath(marker) + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return DWORD(-1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(marker);
        DWORD status = 0;
        if (in >> status) {
            in.close();
            DeleteFileA(marker.c_str());
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return DWORD(-1);
}

// The whole X display as a PNG at unixPath (a path of the host's file system); false when
// xwd or convert is missing or failed.
inline bool screenshot(const std::string& unixPath)
{
    // xwd fails with BadWindow when a window of another test on the same display closes during
    // the grab: a few tries.
    const std::string xwd = unixPath + ".xwd";
    for (int attempt = 0; attempt < 4; ++attempt)
        if (runHostCommand("/usr/bin/xwd -root -silent -out " + xwd + " && /usr/bin/convert " + xwd + " " + unixPath
                + " && /bin/rm -f " + xwd)
            == 0)
            return true;
    return false;
}

// The pixels of a screen rectangle of a screenshot, as 8-bit RGB triples, row by row (empty
// when convert failed). Both paths are Windows paths.
inline std::vector<unsigned char> screenshotPixels(const std::string& png, const RECT& rect)
{
    const std::string raw = png + ".rgb";
    const std::string crop = std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top) +
                             "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top);
    if (runHostCommand("/usr/bin/convert " + unixPath(png) + " -crop " + crop + " +repage -depth 8 rgb:" +
                       unixPath(raw)) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A dialog box as a test sees it: the caption and the texts of its static controls.
struct Box {
    std::string caption;
    std::string text;
};

inline bool isDialog(const WindowInfo& w)
{
    return w.className == "#32770";
}

inline Box readBox(const WindowInfo& dialog)
{
    Box box{dialog.text, {}};
    for (const WindowInfo& child : children(dialog.hwnd))
        if (_stricmp(child.className.c_str(), "Static") == 0 && !child.text.empty())
            box.text += (box.text.empty() ? "" : "\n") + child.text;
    return box;
}

// Presses a box's OK button (or its only way out, IDOK / WM_CLOSE) as a user would.
inline void dismiss(const WindowInfo& dialog)
{
    for (const WindowInfo& child : children(dialog.hwnd))
        if (child.id == IDOK && _stricmp(child.className.c_str(), "Button") == 0) {
            click(child);
            return;
        }
    PostMessageA(dialog.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// Waits for a process to end, reading every dialog box it opens into boxes and dismissing
// it, and closing the main window when it shows; onBox sees each box first, while it is
// still open. The exit code, or -1 when the
// process did not end in time (what is open is printed).
inline long waitDismissingBoxes(HANDLE process, DWORD pid, std::vector<Box>& boxes, int timeoutMs,
    const std::function<void(const Box&, const WindowInfo&)>& onBox = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::map<HWND, bool> seen;
    while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "gui: program did not end after %d ms; open:\n%s", timeoutMs,
                openWindowsReport(pid).c_str());
            return -1;
        }
        for (auto it = seen.begin(); it != seen.end();)
            it = IsWindow(it->first) ? std::next(it) : seen.erase(it);
        for (const WindowInfo& w : topWindows(pid)) {
            // The main window comes up once the command line's run ends; the user closes it.
            if (w.className == "KOVRA Main" && w.visible && !seen[w.hwnd]) {
                seen[w.hwnd] = true;
                PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
            }
            if (!isDialog(w))
                continue;
            if (!seen[w.hwnd]) {
                seen[w.hwnd] = true;
                boxes.push_back(readBox(w));
                if (onBox)
                    onBox(boxes.back(), w);
            }
            dismiss(w);
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return long(code);
}

// Without a window manager (Xvfb alone) Wine waits two seconds for one whenever a managed
// window of the program closes; the program's windows are left unmanaged instead, for the
// program of that file name only.
inline void leaveWindowsUnmanaged(const std::string& exeName)
{
    const std::string path = "Software\\Wine\\AppDefaults\\" + exeName + "\\X11 Driver";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(key);
}

// A started program; the destructor ends it if it still runs.
class Process {
public:
    // With outputPath, standard output and standard error go to that file.
    Process(const std::string& program, const std::string& arguments, const std::string& folder,
        const std::string& outputPath = {})
    {
        std::string line = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        HANDLE out = nullptr;
        if (!outputPath.empty()) {
            SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
            out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out == INVALID_HANDLE_VALUE)
                return;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = out;
            si.hStdError = out;
        }
        started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, out != nullptr, 0, nullptr,
                      folder.c_str(), &si, &pi) != FALSE;
        if (out != nullptr)
            CloseHandle(out);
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

    long waitDismissingBoxes(std::vector<Box>& boxes, int timeoutMs = 20000,
        const std::function<void(const Box&, const WindowInfo&)>& onBox = {})
    {
        return started ? gui::waitDismissingBoxes(pi.hProcess, pi.dwProcessId, boxes, timeoutMs, onBox) : -1;
    }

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
