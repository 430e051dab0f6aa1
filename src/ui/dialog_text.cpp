#include "ui/dialog_text.h"

#include "foundation/i18n.h"

namespace {

BOOL CALLBACK translateChild(HWND child, LPARAM)
{
    char text[512] = "";
    GetWindowTextA(child, text, sizeof text);
    char cls[32] = "";
    GetClassNameA(child, cls, sizeof cls);
    // An empty text has no entry (the catalog would give its header).
    if (text[0] != '\0' && _stricmp(cls, "Edit") != 0)
        SetWindowTextA(child, tr(text));
    return TRUE;
}

} // namespace

void dialogTranslate(HWND dialog)
{
    char caption[256] = "";
    GetWindowTextA(dialog, caption, sizeof caption);
    if (caption[0] != '\0')
        SetWindowTextA(dialog, tr(caption));
    EnumChildWindows(dialog, translateChild, 0);
}
