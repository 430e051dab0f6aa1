// The About box.
#pragma once

#include <windows.h>

void aboutBox(HWND owner);
