// The patches browser, the patch list and the cheat finder.
#pragma once

#include <windows.h>

void patchesBrowserDialog(HWND owner);
void patchListDialog(HWND owner);
void cheatFinderDialog(HWND owner);
