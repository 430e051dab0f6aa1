// The [Memorycards] keys of the ini file, also run alone by the memory-card dialog.
#pragma once

#include "settings/ini.h"

// Visits Slot1_Path, Slot2_Path, Slot1_Enabled, Slot2_Enabled, EnableNTFS and EnableEjection;
// selects its section itself.
void iniMemcardEntries(IniFileAccess& ini, EmuSettings& settings);
