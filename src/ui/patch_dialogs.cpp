// Stand-in: the patch and cheat dialogs are not built yet; their menu items do nothing.
#include "ui/patch_dialogs.h"

void patchesBrowserDialog(HWND) {}
void patchListDialog(HWND) {}
void cheatFinderDialog(HWND) {}
