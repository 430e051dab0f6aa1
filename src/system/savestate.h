// Slot files and saving the machine to a file; the GS plugin's freeze route.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugin_host/ps2e.h"

// "sstates" joined with the ELF CRC and the slot as "%8.8X.%3.3d".
std::string stateSlotFileName(int32_t slot);
// False when nothing was written: no machine state yet, or the file could not be made (both
// shown in a box); other failures throw.
bool stateSaveToFile(const std::string& path);
bool stateSaveToSlot(int32_t slot);

// The one load of a savestate file: the file is opened and its version checked before
// anything else, then accepted runs (when given), then the EE side is reset with the back
// ends chosen anew, the plugins still closed are opened, every section is read and the GS
// told the game. The file is closed on every path; exceptions travel to the caller.
void stateLoadFromFile(const std::string& path, const std::function<void()>& accepted = {});

