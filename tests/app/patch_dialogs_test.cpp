// The patch dialogs opened in this process and driven from a second thread as a user would:
// the browser over the fixture folder, the running game's patch list with its sub-dialogs and
// the dovex writer read back through the loader, and the cheat finder narrowing RAM down to a
// growing counter. Screenshots of each go to the build folder's "screenshots".
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "ee/memory.h"
#include "iop/memory.h"
#include "settings/settings.h"
#include "support/gui_driver.h"
#include "system/cheat_finder.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/patch_dovex.h"
#include "ui/patch_dialogs.h"

namespace fs = std::filesystem;

namespace {

// The window searches below take this process id, so that windows of other programs on the display
// are left out.
DWORD self() { return GetCurrentProcessId(); }

// The caption must match exactly, so waiting for one that holds counts is already a check of those
// counts. A timeout shows as a null hwnd, which callers test before they go on.
gui::WindowInfo waitTitle(const std::string& title, int timeoutMs = 20000)
{
    return gui::waitForWindow(self(), [&](const gui::WindowInfo& w) { return w.text == title; }, timeoutMs);
}

// Waits for a message box of that caption, reads it and presses its button.
gui::Box takeBox(const std::string& caption)
{
    const gui::WindowInfo w = waitTitle(caption);
    // No box came in time: the empty result makes the caller's text comparison fail instead of
    // reading a null window.
    if (w.hwnd == nullptr)
        return {};
    // Read first, since the text can no longer be had once the button has closed the box.
    const gui::Box box = gui::readBox(w);
    gui::dismiss(w);
    // Gone before the next step looks for windows.
    for (int i = 0; i < 200 && IsWindow(w.hwnd); ++i)
        Sleep(10);
    return box;
}

// Polls every 10 ms. Only the sleeps count towards the limit, so a slow condition stretches the
// wait; with a limit of 0 the condition is still tried once.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done())
            return true;
        Sleep(10);
    }
    // One last try after the final sleep, so a condition met during that sleep still counts.
    return done();
}

// Allows up to 2000 polls of 10 ms, about 20 seconds, for the window to be destroyed. Hiding it is
// not enough, as IsWindow stays true for a hidden window.
bool gone(HWND window)
{
    for (int i = 0; i < 2000 && IsWindow(window); ++i)
        Sleep(10);
    return !IsWindow(window);
}

// A control's text once the dialog thread has handled what was posted before.
std::string textOf(HWND dialog, int id)
{
    return gui::windowText(GetDlgItem(dialog, id));
}

// The message is sent and not posted, so the string need only live for this call and the control
// has taken the text when it returns.
void setText(HWND dialog, int id, const std::string& text)
{
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, LPARAM(text.c_str()));
}

// A click handled before this returns: for commands that open no modal window (those are
// posted with gui::command and their window waited for).
void press(HWND dialog, int id)
{
    // SendMessage to a window of another thread blocks until its procedure returns. A command that
    // opened a modal box here would hang the driver, the one thread that could close that box.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

// Reads the list view as text, row by row. The list writes straight into the buffer given here,
// which works across threads because both share this process; list view messages are not
// marshalled between processes.
std::vector<std::vector<std::string>> rows(HWND list, int columns)
{
    std::vector<std::vector<std::string>> out;
    const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < count; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) {
            char text[256] = "";
            LVITEMA item = {};
            item.iSubItem = c;
            item.pszText = text;
            // The size includes the terminator, so a cell longer than 255 characters comes back
            // cut.
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(r), LPARAM(&item));
            row.push_back(text);
        }
        out.push_back(row);
    }
    return out;
}

// Gives each column as "title:width", for example "CPU:35", so one comparison covers order,
// captions and widths.
std::vector<std::string> columnTitles(HWND list)
{
    std::vector<std::string> out;
    // A list view has no message for its number of columns, so the count comes from its header
    // control.
    HWND header = HWND(SendMessageA(list, LVM_GETHEADER, 0, 0));
    const int count = int(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    for (int c = 0; c < count; ++c) {
        char text[64] = "";
        LVCOLUMNA column = {};
        // The mask names what the list fills in: without LVCF_WIDTH cx would stay 0, and without
        // LVCF_TEXT the title would stay empty.
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETCOLUMNA, WPARAM(c), LPARAM(&column));
        out.push_back(std::string(text) + ":" + std::to_string(column.cx));
    }
    return out;
}

// Makes exactly the given rows selected. An empty list therefore just clears the selection, which
// the tests use for the case of no selected row.
void selectRows(HWND list, std::initializer_list<int> which)
{
    LVITEMA clear = {};
    clear.stateMask = LVIS_SELECTED;
    // Index -1 applies the state to every item; state is 0 under the mask, so the selected bit is
    // cleared and other bits stay.
    SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), LPARAM(&clear));
    for (int r : which) {
        LVITEMA item = {};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&item));
    }
}

// LB_SETCURSEL does not notify the parent, so the LBN_SELCHANGE a user's click would cause is sent
// by hand. Without it the dialog would never load the chosen file.
void listBoxChoose(HWND dialog, int id, int index)
{
    HWND list = GetDlgItem(dialog, id);
    SendMessageA(list, LB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), LPARAM(list));
}

std::string listBoxSelection(HWND dialog, int id)
{
    HWND list = GetDlgItem(dialog, id);
    // LB_ERR (-1) means nothing is selected; it has to be caught before the cast to size_t turns
    // it into a huge index.
    const LRESULT i = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (i == LB_ERR)
        return "(none)";
    return gui::listItems(list, "ListBox")[size_t(i)];
}

void screenshot(const std::string& name)
{
    const fs::path folder = fs::path(KOVRA_TEST_BINARY_DIR) / "screenshots";
    // A failure to make the folder is not reported here; the shot then has nowhere to go and its
    // own check fails.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    Sleep(200); // the last paint
    EXPECT_TRUE(gui::screenshot((std::string(KOVRA_TEST_BINARY_DIR) + "/screenshots/" + name + ".png")))
        << name;
}

// One window as the X server holds it: a dialog opened over another one shows black in a
// shot of the whole screen, though its own window is drawn.
void screenshotWindow(HWND window, const std::string& name)
{
    // Wine keeps the X window id of a top-level window in this property. It is null when the
    // window has no X window of its own, and xwd would then have nothing to capture.
    const auto xid = reinterpret_cast<uintptr_t>(GetPropA(window, "__wine_x11_whole_window"));
    // A fatal failure leaves only this helper; the calling step goes on without its picture.
    ASSERT_NE(xid, 0u) << name;
    const std::string folder = std::string(KOVRA_TEST_BINARY_DIR) + "/screenshots";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    Sleep(300);
    const std::string png = folder + "/" + name + ".png";
    // xwd writes a raw dump, convert turns it into the PNG and rm drops the dump. The && chain
    // stops at the first failure, so an exit code of 0 stands for all three.
    EXPECT_EQ(gui::runHostCommand("/usr/bin/xwd -id " + std::to_string(xid) + " -silent -out " + png + ".xwd && " +
                                  "/usr/bin/convert " + png + ".xwd " + png + " && /bin/rm -f " + png + ".xwd"),
              0u)
        << name;
}

// Closes every window of this process the driver left open, so that a failed step cannot
// keep the modal loop on the test thread waiting.
void closeEverything()
{
    // Several rounds, because closing one window can bring up another or let its owner go only
    // afterwards. The limit of 20 rounds, about two seconds, keeps a window that refuses to close
    // from holding the driver forever.
    for (int round = 0; round < 20; ++round) {
        const std::vector<gui::WindowInfo> open = gui::topWindows(self());
        if (open.empty())
            return;
        for (const gui::WindowInfo& w : open)
            PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
        Sleep(100);
    }
}

// Runs the dialog on this thread while drive works it from another one.
void withDialog(const std::function<void()>& run, const std::function<void()>& drive)
{
    std::atomic<bool> done{false};
    std::thread driver([&] {
        drive();
        closeEverything();
        done = true;
    });
    run();
    // The thread uses drive and done by reference, so it must end before this function does.
    driver.join();
    EXPECT_TRUE(done);
}

// Puts a temporary folder, zeroed memory and an empty patch table behind the globals the dialogs
// work on. Dialogs and tests share these globals, so a test prepares them before it opens a dialog
// and checks them after withDialog has returned.
class PatchDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* display = std::getenv("DISPLAY"); display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        gui::leaveWindowsUnmanaged("test_app.exe");
        // Registers the common control classes; a dialog whose template holds a list view cannot
        // be created without them.
        InitCommonControls();
        guiInstance = GetModuleHandleA(nullptr);
        mainWindow = nullptr;
        savedFolder_ = emuSettings.folders.workingFolder;
        // Process id and test name together keep parallel runs and successive tests out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("kovra_patchui_" + std::to_string(self()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that crashed may have left a folder of the same name, and its files would change
        // the counts in the browser's caption.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "patches");
        emuSettings.folders.workingFolder = dir_.string();
        savedRam_ = memRam;
        savedIop_ = iopRam;
        // The vectors own the memory and the globals only point into it, so neither vector may be
        // resized while a test runs.
        ram_.assign(kMemRamSize, 0);
        iop_.assign(kIopRamSize, 0);
        memRam = ram_.data();
        iopRam = iop_.data();
        patchClear();
        gameElfCrc = 0;
    }
    void TearDown() override
    {
        // The globals let go of the buffers before the fixture destroys its vectors, so no pointer
        // into freed memory remains.
        memRam = savedRam_;
        iopRam = savedIop_;
        patchClear();
        emuSettings.folders.workingFolder = savedFolder_;
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string savedFolder_;
    uint8_t* savedRam_ = nullptr;
    uint8_t* savedIop_ = nullptr;
    std::vector<uint8_t> ram_, iop_;
};

// Three, although the file list shows four names: the folder called 00000000.dovex is listed but
// not counted, and it has no line in the title list either.
constexpr const char* kCaption = "Patches Browser | Patches Found: 3 | Total Filesize: 0.21 KB";

TEST_F(PatchDialogs, BrowserListsTheFixtures)
{
    for (const auto& entry : fs::directory_iterator(fs::path(KOVRA_PATCH_FIXTURES) / "browser"))
        fs::copy_file(entry.path(), dir_ / "patches" / entry.path().filename());
    fs::create_directory(dir_ / "patches" / "00000000.dovex"); // unreadable: a folder
    withDialog([] { patchesBrowserDialog(nullptr); }, [] {
        // The dialog is found by its full caption, so the number of patches and the total size are
        // checked here as well.
        const gui::WindowInfo dialog = waitTitle(kCaption);
        ASSERT_NE(dialog.hwnd, nullptr);
        HWND d = dialog.hwnd;
        EXPECT_EQ(gui::listItems(GetDlgItem(d, 40049), "ListBox"),
                  (std::vector<std::string>{"00000000.dovex", "00c0ffee.dovex", "1a2b3c4d.dovex", "Named Game.dovex"}));
        EXPECT_EQ(gui::listItems(GetDlgItem(d, 40050), "ListBox"),
                  (std::vector<std::string>{"Named Game (Named Game.dovex)", "patches\\00c0ffee.dovex (00c0ffee.dovex)",
                                            "Quoted Game (1a2b3c4d.dovex)"})); // sorted without case
        EXPECT_EQ(textOf(d, 40051), "Search game name patch:");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 40047)));
        // A file chosen by name shows with CR LF line ends.
        listBoxChoose(d, 40049, 2);
        EXPECT_EQ(textOf(d, 40046),
                  "comment=a quoted title\r\ngametitle= \"Quoted\" Game\"\r\npatch=1,EE,00100000,word,00000001\r\n");
        // The unreadable one leaves the edit as it was.
        listBoxChoose(d, 40049, 0);
        EXPECT_EQ(textOf(d, 40046).substr(0, 22), "comment=a quoted title");
        // By title: a CRC-named file shows, a label of another form shows nothing.
        listBoxChoose(d, 40050, 1);
        EXPECT_EQ(textOf(d, 40046), "comment=no title line in this one\r\npatch=0,EE,00100004,byte,7f\r\n");
        // Emptied first, so that an edit still empty after the next choice shows that nothing was
        // loaded. Entry 0 is Named Game.dovex, whose name is not a CRC.
        setText(d, 40046, "");
        listBoxChoose(d, 40050, 0);
        EXPECT_EQ(textOf(d, 40046), "");
        // Prefix search over the titles, case-insensitive; no match clears the selection.
        setText(d, 40052, "quo");
        EXPECT_EQ(listBoxSelection(d, 40050), "Quoted Game (1a2b3c4d.dovex)");
        setText(d, 40052, "PATCHES");
        EXPECT_EQ(listBoxSelection(d, 40050), "patches\\00c0ffee.dovex (00c0ffee.dovex)");
        setText(d, 40052, "zzz");
        EXPECT_EQ(listBoxSelection(d, 40050), "(none)");
        // Fills the edit again so that the picture shows a patch.
        listBoxChoose(d, 40049, 2);
        screenshot("patch_browser");
        press(d, 1196);
        EXPECT_TRUE(gone(d));
    });
}

// A folder that does not exist must act like an empty one: the dialog still opens, with zero
// counts and two empty lists.
TEST_F(PatchDialogs, BrowserOverAMissingFolder)
{
    fs::remove_all(dir_ / "patches");
    withDialog([] { patchesBrowserDialog(nullptr); }, [] {
        const gui::WindowInfo dialog =
            waitTitle("Patches Browser | Patches Found: 0 | Total Filesize: 0.00 KB");
        ASSERT_NE(dialog.hwnd, nullptr);
        EXPECT_TRUE(gui::listItems(GetDlgItem(dialog.hwnd, 40049), "ListBox").empty());
        EXPECT_TRUE(gui::listItems(GetDlgItem(dialog.hwnd, 40050), "ListBox").empty());
        gui::close(dialog.hwnd);
        EXPECT_TRUE(gone(dialog.hwnd));
    });
}

// The system's save-file dialog: the first dialog that is not the browser.
HWND fileDialog(HWND browser)
{
    HWND found = nullptr;
    waitFor([&] {
        // No message box may be open when this is called, as any dialog other than the browser
        // would be taken for the chooser.
        for (const gui::WindowInfo& w : gui::topWindows(self()))
            if (gui::isDialog(w) && w.hwnd != browser)
                found = w.hwnd;
        return found != nullptr;
    });
    return found;
}

TEST_F(PatchDialogs, BrowserNewPatch)
{
    const fs::path created = dir_ / "patches" / "new.dovex";
    // The program's files are relative to its current folder, which the chooser must leave.
    const fs::path current = fs::current_path();
    withDialog([] { patchesBrowserDialog(nullptr); }, [&] {
        HWND d = waitTitle("Patches Browser | Patches Found: 0 | Total Filesize: 0.00 KB").hwnd;
        ASSERT_NE(d, nullptr);
        // Cancelled: the same box as a file that cannot be made.
        gui::command(d, 40045);
        HWND chooser = fileDialog(d);
        ASSERT_NE(chooser, nullptr);
        PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
        gui::Box box = takeBox("Error");
        EXPECT_EQ(box.text, "Couldn't create the file.");
        // A name typed into the file dialog: created, then Yes empties the edit.
        setText(d, 40046, "some text");
        gui::command(d, 40045);
        chooser = fileDialog(d);
        ASSERT_NE(chooser, nullptr);
        // In dlgs.h 0x47c is cmb13 and 0x480 is edt1: depending on the dialog's style the name is
        // typed into a combo box or a plain edit, so both are tried.
        HWND name = GetDlgItem(chooser, 0x47c); // the file name box
        if (name == nullptr)
            name = GetDlgItem(chooser, 0x480);
        ASSERT_NE(name, nullptr) << gui::openWindowsReport(self());
        // A full path, so the file lands in the patches folder whatever folder the chooser shows.
        SendMessageA(name, WM_SETTEXT, 0, LPARAM(created.string().c_str()));
        PostMessageA(chooser, WM_COMMAND, IDOK, 0);
        // takeBox is of no use here: it presses a button by itself, and this question has to be
        // answered with Yes.
        const gui::WindowInfo question = waitTitle("Error");
        ASSERT_NE(question.hwnd, nullptr);
        EXPECT_EQ(gui::readBox(question).text, "File created sucessfully.\nClear textbox?");
        PostMessageA(question.hwnd, WM_COMMAND, IDYES, 0);
        EXPECT_TRUE(gone(question.hwnd));
        // The box is gone before the dialog has acted on the answer, so the emptied edit has to be
        // waited for.
        EXPECT_TRUE(waitFor([&] { return textOf(d, 40046).empty(); }));
        press(d, 40048);
        EXPECT_EQ(gui::listItems(GetDlgItem(d, 40049), "ListBox"), (std::vector<std::string>{"new.dovex"}));
    });
    EXPECT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(fs::current_path(), current);
}

using Rows = std::vector<std::vector<std::string>>;

// Three entries that differ in every column where the list could mix things up: both CPUs, three
// types, both enabled states, a negative group and a value wider than 32 bits.
void fillTable()
{
    patchClear();
    patchTable[0] = {1, 0, kPatchWord, kPatchCpuEe, 1, 0x00100008, 0x24020001};
    patchTable[1] = {0, 7, kPatchByte, kPatchCpuIop, 0, 0x0000ABCD, 0x7F};
    patchTable[2] = {1, -2, kPatchExtended, kPatchCpuEe, 0, 0x20300000, 0x1234567890ABCDEFull};
    // The entries are written straight into the table, past the adding functions, so the count has
    // to be set by hand.
    patchCount = 3;
}

// The list shows hexadecimal in lower case and only the low 32 bits of the data:
// 0x1234567890ABCDEF appears as 0x90abcdef.
const Rows kTableRows = {
    {"0x00100008", "EE", "0x24020001", "Yes", "0", "1", "word"},
    {"0x0000abcd", "IOP", "0x0000007f", "No", "7", "0", "byte"},
    {"0x20300000", "EE", "0x90abcdef", "Yes", "-2", "0", "extended"},
};

TEST_F(PatchDialogs, PatchListRowsFlipAndSkipMpeg)
{
    fillTable();
    // Two copies of the words, the first at an odd address. The expected patch at 0x123457 + 8 =
    // 0x12345F shows that the search tries unaligned positions and takes the lowest match.
    std::memcpy(&ram_[0x123457], kSkipMpegWords, sizeof kSkipMpegWords);
    std::memcpy(&ram_[0x200000], kSkipMpegWords, sizeof kSkipMpegWords);
    withDialog([] { patchListDialog(nullptr); }, [] {
        const gui::WindowInfo dialog = waitTitle("Patch List");
        ASSERT_NE(dialog.hwnd, nullptr);
        HWND d = dialog.hwnd;
        HWND list = GetDlgItem(d, 1273);
        EXPECT_EQ(columnTitles(list), (std::vector<std::string>{"Address:70", "CPU:35", "Data:70", "Enabled:50",
                                                                 "Group:45", "PlaceToPatch:80", "Type:50"}));
        EXPECT_EQ(rows(list, 7), kTableRows);
        // Two selected rows flip both entries.
        selectRows(list, {0, 1});
        press(d, 1277);
        Rows flipped = kTableRows;
        flipped[0][3] = "No";
        flipped[1][3] = "Yes";
        EXPECT_EQ(rows(list, 7), flipped);
        EXPECT_EQ(patchTable[0].enabled, 0);
        EXPECT_EQ(patchTable[1].enabled, 1);
        // One word patch at the first match + 8 per press.
        for (int press = 0; press < 2; ++press) {
            gui::command(d, 1283);
            const gui::Box box = takeBox("Patch");
            EXPECT_EQ(box.text, "Patch Found.");
            // The row comes only after the box is closed, so it is waited for: 4 rows after the
            // first round, 5 after the second.
            ASSERT_TRUE(waitFor([&] { return rows(list, 7).size() == size_t(4 + press); }));
            EXPECT_EQ(rows(list, 7).back(),
                      (std::vector<std::string>{"0x0012345f", "EE", "0x24020001", "Yes", "0", "1", "word"}));
        }
        screenshot("patch_list");
        press(d, IDCANCEL);
        EXPECT_TRUE(gone(d));
    });
    EXPECT_EQ(patchCount, 5);
    EXPECT_EQ(patchTable[4].address, 0x0012345Fu);
    EXPECT_EQ(patchTable[4].placeToPatch, 1);

    // The size does not change, so the vector keeps its buffer and memRam stays valid. Both copies
    // of the words are now gone.
    ram_.assign(ram_.size(), 0);
    withDialog([] { patchListDialog(nullptr); }, [] {
        const gui::WindowInfo dialog = waitTitle("Patch List");
        ASSERT_NE(dialog.hwnd, nullptr);
        gui::command(dialog.hwnd, 1283);
        EXPECT_EQ(takeBox("Patch").text, "Patch not found.");
        EXPECT_EQ(rows(GetDlgItem(dialog.hwnd, 1273), 7).size(), 5u);
    });
}

// Opens dialog 177 from the list with the given button; the dialog's window.
HWND openFields(HWND list, int button, const std::string& caption)
{
    // Posted because the dialog is modal. The caption tells adding from editing, as both use the
    // same control ids; a null result means it did not open in time.
    gui::command(list, button);
    return waitTitle(caption).hwnd;
}

TEST_F(PatchDialogs, AddAndEditPatches)
{
    fillTable();
    withDialog([] { patchListDialog(nullptr); }, [] {
        HWND d = waitTitle("Patch List").hwnd;
        ASSERT_NE(d, nullptr);
        HWND list = GetDlgItem(d, 1273);
        HWND add = openFields(d, 1280, "Add Patch");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(textOf(add, 1716), "0x00000000");
        EXPECT_EQ(textOf(add, 1282), "0x00000000");
        EXPECT_EQ(textOf(add, 1281), "0");
        // Only the first element names std::pair; that fixes the element type, and the other
        // braces are converted to it.
        for (auto [id, text] : {std::pair{1015, "EE"}, {1016, "No"}, {1017, "0"}, {1018, "byte"}})
            EXPECT_EQ(textOf(add, id), text) << id;
        // Each field in turn, the first problem only.
        setText(add, 1716, "1234");
        gui::command(add, 1286);
        EXPECT_EQ(takeBox("Error").text, "Incorrect Address.\nCorrect format is: 0x1234ABCD.");
        setText(add, 1716, "0x00201000");
        setText(add, 1282, "0xG");
        gui::command(add, 1286);
        EXPECT_EQ(takeBox("Error").text, "Incorrect Data.\nCorrect format is: 0x1234ABCD.");
        // Fewer than eight digits are accepted after the 0x: this becomes 0x0000cafe in the list.
        setText(add, 1282, "0xCAFE");
        setText(add, 1281, "-");
        gui::command(add, 1286);
        EXPECT_EQ(takeBox("Error").text, "Incorrect group.\n");
        EXPECT_TRUE(IsWindow(add));
        setText(add, 1281, "12");
        // CB_SETCURSEL sends no notification, so the dialog has to read the boxes when Save is
        // pressed. The indexes chosen here come out as Yes, word and IOP in the new row.
        SendDlgItemMessageA(add, 1016, CB_SETCURSEL, 1, 0);
        SendDlgItemMessageA(add, 1018, CB_SETCURSEL, 2, 0);
        SendDlgItemMessageA(add, 1015, CB_SETCURSEL, 1, 0);
        screenshotWindow(add, "patch_add");
        gui::command(add, 1286);
        EXPECT_TRUE(gone(add));
        // The add dialog disappears before the list has its new row. This empty message is
        // answered only when the dialog thread is back at its message loop, which is after the row
        // was added.
        SendMessageA(d, WM_NULL, 0, 0);
        EXPECT_EQ(rows(list, 7).back(), (std::vector<std::string>{"0x00201000", "IOP", "0x0000cafe", "Yes", "12", "0", "word"}));

        // Edit the second row: the fields show it, Save replaces it.
        selectRows(list, {1});
        HWND edit = openFields(d, 1279, "Edit Patch");
        ASSERT_NE(edit, nullptr);
        // The fields show hexadecimal in upper case, the list in lower case.
        EXPECT_EQ(textOf(edit, 1716), "0x0000ABCD");
        EXPECT_EQ(textOf(edit, 1282), "0x0000007F");
        EXPECT_EQ(textOf(edit, 1281), "7");
        for (auto [id, text] : {std::pair{1015, "IOP"}, {1016, "No"}, {1017, "0"}, {1018, "byte"}})
            EXPECT_EQ(textOf(edit, id), text) << id;
        // Only the data and the place are changed; the comparison below also checks that the other
        // fields survive the round trip through the dialog.
        setText(edit, 1282, "0x12345678");
        SendDlgItemMessageA(edit, 1017, CB_SETCURSEL, 1, 0);
        gui::command(edit, 1286);
        EXPECT_TRUE(gone(edit));
        SendMessageA(d, WM_NULL, 0, 0);
        EXPECT_EQ(rows(list, 7)[1], (std::vector<std::string>{"0x0000abcd", "IOP", "0x12345678", "No", "7", "1", "byte"}));
        // With no row selected the edit dialog closes at once.
        selectRows(list, {});
        // Sending is possible here because the edit dialog does not stay open; if it did, this
        // call would block. One remaining top window, the list, confirms it.
        press(d, 1279);
        EXPECT_EQ(gui::topWindows(self()).size(), 1u);
    });
    // Three from the start and one added: the edit replaced its entry in place.
    EXPECT_EQ(patchCount, 4);
}

TEST_F(PatchDialogs, AddPatchRefusesAFullTable)
{
    patchClear();
    // Every entry gets its own address and value, so an entry written over the last one would show
    // in the comparison at the end.
    for (int i = 0; i < kPatchTableSize; ++i)
        patchAddFresh(1, kPatchCpuEe, uint32_t(i * 4), kPatchWord, uint64_t(i));
    const PatchEntry last = patchTable[kPatchTableSize - 1];
    withDialog([] { patchListDialog(nullptr); }, [] {
        HWND d = waitTitle("Patch List").hwnd;
        ASSERT_NE(d, nullptr);
        HWND add = openFields(d, 1280, "Add Patch");
        ASSERT_NE(add, nullptr);
        // A valid address, so the full table is the only reason left to refuse.
        setText(add, 1716, "0x00300000");
        gui::command(add, 1286);
        EXPECT_EQ(takeBox("Error").text, "Patch ERROR: Maximum number of patches reached.");
        // After the refusal this dialog stays open and has to be closed, while the raw codes
        // dialog below closes by itself.
        gui::close(add);
        EXPECT_TRUE(gone(add));
        // The raw codes and Skip MPEG meet the same limit.
        gui::command(d, 1281);
        HWND raw = waitTitle("Add Cheat").hwnd;
        ASSERT_NE(raw, nullptr);
        setText(raw, 1725, "00100000 00000001");
        gui::command(raw, IDOK);
        EXPECT_EQ(takeBox("Error").text, "Patch ERROR: Maximum number of patches reached.");
        EXPECT_TRUE(gone(raw));
    });
    EXPECT_EQ(patchCount, kPatchTableSize);
    EXPECT_EQ(std::memcmp(&last, &patchTable[kPatchTableSize - 1], sizeof last), 0);
}

TEST_F(PatchDialogs, CheatAndRawCodes)
{
    patchClear();
    withDialog([] { patchListDialog(nullptr); }, [] {
        HWND d = waitTitle("Patch List").hwnd;
        ASSERT_NE(d, nullptr);
        HWND list = GetDlgItem(d, 1273);
        gui::command(d, 1278);
        HWND cheat = waitTitle("Add Cheat").hwnd;
        ASSERT_NE(cheat, nullptr);
        // This field holds the converted flag: 0 makes OK refuse the input, and Convert sets it to
        // 1.
        EXPECT_EQ(textOf(cheat, 1280), "0");
        gui::command(cheat, IDOK);
        EXPECT_EQ(takeBox("Error").text, "First convert the code.");
        setText(cheat, 1725, "32345678 00000055\r\n12345678 9ABCDEF0");
        press(cheat, 1279);
        // The first address changes from 32345678 to 30345678, while the second line passes
        // through unchanged.
        EXPECT_EQ(textOf(cheat, 1278), "30345678 00000055\r\n12345678 9ABCDEF0\r\n");
        EXPECT_EQ(textOf(cheat, 1280), "1");
        // Editing the input after a Convert keeps the flag; Add takes the converted text.
        setText(cheat, 1725, "zz");
        screenshotWindow(cheat, "patch_cheat_codes");
        gui::command(cheat, IDOK);
        EXPECT_TRUE(gone(cheat));
        SendMessageA(d, WM_NULL, 0, 0);
        EXPECT_EQ(rows(list, 7), (Rows{{"0x30345678", "EE", "0x00000055", "Yes", "0", "1", "word"},
                                       {"0x12345678", "EE", "0x9abcdef0", "Yes", "0", "1", "word"}}));

        // Raw codes: an empty edit, text that holds no pair, then a short line.
        gui::command(d, 1281);
        HWND raw = waitTitle("Add Cheat").hwnd;
        ASSERT_NE(raw, nullptr);
        gui::command(raw, IDOK);
        EXPECT_EQ(takeBox("Error").text, "Add some cheats.");
        setText(raw, 1725, "00100000 1\r\nnot a code");
        gui::command(raw, IDOK);
        EXPECT_EQ(takeBox("Error").text, "Code conversion is probably wrong.");
        // A second box with the same caption follows the first. takeBox waits for the first window
        // to go, so this call does not read it again.
        EXPECT_EQ(takeBox("Error").text, "Error adding cheats.");
        EXPECT_TRUE(IsWindow(raw));
        // Codes need not have eight digits: "1 2" becomes address 0x00000001 with the value
        // 0x00000002.
        setText(raw, 1725, "1 2");
        gui::command(raw, IDOK);
        EXPECT_TRUE(gone(raw));
        SendMessageA(d, WM_NULL, 0, 0);
        EXPECT_EQ(rows(list, 7).back(), (std::vector<std::string>{"0x00000001", "EE", "0x00000002", "Yes", "0", "1", "word"}));
    });
    EXPECT_EQ(patchCount, 3);
}

TEST_F(PatchDialogs, DovexWriterFileLoadsBack)
{
    fillTable();
    // The writer offers this value as the CRC, and the CRC becomes the name of the file.
    gameElfCrc = 0x0BADC0DE;
    withDialog([] { patchListDialog(nullptr); }, [this] {
        HWND d = waitTitle("Patch List").hwnd;
        ASSERT_NE(d, nullptr);
        gui::command(d, 1282);
        HWND w = waitTitle("dovex Writer").hwnd;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(textOf(w, 1287), "0badc0de");
        EXPECT_EQ(textOf(w, 1288), "Insert comment.");
        EXPECT_EQ(textOf(w, 1289), "Insert Game Title.");
        EXPECT_EQ(textOf(w, 1291), "00000000");
        EXPECT_EQ(textOf(w, 1292), "NEAR");
        EXPECT_EQ(textOf(w, 1293), "CHOP");
        EXPECT_EQ(gui::listItems(GetDlgItem(w, 1292), "ComboBox"), (std::vector<std::string>{"NEAR", "DOWN", "UP", "CHOP"}));
        // A CRC that is no CRC could name a file anywhere.
        for (const char* crc : {"..\\x", "0badc0d", "0badc0dex"}) {
            setText(w, 1287, crc);
            gui::command(w, 1286);
            EXPECT_EQ(takeBox("Error").text, "Incorrect CRC.\nCorrect format is: 1234ABCD (eight hexadecimal digits).")
                << crc;
        }
        EXPECT_TRUE(IsWindow(w));
        EXPECT_FALSE(fs::exists(dir_ / "x"));
        // A folder in the file's place: the box names the file, the dialog stays.
        fs::create_directory(dir_ / "patches" / "12345678.dovex");
        setText(w, 1287, "12345678");
        gui::command(w, 1286);
        const std::string refused = takeBox("Error").text;
        // Only the start and the file name are compared, as the path between them depends on the
        // temporary folder.
        EXPECT_EQ(refused.rfind("Couldn't create the file ", 0), 0u) << refused;
        EXPECT_NE(refused.find("12345678.dovex"), std::string::npos) << refused;
        setText(w, 1287, "0badc0de");
        setText(w, 1289, "Written Game");
        setText(w, 1291, "00000003");
        // Index 2 is UP in the order NEAR, DOWN, UP, CHOP. The first box keeps NEAR, which gives
        // roundmode=NEAR,UP in the file.
        SendDlgItemMessageA(w, 1293, CB_SETCURSEL, 2, 0);
        CheckDlgButton(w, 1294, BST_CHECKED);
        screenshotWindow(w, "patch_dovex_writer");
        gui::command(w, 1286);
        EXPECT_TRUE(gone(w));
    });
    std::ifstream in(dir_ / "patches" / "0badc0de.dovex");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Addresses and data are written without 0x. Word and byte data take eight digits, extended
    // data all sixteen, so the upper half that the list hides is kept.
    EXPECT_EQ(text, "comment=Insert comment.\ngametitle=Written Game\nlumegs=00000003\nroundmode=NEAR,UP\npath3hack\n"
                    "patch=1,EE,00100008,word,24020001\npatch=0,IOP,0000abcd,byte,0000007f\n"
                    "patch=0,EE,20300000,extended,1234567890abcdef\n");
    // Copied before the table is cleared, to compare with what the loader puts there.
    const PatchEntry before[3] = {patchTable[0], patchTable[1], patchTable[2]};
    patchClear();
    dovexLoadFile("0badc0de");
    ASSERT_EQ(patchCount, 3);
    for (int i = 0; i < 3; ++i) {
        // Enabled and group are not compared, because the patch lines have no place for them: the
        // second entry was disabled and in group 7, and neither is written.
        EXPECT_EQ(patchTable[i].placeToPatch, before[i].placeToPatch) << i;
        EXPECT_EQ(patchTable[i].cpu, before[i].cpu) << i;
        EXPECT_EQ(patchTable[i].address, before[i].address) << i;
        EXPECT_EQ(patchTable[i].type, before[i].type) << i;
        EXPECT_EQ(patchTable[i].data, before[i].data) << i;
    }
    EXPECT_EQ(gsGameOptions, 3u);
    EXPECT_STREQ(gameTitle, "Written Game");
}

// Sent, so the search is finished when this returns and the status and rows can be read at once.
void finderSearch(HWND d)
{
    press(d, 1701);
}

// Only the dialog is told of the click, the button itself gets none, so any change of the check
// marks comes from the dialog's own handler.
void radio(HWND d, int id)
{
    press(d, id);
}

TEST_F(PatchDialogs, FinderNarrowsToAGrowingCounter)
{
    constexpr uint32_t kCounter = 0x00123450;
    auto put = [&](uint32_t at, uint32_t v) { std::memcpy(&ram_[at], &v, 4); };
    put(kCounter, 5);
    put(0x00200000, 9);
    // The finder's state is global and outlives its dialog, so results of an earlier test have to
    // be dropped first.
    cheatFinder = CheatFinderState{};
    withDialog([] { cheatFinderDialog(nullptr); }, [&] {
        HWND d = waitTitle("Cheat Finder").hwnd;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(textOf(d, 1726), "ready to search.");
        HWND list = GetDlgItem(d, 1722);
        EXPECT_EQ(columnTitles(list), (std::vector<std::string>{"Address:60", "Old V:60", "New V:60"}));
        radio(d, 1720);
        radio(d, 1703);
        radio(d, 1705);
        // The value box is off while the search compares with old values; choosing 1704 in the
        // next test turns it on.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 1702)));
        // Nothing changed since the reset: every 4-byte position is equal to its old value.
        finderSearch(d);
        // 32 MB of RAM divided by 4 gives 8388608 positions. All of them are counted, but the list
        // takes no more than 32768.
        EXPECT_EQ(textOf(d, 1726), "8388608 matches found (32768 shown).");
        EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 32768);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 1711)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 1720)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 1701)));
        // The counter grows each field; another value falls.
        for (uint32_t field = 0; field < 3; ++field) {
            put(kCounter, 6 + field);
            put(0x00200000, 8 - field);
            radio(d, 1706);
            finderSearch(d);
        }
        EXPECT_EQ(textOf(d, 1726), "1 matches found.");
        // The old value is 7, from the search before, and not the 5 the counter had at the start:
        // each search compares with the one before it.
        EXPECT_EQ(rows(list, 3), (Rows{{"00123450", "7", "8"}}));
        selectRows(list, {0});
        screenshot("cheat_finder");
        gui::command(d, 1714);
        HWND add = waitTitle("Add Cheat").hwnd;
        ASSERT_NE(add, nullptr);
        // The address and the new value of the selected row are filled in beforehand.
        EXPECT_EQ(textOf(add, 1725), "00123450");
        EXPECT_EQ(textOf(add, 1702), "8");
        EXPECT_EQ(textOf(add, 1723), "patch=0,EE,00123450,word,<value>");
        // The value is decimal: 99 is stored, and the patch list shows it later as 0x00000063.
        setText(add, 1702, "99");
        gui::command(add, IDOK);
        EXPECT_TRUE(gone(add));
        // With no row selected Add adds nothing.
        selectRows(list, {});
        gui::command(d, 1714);
        add = waitTitle("Add Cheat").hwnd;
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(textOf(add, 1725), "");
        gui::command(add, IDOK);
        EXPECT_TRUE(gone(add));
        press(d, IDCANCEL);
        EXPECT_TRUE(gone(d));
    });
    ASSERT_EQ(patchCount, 1);
    EXPECT_EQ(patchTable[0].placeToPatch, 1);
    EXPECT_EQ(patchTable[0].cpu, kPatchCpuEe);
    EXPECT_EQ(patchTable[0].address, kCounter);
    EXPECT_EQ(patchTable[0].type, kPatchWord);
    EXPECT_EQ(patchTable[0].data, 99u);
    EXPECT_EQ(patchTable[0].enabled, 1);

    // The next opening shows the kept results; the patch list shows the added entry.
    withDialog([] { cheatFinderDialog(nullptr); }, [] {
        HWND d = waitTitle("Cheat Finder").hwnd;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(textOf(d, 1726), "1 matches found.");
        EXPECT_EQ(rows(GetDlgItem(d, 1722), 3).size(), 1u);
        // This button is off while results are kept and comes back once 1713 has reset the search.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 1712)));
        press(d, 1713);
        EXPECT_EQ(textOf(d, 1726), "ready to search.");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 1712)));
        EXPECT_EQ(SendMessageA(GetDlgItem(d, 1722), LVM_GETITEMCOUNT, 0, 0), 0);
    });
    withDialog([] { patchListDialog(nullptr); }, [] {
        HWND d = waitTitle("Patch List").hwnd;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(rows(GetDlgItem(d, 1273), 7),
                  (Rows{{"0x00123450", "EE", "0x00000063", "Yes", "0", "1", "word"}}));
    });
}

TEST_F(PatchDialogs, FinderSpecificValueAndAHugeResultSet)
{
    // Set before the dialog opens, so the snapshot already holds 255. The odd address can only be
    // found by a search that goes byte by byte.
    ram_[0x00300001] = 0xFF;
    cheatFinder = CheatFinderState{};
    withDialog([] { cheatFinderDialog(nullptr); }, [] {
        HWND d = waitTitle("Cheat Finder").hwnd;
        ASSERT_NE(d, nullptr);
        radio(d, 1718);
        // Pressed only when it is not yet checked, so the test does not depend on the state the
        // dialog starts in.
        if (IsDlgButtonChecked(d, 1717) != BST_CHECKED)
            radio(d, 1717);
        radio(d, 1704);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 1702)));
        radio(d, 1705);
        setText(d, 1702, "-1"); // 255 as an unsigned byte
        finderSearch(d);
        EXPECT_EQ(textOf(d, 1726), "1 matches found.");
        // The old value is the reset's snapshot, taken when the dialog first opened.
        EXPECT_EQ(rows(GetDlgItem(d, 1722), 3), (Rows{{"00300001", "255", "255"}}));
        // Every byte of zeroed RAM: 32 million results. Either the list grows or the box says
        // it could not, keeping what was found; nothing crashes.
        press(d, 1713);
        setText(d, 1702, "0");
        // Posted, unlike the other searches: this one may open the error box, and a sent command
        // would block the driver that has to close it.
        gui::command(d, 1701);
        for (int i = 0; i < 1200; ++i) {
            // Both conditions are needed: the button must be usable again and the status must
            // report a capped list. The text left by the reset, "ready to search.", cannot match,
            // so the loop does not end early.
            if (IsWindowEnabled(GetDlgItem(d, 1701)) && textOf(d, 1726).find("(32768 shown).") != std::string::npos)
                break;
            for (const gui::WindowInfo& w : gui::topWindows(self()))
                if (w.text == "Error") {
                    // The box is modal, so the search command cannot finish until it is dismissed.
                    const gui::Box box = gui::readBox(w);
                    EXPECT_EQ(box.text.rfind("Not enough memory for more results", 0), 0u) << box.text;
                    gui::dismiss(w);
                }
            Sleep(50);
        }
        // The exact number is not checked, because it depends on how far the result list could
        // grow; the capped list below is full in either case.
        const std::string status = textOf(d, 1726);
        EXPECT_NE(status.find("matches found (32768 shown)."), std::string::npos) << status;
        EXPECT_EQ(SendMessageA(GetDlgItem(d, 1722), LVM_GETITEMCOUNT, 0, 0), 32768);
    });
}

} // namespace

#endif
