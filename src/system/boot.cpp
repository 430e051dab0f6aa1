/*
 * Turns the disc's SYSTEM.CNF into a boot path, and that path into the CRC the game's patches are
 * chosen by. bootIdentifyGame calls bootReadSystemCnf, which fetches the text through the disc's
 * file driver, has bootParseSystemCnf take it apart and loads the symbol map only when a PS2 path
 * came back. The shared result is gameElfCrc: once it is nonzero, bootIdentifyGame neither changes
 * it nor starts the patches again.
 */
#include "system/boot.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debugger/symbol_map.h"
#include "foundation/console.h"
#include "foundation/paths.h"
#include "iop/iso9660.h"
#include "plugin_host/plugins.h"
#include "system/elf.h"
#include "system/lifecycle.h"

namespace {

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

int bootParseSystemCnf(const char* text, char* path)
{
    // BOOT2 must be looked for first, because its text also contains BOOT.
    const char* boot2 = std::strstr(text, "BOOT2");
    if (boot2 == nullptr) {
        if (std::strstr(text, "BOOT") != nullptr)
            return 1;
        conPutErr("Boot Error > This is not a PS2 game!");
        return 0;
    }
    const char* end = text + std::strlen(text);
    const char* p = boot2 + 5;
    // Skips the separator up to the first letter: "BOOT2 = cdrom0:\GAME.ELF;1" is copied from the
    // c to the next blank or line end.
    while (p < end && p < text + 256 && !isLetter(*p))
        ++p;
    if (p >= end || p >= text + 256)
        return 0;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n')
        ++n;
    std::memcpy(path, p, n);
    path[n] = '\0';
    return 2;
}

void bootLoadSystemMap()
{
    FILE* map = fopen(pathToHost("System.map").c_str(), "rb");
    if (map == nullptr)
        return;
    conPutLine("Loading System.map...");
    for (;;) {
        char skip[9], hex[9], name[256];
        // A record is 8 skipped characters, 8 hex digits, 3 skipped characters and the name:
        // "ffffffff80001000 T main" adds main at 0x80001000.
        if (fread(skip, 1, 8, map) != 8 || fread(hex, 1, 8, map) != 8 || fread(skip, 1, 3, map) != 3)
            break;
        hex[8] = '\0';
        size_t n = 0;
        int c = 0;
        while (n < 255 && (c = fgetc(map)) != EOF && c != '\n' && c != '\0')
            name[n++] = char(c);
        if (c != '\n')
            break; // a zero byte, the end of the file or an overlong name ends the loading
        name[n] = '\0';
        symbolMapAdd(uint32_t(std::strtoul(hex, nullptr, 16)), name);
    }
    fclose(map);
}

int bootReadSystemCnf(char* path)
{
    isoFsDrvInit();
    IsoFsEntry entry;
    const int32_t fd = isoFsFindFile("SYSTEM.CNF;1", &entry) == 1 ? isoFsDrvOpen("SYSTEM.CNF;1", 1) : -1;
    if (fd < 0) {
        conPutErr("Boot Error > SYSTEM.CNF not found");
        return 0;
    }
    char text[kSystemCnfMax + 1] = {};
    const int32_t got = isoFsDrvRead(fd, text, kSystemCnfMax);
    isoFsDrvClose(fd);
    // A failed read becomes an empty text, which parses to 0.
    text[got > 0 ? got : 0] = '\0';

    const int result = bootParseSystemCnf(text, path);
    if (result == 2)
        bootLoadSystemMap();
    return result;
}

void bootIdentifyGame()
{
    char name[256] = "";
    // Comes before the CRC test, so the symbol map is loaded for an identified game too.
    bootReadSystemCnf(name);
    if (gameElfCrc != 0)
        return;
    // The CRC lookup skips the 7-character device prefix: a shorter name names no file.
    gameElfCrc = std::strlen(name) >= 7 ? loadElfCRC(name) : 0;
    gameStartPatches();
    if (GSsetGameCRC != nullptr)
        GSsetGameCRC(int32_t(gameElfCrc), 0);
}
