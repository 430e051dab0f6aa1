// The drive's two command sets: N-commands (register 0x04) drive the mechanism and end with
// the command-complete interrupt; S-commands (register 0x16) answer at once with result
// bytes that the IOP reads back through register 0x18.
#pragma once

#include <array>
#include <cstdint>

// Trace names; null past the named ranges.
extern const std::array<const char*, 256> cdvdNCommandNames;
extern const std::array<const char*, 256> cdvdSCommandNames;
extern const char* const cdvdRegionNames[8];

void cdvdWrite04(uint8_t command);
void cdvdWrite16(uint8_t command);
