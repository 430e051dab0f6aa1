// What the system layer reads of the loaded BIOS ROM.
#pragma once

#include <string>

// (major << 8) | minor from the ROMVER entry of the ROM's RESET directory, or -1.
int biosReadVersion();

// "Europe v01.60(04/07/2001) Console" for the BIOS file name in the BIOS folder, with
// " <n>%" appended when the file is smaller than its directory says; 1 when the file has
// a ROMVER entry, else 0.
int biosDescribeFile(const char* fileName, std::string& description);
