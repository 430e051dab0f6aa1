// Stand-in: the slot and file actions are not built yet; the items do nothing.
#include "ui/state_menu.h"

void guiLoadStateSlot(int) {}
void guiSaveStateToSlot(int) {}
void guiLoadStateOther() {}
void guiSaveStateOther() {}
