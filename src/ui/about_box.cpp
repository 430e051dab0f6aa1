/*
 * Shows the About box as a modal dialog and opens the project's addresses in the host's shell. On
 * WM_INITDIALOG the controls are filled, with captions and credits passed through tr. The
 * picture's handle is kept as a window property from then until WM_DESTROY, so the dialog
 * procedure needs no global for it.
 */
#include "ui/about_box.h"

#include "app/startup.h"
#include "foundation/i18n.h"
#include "foundation/shell.h"
#include "ui/hyperlink.h"

const char* const aboutCredits = "KOVRA (beta)\n\nAn emulator of a games console: its two processors, vector "
                                 "units, DMA paths and devices, with plugins for graphics, sound, controllers "
                                 "and discs. Written by the KOVRA developers.";
const char* const aboutGreetings = "Thanks to everyone who tests it and tells us what breaks.";
const char* const aboutWebsite = "https://kovra.example.org/";
const char* const aboutSource = "https://kovra.example.org/source/";

namespace {

// The picture the dialog shows at 1259; the dialog deletes it when it closes.
const char* const kPictureProperty = "KovraAboutPicture";

void showText(HWND dialog, int id, const char* text)
{
    SetDlgItemTextA(dialog, id, tr(text));
}

void initDialog(HWND dialog)
{
    // A failed load gives null, which travels through the property to DeleteObject; that call
    // merely refuses a null handle.
    HBITMAP picture = LoadBitmapA(guiInstance, MAKEINTRESOURCEA(kAboutPictureBitmap));
    SetPropA(dialog, kPictureProperty, picture);
    SendDlgItemMessageA(dialog, kAboutPictureId, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
    SetWindowTextA(dialog, tr("About KOVRA"));
    showText(dialog, IDOK, "OK");
    showText(dialog, 1164, aboutCredits);
    showText(dialog, 1163, aboutGreetings);
    // The addresses go in untranslated and are the same strings aboutDialogProc opens on a click,
    // so the text shown and the page opened cannot differ.
    SetDlgItemTextA(dialog, kAboutWebsiteId, aboutWebsite);
    SetDlgItemTextA(dialog, kAboutSourceId, aboutSource);
    hyperlinkFromDlgItem(dialog, kAboutSourceId);
    hyperlinkFromDlgItem(dialog, kAboutWebsiteId);
}

} // namespace

void aboutBox(HWND owner)
{
    // Returns after EndDialog has run; the dialog's result is not used.
    DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kAboutDialogId), owner, aboutDialogProc, 0);
}

INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: initDialog(dialog); return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kAboutWebsiteId: hostShellOpen(aboutWebsite); return TRUE;
        case kAboutSourceId: hostShellOpen(aboutSource); return TRUE;
        case IDOK: EndDialog(dialog, 1); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE: EndDialog(dialog, 1); return TRUE;
    case WM_DESTROY:
        // The control does not own what STM_SETIMAGE gave it.
        DeleteObject(static_cast<HGDIOBJ>(RemovePropA(dialog, kPictureProperty)));
        return FALSE;
    default: return FALSE;
    }
}
