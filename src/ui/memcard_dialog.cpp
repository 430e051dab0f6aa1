// Stand-in: the memory card dialog is not built yet; its menu item does nothing.
#include "ui/memcard_dialog.h"

void memcardDialog(HWND) {}
