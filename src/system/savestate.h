// Slot files and saving the machine to a file; the GS plugin's freeze route.
#pragma once

#include <cstdint>
#include <string>

#include "plugin_host/ps2e.h"

// "sstates" joined with the ELF CRC and the slot as "%8.8X.%3.3d".
std::string stateSlotFileName(int32_t slot);
void stateSaveToFile(const std::string& path);
void stateSaveToSlot(int32_t slot);

