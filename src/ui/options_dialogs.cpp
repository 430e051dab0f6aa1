/*
 * Every dialog procedure here runs its messages through dialogGuarded. Opening a dialog fills its
 * controls from the live settings, and OK reads the controls back before the dialog is ended. An
 * accept or store function then carries the values into emuSettings, DevLogFlags or
 * elfBootArgString. Four of the dialogs also call stateRecoveryCapture, depending on what that
 * step reports, and apart from the program arguments the result is saved to the ini file. Cancel
 * stores nothing, so the controls are the only copy of unsaved choices.
 */
#include "ui/options_dialogs.h"

#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app/startup.h"
#include "ee/counters.h"
#include "ee/cpu_provider.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"
#include "settings/ini.h"
#include "settings/settings.h"
#include "system/elf.h"
#include "system/lifecycle.h"
#include "system/plugin_lifecycle.h"
#include "ui/dialog_error.h"
#include "ui/dialog_text.h"

namespace {

// The position in this table is both the radio's offset from its group's first id and the value
// kept in eeRounding and vuRounding, so the order is fixed.
const char* const kRoundingNames[4] = {"Nearest", "Negative", "Positive", "Chop / Zero"};
// Groups of four radios, by their first id.
constexpr int kEeRoundingRadio = 1305, kVuRoundingRadio = 1311;
// Each group takes four consecutive ids: 1319 to 1322 for the EE and 1315 to 1318 for the VUs.
constexpr int kEeClampRadio = 1319, kVuClampRadio = 1315;
// Ids are unique within one dialog only: 1301 to 1304 also appear in other dialogs of this file,
// so a constant is valid only with the dialog it belongs to.
constexpr int kEeFlushBox = 1300, kEeDenormalsBox = 1301, kVuFlushBox = 1302, kVuDenormalsBox = 1303;
constexpr int kDefaultsButton = 3;

// The VU1 box has a lower id than the VU0 box, so these ids cannot be computed from the unit
// number.
constexpr int kEeRecBox = 1262, kVu0RecBox = 1264, kVu1RecBox = 1263, kVu0MicroBox = 1335, kVu1MicroBox = 1336;
constexpr int kMtgsBox = 1259, kFrameLimitRadio = 1265;
constexpr int kCustomFpsEdit = 1275, kFrameskipEdit = 1277, kRenderEdit = 1278, kSkipEdit = 1282;
constexpr int kVendorText = 1201, kBrandText = 1202, kSpeedText = 1203, kFeaturesText = 1204;

// First of three radios, 1308 to 1310, which stand for the cycle rates 0, 1 and 2.
constexpr int kCycleRateRadio = 1308;
constexpr int kIopDoubleBox = 1312, kIntcBox = 1326, kIdleLoopBox = 1330, kEscBox = 1304, kFlagHackBox = 1329,
              kMinMaxBox = 1332;
constexpr int kCycleStealBar = 1327, kCycleStealText = 1328;

constexpr int kArgumentsEdit = 1155;
// The box of log bit i has the id 1500 + i, which takes up 1500 to 1531 for the 32 bits.
constexpr int kFirstLogBox = 1500;

// Game-fix boxes by bit, and what each one's label says after the fix's name.
constexpr int kGameFixBoxes[kGameFixCount] = {1301, 1303, 1302, 1304, 1305, 1306};
// Indexed by bit, in step with kGameFixBoxes and gameFixLabels: a new fix needs its entry at the
// same position in all three.
const char* const kGameFixDetails[kGameFixCount] = {
    "Special fix for Tri-Ace games!",
    "Fixes missing ground geometry in Persona. (Super VU)",
    "Special fix for Digimon Rumble Arena 2.",
    "Special fix for Tales of Destiny.",
    "Special fix for Fatal Frame.",
    "Special fix for Erementar Gerad.",
};

void setCheck(HWND dialog, int id, bool on)
{
    CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

// Only a full tick counts; the grey third state of a box would read as false.
bool isChecked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// index -1 unticks the whole group.
void setRadio(HWND dialog, int first, int count, int index)
{
    // Every radio is set explicitly, because CheckDlgButton does not untick the others of a group.
    for (int i = 0; i < count; ++i)
        setCheck(dialog, first + i, i == index);
}

// The ticked radio of a group, -1 for none.
int radioIndex(HWND dialog, int first, int count)
{
    for (int i = 0; i < count; ++i)
        if (isChecked(dialog, first + i))
            return i;
    return -1;
}

void setText(HWND dialog, int id, const std::string& text)
{
    SetDlgItemTextA(dialog, id, text.c_str());
}

// The limit counts characters without the terminating zero, hence the extra byte in the buffer:
// limit 19 gives 20 bytes. Longer text is cut, and an empty or unreadable control gives an empty
// string.
std::string itemText(HWND dialog, int id, int limit)
{
    std::string text(size_t(limit) + 1, '\0');
    const UINT length = GetDlgItemTextA(dialog, id, text.data(), limit + 1);
    text.resize(length);
    return text;
}

bool hostHasSse2()
{
    return hostCpu.hasSse2 != 0;
}

// Only the rounding groups get a fallback when nothing is ticked; a clamp group without a tick is
// passed on as -1. denormalsEnabled is not read back, as it only governs whether two boxes are
// greyed.
AdvancedControls advancedRead(HWND dialog)
{
    AdvancedControls c = {};
    c.eeRounding = radioIndex(dialog, kEeRoundingRadio, 4);
    c.vuRounding = radioIndex(dialog, kVuRoundingRadio, 4);
    // No ticked radio counts as 0, which is "Nearest".
    c.eeRounding = c.eeRounding < 0 ? 0 : c.eeRounding;
    c.vuRounding = c.vuRounding < 0 ? 0 : c.vuRounding;
    c.eeFlushToZero = isChecked(dialog, kEeFlushBox);
    c.vuFlushToZero = isChecked(dialog, kVuFlushBox);
    c.eeDenormalsAreZero = isChecked(dialog, kEeDenormalsBox);
    c.vuDenormalsAreZero = isChecked(dialog, kVuDenormalsBox);
    c.eeClamp = radioIndex(dialog, kEeClampRadio, 4);
    c.vuClamp = radioIndex(dialog, kVuClampRadio, 4);
    return c;
}

void advancedInit(HWND dialog)
{
    dialogTranslate(dialog);
    // One index serves all four groups, since each name table is ordered like its radios.
    for (int i = 0; i < 4; ++i) {
        setText(dialog, kEeRoundingRadio + i, tr(kRoundingNames[i]));
        setText(dialog, kVuRoundingRadio + i, tr(kRoundingNames[i]));
        setText(dialog, kEeClampRadio + i, tr(eeClampModeNames[i]));
        setText(dialog, kVuClampRadio + i, tr(vuClampModeNames[i]));
    }
    advancedDialogShow(dialog, advancedShowValues(emuSettings, hostHasSse2()));
}

// EndDialog only marks the dialog for closing, so the remaining steps still run before the modal
// call returns to the menu.
void advancedOk(HWND dialog)
{
    const AdvancedControls c = advancedRead(dialog);
    EndDialog(dialog, TRUE);
    const bool capture = advancedAccept(c, emuSettings);
    // This has to follow advancedAccept, because it passes on the register values that emuSettings
    // holds by then.
    applyMxcsrConfig(emuSettings.sseMXCSR, emuSettings.sseVUMXCSR);
    if (capture)
        stateRecoveryCapture();
    iniSaveSettings();
}

// The number fields are left as text of at most 19 characters; turning them into numbers is left
// to cpuAccept. frameLimit is -1 when none of its three radios is ticked.
CpuControls cpuRead(HWND dialog)
{
    CpuControls c;
    c.eeRec = isChecked(dialog, kEeRecBox);
    c.vu0Rec = isChecked(dialog, kVu0RecBox);
    c.vu1Rec = isChecked(dialog, kVu1RecBox);
    c.vu0MicroVU = isChecked(dialog, kVu0MicroBox);
    c.vu1MicroVU = isChecked(dialog, kVu1MicroBox);
    c.mtgs = isChecked(dialog, kMtgsBox);
    c.frameLimit = radioIndex(dialog, kFrameLimitRadio, 3);
    c.customFps = itemText(dialog, kCustomFpsEdit, 19);
    c.frameskipMode = itemText(dialog, kFrameskipEdit, 19);
    c.framesToRender = itemText(dialog, kRenderEdit, 19);
    c.framesToSkip = itemText(dialog, kSkipEdit, 19);
    return c;
}

void cpuInit(HWND dialog)
{
    dialogTranslate(dialog);
    setText(dialog, kVendorText, hostCpu.vendorName);
    setText(dialog, kBrandText, hostCpu.x86Family);
    char speed[32];
    // The cast matches the %d of the format: a speed of 3200 gives "3200 MHZ".
    std::snprintf(speed, sizeof speed, "%d MHZ", int(hostCpu.speedMhz));
    setText(dialog, kSpeedText, speed);
    setText(dialog, kFeaturesText,
        cpuFeatureText(hostCpu.hasMmx, hostCpu.hasSse, hostCpu.hasSse2, hostCpu.hasSse3, hostCpu.hasSsse3,
            hostCpu.hasSse41));

    // Each set bit of the mask greys the box of one recompiler: 1 for the EE, 2 for VU0, 4 for
    // VU1. A mask of 5 therefore leaves only VU0 selectable. A greyed box still shows its tick and
    // is still read on OK.
    EnableWindow(GetDlgItem(dialog, kEeRecBox), (sysRecFailMask & 1) == 0);
    EnableWindow(GetDlgItem(dialog, kVu0RecBox), (sysRecFailMask & 2) == 0);
    EnableWindow(GetDlgItem(dialog, kVu1RecBox), (sysRecFailMask & 4) == 0);

    const CpuControls c = cpuShowValues(emuSettings);
    setCheck(dialog, kEeRecBox, c.eeRec);
    setCheck(dialog, kVu0RecBox, c.vu0Rec);
    setCheck(dialog, kVu1RecBox, c.vu1Rec);
    setCheck(dialog, kVu0MicroBox, c.vu0MicroVU);
    setCheck(dialog, kVu1MicroBox, c.vu1MicroVU);
    setCheck(dialog, kMtgsBox, c.mtgs);
    setRadio(dialog, kFrameLimitRadio, 3, c.frameLimit);
    setText(dialog, kCustomFpsEdit, c.customFps);
    setText(dialog, kFrameskipEdit, c.frameskipMode);
    setText(dialog, kRenderEdit, c.framesToRender);
    setText(dialog, kSkipEdit, c.framesToSkip);
}

// A change of options and a plain change of the other fields take different paths: the first
// captures the state, and restarts the GS if MTGS was switched, while the second only refreshes
// the vertical sync rate, and only if a CPU is active. The settings are saved either way.
void cpuOk(HWND dialog)
{
    const CpuControls c = cpuRead(dialog);
    EndDialog(dialog, TRUE);
    const CpuAccepted result = cpuAccept(c, emuSettings);
    if (result.optionsChanged) {
        stateRecoveryCapture();
        if (result.mtgsChanged) {
            pluginsReinitGs();
            conPutWarn(result.mtgsMessage);
        }
        // The new option bits are assigned last, after the capture and the GS restart.
        emuSettings.Options = result.options;
    } else if (eeActiveCpu != nullptr) {
        UpdateVSyncRate();
    }
    iniSaveSettings();
}

// With no rate radio ticked the cycle rate reads as 0, not as the -1 that radioIndex would give.
SpeedHackControls speedHacksRead(HWND dialog)
{
    SpeedHackControls c = {};
    c.cycleRate = isChecked(dialog, kCycleRateRadio + 1) ? 1 : isChecked(dialog, kCycleRateRadio + 2) ? 2 : 0;
    c.iopCycleDouble = isChecked(dialog, kIopDoubleBox);
    c.intcStatSlow = isChecked(dialog, kIntcBox);
    c.idleLoopFF = isChecked(dialog, kIdleLoopBox);
    c.escExits = isChecked(dialog, kEscBox);
    c.vuFlagHack = isChecked(dialog, kFlagHackBox);
    c.vuMinMax = isChecked(dialog, kMinMaxBox);
    c.cycleSteal = int(SendDlgItemMessageA(dialog, kCycleStealBar, TBM_GETPOS, 0, 0));
    return c;
}

void speedHacksInit(HWND dialog)
{
    dialogTranslate(dialog);
    const SpeedHackControls c = speedHacksShowValues(emuSettings);
    setRadio(dialog, kCycleRateRadio, 3, c.cycleRate);
    setCheck(dialog, kIopDoubleBox, c.iopCycleDouble);
    setCheck(dialog, kIntcBox, c.intcStatSlow);
    setCheck(dialog, kIdleLoopBox, c.idleLoopFF);
    setCheck(dialog, kEscBox, c.escExits);
    setCheck(dialog, kFlagHackBox, c.vuFlagHack);
    setCheck(dialog, kMinMaxBox, c.vuMinMax);
    // The range comes before the position, because a trackbar keeps its position inside its range.
    SendDlgItemMessageA(dialog, kCycleStealBar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
    // The bar gets the level that was really shown: a stored level of 7 has no description, so
    // text and bar both go to 0.
    const int level = cycleStealShow(dialog, c.cycleSteal);
    SendDlgItemMessageA(dialog, kCycleStealBar, TBM_SETPOS, TRUE, level);
}

void speedHacksScroll(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    const HWND bar = GetDlgItem(dialog, kCycleStealBar);
    // WM_HSCROLL carries the handle of the bar that moved; messages from anything else are
    // ignored.
    if (reinterpret_cast<HWND>(lParam) != bar)
        return;
    const int code = LOWORD(wParam);
    // The message holds a position only while the thumb is dragged or dropped. For arrow keys,
    // page clicks and the end of a scroll the bar itself must be asked.
    const int level = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? int(HIWORD(wParam))
                                                                        : int(SendMessageA(bar, TBM_GETPOS, 0, 0));
    cycleStealShow(dialog, level);
}

void speedHacksOk(HWND dialog)
{
    SpeedHackControls c = speedHacksRead(dialog);
    // The level is brought into range before the comparison below, and before the dialog closes,
    // since this call still uses its controls.
    c.cycleSteal = cycleStealShow(dialog, c.cycleSteal);
    EndDialog(dialog, TRUE);
    if (!speedHacksChanged(c, emuSettings))
        return;
    // The capture comes before the store, so it runs while the old speed hacks are still in
    // emuSettings.
    stateRecoveryCapture();
    speedHacksStore(c, emuSettings);
    iniSaveSettings();
}

void loggingInit(HWND dialog)
{
    dialogTranslate(dialog);
    const LoggingControls c = loggingShowValues(DevLogFlags);
    for (int i = 0; i < 32; ++i) {
        // A bit without a label keeps the caption from the dialog resource, but its tick is still
        // set.
        if (traceSourceLabels[i] != nullptr)
            setText(dialog, kFirstLogBox + i, tr(traceSourceLabels[i]));
        setCheck(dialog, kFirstLogBox + i, c.bits[i]);
    }
}

void loggingOk(HWND dialog)
{
    LoggingControls c = {};
    // A bit without a box reads as unticked.
    for (int i = 0; i < 32; ++i)
        c.bits[i] = isChecked(dialog, kFirstLogBox + i);
    DevLogFlags = loggingAccept(c);
    iniSaveSettings();
    EndDialog(dialog, TRUE);
}

void gameFixesInit(HWND dialog)
{
    dialogTranslate(dialog);
    const GameFixControls c = gameFixesShowValues(emuSettings.GameFixes);
    for (int i = 0; i < kGameFixCount; ++i) {
        const std::string label = std::string(gameFixLabels[i]) + " - " + kGameFixDetails[i];
        // The name and the detail are translated as one joined line, so a translation has to match
        // the whole of it.
        setText(dialog, kGameFixBoxes[i], tr(label.c_str()));
        setCheck(dialog, kGameFixBoxes[i], c.fixes[i]);
    }
}

void gameFixesOk(HWND dialog)
{
    GameFixControls c = {};
    for (int i = 0; i < kGameFixCount; ++i)
        c.fixes[i] = isChecked(dialog, kGameFixBoxes[i]);
    EndDialog(dialog, TRUE);
    // Without a change there is neither a capture nor a write to the ini file.
    if (!gameFixesAccept(c, emuSettings))
        return;
    stateRecoveryCapture();
    iniSaveSettings();
}

// The dialog's result is dropped: the procedures finish their work before closing, and callers
// cannot tell OK from Cancel.
void runModal(int resource, HWND owner, DLGPROC procedure)
{
    DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(resource), owner, procedure, 0);
}

} // namespace

// Serves both the opening and the Defaults button, so greying always follows the ticks. One flag
// greys the denormals boxes of the EE and the VUs together, and a group index of -1 leaves that
// group empty.
void advancedDialogShow(HWND dialog, const AdvancedControls& c)
{
    setRadio(dialog, kEeRoundingRadio, 4, c.eeRounding);
    setRadio(dialog, kVuRoundingRadio, 4, c.vuRounding);
    setRadio(dialog, kEeClampRadio, 4, c.eeClamp);
    setRadio(dialog, kVuClampRadio, 4, c.vuClamp);
    setCheck(dialog, kEeFlushBox, c.eeFlushToZero);
    setCheck(dialog, kVuFlushBox, c.vuFlushToZero);
    setCheck(dialog, kEeDenormalsBox, c.eeDenormalsAreZero);
    setCheck(dialog, kVuDenormalsBox, c.vuDenormalsAreZero);
    EnableWindow(GetDlgItem(dialog, kEeDenormalsBox), c.denormalsEnabled);
    EnableWindow(GetDlgItem(dialog, kVuDenormalsBox), c.denormalsEnabled);
}

int cycleStealShow(HWND dialog, int level)
{
    const int shown = cycleStealLevel(level);
    // A level that holds leaves the bar alone, so a drag in progress is not disturbed.
    if (shown != level)
        SendDlgItemMessageA(dialog, kCycleStealBar, TBM_SETPOS, TRUE, 0);
    setText(dialog, kCycleStealText, tr(cycleStealText[shown]));
    return shown;
}

INT_PTR CALLBACK advancedOptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            advancedInit(dialog);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK: advancedOk(dialog); return TRUE;
        // The title bar's close box ends here too, because the default dialog handling turns
        // WM_CLOSE into an IDCANCEL command.
        case IDCANCEL: EndDialog(dialog, FALSE); return TRUE;
        case kDefaultsButton: advancedDialogShow(dialog, advancedDefaults(emuSettings, hostHasSse2())); return TRUE;
        default: return FALSE;
        }
    });
}

INT_PTR CALLBACK cpuConfigProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            cpuInit(dialog);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK: cpuOk(dialog); return TRUE;
        case IDCANCEL: EndDialog(dialog, FALSE); return TRUE;
        default: return FALSE;
        }
    });
}

INT_PTR CALLBACK speedHacksProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG: speedHacksInit(dialog); return TRUE;
        // Updates only the description while the bar moves; the level is stored on OK.
        case WM_HSCROLL: speedHacksScroll(dialog, wParam, lParam); return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                speedHacksOk(dialog);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, FALSE);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
        }
    });
}

INT_PTR CALLBACK argumentsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            dialogTranslate(dialog);
            setText(dialog, kArgumentsEdit, elfBootArgString);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK:
            // At most 255 characters are taken over. This goes to elfBootArgString alone, with no
            // write to the ini file.
            argumentsAccept(itemText(dialog, kArgumentsEdit, 255), elfBootArgString);
            EndDialog(dialog, TRUE);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, TRUE); return TRUE;
        default: return FALSE;
        }
    });
}

INT_PTR CALLBACK loggingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            loggingInit(dialog);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK: loggingOk(dialog); return TRUE;
        // The command is reported as handled without closing, which also stops Escape and the
        // close box, as both arrive as IDCANCEL.
        case IDCANCEL: return TRUE; // only OK closes it
        default: return FALSE;
        }
    });
}

INT_PTR CALLBACK gameFixesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    return dialogGuarded(dialog, [&]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            gameFixesInit(dialog);
            return TRUE;
        }
        if (message != WM_COMMAND)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK: gameFixesOk(dialog); return TRUE;
        // Ticks changed since the opening are simply lost with the dialog, as they are stored
        // nowhere else.
        case IDCANCEL: EndDialog(dialog, FALSE); return TRUE;
        default: return FALSE;
        }
    });
}

void advancedOptionsDialog(HWND owner)
{
    runModal(kAdvancedDialogId, owner, advancedOptionsProc);
}

void cpuDialog(HWND owner)
{
    runModal(kCpuDialogId, owner, cpuConfigProc);
}

void speedHacksDialog(HWND owner)
{
    runModal(kSpeedHacksDialogId, owner, speedHacksProc);
}

void programArgumentsDialog(HWND owner)
{
    runModal(kArgumentsDialogId, owner, argumentsDialogProc);
}

void loggingDialog(HWND owner)
{
    runModal(kLoggingDialogId, owner, loggingProc);
}

void gameFixesDialog(HWND owner)
{
    runModal(kGameFixesDialogId, owner, gameFixesProc);
}
