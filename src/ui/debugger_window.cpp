/*
 * Runs the debugger's dialogs: the main window with its EE list, two modeless property sheets for
 * the registers and the IOP, and modal dialogs for breakpoints, jumps, dumps and the memory view.
 * Buttons of the main window reach debuggerCommand, which wraps a run in runCommand; the longer
 * runs are handed pumpMessages so that Break can still arrive, and afterwards the lists and
 * register pages are redrawn. The dialogs share eeDebugger and a few window handles that start out
 * null or empty. The refresh functions do nothing for a missing handle, so they can be called
 * while windows are still being opened.
 */
#include "ui/debugger_window.h"

#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/startup.h"
#include "debugger/ee_debugger.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "iop/registers.h"
#include "system/plugin_lifecycle.h"
#include "ui/dialog_error.h"
#include "ui/dialog_text.h"
#include "vu/vumicro.h"

namespace {

enum : int {
    kDebuggerDialog = 108, kExecBreakDialog = 103, kCountBreakDialog = 105, kJumpDialog = 112,
    kDumpCodeDialog = 136, kIopPageDialog = 125, kMemoryDialog = 110, kRawDumpDialog = 137,
};

// Dialog 108.
enum : int {
    // Ids are unique within one dialog, not across them: 1036 is Jump in dialog 108, Close in
    // dialog 110 and a register edit on pages 111 and 116. An id has a meaning only together with
    // the dialog handle it is used on.
    idList = 1010, idScroll = 1034, idGo = 1032, idStepInto = 1274, idSkip = 1031, idStepToCursor = 1277,
    idRunOver = 1275, idRunToCursor = 1276, idBreak = 1278, idExecBreak = 1033, idCountBreak = 1038,
    idClearBreaks = 1099, idToggleLog = 1037, idResetToPc = 1035, idJump = 1036, idStepIop = 1030,
    idDumpCode = 1097, idDumpMemory = 1098, idCpuOps = 1175, idClose = 1029,
};
// The small dialogs.
enum : int {
    idExecValue = 1001, idCountValue = 1002, idJumpAddress = 1097,
    idEeStart = 1172, idEeEnd = 1098, idEeFile = 1099, idIopStart = 1173, idIopEnd = 1100, idIopFile = 1101,
    idIopList = 1193, idIopScroll = 1194,
};
// Dialogs 110 and 137.
enum : int {
    idMemAddress = 1037, idMemClose = 1036, idMemRawDump = 1191, idMemList = 1038, idMemScroll = 1001,
    idPatchAddress = 1039, idPatchData = 1040, idPatchIt = 1180,
    idRawStart = 1190, idRawEnd = 1189, idRawFile = 1188,
};

// Null stands for a window that is not there, and the list refreshes test for it. closeDebugger
// sets all four handles back to null.
HWND debuggerWindow = nullptr;
HWND registerSheet = nullptr;
HWND iopSheet = nullptr;
HWND iopList = nullptr;

// Register pages: the dialog, the tab, the edit ids in the order of their values.
struct RegisterPage {
    int dialog;
    const char* tab;
    // Position i in ids, in handles and in the page's texts belong together. An id inserted or
    // moved here shifts what the later controls show.
    std::vector<int> ids;
    std::vector<HWND> handles;
};

// The direction follows from the arguments, both ends included: idRange(1253, 1242) gives the
// twelve ids 1253, 1252 and so on down to 1242. Equal arguments give a single id.
std::vector<int> idRange(int first, int last)
{
    std::vector<int> ids;
    for (int id = first; first <= last ? id <= last : id >= last; id += first <= last ? 1 : -1)
        ids.push_back(id);
    return ids;
}

// Keeps the parts in the order given, since that order decides which register text lands in which
// control.
std::vector<int> joinIds(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> ids;
    for (const auto& p : parts)
        ids.insert(ids.end(), p.begin(), p.end());
    return ids;
}

// The values index registerPages and also travel as the lParam of the property pages, so both must
// stay in the same order. kPageCount has to remain last, where its value equals the number of
// pages before it.
enum PageIndex : int { pageEe, pageCop0, pageCop1, pageVu0Float, pageVu0Int, pageVu1Float, pageIop, kPageCount };

// The id lists follow the order of the texts that dbgUpdateRegisterPages writes, not the numeric
// order of the ids. The R5900 page, for example, takes 11 + 1 + 20 + 3 = 35 texts. The handles
// start empty and are filled when a page's dialog is created.
RegisterPage registerPages[kPageCount] = {
    {114, "R5900", joinIds({idRange(1047, 1057), {1063}, idRange(1068, 1087), {1089, 1091, 1092}}), {}},
    {115, "COP0", joinIds({idRange(1093, 1099), {1020}, idRange(1100, 1112), idRange(1034, 1038),
                      idRange(1113, 1117), {1044}}), {}},
    {116, "COP1", joinIds({idRange(1118, 1149), {1150, 1151, 1036}}), {}},
    {111, "COP2F", idRange(1005, 1036), {}},
    {113, "COP2C", joinIds({idRange(1038, 1053), idRange(1054, 1069), {1070}}), {}},
    {118, "VU1F", idRange(1071, 1102), {}},
    {128, "R3000", joinIds({{1220, 1221, 1222, 1254}, idRange(1253, 1242), idRange(1223, 1238), {1241, 1240, 1239}}),
        {}},
};

// Setting the text of an edit control makes it send EN_UPDATE to its dialog before this returns.
// The memory view depends on that; see memViewCommand.
void setItemHex(HWND dialog, int id, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    SetDlgItemTextA(dialog, id, text);
}

std::string itemText(HWND dialog, int id, int maxChars)
{
    // One more than maxChars leaves room for the terminator, which GetDlgItemTextA counts in its
    // limit. The buffer starts zeroed, so a control that yields nothing gives an empty string.
    std::vector<char> text(size_t(maxChars) + 1, '\0');
    GetDlgItemTextA(dialog, id, text.data(), maxChars + 1);
    return text.data();
}

uint32_t itemHex(HWND dialog, int id)
{
    // Eight digits are the full width of a 32-bit value, so longer input is cut off before it is
    // parsed.
    return dbgHexField(itemText(dialog, id, 8).c_str(), 8);
}

void prepareList(HWND list, int items, int bytes)
{
    // Reserves memory in the list box ahead of the LB_ADDSTRING calls. This is a hint, not a
    // limit: more or longer lines still fit.
    SendMessageA(list, LB_INITSTORAGE, WPARAM(items), LPARAM(bytes));
}

void prepareScrollBar(HWND bar)
{
    // The thumb is parked in the middle of the range and no code here moves it again. Scrolling
    // works by relative steps from scrollDelta, so the position says nothing about the address
    // shown.
    SetScrollRange(bar, SB_CTL, 0, 0x7FFFFFFF, FALSE);
    SetScrollPos(bar, SB_CTL, 0x3FFFFFFF, TRUE);
}

void fillList(HWND list, const std::vector<std::string>& lines)
{
    // Redrawing is off while the list is emptied and filled, which avoids flicker, and the final
    // InvalidateRect paints the result once. Resetting the content also drops the selection, so
    // after a refresh selectedLine finds none until the user picks a line again.
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& line : lines)
        SendMessageA(list, LB_ADDSTRING, 0, LPARAM(line.c_str()));
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

// The scroll amount of a line or page event, 0 for the others.
int scrollDelta(WPARAM wParam, int line, int page)
{
    // Thumb drags and the end-of-scroll event fall to the default and give 0, which callers take
    // as nothing to do. With a line step of 4, SB_LINEUP gives -4; callers add it as uint32_t,
    // where wraparound makes it a subtraction of 4.
    switch (LOWORD(wParam)) {
    case SB_LINEUP: return -line;
    case SB_LINEDOWN: return line;
    case SB_PAGEUP: return -page;
    case SB_PAGEDOWN: return page;
    default: return 0;
    }
}

void dbgRefreshEeList()
{
    if (debuggerWindow != nullptr)
        fillList(GetDlgItem(debuggerWindow, idList), dbgEeListLines());
}

void dbgRefreshIopList()
{
    if (iopList != nullptr)
        fillList(iopList, dbgIopListLines());
}

void dbgRefreshAll()
{
    dbgRefreshEeList();
    dbgRefreshIopList();
    dbgUpdateRegisterPages();
}

// Register pages -------------------------------------------------------------------------

INT_PTR CALLBACK registerPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // For a property page, lParam points to its PROPSHEETPAGE, whose own lParam carries the
        // index set in dbgRegisterSheetCreate. The sheet creates a page's dialog when its tab is
        // first shown, so the handles of unvisited pages stay empty.
        const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
        RegisterPage& p = registerPages[sheetPage->lParam];
        p.handles.clear();
        // A control that is not found is stored as null instead of being left out, which keeps the
        // later handles lined up with their texts.
        for (int id : p.ids)
            p.handles.push_back(GetDlgItem(page, id));
        // Fills the new page at once; otherwise its edits would keep the template's text until the
        // next refresh.
        dbgUpdateRegisterPages();
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            DestroyWindow(page);
        return TRUE;
    default: return FALSE;
    }
}

void clearRegisterHandles()
{
    for (RegisterPage& p : registerPages)
        p.handles.clear();
}

void writeTexts(PageIndex index, const std::vector<std::string>& texts)
{
    const RegisterPage& p = registerPages[index];
    // Stops at the shorter of the two lists. A page not yet created has no handles, so nothing is
    // written for it.
    for (size_t i = 0; i < p.handles.size() && i < texts.size(); ++i)
        if (p.handles[i] != nullptr)
            SetWindowTextA(p.handles[i], texts[i].c_str());
}

// IOP page ------------------------------------------------------------------------------

INT_PTR CALLBACK iopDisasmPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // Must be set before the refresh below, which fills the list through this global and does
        // nothing while it is null.
        iopList = GetDlgItem(page, idIopList);
        prepareList(iopList, 29, 1131);
        prepareScrollBar(GetDlgItem(page, idIopScroll));
        dbgRefreshIopList();
        return TRUE;
    case WM_VSCROLL:
        if (const int delta = scrollDelta(wParam, 4, int(kDbgIopListBytes))) {
            eeDebugger.iopTop += uint32_t(delta);
            dbgRefreshIopList();
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            DestroyWindow(page);
        return TRUE;
    // A refresh after the page is gone then finds null instead of a dead window handle.
    case WM_DESTROY: iopList = nullptr; return FALSE;
    default: return FALSE;
    }
}

HWND modelessSheet(HWND parent, const char* caption, PROPSHEETPAGEA* pages, UINT count)
{
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof header;
    // PSH_MODELESS makes PropertySheetA return the sheet's window at once instead of waiting for
    // it to close. PSH_PROPSHEETPAGE says that ppsp is an array of page descriptions; the sheet
    // builds its pages from them during the call, so callers may pass local arrays.
    header.dwFlags = PSH_MODELESS | PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    header.hwndParent = parent;
    header.hInstance = guiInstance;
    header.pszCaption = caption;
    header.nPages = count;
    header.ppsp = pages;
    return reinterpret_cast<HWND>(PropertySheetA(&header));
}

// The small dialogs ----------------------------------------------------------------------

// Dialogs 103 and 105: the entry's value, its type set on OK.
INT_PTR CALLBACK breakpointProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only WM_INITDIALOG carries the entry number, so it is kept here for the later messages. One
    // static is enough because the dialog is modal and one entry is edited at a time.
    static int entry = 0;
    const int edit = entry == 0 ? idExecValue : idCountValue;
    switch (message) {
    case WM_INITDIALOG:
        entry = int(lParam);
        dialogTranslate(dialog);
        // The id is chosen again here because edit was worked out from the entry of the previous
        // dialog, before the assignment above.
        setItemHex(dialog, entry == 0 ? idExecValue : idCountValue, eeDebugger.breakpoints[entry].value);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            eeDebugger.breakpoints[entry].value = itemHex(dialog, edit);
            // Entry 0, the execution breakpoint, gets type 1 and entry 1, the count breakpoint,
            // gets type 2. Clearing the breakpoints writes type 0, which neither of them uses.
            // Cancel leaves both value and type as they were.
            eeDebugger.breakpoints[entry].type = uint32_t(entry + 1);
            EndDialog(dialog, 1);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK dbgJumpProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        dialogTranslate(dialog);
        setItemHex(dialog, idJumpAddress, cpuRegs.pc);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // The text is handed over as typed, at most eight characters. The lists are redrawn by
            // debuggerCommand once the dialog has closed.
            dbgJumpTo(itemText(dialog, idJumpAddress, 8).c_str());
            EndDialog(dialog, 1);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    default: return FALSE;
    }
}

void dumpCode(HWND dialog)
{
    // Clearing the low two bits rounds an address down to an instruction boundary: 0x00100007
    // becomes 0x00100004. The two halves are independent, so when one file cannot be opened that
    // half is skipped and the other is still handled.
    const uint32_t eeStart = itemHex(dialog, idEeStart) & ~3u, eeEnd = itemHex(dialog, idEeEnd) & ~3u;
    if (FILE* f = std::fopen(itemText(dialog, idEeFile, 127).c_str(), "w")) {
        dbgDumpEeCode(f, eeStart, eeEnd);
        std::fclose(f);
    }
    const uint32_t iopStart = itemHex(dialog, idIopStart) & ~3u, iopEnd = itemHex(dialog, idIopEnd) & ~3u;
    if (FILE* f = std::fopen(itemText(dialog, idIopFile, 127).c_str(), "w")) {
        dbgDumpIopCode(f, iopStart, iopEnd);
        std::fclose(f);
    }
}

INT_PTR CALLBACK dbgDumpCodeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        dialogTranslate(dialog);
        // Start and end both begin at the current pc, so the user has to widen the range for a
        // longer dump.
        setItemHex(dialog, idEeStart, cpuRegs.pc);
        setItemHex(dialog, idEeEnd, cpuRegs.pc);
        setItemHex(dialog, idIopStart, iopCpuState.pc);
        setItemHex(dialog, idIopEnd, iopCpuState.pc);
        SetDlgItemTextA(dialog, idEeFile, "EEdisasm.txt");
        SetDlgItemTextA(dialog, idIopFile, "IOPdisasm.txt");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            dumpCode(dialog);
            EndDialog(dialog, 1);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    default: return FALSE;
    }
}

// The debugger ---------------------------------------------------------------------------

const int kRunButtons[] = {idRunOver, idStepInto, idStepIop, idSkip};

// Waiting messages during a run; only "Break" acts meanwhile.
void pumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // PM_REMOVE has taken WM_QUIT off the queue, so it is posted again for the outer
            // message loop to see. The break flag asks the run to stop so that control gets back
            // to that loop.
            PostQuitMessage(int(msg.wParam));
            eeDebugger.breakFlag = 1;
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool dbgRunBegin(HWND dialog)
{
    // Go and the two cursor commands are not among these buttons and stay enabled; debuggerCommand
    // drops them while a run lasts. If the plugins cannot be opened, the buttons are enabled again
    // and the run does not start.
    for (int id : kRunButtons)
        EnableWindow(GetDlgItem(dialog, id), FALSE);
    if (pluginsOpen(nullptr) == -1) {
        for (int id : kRunButtons)
            EnableWindow(GetDlgItem(dialog, id), TRUE);
        return false;
    }
    return true;
}

void dbgRunEnd(HWND dialog, bool ok)
{
    // Clearing the break flag keeps a Break that ended this run from still being set for the next
    // one. The tops are reset before the redraw so that the lists are built from them, and the
    // fault box comes last, over windows that already show the state after the run.
    eeDebugger.running = 0;
    eeDebugger.breakFlag = 0;
    eeDebugger.eeTop = 0;
    eeDebugger.iopTop = 0;
    for (int id : kRunButtons)
        EnableWindow(GetDlgItem(dialog, id), TRUE);
    dbgRefreshAll();
    if (!ok)
        dialogErrorBox(dialog, eeDebugger.fault.c_str());
}

template <typename Run>
void runCommand(HWND dialog, Run&& run)
{
    // The run returns false to have eeDebugger.fault shown. When the plugins do not open, run is
    // not called and dbgRunEnd is not needed, since dbgRunBegin has undone its own change.
    if (!dbgRunBegin(dialog))
        return;
    eeDebugger.running = 1; // commands that come while the run lasts are ignored
    const bool ok = run();
    dbgRunEnd(dialog, ok);
}

void closeDebugger(HWND dialog)
{
    // The sheets go first, while the dialog that owns them still exists. Destroying the IOP sheet
    // also clears iopList through its page's WM_DESTROY.
    if (registerSheet != nullptr)
        DestroyWindow(registerSheet);
    if (iopSheet != nullptr)
        DestroyWindow(iopSheet);
    registerSheet = nullptr;
    iopSheet = nullptr;
    iopList = nullptr;
    // From here on dbgUpdateRegisterPages finds no handles and writes nothing.
    clearRegisterHandles();
    debuggerWindow = nullptr;
    // EndDialog only marks the dialog for closing. The window goes away after the dialog procedure
    // returns, so the lines below still run.
    EndDialog(dialog, 0);
    pluginsClose(true);
    eeDebugger.running = 0;
}

void debuggerInit(HWND dialog)
{
    ShowCursor(TRUE);
    dialogTranslate(dialog);
    // The handle and the fresh state must be in place before the sheets are created, because their
    // first pages refresh themselves during creation and read eeDebugger. The reset covers the
    // whole structure, so breakpoints from an earlier session are gone.
    debuggerWindow = dialog;
    eeDebugger = EeDebuggerState{};
    SetWindowTextA(dialog, tr("R5900 Debugger"));
    prepareList(GetDlgItem(dialog, idList), 29, 1131);
    prepareScrollBar(GetDlgItem(dialog, idScroll));
    registerSheet = dbgRegisterSheetCreate(dialog);
    iopSheet = iopDebuggerSheetCreate(dialog);
    dbgUpdateRegisterPages();
    // The register sheet covers y from 0 to 515 and the IOP sheet starts at y 515, so they do not
    // overlap although their x ranges share 525 to 600.
    if (registerSheet != nullptr)
        MoveWindow(registerSheet, 525, 0, 600, 515, TRUE);
    if (iopSheet != nullptr)
        MoveWindow(iopSheet, 0, 515, 600, 230, TRUE);
    dbgRefreshEeList();
    dbgRefreshIopList();
}

int selectedLine(HWND dialog)
{
    const LRESULT at = SendDlgItemMessageA(dialog, idList, LB_GETCURSEL, 0, 0);
    return at == LB_ERR ? -1 : int(at);
}

void runToCursor(HWND dialog, bool testBreakpoints)
{
    const int line = selectedLine(dialog);
    if (line < 0)
        return;
    const uint32_t target = eeDebugger.eeTop + 4 * uint32_t(line);
    runCommand(dialog, [&] { return dbgRunToCursor(target, testBreakpoints, pumpMessages); });
}

void debuggerCommand(HWND dialog, int id)
{
    // pumpMessages can re-enter this function in the middle of a run. Leaving here keeps a second
    // run, a jump or a close from changing the state under the first; Break merely sets a flag.
    if (eeDebugger.running != 0) {
        if (id == idBreak)
            eeDebugger.breakFlag = 1;
        return;
    }
    switch (id) {
    case idClose: closeDebugger(dialog); break;
    case idStepIop: runCommand(dialog, [] { return dbgStepIop(pumpMessages); }); break;
    case idSkip:
        // Skip does not go through runCommand, so it opens no plugins and has to refresh the
        // windows itself.
        dbgSkip();
        dbgRefreshAll();
        break;
    case idGo: runCommand(dialog, [] { return dbgGo(pumpMessages); }); break;
    case idStepInto: runCommand(dialog, [] { return dbgStepInto(); }); break;
    case idRunOver: runCommand(dialog, [] { return dbgRunOver(pumpMessages); }); break;
    // Both cursor commands share one path; the flag decides whether breakpoints are tested on the
    // way, which is the case for Step to Cursor.
    case idRunToCursor: runToCursor(dialog, false); break;
    case idStepToCursor: runToCursor(dialog, true); break;
    case idBreak: eeDebugger.breakFlag = 1; break;
    case idExecBreak:
        DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kExecBreakDialog), dialog, breakpointProc, 0);
        break;
    case idCountBreak:
        DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kCountBreakDialog), dialog, breakpointProc, 1);
        break;
    case idClearBreaks: std::memset(eeDebugger.breakpoints, 0, sizeof eeDebugger.breakpoints); break;
    case idResetToPc:
        eeDebugger.eeTop = 0;
        eeDebugger.iopTop = 0;
        dbgRefreshAll();
        break;
    case idJump:
        DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kJumpDialog), dialog, dbgJumpProc, 0);
        // Runs after Cancel too, where it merely redraws the same state.
        dbgRefreshAll();
        break;
    case idToggleLog: dbgToggleLog(); break;
    case idDumpCode:
        DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kDumpCodeDialog), dialog, dbgDumpCodeProc, 0);
        break;
    case idDumpMemory: memoryDumpDialog(dialog); break;
    default: break; // "Cpu ops" does nothing
    }
}

// The memory view ------------------------------------------------------------------------

struct MemoryViewState {
    // Address of the first line shown; the address edit and this field follow each other.
    uint32_t top = 0;
    uint32_t patchAddress = 0;
    uint32_t patchData = 0;
    // Set while an edit's update is being handled, so that the refresh leaves the address edit
    // alone.
    bool editing = false;
    HWND list = nullptr;
};
MemoryViewState memView;

void memViewRefresh(HWND dialog)
{
    // Writing the address edit during its own update would send another EN_UPDATE and disturb the
    // user's typing. Outside an update the write does trigger one nested refresh, which reads the
    // same address back.
    if (!memView.editing)
        setItemHex(dialog, idMemAddress, memView.top);
    std::vector<std::string> lines;
    // Lines are 16 bytes apart: with top at 0x00100000 the third line starts at 0x00100020. The
    // unsigned sum wraps to 0 past the end of the address range.
    for (int i = 0; i < kMemViewLines; ++i)
        lines.push_back(memViewLine(memView.top + 16 * uint32_t(i)));
    fillList(memView.list, lines);
}

INT_PTR CALLBACK memDumpRawProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        dialogTranslate(dialog);
        setItemHex(dialog, idRawStart, cpuRegs.pc);
        setItemHex(dialog, idRawEnd, cpuRegs.pc);
        SetDlgItemTextA(dialog, idRawFile, "dump.raw");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // Both ends are rounded down to a multiple of 4. The file is opened in binary mode so
            // that bytes equal to a newline are written unchanged. The dialog closes whether or
            // not the file could be opened.
            const uint32_t start = itemHex(dialog, idRawStart) & ~3u, end = itemHex(dialog, idRawEnd) & ~3u;
            const std::string name = itemText(dialog, idRawFile, 127);
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                memDumpRaw(f, start, end);
                std::fclose(f);
            } else {
                showMsgBoxFmt("Can't open file '%s' for writing!", 0, name.c_str());
            }
            EndDialog(dialog, 1);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    default: return FALSE;
    }
}

void memViewCommand(HWND dialog, int id, int code)
{
    // Tested before the id because updates from the patch edits arrive here as well. Whichever
    // edit changed, the top is read from the address edit, so the view follows each typed digit.
    if (code == EN_UPDATE) {
        memView.editing = true;
        memView.top = itemHex(dialog, idMemAddress);
        memViewRefresh(dialog);
        memView.editing = false;
        return;
    }
    switch (id) {
    case idPatchIt:
        memView.patchAddress = itemHex(dialog, idPatchAddress);
        memView.patchData = itemHex(dialog, idPatchData);
        if (!memViewPatch(memView.patchAddress, memView.patchData)) {
            char text[96];
            std::snprintf(text, sizeof text, tr("Cannot write the word at %08X"), memView.patchAddress);
            dialogErrorBox(dialog, text);
            // Leaves the view where it was, so a refused write does not move it.
            return;
        }
        // This write moves the view: the edit's EN_UPDATE comes back into this function and sets
        // memView.top. The patched address then heads the list, and the refresh shows memory as it
        // reads after the write.
        setItemHex(dialog, idMemAddress, memView.patchAddress);
        memViewRefresh(dialog);
        break;
    case idMemRawDump:
        DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kRawDumpDialog), dialog, memDumpRawProc, 0);
        break;
    case idMemClose:
    case IDCANCEL: EndDialog(dialog, 0); break;
    default: break;
    }
}

} // namespace

HWND dbgRegisterSheetCreate(HWND parent)
{
    PROPSHEETPAGEA pages[kPageCount] = {};
    for (int i = 0; i < kPageCount; ++i) {
        pages[i].dwSize = sizeof pages[i];
        pages[i].dwFlags = PSP_USETITLE;
        pages[i].hInstance = guiInstance;
        pages[i].pszTemplate = MAKEINTRESOURCEA(registerPages[i].dialog);
        pages[i].pfnDlgProc = registerPageProc;
        pages[i].pszTitle = registerPages[i].tab;
        // registerPageProc uses this as its index into registerPages; a wrong value would fill
        // another page's handles.
        pages[i].lParam = i;
    }
    // Handles from an earlier sheet must go before the new pages start to collect their own.
    clearRegisterHandles();
    return modelessSheet(parent, tr("Debugger"), pages, kPageCount);
}

void dbgUpdateRegisterPages()
{
    // Formats the texts of all the pages, including those with no controls yet. vu1State is
    // dereferenced here, so it must point to a valid state before the debugger opens.
    writeTexts(pageIop, regTextsIop());
    writeTexts(pageEe, regTextsEe());
    writeTexts(pageCop0, regTextsCop0());
    writeTexts(pageCop1, regTextsCop1());
    writeTexts(pageVu0Float, regTextsVuFloat(vu0State));
    writeTexts(pageVu0Int, regTextsVuInt(vu0State));
    writeTexts(pageVu1Float, regTextsVuFloat(*vu1State));
}

HWND iopDebuggerSheetCreate(HWND parent)
{
    PROPSHEETPAGEA page = {};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.hInstance = guiInstance;
    page.pszTemplate = MAKEINTRESOURCEA(kIopPageDialog);
    page.pfnDlgProc = iopDisasmPageProc;
    page.pszTitle = "Iop Disasm";
    return modelessSheet(parent, tr("IOP Debugger"), &page, 1);
}

INT_PTR CALLBACK eeDebuggerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG: debuggerInit(dialog); return TRUE;
        case WM_VSCROLL:
            // The bar is told apart by its control id, and scrolling is ignored while a run lasts.
            if (eeDebugger.running == 0 && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == idScroll) {
                if (const int delta = scrollDelta(wParam, 4, int(kDbgEeListBytes))) {
                    eeDebugger.eeTop += uint32_t(delta);
                    dbgRefreshAll();
                }
            }
            return TRUE;
        case WM_COMMAND: debuggerCommand(dialog, LOWORD(wParam)); return TRUE;
        // Returning TRUE swallows the message. Escape arrives as IDCANCEL, which debuggerCommand
        // does not handle, so neither way skips the cleanup in closeDebugger.
        case WM_CLOSE: return TRUE; // only "Close" ends the debugger
        default: return FALSE;
        }
    });
}

INT_PTR CALLBACK memoryViewProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG:
            dialogTranslate(dialog);
            memView = MemoryViewState{};
            // The top and the list handle are needed before the first refresh: writing the address
            // edit sends EN_UPDATE, and its handler fills the list while the outer refresh is
            // still under way.
            memView.top = cpuRegs.pc;
            memView.list = GetDlgItem(dialog, idMemList);
            prepareList(memView.list, 11, 1280);
            prepareScrollBar(GetDlgItem(dialog, idMemScroll));
            // The address first: every edit's update reads it back as the top address.
            memViewRefresh(dialog);
            setItemHex(dialog, idPatchAddress, 0);
            setItemHex(dialog, idPatchData, 0);
            return TRUE;
        case WM_VSCROLL:
            // A page is kMemViewLines lines of 16 bytes, so paging continues right after the last
            // line shown.
            if (const int delta = scrollDelta(wParam, 16, 16 * kMemViewLines)) {
                memView.top += uint32_t(delta);
                memViewRefresh(dialog);
            }
            return TRUE;
        case WM_COMMAND: memViewCommand(dialog, LOWORD(wParam), HIWORD(wParam)); return TRUE;
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    });
}

void debuggerDialog()
{
    // Modal, so this returns after closeDebugger has ended the dialog.
    DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kDebuggerDialog), mainWindow, eeDebuggerProc, 0);
}

void memoryDumpDialog(HWND owner)
{
    // The owner is disabled while the memory view is open, so debugger commands cannot be clicked
    // meanwhile.
    DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kMemoryDialog), owner, memoryViewProc, 0);
}
