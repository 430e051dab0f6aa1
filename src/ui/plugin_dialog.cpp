/*
 * Runs a modal dialog in which the user picks one file for each plugin type and the BIOS, or calls
 * a plugin's configure, test or about export. Filling scans the folders and hangs heap copies of
 * the file names on the combo box entries; the buttons read the selection back through those
 * pointers. The lists therefore have to be cleared before the dialog ends or refills. OK then
 * applies and saves the choices.
 */
#include "ui/plugin_dialog.h"

#include <shlobj.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/plugin_dialog.h"
#include "app/plugin_scan.h"
#include "app/startup.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "settings/ini.h"
#include "settings/settings.h"
#include "system/lifecycle.h"
#include "system/plugin_lifecycle.h"
#include "ui/dialog_error.h"

namespace {

// The controls whose resource texts are shown translated.
struct ControlText {
    int id;
    const char* text;
};
const ControlText kControlTexts[] = {
    {IDOK, "OK"}, {IDCANCEL, "Cancel"}, {1165, "Graphics"}, {1167, "First Controller"},
    {1168, "Second Controller"}, {1166, "Sound"}, {1169, "Cdvdrom"}, {1170, "Bios"}, {1172, "Usb"},
    {1716, "FireWire"}, {1171, "Dev9"}, {kSetBiosDirId, "Set Bios Directory"},
    {kSetPluginsDirId, "Set Plugins Directory"},
};

int listId(int list)
{
    return list == kBiosList ? kBiosListId : pluginTypeTable[list].listId;
}

void translateTexts(HWND dialog)
{
    SetWindowTextA(dialog, tr("Configuration"));
    for (const ControlText& c : kControlTexts)
        SetDlgItemTextA(dialog, c.id, tr(c.text));
    for (const PluginTypeRow& row : pluginTypeTable) {
        SetDlgItemTextA(dialog, row.configureId, tr("Configure..."));
        SetDlgItemTextA(dialog, row.testId, tr("Test..."));
        SetDlgItemTextA(dialog, row.aboutId, tr("About..."));
    }
}

// The file name the list's selected entry owns; null without a selection.
const char* selectedFile(HWND dialog, int id)
{
    HWND combo = GetDlgItem(dialog, id);
    const LRESULT at = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR)
        return nullptr;
    // The item data is a pointer made by pluginDialogFill and stays valid until pluginDialogClear;
    // 0 means that the entry carries no name.
    const LRESULT data = SendMessageA(combo, CB_GETITEMDATA, WPARAM(at), 0);
    return data == CB_ERR || data == 0 ? nullptr : reinterpret_cast<const char*>(data);
}

// The export's name is the row's name followed directly by the button word: a row named X with
// "about" asks for Xabout.
void callRowExport(HWND dialog, const PluginTypeRow& row, const char* button)
{
    const char* file = selectedFile(dialog, row.listId);
    if (file == nullptr)
        return;
    const std::string name = std::string(row.name) + button;
    if (std::strcmp(button, "test") == 0)
        pluginTestExport(file, name.c_str());
    else
        pluginCallExport(file, name.c_str());
}

// A button of one of the plugin rows; false for any other id.
bool rowButton(HWND dialog, int id)
{
    for (const PluginTypeRow& row : pluginTypeTable) {
        const char* button = id == row.configureId ? "configure"
                             : id == row.testId    ? "test"
                             : id == row.aboutId   ? "about"
                                                   : nullptr;
        if (button != nullptr) {
            callRowExport(dialog, row, button);
            return true;
        }
    }
    return false;
}

// The setting is a char[255], so it has room for 254 characters and the terminator, while the
// picker can deliver 259. A path that can't be stored ends in the error box and leaves the lists
// as they were.
void setFolder(HWND dialog, const char* title, char (&setting)[255])
{
    std::string folder;
    if (!browseForFolder(dialog, tr(title), folder))
        return;
    if (!pluginStoreFolder(setting, folder)) {
        const std::string text = std::string(tr("The folder's path is too long for the setting:\n")) + folder;
        dialogErrorBox(dialog, text.c_str());
        return;
    }
    // Filling appends, so the old entries must go first or they would stay beside those of the new
    // folder. If the scan fails, the lists remain empty.
    pluginDialogClear(dialog);
    pluginDialogFill(dialog);
}

INT_PTR command(HWND dialog, int id)
{
    switch (id) {
    case IDOK: pluginDialogOk(dialog); return TRUE;
    case IDCANCEL: pluginDialogCancel(dialog); return TRUE;
    case kSetPluginsDirId: pluginDialogSetPluginsDir(dialog); return TRUE;
    case kSetBiosDirId: pluginDialogSetBiosDir(dialog); return TRUE;
    default: return rowButton(dialog, id) ? TRUE : FALSE;
    }
}

} // namespace

int pluginDialogRun(void* owner)
{
    const INT_PTR result = DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kPluginDialogId),
        static_cast<HWND>(owner), pluginDialogProc, 0);
    return result == 1 ? 1 : 0;
}

INT_PTR CALLBACK pluginDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG:
            translateTexts(dialog);
            // A failed fill returns 0, which tells Windows not to set the default focus; it
            // doesn't close the dialog, so the user can still choose another folder.
            return pluginDialogFill(dialog);
        case WM_COMMAND:
            // Combo boxes report through WM_COMMAND too, with nonzero codes such as CBN_SELCHANGE
            // (1); the test keeps those from being taken as button clicks.
            if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == 0)
                return command(dialog, LOWORD(wParam));
            return FALSE;
        default: return FALSE;
        }
    });
}

int pluginDialogFill(HWND dialog)
{
    PluginLists lists;
    if (!pluginScanFill(lists))
        return 0;
    for (int list = 0; list < kPluginListCount; ++list) {
        HWND combo = GetDlgItem(dialog, listId(list));
        for (const PluginListEntry& entry : lists[size_t(list)].entries) {
            const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.label.c_str()));
            if (at == CB_ERR || at == CB_ERRSPACE)
                continue;
            // The scan result dies with this function, so the entry needs its own copy. _strdup
            // allocates with malloc, which matches std::free in pluginDialogClear.
            SendMessageA(combo, CB_SETITEMDATA, WPARAM(at), reinterpret_cast<LPARAM>(_strdup(entry.fileName.c_str())));
        }
        // A negative index means no preselection. Otherwise it is used directly as a combo box
        // position, so the entries must stay in scan order.
        if (lists[size_t(list)].selected >= 0)
            SendMessageA(combo, CB_SETCURSEL, WPARAM(lists[size_t(list)].selected), 0);
    }
    return 1;
}

// Names are freed before CB_RESETCONTENT, which discards the item data and with it the last
// pointers to them. A second call finds no entries and does nothing.
void pluginDialogClear(HWND dialog)
{
    for (int list = 0; list < kPluginListCount; ++list) {
        HWND combo = GetDlgItem(dialog, listId(list));
        const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT data = SendMessageA(combo, CB_GETITEMDATA, WPARAM(i), 0);
            if (data != CB_ERR)
                std::free(reinterpret_cast<void*>(data));
        }
        SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    }
}

void pluginDialogOk(HWND dialog)
{
    // The names are copied out before the lists free them.
    std::array<std::string, kPluginListCount> names;
    // Lists without a selection stay null here. The other pointers refer into names, which must
    // stay unchanged until pluginApplySelections has returned.
    std::array<const char*, kPluginListCount> chosen = {};
    for (int list = 0; list < kPluginListCount; ++list)
        if (const char* file = selectedFile(dialog, listId(list))) {
            names[size_t(list)] = file;
            chosen[size_t(list)] = names[size_t(list)].c_str();
        }
    pluginDialogClear(dialog);
    // EndDialog just marks the dialog for closing, so the steps below still run before
    // DialogBoxParamA returns to pluginDialogRun. Plugins are released last, after the recovery
    // capture.
    EndDialog(dialog, 1);
    pluginApplySelections(chosen);
    iniSaveSettings();
    stateRecoveryCapture();
    pluginsRelease();
}

void pluginDialogCancel(HWND dialog)
{
    pluginDialogClear(dialog);
    EndDialog(dialog, 0);
}

bool browseForFolder(HWND owner, const char* title, std::string& folder)
{
    char display[MAX_PATH] = "";
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = display;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    if (chosen == nullptr)
        return false;
    char path[MAX_PATH] = "";
    const bool got = SHGetPathFromIDListA(chosen, path) != FALSE;
    // The caller owns the returned item list; freeing it before the result is tested covers both
    // outcomes.
    CoTaskMemFree(chosen);
    if (!got)
        return false;
    folder = path;
    return true;
}

void pluginDialogSetPluginsDir(HWND dialog)
{
    setFolder(dialog, "Select Plugins Directory", emuSettings.folders.PluginsDir);
}

void pluginDialogSetBiosDir(HWND dialog)
{
    setFolder(dialog, "Select Bios Directory", emuSettings.folders.BiosDir);
}
