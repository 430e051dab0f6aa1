#include "system/bios.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ee/memory.h"

namespace {

constexpr uint32_t kRomMask = 0x3fffff;

// A directory entry: 10-byte name, 16-bit extra-info size, 32-bit file size; file data
// follows the directory in the same order, each file padded to 16 bytes.
struct RomDirEntry {
    char name[10];
    uint16_t extInfoSize;
    uint32_t fileSize;
};
static_assert(sizeof(RomDirEntry) == 16);

// Two decimal digits; a leading zero does not make them octal ("09" is 9).
int versionPair(const uint8_t* text)
{
    char pair[3] = {char(text[0]), char(text[1]), 0};
    return int(std::strtol(pair, nullptr, 10));
}

} // namespace

int biosReadVersion()
{
    if (memRom == nullptr)
        return -1;
    uint32_t dir = 0;
    bool found = false;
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
            return (versionPair(text) << 8) | versionPair(text + 2);
        }
        offset += (e.fileSize + 15) & ~15u;
    }
    return -1;
}
