// Errors shown from a dialog.
#pragma once

#include <windows.h>

#include <exception>

#include "foundation/exceptions.h"
#include "foundation/i18n.h"

// The text in a box captioned "Error", owned by the dialog.
inline void dialogErrorBox(HWND owner, const char* text)
{
    MessageBoxA(owner, text, tr("Error"), MB_OK | MB_ICONERROR);
}

// The handler's answer; what it throws is shown in an error box and the message counts as
// handled. g++ cannot unwind through the system's frames: nothing thrown leaves a procedure.
template <typename Handler>
INT_PTR dialogGuarded(HWND dialog, Handler handler)
{
    try {
        return handler();
    } catch (const Exception::BaseException& ex) {
        dialogErrorBox(dialog, ex.message.c_str());
    } catch (const std::exception& ex) {
        dialogErrorBox(dialog, ex.what());
    } catch (...) {
        dialogErrorBox(dialog, tr("Unknown error"));
    }
    return TRUE;
}
