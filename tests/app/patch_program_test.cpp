// The patch dialogs of the program itself, over a running guest: between runs the patch list
// shows the game's table, "Skip MPEG" finds the guest's routine, the dovex writer's file loads
// back through the patch loader, and the cheat finder narrows EE RAM down to the guest's
// counter in a few "Greater than the old value" searches and adds it as a patch.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/gui_driver.h"
#include "support/program_window.h"
#include "system/patch.h"
#include "system/patch_dovex.h"

namespace {

// List-view rows of a window of another process: the item records and texts live in a block
// of that process's memory.
class RemoteList {
public:
    explicit RemoteList(DWORD pid)
        : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid))
    {
        if (process_ != nullptr)
            block_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteList()
    {
        if (block_ != nullptr)
            VirtualFreeEx(process_, block_, 0, MEM_RELEASE);
        if (process_ != nullptr)
            CloseHandle(process_);
    }
    RemoteList(const RemoteList&) = delete;
    RemoteList& operator=(const RemoteList&) = delete;

    bool ready() const { return block_ != nullptr; }

    std::string text(HWND list, int row, int column)
    {
        LVITEMA item = {};
        item.iSubItem = column;
        item.pszText = block_ + 1024;
        item.cchTextMax = 256;
        char none = '\0';
        WriteProcessMemory(process_, block_ + 1024, &none, 1, nullptr);
        WriteProcessMemory(process_, block_, &item, sizeof item, nullptr);
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), LPARAM(block_));
        char text[257] = "";
        ReadProcessMemory(process_, block_ + 1024, text, 256, nullptr);
        return text;
    }
    std::vector<std::vector<std::string>> rows(HWND list, int columns)
    {
        std::vector<std::vector<std::string>> out;
        const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int r = 0; r < count; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c)
                row.push_back(text(list, r, c));
            out.push_back(row);
        }
        return out;
    }
    void select(HWND list, int row)
    {
        LVITEMA item = {};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        WriteProcessMemory(process_, block_, &item, sizeof item, nullptr);
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(row), LPARAM(block_));
    }

private:
    HANDLE process_;
    char* block_ = nullptr;
};

class PatchProgram : public ProgramWindow {
protected:
    void SetUp() override
    {
        ProgramWindow::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(folder_ / "patches");
        fs::copy_file(KOVRA_PATCH_GUEST_ELF, folder_ / "patch_dialogs.elf");
        // An Escape every ten fields: each run ends there and the window comes back.
        std::string script;
        for (int field = 10; field <= 100; field += 10)
            script += std::to_string(field) + " 27 press\n" + std::to_string(field + 1) + " 27 release\n";
        padScript(script);
    }
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(PatchProgram, DialogsOverARunningGuest)
{
    const HWND window = start("-nogui patch_dialogs.elf", 90000);
    ASSERT_NE(window, nullptr);
    const DWORD pid = kovra_->pid();
    auto waitTitle = [&](const std::string& title) { return gui::waitForTitle(pid, title, 60000).hwnd; };
    RemoteList remote(pid);
    ASSERT_TRUE(remote.ready());

    // The patch list: "Skip MPEG" adds one word patch at the routine's third word per press.
    gui::command(window, 40101);
    HWND list = waitTitle("Patch List");
    ASSERT_NE(list, nullptr);
    HWND rows = GetDlgItem(list, 1273);
    const size_t before = remote.rows(rows, 7).size();
    for (size_t n = 1; n <= 2; ++n) {
        gui::command(list, 1283);
        const gui::WindowInfo box = gui::waitForTitle(pid, "Patch", 30000);
        ASSERT_NE(box.hwnd, nullptr);
        EXPECT_EQ(gui::readBox(box).text, "Patch Found.");
        gui::dismiss(box);
        ASSERT_TRUE(waitGone(box.hwnd));
        for (int i = 0; i < 500 && remote.rows(rows, 7).size() != before + n; ++i)
            Sleep(10);
        const Rows now = remote.rows(rows, 7);
        ASSERT_EQ(now.size(), before + n);
        EXPECT_EQ(now.back(), (std::vector<std::string>{"0x00200108", "EE", "0x24020001", "Yes", "0", "1", "word"}));
    }
    screenshot("program_patch_list");

    // The dovex writer under the game's CRC; the loader reads the same entries back.
    gui::command(list, 1282);
    HWND writer = waitTitle("dovex Writer");
    ASSERT_NE(writer, nullptr);
    const std::string crc = gui::windowText(GetDlgItem(writer, 1287));
    ASSERT_EQ(crc.size(), 8u) << crc;
    EXPECT_NE(crc, "00000000");
    gui::command(writer, 1286);
    ASSERT_TRUE(waitGone(writer));
    const std::string written = readText(folder_ / "patches" / (crc + ".dovex"));
    // Written as text: the host's line ends.
    EXPECT_EQ(written.rfind("comment=Insert comment.\r\ngametitle=Insert Game Title.\r\npatch=", 0), 0u) << written;
    const std::string savedFolder = emuSettings.folders.workingFolder;
    emuSettings.folders.workingFolder = folder_.string();
    dovexLoadFile(crc);
    emuSettings.folders.workingFolder = savedFolder;
    ASSERT_EQ(size_t(patchCount), before + 2) << written;
    for (int i = int(before); i < patchCount; ++i) {
        EXPECT_EQ(patchTable[i].placeToPatch, 1);
        EXPECT_EQ(patchTable[i].cpu, kPatchCpuEe);
        EXPECT_EQ(patchTable[i].address, 0x00200108u);
        EXPECT_EQ(patchTable[i].type, kPatchWord);
        EXPECT_EQ(patchTable[i].data, 0x24020001u);
    }
    patchClear();
    pressHandled(list, IDCANCEL);
    ASSERT_TRUE(waitGone(list));

    // The finder: every aligned word equal to itself, then only the words that grew over
    // each further run of ten fields.
    gui::command(window, 40100);
    HWND finder = waitTitle("Cheat Finder");
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(gui::windowText(GetDlgItem(finder, 1726)), "ready to search.");
    for (int id : {1720, 1703, 1705})
        pressHandled(finder, id);
    pressHandled(finder, 1701);
    EXPECT_EQ(gui::windowText(GetDlgItem(finder, 1726)), "8388608 matches found (32768 shown).");
    pressHandled(finder, IDCANCEL);
    ASSERT_TRUE(waitGone(finder));
    std::string status;
    for (int search = 0; search < 4 && status != "1 matches found."; ++search) {
        gui::command(window, 40004);
        ASSERT_TRUE(waitVisible(window, false, 60000)) << "hidden for the run";
        ASSERT_TRUE(waitVisible(window, true, 60000)) << "back at Escape";
        gui::command(window, 40100);
        finder = waitTitle("Cheat Finder");
        ASSERT_NE(finder, nullptr);
        pressHandled(finder, 1706);
        pressHandled(finder, 1701);
        status = gui::windowText(GetDlgItem(finder, 1726));
        if (status != "1 matches found.") {
            pressHandled(finder, IDCANCEL);
            ASSERT_TRUE(waitGone(finder));
        }
    }
    ASSERT_EQ(status, "1 matches found.");
    HWND results = GetDlgItem(finder, 1722);
    const Rows found = remote.rows(results, 3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0][0], "00200200");
    const long oldValue = std::stol(found[0][1]), newValue = std::stol(found[0][2]);
    EXPECT_GT(newValue, oldValue);
    EXPECT_GT(oldValue, 1000);
    remote.select(results, 0);
    screenshot("program_cheat_finder");
    gui::command(finder, 1714);
    HWND add = waitTitle("Add Cheat");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(gui::windowText(GetDlgItem(add, 1725)), "00200200");
    EXPECT_EQ(gui::windowText(GetDlgItem(add, 1702)), found[0][2]);
    EXPECT_EQ(gui::windowText(GetDlgItem(add, 1723)), "patch=0,EE,00200200,word,<value>");
    gui::command(add, IDOK);
    ASSERT_TRUE(waitGone(add));
    pressHandled(finder, IDCANCEL);
    ASSERT_TRUE(waitGone(finder));

    // The patch list shows the finder's entry.
    gui::command(window, 40101);
    list = waitTitle("Patch List");
    ASSERT_NE(list, nullptr);
    const Rows listed = remote.rows(GetDlgItem(list, 1273), 7);
    ASSERT_FALSE(listed.empty());
    char data[16];
    std::snprintf(data, sizeof data, "0x%.8lx", newValue);
    EXPECT_EQ(listed.back(), (std::vector<std::string>{"0x00200200", "EE", data, "Yes", "0", "1", "word"}));
    pressHandled(list, IDCANCEL);
    ASSERT_TRUE(waitGone(list));
    EXPECT_EQ(quit(window), 0);
}

} // namespace

#endif
