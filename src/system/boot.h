// The disc's boot file: SYSTEM.CNF names the ELF the console boots; reading it also loads
// the optional host file "System.map" into the debugger's symbol table.
#pragma once

// Bytes of SYSTEM.CNF that are read.
inline constexpr int kSystemCnfMax = 255;

// 0 error, 1 a PS1 disc (BOOT only), 2 the PS2 boot path written to path (256 bytes or more).
int bootReadSystemCnf(char* path);
// The same for the text of a SYSTEM.CNF (at most kSystemCnfMax bytes, zero-terminated).
int bootParseSystemCnf(const char* text, char* path);
// Adds the symbols of "System.map" in the current folder, when it exists.
void bootLoadSystemMap();
// Once a disc's type is known: reads its boot file name, takes the CRC of that ELF for the
// game's patches (unless a game is already identified), starts the patches and tells the GS.
void bootIdentifyGame();
