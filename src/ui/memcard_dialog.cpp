/*
 * Edits the memory card settings in a modal dialog. memcardDialogProc fills it through init and
 * passes control ids to command. The check boxes change emuSettings at once, while the two card
 * paths stay in their edits until accept stores them and writes the ini entries. Once the dialog
 * has closed, memcardDialogRun reads those entries back, which is how Cancel undoes the boxes.
 * Slots are numbered 0 and 1 here, except that memcardBrowse takes 1 and 2.
 */
#include "ui/memcard_dialog.h"

#include <commdlg.h>

#include <cstring>
#include <exception>
#include <string>

#include "app/options_accept.h"
#include "app/startup.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "iop/sio.h"
#include "settings/ini.h"
#include "settings/memcard_config.h"
#include "settings/settings.h"
#include "system/lifecycle.h"
#include "ui/dialog_text.h"

namespace {

constexpr int kSlotBox[2] = {1313, 1316};
constexpr int kSlotEdit[2] = {1322, 1323};
constexpr int kSlotBrowse[2] = {1320, 1321};
constexpr int kSlotLabel[2] = {1324, 1325};
constexpr int kNtfsBox = 1318, kEjectBox = 1319;
constexpr int kCardPathLength = 254;

// Returns a reference so that flipSlot can change the setting in place.
uint8_t& slotEnabled(int slot)
{
    return slot == 0 ? emuSettings.Slot1_Enabled : emuSettings.Slot2_Enabled;
}

void setCheck(HWND dialog, int id, bool on)
{
    CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

std::string editText(HWND dialog, int id)
{
    char text[kCardPathLength + 1] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// A box wraps only at blanks: a long path without any is broken into lines here, so that
// the box stays on the screen.
std::string wrapLongLines(const std::string& text)
{
    constexpr size_t kWidth = 80;
    std::string out;
    // Counts the characters since the last blank or line break. A run of 200 without blanks is
    // broken after 80 and 160, giving lines of 80, 80 and 40.
    size_t column = 0;
    for (char c : text) {
        if (c == '\n') {
            column = 0;
        } else if (column == kWidth) {
            out += '\n';
            column = 0;
        }
        out += c;
        if (c != '\n')
            column = c == ' ' ? 0 : column + 1;
    }
    return out;
}

void showError(HWND dialog, const std::string& text)
{
    MessageBoxA(dialog, wrapLongLines(text).c_str(), tr("Error"), MB_OK | MB_ICONERROR);
}

void init(HWND dialog)
{
    // The general translation comes first, so that the texts set below replace whatever the
    // template held.
    dialogTranslate(dialog);
    SetWindowTextA(dialog, tr("MemoryCard Config - Kovra"));
    SetDlgItemTextA(dialog, IDOK, tr("OK"));
    SetDlgItemTextA(dialog, IDCANCEL, tr("Cancel"));
    const MemcardEdits edits = memcardShowValues(emuSettings);
    for (int slot = 0; slot < 2; ++slot) {
        SetDlgItemTextA(dialog, kSlotBrowse[slot], tr("Browse..."));
        SetDlgItemTextA(dialog, kSlotBox[slot], tr(slot == 0 ? "Memory Card Slot 1" : "Memory Card Slot 2"));
        SetDlgItemTextA(dialog, kSlotEdit[slot], edits.slot[slot].c_str());
        setCheck(dialog, kSlotBox[slot], slotEnabled(slot) != 0);
    }
    setCheck(dialog, kNtfsBox, emuSettings.EnableNTFS != 0);
    setCheck(dialog, kEjectBox, emuSettings.EnableEjection != 0);
}

// The setting changes first, and the box, the browse button, the edit and the label are then made
// to follow it.
void flipSlot(HWND dialog, int slot)
{
    uint8_t& enabled = slotEnabled(slot);
    enabled = enabled ? 0 : 1;
    setCheck(dialog, kSlotBox[slot], enabled != 0);
    for (int id : {kSlotBrowse[slot], kSlotEdit[slot], kSlotLabel[slot]})
        EnableWindow(GetDlgItem(dialog, id), enabled != 0);
}

void flip(HWND dialog, int id, uint8_t& flag)
{
    flag = flag ? 0 : 1;
    setCheck(dialog, id, flag != 0);
}

void accept(HWND dialog)
{
    MemcardEdits edits;
    for (int slot = 0; slot < 2; ++slot)
        edits.slot[slot] = editText(dialog, kSlotEdit[slot]);
    MemcardAccepted result = {};
    try {
        // The edits of both slots are judged together, and the result says which cards have to be
        // reinserted. A path that is too long throws before any reinsertion or ini write below.
        result = memcardAccept(edits, emuSettings, sysStateLive);
    } catch (const Exception::PathTooLong& ex) {
        // The dialog stays open with the text, the setting as it was.
        showError(dialog, ex.message);
        return;
    }
    for (int slot = 0; slot < 2; ++slot)
        if (result.reinsert[slot])
            mcdForceReinsert(slot);
    {
        // The block ends the writer's life before the dialog is closed.
        IniFileWriter writer;
        iniMemcardEntries(writer, emuSettings);
    }
    EndDialog(dialog, 1);
}

INT_PTR command(HWND dialog, int id)
{
    // The notification code is not looked at. The edits' ids are not listed, so their
    // notifications return FALSE.
    switch (id) {
    case kSlotBox[0]: flipSlot(dialog, 0); return TRUE;
    case kSlotBox[1]: flipSlot(dialog, 1); return TRUE;
    case kNtfsBox: flip(dialog, id, emuSettings.EnableNTFS); return TRUE;
    case kEjectBox: flip(dialog, id, emuSettings.EnableEjection); return TRUE;
    case kSlotBrowse[0]: memcardBrowse(dialog, 1); return TRUE;
    case kSlotBrowse[1]: memcardBrowse(dialog, 2); return TRUE;
    case IDOK: accept(dialog); return TRUE;
    case IDCANCEL: EndDialog(dialog, 0); return TRUE;
    default: return FALSE;
    }
}

} // namespace

void memcardBrowse(HWND dialog, int slot)
{
    char filter[128] = "";
    char* at = filter;
    // The filter is a run of zero-terminated strings closed by one more zero. "*.ps2" takes 6
    // bytes with its terminator, and the length check reserves another byte for the closing zero,
    // which the zeroed buffer already holds.
    for (const char* part : {tr("Ps2 Memory Card (*.ps2)"), "*.ps2", tr("All Files"), "*.*"}) {
        const size_t length = std::strlen(part);
        if (at + length + 2 > filter + sizeof filter)
            break;
        std::memcpy(at, part, length + 1);
        at += length + 1;
    }
    char name[256] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrInitialDir = "memcards";
    ofn.lpstrDefExt = "PS2";
    // OFN_FILEMUSTEXIST is absent, so a card file that does not exist yet can be named.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!GetOpenFileNameA(&ofn))
        return;
    try {
        // memcardBrowseText runs before the edit is written, so when it throws the edit keeps its
        // old text.
        SetDlgItemTextA(dialog, kSlotEdit[slot - 1], memcardBrowseText(name).c_str());
    } catch (const Exception::PathTooLong& ex) {
        showError(dialog, ex.message);
    }
}

INT_PTR CALLBACK memcardDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    // g++ cannot unwind through the system's frames: nothing thrown leaves this procedure.
    try {
        if (message == WM_INITDIALOG) {
            init(dialog);
            return TRUE;
        }
        if (message == WM_COMMAND)
            return command(dialog, LOWORD(wParam));
    } catch (const Exception::BaseException& ex) {
        showError(dialog, ex.message);
    } catch (const std::exception& ex) {
        showError(dialog, ex.what());
    } catch (...) {
        showError(dialog, tr("Unknown error"));
    }
    return FALSE;
}

INT_PTR memcardDialogRun()
{
    const INT_PTR result =
        DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kMemcardDialogId), mainWindow, memcardDialogProc, 0);
    // After OK the ini file already holds the accepted values; after Cancel this brings back the
    // flags that were flipped in the dialog. The dialog's result is 1 for OK and 0 for Cancel.
    IniFileLoader loader;
    iniMemcardEntries(loader, emuSettings);
    return result;
}
