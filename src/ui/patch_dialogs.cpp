/*
 * Three modal dialogs for patches share this code: a browser that shows and edits patch files, the
 * patch list with its sub-dialogs, and the cheat finder. The list and its sub-dialogs work
 * directly on patchTable, whose index is also the row in the list, so the list is refilled after
 * each change. The finder keeps its choices and results outside the dialog, so they outlive it,
 * and can add a result to the same table. While a search runs it pumps messages, and finderBusy
 * and the greyed buttons keep the dialog from being closed or used again meanwhile.
 */
#include "ui/patch_dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/startup.h"
#include "ee/memory.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "system/cheat_finder.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/patch_browser.h"
#include "ui/dialog_text.h"

namespace {

enum DialogId : int {
    kPatchListDialog = 133, kPatchBrowserDialog = 138, kCheatFinderDialog = 174, kFinderAddDialog = 175,
    kCheatCodesDialog = 176, kPatchFieldsDialog = 177, kRawCodesDialog = 178, kDovexWriterDialog = 179,
};

// Dialog 138.
enum : int {
    idBrowserEdit = 40046, idBrowserFiles = 40049, idBrowserTitles = 40050, idBrowserSearch = 40052,
    idBrowserRefresh = 40048, idBrowserNew = 40045, idBrowserSave = 40047, idBrowserExit = 1196,
};
// Dialog 133 and its sub-dialogs.
enum : int {
    // Several numbers occur twice, since the list and its sub-dialogs are separate windows: 1282
    // is the idDovexWriter button in the list and the data field in the fields dialog. An id is
    // meaningful only together with the right dialog handle.
    idPatchList = 1273, idFlip = 1277, idAddPatch = 1280, idEditPatch = 1279, idAddCheatCodes = 1278,
    idAddRawCodes = 1281, idDovexWriter = 1282, idSkipMpeg = 1283,
    idFieldAddress = 1716, idFieldData = 1282, idFieldGroup = 1281, idFieldGroupSpin = 1284, idFieldCpu = 1015,
    idFieldEnabled = 1016, idFieldPlace = 1017, idFieldType = 1018, idSave = 1286,
    idCodeInput = 1725, idCodeOutput = 1278, idConvert = 1279, idConvertedFlag = 1280,
    idWriterCrc = 1287, idWriterComment = 1288, idWriterTitle = 1289, idWriterFastMemory = 1290,
    idWriterLumegs = 1291, idWriterRoundEe = 1292, idWriterRoundVu = 1293, idWriterPath3 = 1294,
    idWriterNanMode = 1295,
};
// Dialogs 174 and 175.
enum : int {
    // The radio groups rely on consecutive ids, because choices are stored as the distance from
    // the first: relations run from 1705 to 1710 and widths from 1718 to 1721, so id 1720 is width
    // index 2.
    idFinderSearch = 1701, idFinderValue = 1702, idFinderOld = 1703, idFinderSpecific = 1704,
    idFinderEqual = 1705, idFinderNotEqual = 1710, idFinderEe = 1711, idFinderIop = 1712, idFinderReset = 1713,
    idFinderAdd = 1714, idFinderUnsigned = 1717, idFinder8 = 1718, idFinder64 = 1721, idFinderList = 1722,
    idFinderStatus = 1726, idAddAddress = 1725, idAddValue = 1702, idAddName = 1723,
};

// Only the title is translated here; callers pass text that is already translated.
void errorBox(HWND owner, const char* text)
{
    MessageBoxA(owner, text, tr("Error"), MB_OK);
}

// A limit of 0 means the whole text; any other limit cuts it to that many characters. Windows may
// report a length larger than the real text, so the string is trimmed at its first zero.
std::string itemText(HWND dialog, int id, size_t limit = 0)
{
    HWND control = GetDlgItem(dialog, id);
    const int length = GetWindowTextLengthA(control);
    std::string text(size_t(length) + 1, '\0');
    GetWindowTextA(control, text.data(), length + 1);
    text.resize(std::strlen(text.c_str()));
    if (limit != 0 && text.size() > limit)
        text.resize(limit);
    return text;
}

// The selection is a position in the given order, so the combo box must not sort its entries.
// Entries are appended without clearing, so this may run only once per opened dialog.
void comboFill(HWND dialog, int id, std::initializer_list<const char*> items, int selected)
{
    for (const char* item : items)
        SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, LPARAM(item));
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, WPARAM(selected), 0);
}

int comboSelection(HWND dialog, int id)
{
    const LRESULT i = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? -1 : int(i);
}

// LB_GETTEXT takes no buffer size, so the length has to be asked first. An invalid index gives an
// empty string.
std::string listText(HWND list, int index)
{
    const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, WPARAM(index), 0);
    if (length == LB_ERR)
        return {};
    std::string text(size_t(length) + 1, '\0');
    SendMessageA(list, LB_GETTEXT, WPARAM(index), LPARAM(text.data()));
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Reads at most 255 characters; if the control delivers nothing, the result is empty.
std::string listViewText(HWND list, int row, int column)
{
    char text[256] = "";
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), LPARAM(&item));
    return text;
}

// The first cell creates the row and the others are set on it afterwards, so count must be at
// least 1. Rows have to be added in ascending order, or the row number would not match the place
// the control gives it. The casts only satisfy the structure's type; the control does not write to
// these strings.
void listViewRow(HWND list, int row, const std::string* cells, int count)
{
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<char*>(cells[0].c_str());
    SendMessageA(list, LVM_INSERTITEMA, 0, LPARAM(&item));
    for (int column = 1; column < count; ++column) {
        item.iSubItem = column;
        item.pszText = const_cast<char*>(cells[column].c_str());
        SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(row), LPARAM(&item));
    }
}

void listViewColumn(HWND list, int index, const char* title, int width)
{
    LVCOLUMNA column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<char*>(tr(title));
    column.cx = width;
    column.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(index), LPARAM(&column));
}

// Starting from -1 makes the search include row 0; the result is -1 when nothing is selected.
int firstSelectedRow(HWND list)
{
    return int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
}

// ---- the patches browser

void browserShowLabel(HWND dialog)
{
    HWND titles = GetDlgItem(dialog, idBrowserTitles);
    const LRESULT selected = SendMessageA(titles, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR)
        return;
    // The file is found through the label's text and not its position, because unreadable files
    // have no label and the two lists can differ in length.
    const std::string file = patchBrowserLabelFile(listText(titles, int(selected)));
    if (!file.empty())
        patchBrowserShowFile(dialog, file.c_str());
}

void browserSearch(HWND dialog)
{
    char text[260] = "";
    *reinterpret_cast<WORD*>(text) = WORD(sizeof text - 1); // EM_GETLINE reads the room from here
    // EM_GETLINE does not terminate the text, so the returned count decides where the zero goes.
    // At most 259 characters arrive, which leaves room for it.
    const LRESULT got = SendDlgItemMessageA(dialog, idBrowserSearch, EM_GETLINE, 0, LPARAM(text));
    text[got >= 0 && got < LRESULT(sizeof text) ? got : 0] = '\0';
    HWND titles = GetDlgItem(dialog, idBrowserTitles);
    // LB_FINDSTRING compares the beginning of each label without regard to case, and -1 makes it
    // start at the top.
    const LRESULT match = SendMessageA(titles, LB_FINDSTRING, WPARAM(-1), LPARAM(text));
    // With no match the selection is cleared. Selecting by message sends no notification, so the
    // found file is not loaded until the user picks it.
    SendMessageA(titles, LB_SETCURSEL, match == LB_ERR ? WPARAM(-1) : WPARAM(match), 0);
}

void browserNewPatch(HWND dialog)
{
    std::string path;
    // Append mode creates a missing file but leaves the content of an existing one as it is. f is
    // also null when no file was chosen.
    FILE* f = choosePatchFile(path) ? std::fopen(path.c_str(), "a") : nullptr;
    if (f == nullptr) {
        MessageBoxA(dialog, tr("Couldn't create the file."), nullptr, MB_OK | MB_ICONERROR);
        return;
    }
    std::fclose(f);
    if (MessageBoxA(dialog, tr("File created sucessfully.\nClear textbox?"), nullptr,
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
        SetDlgItemTextA(dialog, idBrowserEdit, "");
}

void browserSavePatch(HWND dialog)
{
    std::string path;
    FILE* f = choosePatchFile(path) ? std::fopen(path.c_str(), "wb") : nullptr;
    if (f == nullptr) {
        MessageBoxA(dialog, tr("Couldn't save the file."), nullptr, MB_OK | MB_ICONERROR);
        return;
    }
    std::string text;
    // The edit control separates lines with a carriage return and a line feed, and the file gets
    // the line feed alone: "a\r\nb" is written as the three characters a, line feed, b.
    for (char c : itemText(dialog, idBrowserEdit))
        if (c != '\r')
            text += c;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered data may fail to reach the disk only at this point.
    if (std::fclose(f) != 0 || !written) {
        MessageBoxA(dialog, tr("Couldn't save the file."), nullptr, MB_OK | MB_ICONERROR);
        return;
    }
    MessageBoxA(dialog, tr("File saved sucessfully."), nullptr, MB_OK | MB_ICONINFORMATION);
}

// The notification code is not looked at, so any command from a list or from the search field
// triggers its action; that is how the search follows the typing.
INT_PTR CALLBACK patchBrowserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        dialogTranslate(dialog);
        patchBrowserFill(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case idBrowserFiles: {
            HWND files = GetDlgItem(dialog, idBrowserFiles);
            const LRESULT selected = SendMessageA(files, LB_GETCURSEL, 0, 0);
            // The text of the selected entry is the file name itself, so nothing has to be looked
            // up here.
            if (selected != LB_ERR)
                patchBrowserShowFile(dialog, listText(files, int(selected)).c_str());
            return TRUE;
        }
        case idBrowserTitles: browserShowLabel(dialog); return TRUE;
        case idBrowserSearch: browserSearch(dialog); return TRUE;
        case idBrowserRefresh: patchBrowserFill(dialog); return TRUE;
        case idBrowserNew: browserNewPatch(dialog); return TRUE;
        case idBrowserSave: browserSavePatch(dialog); return TRUE;
        case idBrowserExit: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- the patch list and its sub-dialogs

// A sub-dialog keeps the patch list that opened it (runSub passes it) for ownerOf.
void subDialogInit(HWND dialog, LPARAM owner)
{
    SetWindowLongPtrA(dialog, DWLP_USER, LONG_PTR(owner));
    dialogTranslate(dialog);
}

// Valid only after subDialogInit has run in the same dialog; until then the slot holds zero.
HWND ownerOf(HWND dialog)
{
    return reinterpret_cast<HWND>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void patchFieldsInit(HWND dialog, LPARAM owner)
{
    subDialogInit(dialog, owner);
    // The full integer range keeps the spin control from restricting group numbers, which may be
    // negative.
    SendDlgItemMessageA(dialog, idFieldGroupSpin, UDM_SETRANGE32, WPARAM(INT32_MIN), LPARAM(INT32_MAX));
}

void patchFieldsShow(HWND dialog, const PatchEntry& e)
{
    SetDlgItemTextA(dialog, idFieldAddress, strFromFormat("0x%.8X", e.address).c_str());
    SetDlgItemTextA(dialog, idFieldData, strFromFormat("0x%.8X", uint32_t(e.data)).c_str());
    SetDlgItemTextA(dialog, idFieldGroup, strFromFormat("%d", e.group).c_str());
    // The combo knows two processors: anything that is not kPatchCpuEe is shown as IOP.
    comboFill(dialog, idFieldCpu, {"EE", "IOP"}, e.cpu == kPatchCpuEe ? 0 : 1);
    comboFill(dialog, idFieldEnabled, {"No", "Yes"}, e.enabled);
    comboFill(dialog, idFieldPlace, {"0", "1"}, e.placeToPatch);
    // Patch types count from 1 and combo entries from 0, so type 3 selects "word".
    comboFill(dialog, idFieldType, {"byte", "short", "word", "double"}, e.type - 1);
}

// A whole table refuses the add with the loaders' message.
bool addedOrRefused(HWND dialog, int index)
{
    if (index >= 0)
        return true;
    errorBox(dialog, tr(kPatchTableFullMessage));
    return false;
}

// Files a read entry: a new patch when row is -1, else over that row; false when the table
// refused it.
bool patchFieldsStore(HWND dialog, const PatchEntry& e, int row)
{
    if (row >= 0) {
        patchTable[row] = e;
        return true;
    }
    // patchAddEntry takes neither the enabled state nor the group, so both are set on the new row
    // afterwards.
    const int index = patchAddEntry(e.placeToPatch, e.cpu, e.address, e.type, e.data);
    if (!addedOrRefused(dialog, index))
        return false;
    patchTable[index].enabled = e.enabled;
    patchTable[index].group = e.group;
    return true;
}

// The fields dialog's buttons, alike for a new patch (row -1) and for an edited row.
INT_PTR patchFieldsButtons(HWND dialog, UINT message, WPARAM wParam, int row)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == idSave) {
            PatchEntry e{};
            // The entry is stored only if every field could be read. Each of the two calls reports
            // its own problem, and the dialog stays open with the typed text for another try.
            if (!patchEntryRead(dialog, e) || !patchFieldsStore(dialog, e, row))
                return TRUE;
            // The list behind is refilled before closing, as its rows do not follow patchTable by
            // themselves.
            patchListFill(ownerOf(dialog));
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK addPatchProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        patchFieldsInit(dialog, lParam);
        SetWindowTextA(dialog, tr("Add Patch"));
        // A new patch starts as a byte patch for the EE with all other fields zero.
        PatchEntry fresh{0, 0, kPatchByte, kPatchCpuEe, 0, 0, 0};
        patchFieldsShow(dialog, fresh);
        return TRUE;
    }
    return patchFieldsButtons(dialog, message, wParam, -1);
}

INT_PTR CALLBACK editPatchProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The row must survive between messages, since each one is a separate call. It is set anew at
    // every opening, and one variable is enough because the dialog is modal.
    static int editing = -1;
    if (message == WM_INITDIALOG) {
        patchFieldsInit(dialog, lParam);
        // With several rows selected, only the first is edited.
        editing = firstSelectedRow(GetDlgItem(ownerOf(dialog), idPatchList));
        // Without a valid row the dialog closes again at once, so the buttons never see an editing
        // value of -1, which would add a patch instead.
        if (editing < 0 || editing >= patchCount) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        patchFieldsShow(dialog, patchTable[editing]);
        return TRUE;
    }
    return patchFieldsButtons(dialog, message, wParam, editing);
}

// Adds the pairs as word patches of EE code applied at every vertical blank; stops at a full table.
void addCodePairs(HWND dialog, const std::vector<CodePair>& pairs)
{
    // Pairs added before the table filled up stay in it, and leaving the loop at the first refusal
    // shows the message only once.
    for (const CodePair& p : pairs)
        if (!addedOrRefused(dialog, patchAddFresh(1, kPatchCpuEe, p.address, kPatchWord, p.value)))
            break;
}

// True means that the text could be parsed, even if the table became full partway; the caller then
// closes its dialog. Nothing is added when parsing fails.
bool addCodeText(HWND dialog, const std::string& text)
{
    std::vector<CodePair> pairs;
    if (!parseCodePairs(text.c_str(), pairs, dialog)) {
        errorBox(dialog, tr("Error adding cheats."));
        return false;
    }
    addCodePairs(dialog, pairs);
    patchListFill(ownerOf(dialog));
    return true;
}

// The state of the conversion is kept as the text "0" or "1" in the idConvertedFlag control, not
// in a variable. OK is refused while it says "0", so a code must pass idConvert first.
INT_PTR CALLBACK addCheatCodesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        subDialogInit(dialog, lParam);
        SetDlgItemTextA(dialog, idConvertedFlag, "0");
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case idConvert: {
            // Cleared before parsing, so a failed attempt also invalidates an earlier successful
            // conversion.
            SetDlgItemTextA(dialog, idConvertedFlag, "0");
            std::vector<CodePair> pairs;
            if (!parseCodePairs(itemText(dialog, idCodeInput, 255).c_str(), pairs, dialog))
                return TRUE;
            SetDlgItemTextA(dialog, idCodeOutput, patchConvertCodes(pairs).c_str());
            SetDlgItemTextA(dialog, idConvertedFlag, "1");
            return TRUE;
        }
        case IDOK:
            if (itemText(dialog, idConvertedFlag).c_str()[0] == '0') {
                errorBox(dialog, tr("First convert the code."));
                return TRUE;
            }
            // The pairs are not kept from the conversion: OK parses the text of the output field
            // again.
            if (addCodeText(dialog, itemText(dialog, idCodeOutput)))
                EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// Takes codes that need no conversion: the whole input, without a length limit, goes straight to
// addCodeText.
INT_PTR CALLBACK addRawCodesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        subDialogInit(dialog, lParam);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            const std::string text = itemText(dialog, idCodeInput);
            if (text.empty()) {
                errorBox(dialog, tr("Add some cheats."));
                return TRUE;
            }
            if (addCodeText(dialog, text))
                EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

std::string comboText(HWND dialog, int id)
{
    const int i = comboSelection(dialog, id);
    if (i < 0)
        return {};
    char text[64] = "";
    // CB_GETLBTEXT knows no buffer size, so the length is checked first. An entry of 64 or more
    // characters would not fit with its terminating zero and gives an empty string.
    if (SendDlgItemMessageA(dialog, id, CB_GETLBTEXTLEN, WPARAM(i), 0) < LRESULT(sizeof text))
        SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
    return text;
}

void dovexWriterSave(HWND dialog)
{
    const std::string crc = itemText(dialog, idWriterCrc, 255);
    // The CRC names the file: anything but eight hexadecimal digits could leave the folder.
    if (!patchCrcTextValid(crc)) {
        errorBox(dialog, tr("Incorrect CRC.\nCorrect format is: 1234ABCD (eight hexadecimal digits)."));
        return;
    }
    DovexHeader h;
    h.comment = itemText(dialog, idWriterComment, 255);
    h.gameTitle = itemText(dialog, idWriterTitle, 255);
    h.lumegs = itemText(dialog, idWriterLumegs, 255);
    h.roundEe = comboText(dialog, idWriterRoundEe);
    h.roundVu = comboText(dialog, idWriterRoundVu);
    h.fastMemory = IsDlgButtonChecked(dialog, idWriterFastMemory) == BST_CHECKED;
    h.path3Hack = IsDlgButtonChecked(dialog, idWriterPath3) == BST_CHECKED;
    h.vuNanMode = IsDlgButtonChecked(dialog, idWriterNanMode) == BST_CHECKED;
    const std::string path = patchDovexPath(crc);
    // If the file cannot be written the dialog stays open, so the entered header is not lost.
    if (!patchDovexWrite(path, h)) {
        errorBox(dialog, strFromFormat(tr("Couldn't create the file %s."), path.c_str()).c_str());
        return;
    }
    EndDialog(dialog, 1);
}

INT_PTR CALLBACK dovexWriterProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        subDialogInit(dialog, lParam);
        // Padding to eight digits gives the form that dovexWriterSave asks for: 0x1A2B becomes
        // "00001a2b".
        SetDlgItemTextA(dialog, idWriterCrc, strFromFormat("%.8x", gameElfCrc).c_str());
        SetDlgItemTextA(dialog, idWriterComment, tr("Insert comment."));
        SetDlgItemTextA(dialog, idWriterTitle, tr("Insert Game Title."));
        SetDlgItemTextA(dialog, idWriterLumegs, "00000000");
        // The selected words themselves go into the header through comboText, so they are not
        // translated. The EE starts at NEAR, the VUs at CHOP.
        comboFill(dialog, idWriterRoundEe, {"NEAR", "DOWN", "UP", "CHOP"}, 0);
        comboFill(dialog, idWriterRoundVu, {"NEAR", "DOWN", "UP", "CHOP"}, 3);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case idSave: dovexWriterSave(dialog); return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

void skipMpeg(HWND dialog)
{
    // Without allocated memory the search is skipped, and the user sees the same message as for a
    // pattern that is not there.
    const int64_t at = memRam != nullptr ? patchFindSkipMpeg(memRam, kMemRamSize) : -1;
    if (at < 0) {
        MessageBoxA(dialog, tr("Patch not found."), tr("Patch"), MB_OK);
        return;
    }
    // The patched word lies 8 bytes after the start of the match: a match at 0x00100000 gives a
    // patch at 0x00100008. Memory is not written here, only the table gets a new entry.
    if (!addedOrRefused(dialog, patchAddFresh(1, kPatchCpuEe, uint32_t(at + 8), kPatchWord, kSkipMpegData)))
        return;
    MessageBoxA(dialog, tr("Patch Found."), tr("Patch"), MB_OK);
    patchListFill(dialog);
}

// The dialog is passed twice: as the window to block, and as the parameter that subDialogInit
// keeps for ownerOf.
INT_PTR runSub(HWND dialog, int resource, DLGPROC proc)
{
    return DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(resource), dialog, proc, LPARAM(dialog));
}

INT_PTR CALLBACK patchListProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        dialogTranslate(dialog);
        patchListColumns(dialog);
        patchListFill(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case idFlip: {
            HWND list = GetDlgItem(dialog, idPatchList);
            // All selected rows are flipped before the list is refilled, because the refill
            // deletes the rows and the selection with them.
            for (int row = firstSelectedRow(list); row >= 0;
                 row = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(row), LVNI_SELECTED)))
                if (row < patchCount)
                    patchTable[row].enabled = patchTable[row].enabled ? 0 : 1;
            patchListFill(dialog);
            return TRUE;
        }
        case idAddPatch: runSub(dialog, kPatchFieldsDialog, addPatchProc); return TRUE;
        case idEditPatch: runSub(dialog, kPatchFieldsDialog, editPatchProc); return TRUE;
        case idAddCheatCodes: runSub(dialog, kCheatCodesDialog, addCheatCodesProc); return TRUE;
        case idAddRawCodes: runSub(dialog, kRawCodesDialog, addRawCodesProc); return TRUE;
        case idDovexWriter: runSub(dialog, kDovexWriterDialog, dovexWriterProc); return TRUE;
        case idSkipMpeg: skipMpeg(dialog); return TRUE;
        // Changes act on patchTable at once, so OK and Cancel both merely close and neither undoes
        // anything.
        case IDOK:
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- the cheat finder

HWND finderDialog;
// True from the start of finderSearch until its results are shown; commands can arrive in between
// through pumpMessages.
bool finderBusy;

// Uses the stored handle, because the progress hook that ends up here is given no dialog.
// finderDialog must therefore be set before any status is reported.
void finderStatus(const std::string& text)
{
    SetDlgItemTextA(finderDialog, idFinderStatus, text.c_str());
}

// Installed as cheatFinderProgressHook. Pumping messages lets the new text and the rest of the
// window be painted during long work.
void finderProgress(int results, int rows)
{
    finderStatus(strFromFormat(tr("%d matches found (%d shown)."), results, rows));
    pumpMessages();
}

// Copies cheatFinder to the controls, each radio being its group's first id plus the stored value:
// size index 2 ticks 1718 + 2 = 1720. The value field is open only for a comparison with a
// specific value.
void finderChoices(HWND dialog)
{
    CheckRadioButton(dialog, idFinderEe, idFinderIop, idFinderEe + cheatFinder.source);
    CheckRadioButton(dialog, idFinder8, idFinder64, idFinder8 + cheatFinder.sizeIndex);
    CheckRadioButton(dialog, idFinderEqual, idFinderNotEqual, idFinderEqual + cheatFinder.relation);
    CheckRadioButton(dialog, idFinderOld, idFinderSpecific, idFinderOld + cheatFinder.compareTo);
    CheckDlgButton(dialog, idFinderUnsigned, cheatFinder.isUnsigned ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, idFinderValue), cheatFinder.compareTo == 1);
}

// Source, width and signedness hold from the first search to the next Reset.
void finderFixedChoices(HWND dialog, bool enable)
{
    for (int id : std::initializer_list<int>{idFinderEe, idFinderIop, idFinderUnsigned, idFinder8, idFinder8 + 1, idFinder8 + 2, idFinder64})
        EnableWindow(GetDlgItem(dialog, id), enable);
}

// Search, Reset, Add and Cancel are locked together, so that a click delivered by pumpMessages
// cannot start a second search or change the results under a running one.
void finderButtons(HWND dialog, bool enable)
{
    for (int id : std::initializer_list<int>{idFinderSearch, idFinderReset, idFinderAdd, int(IDCANCEL)})
        EnableWindow(GetDlgItem(dialog, id), enable);
}

// Failure means that the copy of the RAM, which later searches compare with, could not be
// allocated.
void finderReset(HWND dialog)
{
    if (!cheatFinderReset())
        errorBox(dialog, tr("Not enough memory for the RAM snapshot."));
}

void finderSearch(HWND dialog)
{
    cheatFinder.specific = cheatFinderParseValue(itemText(dialog, idFinderValue, 99).c_str());
    finderButtons(dialog, false);
    finderBusy = true;
    // Tested before the search runs, so the lock is set on the first search after a reset.
    if (cheatFinder.firstSearchPending)
        finderFixedChoices(dialog, false);
    const bool grown = cheatFinderSearch();
    // The rows are built before the new snapshot is taken, while the one from the previous step is
    // still there to supply the old values.
    cheatFinderShowResults(dialog);
    cheatFinderTakeSnapshot();
    // Running out of memory ends the search early, but the matches found up to then are kept and
    // already listed.
    if (!grown)
        errorBox(dialog, strFromFormat(tr("Not enough memory for more results: the search stopped after %d matches."),
                                       int(cheatFinderResults.size()))
                             .c_str());
    finderBusy = false;
    finderButtons(dialog, true);
}

// Like the edit dialog, this keeps the chosen row in a static variable between messages. The
// finder comes in as lParam, which gives access to its list.
INT_PTR CALLBACK cheatFinderAddProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    static int row = -1;
    switch (message) {
    case WM_INITDIALOG: {
        dialogTranslate(dialog);
        HWND list = GetDlgItem(HWND(lParam), idFinderList);
        row = firstSelectedRow(list);
        if (row < 0 || row >= int(cheatFinderResults.size())) {
            // The dialog still opens without a selection, with its fields left unfilled; OK then
            // just closes it.
            row = -1;
            return TRUE;
        }
        const std::string address = listViewText(list, row, 0);
        SetDlgItemTextA(dialog, idAddAddress, address.c_str());
        // Column 2 is the new value, so the patch proposes what memory held at the last search.
        SetDlgItemTextA(dialog, idAddValue, listViewText(list, row, 2).c_str());
        SetDlgItemTextA(dialog, idAddName, cheatFinderPatchName(address).c_str());
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // Without a chosen result there is nothing to add.
            if (row >= 0 && row < int(cheatFinderResults.size())) {
                // The value is read as decimal. Text that is no number gives 0, and a negative
                // number keeps its bit pattern: -1 becomes 64 set bits.
                const long long value = std::strtoll(itemText(dialog, idAddValue, 99).c_str(), nullptr, 10);
                // Processor and type count from 1 in a patch but from 0 in the finder: source 1
                // becomes 2, and size index 1 (16 bits) becomes type 2, "short". The address is
                // taken from the result itself, not from the text of the address field.
                if (!addedOrRefused(dialog, patchAddFresh(1, cheatFinder.source + 1, cheatFinderResults[size_t(row)],
                                                          cheatFinder.sizeIndex + 1, uint64_t(value))))
                    return TRUE;
            }
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK cheatFinderProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // The handle and the hook come first, since the steps below can already report a status.
        finderDialog = dialog;
        cheatFinderProgressHook = finderProgress;
        dialogTranslate(dialog);
        cheatFinderUseMachineRam();
        finderChoices(dialog);
        HWND list = GetDlgItem(dialog, idFinderList);
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        listViewColumn(list, 0, "Address", 60);
        listViewColumn(list, 1, "Old V", 60);
        listViewColumn(list, 2, "New V", 60);
        // Only the first opening resets the finder. Later ones show the results that were kept, so
        // a search can go on after the dialog was closed.
        if (cheatFinder.firstOpening) {
            cheatFinder.firstOpening = 0;
            finderReset(dialog);
            finderStatus(tr("ready to search."));
        } else {
            // The fixed choices stay locked if a search was already made since the last reset.
            finderFixedChoices(dialog, cheatFinder.firstSearchPending != 0);
            cheatFinderShowResults(dialog);
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Each range of ids is turned into a stored value by subtracting its first id: 1712 gives
        // source 1, and 1710 gives relation 5.
        if (id >= idFinderEe && id <= idFinderIop) {
            cheatFinder.source = id - idFinderEe;
        } else if (id >= idFinder8 && id <= idFinder64) {
            cheatFinder.sizeIndex = id - idFinder8;
        } else if (id >= idFinderEqual && id <= idFinderNotEqual) {
            cheatFinder.relation = id - idFinderEqual;
        } else if (id == idFinderOld || id == idFinderSpecific) {
            cheatFinder.compareTo = id - idFinderOld;
        } else if (id == idFinderUnsigned) {
            // The stored flag is flipped and the tick is then set from it by finderChoices, so the
            // two cannot drift apart.
            cheatFinder.isUnsigned ^= 1;
        } else if (id == idFinderSearch) {
            finderSearch(dialog);
            return TRUE;
        } else if (id == idFinderReset) {
            finderFixedChoices(dialog, true);
            finderStatus(tr("ready to search."));
            finderReset(dialog);
            // The rows must go with the results, because the add dialog uses the row number as an
            // index into cheatFinderResults.
            SendDlgItemMessageA(dialog, idFinderList, LVM_DELETEALLITEMS, 0, 0);
            return TRUE;
        } else if (id == idFinderAdd) {
            DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kFinderAddDialog), dialog, cheatFinderAddProc, LPARAM(dialog));
            return TRUE;
        } else if (id == IDCANCEL) {
            if (!finderBusy)
                EndDialog(dialog, 0);
            return TRUE;
        } else {
            return FALSE;
        }
        // Reached only after a choice was changed; it updates the ticks and opens or greys the
        // value field.
        finderChoices(dialog);
        return TRUE;
    }
    case WM_CLOSE:
        // A search pumps messages: the dialog must outlive it.
        if (!finderBusy)
            EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// ---- the browser's pieces

int choosePatchFile(std::string& path)
{
    char name[256] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = mainWindow;
    // The filter is a list of pairs, a label and its pattern, each ended by a zero; the literal's
    // own final zero supplies the second one that ends the list.
    ofn.lpstrFilter = "Patch Files (*.dovex)\0*.dovex\0ALL Files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrDefExt = "TXT";
    // The program's folders are relative to the current one: the chooser must not move it.
    ofn.Flags = OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Cancelling and failing look alike: 0 is returned and path keeps its former content. The
    // chooser only picks a name and creates no file.
    if (!GetSaveFileNameA(&ofn))
        return 0;
    path = name;
    return 1;
}

void patchBrowserFill(HWND dialog)
{
    // Both lists are emptied first, so Refresh does not repeat entries.
    SendDlgItemMessageA(dialog, idBrowserFiles, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(dialog, idBrowserTitles, LB_RESETCONTENT, 0, 0);
    const PatchBrowserListing listing = patchBrowserScan();
    for (const PatchBrowserFile& file : listing.files) {
        SendDlgItemMessageA(dialog, idBrowserFiles, LB_ADDSTRING, 0, LPARAM(file.name.c_str()));
        if (file.readable)
            SendDlgItemMessageA(dialog, idBrowserTitles, LB_ADDSTRING, 0, LPARAM(file.label.c_str()));
    }
    SetWindowTextA(dialog, patchBrowserCaption(listing.count, listing.totalSize).c_str());
}

int patchBrowserShowFile(HWND dialog, const char* fileName)
{
    std::string text;
    // A file that cannot be read leaves the edit field as it was and returns 0.
    if (!patchBrowserReadFile(patchBrowserPath(fileName), text))
        return 0;
    SetDlgItemTextA(dialog, idBrowserEdit, patchBrowserEditText(text).c_str());
    return 1;
}

void patchesBrowserDialog(HWND owner)
{
    DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kPatchBrowserDialog), owner, patchBrowserProc, 0);
}

// ---- the patch list's pieces

void patchListColumns(HWND dialog)
{
    // Meant to run once per dialog, as a second call would insert the columns again.
    HWND list = GetDlgItem(dialog, idPatchList);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int i = 0; i < kPatchListColumnCount; ++i)
        listViewColumn(list, i, kPatchListColumns[i].title, kPatchListColumns[i].width);
}

void patchListFill(HWND dialog)
{
    HWND list = GetDlgItem(dialog, idPatchList);
    // Painting is off while the rows are replaced, which avoids flicker. The list has to be
    // invalidated afterwards, because nothing that changed in between was drawn.
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    for (int i = 0; i < patchCount; ++i) {
        const auto cells = patchListCells(patchTable[i]);
        listViewRow(list, i, cells.data(), kPatchListColumnCount);
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

int patchEntryRead(HWND dialog, PatchEntry& entry)
{
    PatchEntryFields fields;
    fields.address = itemText(dialog, idFieldAddress, 255);
    fields.data = itemText(dialog, idFieldData, 255);
    fields.group = itemText(dialog, idFieldGroup, 255);
    fields.cpu = comboSelection(dialog, idFieldCpu);
    fields.enabled = comboSelection(dialog, idFieldEnabled);
    fields.place = comboSelection(dialog, idFieldPlace);
    fields.type = comboSelection(dialog, idFieldType);
    // The overload without a dialog does the checking and returns null on success or the message
    // to show. Keeping the message box here leaves that part independent of any window.
    if (const char* problem = patchEntryRead(fields, entry)) {
        errorBox(dialog, tr(problem));
        return 0;
    }
    return 1;
}

// Adds the message box to the overload that only parses; 0 tells the caller that the user has
// already been informed.
int parseCodePairs(const char* text, std::vector<CodePair>& pairs, HWND dialog)
{
    if (parseCodePairs(text, pairs))
        return 1;
    errorBox(dialog, tr("Code conversion is probably wrong."));
    return 0;
}

void patchListDialogRun(HINSTANCE instance, HWND owner)
{
    DialogBoxParamA(instance, MAKEINTRESOURCEA(kPatchListDialog), owner, patchListProc, 1);
}

void patchListDialog(HWND owner)
{
    patchListDialogRun(guiInstance, owner);
}

// ---- the finder's pieces

void pumpMessages()
{
    MSG msg;
    // Handles what is waiting and returns once the queue is empty, without blocking, so long work
    // can call it repeatedly.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

void cheatFinderShowResults(HWND dialog)
{
    HWND list = GetDlgItem(dialog, idFinderList);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    // The number of rows can be smaller than the number of matches, which is why the status gives
    // both.
    const int rows = cheatFinderRowCount();
    for (int i = 0; i < rows; ++i) {
        const CheatFinderRow row = cheatFinderRow(i);
        const std::string cells[3] = {row.address, row.oldValue, row.newValue};
        listViewRow(list, i, cells, 3);
        cheatFinderProgress(i + 1);
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    // Written last, so that it replaces the progress text of the loop.
    SetDlgItemTextA(dialog, idFinderStatus, cheatFinderStatusText().c_str());
}

void cheatFinderDialogRun(HINSTANCE instance, HWND owner)
{
    DialogBoxParamA(instance, MAKEINTRESOURCEA(kCheatFinderDialog), owner, cheatFinderProc, 1);
}

// Returns only after the dialog is closed; the choices and results stay in cheatFinder and
// cheatFinderResults for the next call.
void cheatFinderDialog(HWND owner)
{
    cheatFinderDialogRun(guiInstance, owner);
}
