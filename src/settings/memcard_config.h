// The memory-card configuration: the [Memorycards] keys of the ini file, which the whole
// settings load and save visit and the memory-card dialog reads and writes alone, and the
// relative form in which card paths inside the program's folder are kept.
#pragma once

#include <string>

#include "settings/ini.h"

// Visits Slot1_Path, Slot2_Path, Slot1_Enabled, Slot2_Enabled, EnableNTFS and EnableEjection;
// selects its section itself.
void iniMemcardEntries(IniFileAccess& ini, EmuSettings& settings);

// The path after the base folder (emuSettings.folders.workingFolder) with the separators
// that follow it dropped, when the path begins with the base folder's text in any letter
// case and the match ends at a separator or at the path's end; otherwise the path itself.
std::string pathStripBase(const std::string& path);
