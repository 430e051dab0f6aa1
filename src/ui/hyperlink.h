// Static text controls of a dialog turned into links: dark blue text, the hand cursor, an
// underline while the pointer is over the text, clicks reported to the parent as WM_COMMAND
// with the control's id. The state lives in window properties; destroying the control and
// its parent puts everything back and frees the one font each link made.
#pragma once

#include <windows.h>

inline constexpr COLORREF kHyperlinkColour = 0xC00000; // blue 0xC0

int hyperlinkFromStatic(HWND control);
int hyperlinkFromDlgItem(HWND dialog, int id);
LRESULT CALLBACK hyperlinkProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK hyperlinkParentProc(HWND parent, UINT message, WPARAM wParam, LPARAM lParam);
