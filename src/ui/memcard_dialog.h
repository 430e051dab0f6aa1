// The memory card configuration dialog.
#pragma once

#include <windows.h>

void memcardDialog(HWND owner);
