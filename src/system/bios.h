// What the system layer reads of the loaded BIOS ROM.
#pragma once

// (major << 8) | minor from the ROMVER entry of the ROM's RESET directory, or -1.
int biosReadVersion();
