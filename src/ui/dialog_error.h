// Errors shown from a dialog.
#pragma once

#include <windows.h>

#include "foundation/i18n.h"

// The text in a box captioned "Error", owned by the dialog.
inline void dialogErrorBox(HWND owner, const char* text)
{
    MessageBoxA(owner, text, tr("Error"), MB_OK | MB_ICONERROR);
}
