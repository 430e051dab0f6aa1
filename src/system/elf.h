// The ELF loader: reads an R5900 executable from a host file or the disc, lets the BIOS
// run to its hand-off, copies the loadable segments into EE RAM, sets up the program's
// registers and boot arguments, points the BIOS's boot path at it and starts its patches.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/safearray.h"

// One file in memory. Every read goes through the data array's bounds, so an offset
// beyond the file ends the load with Exception::IndexBoundsFault.
class ElfObject {
public:
    // Reads size bytes of the file at path (a "cdrom0:"/"cdrom1:" path from the disc).
    ElfObject(const std::string& path, int32_t size);

    uint8_t u8(uint32_t offset) const;
    uint16_t u16(uint32_t offset) const;
    uint32_t u32(uint32_t offset) const;
    // count bytes at offset, all inside the file.
    const uint8_t* bytes(uint32_t offset, uint32_t count) const;
    // The zero-terminated text at offset, cut at the end of the file.
    std::string text(uint32_t offset) const;
    uint32_t size() const { return uint32_t(data.size); }
    // XOR of every whole little-endian word.
    uint32_t crc() const;

    std::string name;
    SafeArray<uint8_t> data;
    bool hasProgramHeaders = false;
    bool hasSectionHeaders = false;
    uint32_t programHeaders = 0; // offsets into data, valid when the flags are set
    uint32_t sectionHeaders = 0;
};

// Lowest EE RAM address of an allocated section; 0xFFFFFFFF when none. The boot argument
// block is built below it.
extern uint32_t elfLowestAllocAddr;
// The program-arguments text handed to the program after its file name.
extern char elfBootArgString[256];

// 0 loaded; -1 not loaded (no path: the BIOS runs alone; no such disc file; no size).
// Throws on a file that cannot be read or is broken.
int loadElfFile(const char* path);
// The CRC of a "cdrom0:" file, or 0 when the disc has no such file.
uint32_t loadElfCRC(const char* path);
// Builds the argument block below elfLowestAllocAddr; the guest address for a0, or 0.
uint32_t elfSetBootArgs(const char* path);
void gameStartPatches();

// True for a path that names a file on the disc: "cdrom0:" or "cdrom1:" in any case.
bool elfIsDiscPath(const char* path);
