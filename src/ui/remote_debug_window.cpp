/*
 * Shows two modal dialogs for remote debugging: one takes the port and a check box, the other
 * displays a session's log and status and edits its break settings. The session's hooks don't
 * touch the controls; they post messages to the open dialog, whose procedure shows what arrives
 * and frees the copies. The hooks are installed before the session opens and removed after it
 * closes, when messages still queued are drained.
 */
#include "ui/remote_debug_window.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "app/startup.h"
#include "debugger/remote_debug.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "settings/settings.h"
#include "ui/dialog_error.h"
#include "ui/dialog_text.h"

namespace {

enum : int {
    kSetupDialog = 121, kSessionDialog = 123,
    idPort = 1157, idDebugBios = 1161,
    idLog = 1158, idClear = 1160, idEePc = 1162, idIopPc = 1163, idEeCycle = 1164, idIopCycle = 1165,
    idDebugEe = 1176, idDebugIop = 1177, idBreakAt = 1178, idBreakAfter = 1179,
};

// What the server and run threads post to the connection dialog; each carries a heap copy
// that the dialog frees.
enum : UINT { kPostLog = WM_APP + 1, kPostStatus = WM_APP + 2, kPostBreakAfter = WM_APP + 3 };

// The open connection dialog; the threads post to it, they never send.
HWND volatile sessionWindow = nullptr;

// The caller's line need not outlive the call, since a copy travels in lParam. If the post fails,
// nobody will receive that copy, so it is freed here.
void postLog(const char* line)
{
    const size_t n = std::strlen(line) + 1;
    char* copy = new char[n];
    std::memcpy(copy, line, n);
    if (!PostMessageA(sessionWindow, kPostLog, 0, LPARAM(copy)))
        delete[] copy;
}

void postStatus(const RemoteDebugStatusTexts& texts)
{
    auto* copy = new RemoteDebugStatusTexts(texts);
    if (!PostMessageA(sessionWindow, kPostStatus, 0, LPARAM(copy)))
        delete copy;
}

// The number fits in wParam, so unlike the other two posts there is no copy to free when posting
// fails.
void postBreakAfter(uint32_t cycles)
{
    PostMessageA(sessionWindow, kPostBreakAfter, WPARAM(cycles), 0);
}

void setItemFmt(HWND dialog, int id, const char* fmt, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, fmt, value);
    SetDlgItemTextA(dialog, id, text);
}

// The posted messages: true when the message was one of them.
bool takePosted(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kPostLog: {
        const char* line = reinterpret_cast<const char*>(lParam);
        SendDlgItemMessageA(dialog, idLog, LB_ADDSTRING, 0, LPARAM(line));
        // The send has finished with the text when it returns. The copy came from new[] in
        // postLog, hence delete[].
        delete[] line;
        return true;
    }
    case kPostStatus: {
        const auto* t = reinterpret_cast<const RemoteDebugStatusTexts*>(lParam);
        SetDlgItemTextA(dialog, idEePc, t->eePc);
        SetDlgItemTextA(dialog, idIopPc, t->iopPc);
        SetDlgItemTextA(dialog, idEeCycle, t->eeCycle);
        SetDlgItemTextA(dialog, idIopCycle, t->iopCycle);
        delete t;
        return true;
    }
    case kPostBreakAfter: setItemFmt(dialog, idBreakAfter, "%u", uint32_t(wParam)); return true;
    default: return false;
    }
}

// Once the threads are gone: what they posted is shown and its copies freed, then no
// hook reaches the window any more.
void detachView(HWND dialog)
{
    // No thread may still be posting when this runs, or a copy could arrive after the drain and
    // never be freed.
    remoteDebugView = RemoteDebugView{};
    MSG msg;
    // The filter relies on the three message values being consecutive; a new posted message has to
    // lie inside this range or it would be left in the queue.
    while (PeekMessageA(&msg, dialog, kPostLog, kPostBreakAfter, PM_REMOVE))
        takePosted(dialog, msg.message, msg.wParam, msg.lParam);
    sessionWindow = nullptr;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Typing updates the address at once. "12G4" parses as 12, so the address becomes 0x12, and the G
// makes the field rewrite itself as 00000012. "G" alone parses to nothing and brings back the
// previous address, while an empty field changes nothing.
void breakAtChanged(HWND dialog)
{
    char text[9] = "";
    GetDlgItemTextA(dialog, idBreakAt, text, sizeof text);
    unsigned value = 0;
    if (std::sscanf(text, "%08X", &value) == 1)
        remoteDebugState.breakAddress = value;
    for (const char* c = text; *c != '\0'; ++c)
        if (!isHexDigit(*c)) {
            // In a single-line edit this sends EN_CHANGE and runs breakAtChanged again; the new
            // text is all hex digits, so it stops there.
            setItemFmt(dialog, idBreakAt, "%08X", remoteDebugState.breakAddress);
            break;
        }
}

// Ten characters hold the largest 32-bit value, 4294967295, and the eleventh is the terminator. An
// empty field keeps the previous count.
void breakAfterChanged(HWND dialog)
{
    char text[11] = "";
    GetDlgItemTextA(dialog, idBreakAfter, text, sizeof text);
    unsigned value = 0;
    if (std::sscanf(text, "%u", &value) == 1)
        remoteDebugState.breakAfterCycles = value;
}

void sessionInit(HWND dialog)
{
    RemoteDebugState& st = remoteDebugState;
    ShowCursor(TRUE);
    dialogTranslate(dialog);
    SendDlgItemMessageA(dialog, idLog, LB_SETHORIZONTALEXTENT, 1700, 0);
    // The window and hooks are set before opening, so what the session reports while it starts
    // already reaches the log. If opening fails, detachView takes them away again.
    sessionWindow = dialog;
    remoteDebugView = RemoteDebugView{postLog, postStatus, postBreakAfter};
    if (!remoteDebugSessionOpen()) {
        detachView(dialog);
        EndDialog(dialog, 0);
        return;
    }
    CheckDlgButton(dialog, idDebugEe, st.cpuChoice == 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, idDebugIop, st.cpuChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageA(dialog, idBreakAt, EM_LIMITTEXT, 8, 0);
    SendDlgItemMessageA(dialog, idBreakAfter, EM_LIMITTEXT, 10, 0);
    setItemFmt(dialog, idBreakAt, "%08X", st.breakAddress);
    setItemFmt(dialog, idBreakAfter, "%u", st.breakAfterCycles);
    EnableWindow(GetDlgItem(dialog, idDebugIop), FALSE);
}

// IDCANCEL has no case here, so Esc doesn't end a running session; OK does.
void sessionCommand(HWND dialog, int id, int code)
{
    switch (id) {
    case idBreakAt:
        if (code == EN_CHANGE)
            breakAtChanged(dialog);
        break;
    case idBreakAfter:
        if (code == EN_CHANGE)
            breakAfterChanged(dialog);
        break;
    case idClear: SendDlgItemMessageA(dialog, idLog, LB_RESETCONTENT, 0, 0); break;
    case idDebugEe:
        remoteDebugState.cpuChoice = 0;
        MessageBoxA(dialog, tr("In debugger:\nPut EE in stop state\nand IOP in run state"),
            tr("Notice on debugging EE"), MB_OK);
        break;
    case idDebugIop:
        remoteDebugState.cpuChoice = 1;
        MessageBoxA(dialog, tr("In debugger:\nPut IOP in stop state\nand EE in run state"),
            tr("Notice on debugging IOP"), MB_OK);
        break;
    case IDOK:
        // Closing comes first to stop the posts, detachView then shows and frees the rest, and the
        // window ends last.
        remoteDebugSessionClose();
        detachView(dialog);
        EndDialog(dialog, 1);
        break;
    default: break;
    }
}

} // namespace

INT_PTR CALLBACK remoteDebugSetupProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        ShowCursor(TRUE);
        dialogTranslate(dialog);
        SendDlgItemMessageA(dialog, idPort, EM_LIMITTEXT, 5, 0);
        setItemFmt(dialog, idPort, "%d", uint32_t(remoteDebugState.remoteDebugPort));
        EnableWindow(GetDlgItem(dialog, idDebugBios), TRUE);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            char text[6] = "";
            GetDlgItemTextA(dialog, idPort, text, sizeof text);
            remoteDebugState.remoteDebugPort = remoteDebugPortFromText(text);
            // The result is 1 for OK, 2 for OK with the box checked, and 0 for Cancel.
            EndDialog(dialog, 1 + (IsDlgButtonChecked(dialog, idDebugBios) == BST_CHECKED ? 1 : 0));
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK remoteDebugSessionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        if (takePosted(dialog, message, wParam, lParam))
            return TRUE;
        switch (message) {
        case WM_INITDIALOG: sessionInit(dialog); return TRUE;
        case WM_COMMAND: sessionCommand(dialog, LOWORD(wParam), HIWORD(wParam)); return TRUE;
        default: return FALSE;
        }
    });
}

// Passes on the procedure's 0, 1 or 2, or -1 when the dialog can't be created.
int remoteDebugSetupDialog()
{
    return int(DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kSetupDialog), mainWindow, remoteDebugSetupProc, 0));
}

void remoteDebugConnectionDialog()
{
    DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kSessionDialog), mainWindow, remoteDebugSessionProc, 0);
}
