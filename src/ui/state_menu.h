// The File menu's savestate actions: load from and save to slots 0-4 or a chosen file.
#pragma once

#include <string>

#include "system/gui_state.h"

// The one file dialog of both directions: any name, the file need not exist; false on cancel.
bool chooseStateFile(std::string& path);
void guiLoadStateOther();
void guiSaveStateOther();
