// The File menu's savestate actions: load from and save to slots 0-4 or a chosen file.
#pragma once

void guiLoadStateSlot(int slot);
void guiSaveStateToSlot(int slot);
void guiLoadStateOther();
void guiSaveStateOther();
