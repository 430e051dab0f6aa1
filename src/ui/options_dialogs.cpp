// Stand-in: the options dialogs are not built yet; their menu items do nothing.
#include "ui/options_dialogs.h"

void programArgumentsDialog(HWND) {}
void cpuDialog(HWND) {}
void gameFixesDialog(HWND) {}
void speedHacksDialog(HWND) {}
void advancedOptionsDialog(HWND) {}
void loggingDialog(HWND) {}
