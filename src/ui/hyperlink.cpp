/*
 * Turns a static control into a link by putting one window procedure in front of the control's
 * own, for cursor and hover, and another in front of its parent's, for the text colour.
 * hyperlinkFromStatic installs both and keeps the replaced procedures and the fonts as window
 * properties, which the new procedures look up while handling messages. What they do not handle
 * goes on to the replaced procedure, and WM_DESTROY undoes the work on each window.
 */
#include "ui/hyperlink.h"

namespace {

const char* const kOriginalProc = "_Hyperlink_Original_Proc_";
const char* const kOriginalFont = "_Hyperlink_Original_Font_";
const char* const kUnderlineFont = "_Hyperlink_Underline_Font_";
const char* const kFromStatic = "_Hyperlink_From_Static_";

WNDPROC previousProc(HWND hwnd)
{
    return reinterpret_cast<WNDPROC>(GetPropA(hwnd, kOriginalProc));
}

LRESULT callPrevious(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WNDPROC previous = previousProc(hwnd);
    return previous != nullptr ? CallWindowProcA(previous, hwnd, message, wParam, lParam)
                               : DefWindowProcA(hwnd, message, wParam, lParam);
}

// The old procedure is recorded before the new one goes in, because the new one forwards through
// that property. A window must not get the same procedure twice: it would be recorded as its own
// predecessor and call itself without end.
void subclass(HWND hwnd, WNDPROC proc)
{
    SetPropA(hwnd, kOriginalProc, reinterpret_cast<HANDLE>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC)));
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

void setFont(HWND control, const char* property)
{
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetPropA(control, property)), FALSE);
    InvalidateRect(control, nullptr, FALSE);
}

} // namespace

int hyperlinkFromStatic(HWND control)
{
    // Several links can share a parent, which is subclassed for the first of them only.
    HWND parent = GetParent(control);
    if (parent != nullptr && GetWindowLongPtrA(parent, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(hyperlinkParentProc))
        subclass(parent, hyperlinkParentProc);
    // Without SS_NOTIFY a static control is transparent to the mouse: hyperlinkProc would see no
    // moves and the parent no clicks.
    SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | SS_NOTIFY);
    subclass(control, hyperlinkProc);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    SetPropA(control, kOriginalFont, font);
    LOGFONTA description = {};
    // A null font means the control draws in the system font, so that one is the model for the
    // underlined copy.
    GetObjectA(font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT), sizeof description,
        &description);
    description.lfUnderline = TRUE;
    SetPropA(control, kUnderlineFont, CreateFontIndirectA(&description));
    SetPropA(control, kFromStatic, reinterpret_cast<HANDLE>(1));
    return 1;
}

int hyperlinkFromDlgItem(HWND dialog, int id)
{
    return hyperlinkFromStatic(GetDlgItem(dialog, id));
}

LRESULT CALLBACK hyperlinkParentProc(HWND parent, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CTLCOLORSTATIC: {
        // The dialog's own answer first (its brush), then the link's colour on top of it.
        const LRESULT brush = callPrevious(parent, message, wParam, lParam);
        if (GetPropA(reinterpret_cast<HWND>(lParam), kFromStatic) != nullptr)
            SetTextColor(reinterpret_cast<HDC>(wParam), kHyperlinkColour);
        return brush;
    }
    case WM_DESTROY: {
        const WNDPROC previous = previousProc(parent);
        SetWindowLongPtrA(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropA(parent, kOriginalProc);
        return CallWindowProcA(previous, parent, message, wParam, lParam);
    }
    default: return callPrevious(parent, message, wParam, lParam);
    }
}

LRESULT CALLBACK hyperlinkProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETCURSOR: {
        HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
        SetCursor(hand != nullptr ? hand : LoadCursorA(nullptr, IDC_ARROW));
        return 1;
    }
    case WM_MOUSEMOVE:
        // The capture doubles as the hover flag. It also keeps moves outside the control coming
        // here, without which the pointer's leaving would go unnoticed.
        if (GetCapture() != control) {
            setFont(control, kUnderlineFont);
            SetCapture(control);
        } else {
            // Captured positions can be negative: 0xFFFB in the low word has to become -5, not
            // 65531.
            POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(control, &at);
            RECT area = {};
            GetWindowRect(control, &area);
            if (!PtInRect(&area, at)) {
                setFont(control, kOriginalFont);
                ReleaseCapture();
            }
        }
        return callPrevious(control, message, wParam, lParam);
    case WM_DESTROY: {
        const WNDPROC previous = previousProc(control);
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropA(control, kOriginalProc);
        // The original font goes back before the underlined one is deleted, so the control is not
        // left with a deleted font.
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetPropA(control, kOriginalFont)), FALSE);
        RemovePropA(control, kOriginalFont);
        DeleteObject(static_cast<HGDIOBJ>(GetPropA(control, kUnderlineFont)));
        RemovePropA(control, kUnderlineFont);
        RemovePropA(control, kFromStatic);
        return CallWindowProcA(previous, control, message, wParam, lParam);
    }
    default: return callPrevious(control, message, wParam, lParam);
    }
}
