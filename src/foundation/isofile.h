// Host files of disc images and block dumps: held without sharing (a second open of the
// same file fails while one is open), 64-bit positions on both hosts.
#pragma once

#include <cstdint>

// The host's open file; its layout belongs to the host implementation.
struct IsoFile;

// isoFileOpen flags: write (creating a new file), and replace an existing file when writing.
inline constexpr uint32_t isoFileFlagWrite = 0x1;
inline constexpr uint32_t isoFileFlagReplace = 0x100;

// Opens an existing file for reading, or with isoFileFlagWrite a new one for writing; null
// on failure, also when the file is open elsewhere.
IsoFile* isoFileOpen(const char* path, uint32_t flags);
int64_t isoFileTell(IsoFile* file);
// whence 0 counts from the start, any other from the end; false on failure.
bool isoFileSeek(IsoFile* file, int64_t position, int whence);
// Bytes moved (fewer at the end of the file or on an error).
int32_t isoFileRead(IsoFile* file, void* buffer, int32_t size);
int32_t isoFileWrite(IsoFile* file, const void* data, int32_t size);
void isoFileClose(IsoFile* file);
