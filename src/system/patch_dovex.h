// The dovex patch file "patches\\<crc>.dovex": key=value lines whose commands add patches
// and set the game's title, GS options and rounding modes.
#pragma once

#include <string>

// Lines are read in pieces of this many characters, each taken as a line.
inline constexpr size_t kDovexLineMax = 1023;
// Key and value hold at most this many characters.
inline constexpr size_t kDovexTextMax = 255;

// Empties the patch table and loads the file of the game whose CRC text is given.
void dovexLoadFile(const std::string& crc);
