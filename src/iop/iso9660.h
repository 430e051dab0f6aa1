// A small read-only ISO 9660 file system over the active disc source: finds a file by its
// path and serves it through up to 16 descriptors. Every sector comes through
// discReadSector in mode 3.
#pragma once

#include <cstdint>

struct IsoFsEntry {
    uint32_t fileLBA;
    uint32_t fileSize;
    uint8_t fileProperties; // 0x02 = directory
    uint8_t spare[3];
    char filename[129];
    uint8_t date[7];
};
static_assert(sizeof(IsoFsEntry) == 148);

inline constexpr int kIsoFsMaxFiles = 16;

void isoFsDrvInit();
// A descriptor 0-15; -1 not found, -2 a mode other than 1, -3 every descriptor in use.
int32_t isoFsDrvOpen(const char* path, int32_t mode);
// whence 0 set, 1 current, 2 end; the position is kept inside the file.
int32_t isoFsDrvLseek(int32_t fd, int32_t offset, int32_t whence);
int32_t isoFsDrvRead(int32_t fd, void* buffer, int32_t size);
int32_t isoFsDrvClose(int32_t fd);
// 1 found, 0 the directory has no such file, -1 a directory is missing or a read failed.
// Directory names match with case, file names without; "NAME" also finds "NAME;1".
int32_t isoFsFindFile(const char* path, IsoFsEntry* entry);
