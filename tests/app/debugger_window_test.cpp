// The EE debugger of the program itself under Wine, after a guest's run ended by Escape: the
// window with its register and IOP sheets where they belong, the code list against the
// code dump of the same words, a step, a Go in an endless loop ended by "Break", the memory
// view's lines and its Patch It refusals; a screenshot of the three windows.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/ee_disasm.h"
#include "support/gui_driver.h"
#include "support/program_window.h"

namespace {

// A list box of the other process.
std::vector<std::string> listLines(HWND list)
{
    return gui::listItems(list, "ListBox");
}

struct Descendant {
    int id;
    const char* className;
    HWND found;
};

BOOL CALLBACK matchDescendant(HWND hwnd, LPARAM param)
{
    auto& d = *reinterpret_cast<Descendant*>(param);
    char name[64] = "";
    GetClassNameA(hwnd, name, sizeof name);
    if (GetDlgCtrlID(hwnd) == d.id && _stricmp(name, d.className) == 0) {
        d.found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A control anywhere below parent (the sheets hold their pages' controls a level down).
HWND descendant(HWND parent, int id, const char* className)
{
    Descendant d{id, className, nullptr};
    EnumChildWindows(parent, matchDescendant, LPARAM(&d));
    return d.found;
}

RECT rectOf(HWND window)
{
    RECT r = {};
    GetWindowRect(window, &r);
    return r;
}

using DebuggerWindow = ProgramWindow;

TEST_F(DebuggerWindow, AfterABiosRun)
{
    // Escape after ten fields: the guest's run ends in its loop and the window comes up.
    padScript("10 27 press\n11 27 release\n");
    const HWND window = start("-nogui run.elf", 90000);
    ASSERT_NE(window, nullptr);
    const DWORD pid = kovra_->pid();

    gui::command(window, 40016);
    const HWND debugger = gui::waitForTitle(pid, "R5900 Debugger", 30000).hwnd;
    ASSERT_NE(debugger, nullptr);
    const HWND sheet = gui::waitForTitle(pid, "Debugger", 10000).hwnd;
    const HWND iopSheet = gui::waitForTitle(pid, "IOP Debugger", 10000).hwnd;
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(iopSheet, nullptr);
    const RECT r = rectOf(sheet), i = rectOf(iopSheet);
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right - r.left, r.bottom - r.top}),
        std::vector<LONG>({525, 0, 600, 515}));
    EXPECT_EQ(std::vector<LONG>({i.left, i.top, i.right - i.left, i.bottom - i.top}),
        std::vector<LONG>({0, 515, 600, 230}));

    // The R5900 page's PC and the list from it.
    auto pcEdit = [&] { return descendant(sheet, 1089, "Edit"); };
    ASSERT_NE(pcEdit(), nullptr);
    const uint32_t pc = uint32_t(std::stoul(gui::windowText(pcEdit()), nullptr, 16));
    std::vector<std::string> lines = listLines(GetDlgItem(debugger, 1010));
    ASSERT_EQ(lines.size(), 29u);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X:\t", pc);
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    const HWND iopList = descendant(iopSheet, 1193, "ListBox");
    ASSERT_NE(iopList, nullptr);
    EXPECT_EQ(listLines(iopList).size(), 11u);

    // The same 29 words through "Dump code": each list line is the disassembly of its word.
    gui::command(debugger, 1097);
    const HWND dump = gui::waitForTitle(pid, "Dump code", 10000).hwnd;
    ASSERT_NE(dump, nullptr);
    char end[16];
    std::snprintf(end, sizeof end, "%08X", pc + 112);
    type(dump, 1098, end);
    type(dump, 1099, (root_ / "ee.txt").string());
    type(dump, 1101, (root_ / "iop.txt").string());
    gui::click(gui::describe(GetDlgItem(dump, IDOK)));
    ASSERT_TRUE(waitGone(dump));
    std::istringstream dumped(readText(root_ / "ee.txt"));
    std::string line;
    std::vector<uint32_t> words;
    while (std::getline(dumped, line) && words.size() < 29) {
        unsigned at = 0, word = 0;
        if (line.size() > 18 && std::sscanf(line.c_str(), "%8X %8X:", &at, &word) == 2 &&
            at == pc + 4 * words.size())
            words.push_back(word);
    }
    ASSERT_EQ(words.size(), 29u) << readText(root_ / "ee.txt");
    std::string want;
    for (size_t n = 0; n < 29; ++n) {
        eeDisassemble(want, words[n], pc + 4 * uint32_t(n));
        EXPECT_EQ(lines[n], want) << n;
    }
    EXPECT_NE(readText(root_ / "iop.txt").find("IOP REGISTER DISASM TEXT DOCUMENT BY KOVRA"), std::string::npos);

    // The memory view: an endless loop at the pc, the lines from it, the refused patches.
    gui::command(debugger, 1098);
    const HWND memory = gui::waitForTitle(pid, "Memory", 10000).hwnd;
    ASSERT_NE(memory, nullptr);
    char address[16];
    std::snprintf(address, sizeof address, "%08X", pc);
    type(memory, 1039, address);
    type(memory, 1040, "1000FFFF");
    pressHandled(memory, 1180);
    std::snprintf(address, sizeof address, "%08X", pc + 4);
    type(memory, 1039, address);
    type(memory, 1040, "00000000");
    pressHandled(memory, 1180);
    // Patch It shows its address; the address edit brings the view back to the pc.
    EXPECT_EQ(gui::windowText(GetDlgItem(memory, 1037)), address);
    std::snprintf(address, sizeof address, "%08X", pc);
    type(memory, 1037, address);
    std::vector<std::string> memLines = listLines(GetDlgItem(memory, 1038));
    ASSERT_EQ(memLines.size(), 21u);
    char first[64];
    std::snprintf(first, sizeof first, "%08X:  FF FF 00 10 00 00 00 00  ", pc);
    EXPECT_EQ(memLines[0].rfind(first, 0), 0u) << memLines[0];
    EXPECT_EQ(memLines[0].size(), 11u + 16 * 3 + 1 + 1 + 16);
    for (const char* bad : {"50000000", "00100002"}) {
        type(memory, 1039, bad);
        gui::command(memory, 1180);
        const gui::WindowInfo box = gui::waitForTitle(pid, "Error", 10000);
        ASSERT_NE(box.hwnd, nullptr) << bad;
        gui::dismiss(box);
        ASSERT_TRUE(waitGone(box.hwnd));
    }
    screenshot("debugger");
    pressHandled(memory, 1036);
    ASSERT_TRUE(waitGone(memory));

    // "&Step Into" on the loop's branch; "Go" runs the loop until "Break".
    pressHandled(debugger, 1274);
    const uint32_t stepped = uint32_t(std::stoul(gui::windowText(pcEdit()), nullptr, 16));
    EXPECT_TRUE(stepped == pc || stepped == pc + 4) << std::hex << stepped;
    gui::command(debugger, 1032);
    for (int waited = 0; waited < 5000 && IsWindowEnabled(GetDlgItem(debugger, 1274)); waited += 10)
        Sleep(10);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(debugger, 1274))); // the run lasts
    Sleep(300);
    gui::command(debugger, 1278);
    for (int waited = 0; waited < 10000 && !IsWindowEnabled(GetDlgItem(debugger, 1274)); waited += 10)
        Sleep(10);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(debugger, 1274)));
    const uint32_t after = uint32_t(std::stoul(gui::windowText(pcEdit()), nullptr, 16));
    EXPECT_TRUE(after == pc || after == pc + 4) << std::hex << after;

    pressHandled(debugger, 1029);
    EXPECT_TRUE(waitGone(debugger));
    EXPECT_TRUE(waitGone(sheet));
    gui::close(window);
    std::vector<gui::Box> boxes;
    EXPECT_EQ(kovra_->waitDismissingBoxes(boxes, 30000), 0);
}

} // namespace

#endif
