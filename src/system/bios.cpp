/*
 * Finds the version text of a BIOS image by walking the directory of 16-byte entries stored inside
 * it. biosReadVersion searches the ROM already in memory and returns a packed number, while
 * biosDescribeFile reads a file from the BIOS folder and builds a line of text. Both take the
 * entry named RESET as the start of the directory and add up padded file sizes from there, so the
 * running sum is the data offset of the entry being looked at when ROMVER turns up.
 */
#include "system/bios.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ee/memory.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "settings/settings.h"

namespace {

// The ROM window is 4 MB; masking keeps an offset inside it.
constexpr uint32_t kRomMask = 0x3fffff;

// A directory entry: 10-byte name, 16-bit extra-info size, 32-bit file size; file data
// follows the directory in the same order, each file padded to 16 bytes.
struct RomDirEntry {
    // A name of ten characters has no terminator, so comparisons must be bounded by the field
    // size.
    char name[10];
    uint16_t extInfoSize;
    uint32_t fileSize;
};
static_assert(sizeof(RomDirEntry) == 16);

// Two decimal digits; a leading zero does not make them octal ("09" is 9).
int versionPair(const uint8_t* text)
{
    char pair[3] = { char(text[0]), char(text[1]), 0 };
    return int(std::strtol(pair, nullptr, 10));
}

uint32_t paddedSize(uint32_t size)
{
    // Rounds up to a multiple of 16: 17 gives 32, while 16 and 0 stay as they are.
    return (size + 15) & ~15u;
}

bool nameIs(const RomDirEntry& e, const char* name)
{
    return std::strncmp(e.name, name, sizeof(e.name)) == 0;
}

const char* regionText(char letter)
{
    switch (letter) {
    case 'A':
        return "USA   ";
    case 'C':
        return "China ";
    case 'E':
        return "Europe";
    case 'H':
        return "HK    ";
    case 'J':
        return "Japan ";
    case 'P':
        return "Free  ";
    case 'T':
        return "T10K  ";
    case 'X':
        return "Test  ";
    default:
        return nullptr;
    }
}

const char* kindText(char letter)
{
    return letter == 'C' ? "Console" : letter == 'D' ? "Devel" : "";
}

std::string describeRomver(const char* v)
{
    const char* region = regionText(v[4]);
    const std::string regionName = region ? region : std::string(1, v[4]);
    // Needs 14 characters and no terminator. The eight digits after the two letters are printed
    // with their groups reversed: 12345678 becomes 78/56/1234. An unknown region letter is shown
    // as itself.
    return strFromFormat("%s v%c%c.%c%c(%c%c/%c%c/%c%c%c%c) %s", regionName.c_str(), v[0], v[1], v[2], v[3],
        v[12], v[13], v[10], v[11], v[6], v[7], v[8], v[9], kindText(v[5]));
}

bool readEntry(FILE* file, RomDirEntry& e)
{
    return fread(&e, sizeof e, 1, file) == 1;
}

} // namespace

int biosReadVersion()
{
    if (memRom == nullptr)
        return -1;
    uint32_t dir = 0;
    bool found = false;
    // Tries every byte position in the first 512 KB, and the first match wins.
    for (uint32_t i = 0; i <= 0x7ffff && !found; ++i) {
        if (std::memcmp(memRom + (i & kRomMask), "RESET", 5) == 0) {
            dir = i & kRomMask;
            found = true;
        }
    }
    if (!found)
        return -1;

    uint32_t offset = 0;
    for (uint32_t at = dir; at + sizeof(RomDirEntry) <= kRomMask + 1; at += sizeof(RomDirEntry)) {
        RomDirEntry e;
        std::memcpy(&e, memRom + at, sizeof(e));
        if (e.name[0] == 0)
            return -1;
        if (std::strncmp(e.name, "ROMVER", sizeof(e.name)) == 0) {
            const uint8_t* text = memRom + (offset & kRomMask);
            if ((offset & kRomMask) + 4 > kRomMask + 1)
                return -1;
            // The text 0160 gives (1 << 8) | 60, which is 0x13c.
            return (versionPair(text) << 8) | versionPair(text + 2);
        }
        offset += paddedSize(e.fileSize);
    }
    return -1;
}

int biosDescribeFile(const char* fileName, std::string& description)
{
    const std::string path = pathToHost(pathJoin(emuSettings.folders.BiosDir, fileName));
    const int64_t fileSize = statFileSize(path);
    if (fileSize <= 0)
        return 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return 0;

    RomDirEntry e;
    bool found = false;
    // Reads in steps of 16 bytes from the start, so RESET is found at multiples of 16. On success
    // e still holds that entry, and the walk below begins with it.
    while (!found && ftell(file) < 0x80000 && readEntry(file, e))
        found = nameIs(e, "RESET");
    if (!found || e.fileSize == 0) {
        fclose(file);
        return 0;
    }

    bool described = false;
    uint32_t offset = 0;
    while (e.name[0] != '\0') {
        if (nameIs(e, "ROMVER")) {
            // Reading the text moves the file position, so the place in the directory is kept and
            // restored; the walk goes on to the end to total the sizes.
            const long at = ftell(file);
            char version[14];
            if (fseek(file, long(offset), SEEK_SET) != 0
                || fread(version, 1, sizeof version, file) != sizeof version)
                break;
            fseek(file, at, SEEK_SET);
            description = describeRomver(version);
            described = true;
        }
        offset += paddedSize(e.fileSize);
        if (!readEntry(file, e))
            break;
    }
    fclose(file);
    if (!described)
        return 0;

    const int64_t expected = int64_t(offset) + (e.fileSize & 0xf) - 16;
    // A file shorter than the directory implies gets a percentage: 1000000 bytes of an expected
    // 4000000 adds 25%. The sum above allows 1 to 16 bytes of slack.
    if (expected > 0 && fileSize < expected)
        description += strFromFormat(" %d%%", int(fileSize * 100 / expected));
    return 1;
}
