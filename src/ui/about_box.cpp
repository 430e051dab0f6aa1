// Stand-in: the About box is not built yet; its menu item does nothing.
#include "ui/about_box.h"

void aboutBox(HWND) {}
