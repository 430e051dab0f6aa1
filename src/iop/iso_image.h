// Disc image files on the host: plain 2048-byte ISO images, raw CD images (2336, 2352,
// 2448-byte blocks, with or without a 150-block lead-in), images split over up to eight
// parts (names ending in I00..I07), and "BDV2" block dumps, read one block at a time.
// Also writes block dumps.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/isofile.h"

inline constexpr uint32_t isoImageFlagBlockDump = 0x4;
inline constexpr uint32_t isoImageFlagMultiPart = 0x8;

// IsoImage.type.
inline constexpr uint32_t isoTypeCd = 1;
inline constexpr uint32_t isoTypeDvd = 2;
inline constexpr uint32_t isoTypeAudio = 3;

inline constexpr int kIsoImageParts = 8;
// The largest block of any format (a raw sector with its sub-channel data).
inline constexpr uint32_t kIsoMaxBlockSize = 2448;

struct IsoImagePart {
    uint32_t firstLsn;
    uint32_t lastLsn;
    IsoFile* file;
};

struct IsoImage {
    char name[256];
    uint32_t type;
    uint32_t flags;
    uint32_t offset; // byte position of block 0; the -8 formats keep it as a signed value
    uint32_t blockofs; // where a stored block begins inside a raw 2352-byte sector
    uint32_t blocksize;
    uint32_t blocks;
    IsoFile* file;
    uint32_t* dumpIndex;
    int32_t dumpIndexCount;
    IsoImagePart parts[kIsoImageParts];
};

// Opens and recognises an image for reading; null when it cannot be opened.
IsoImage* isoOpen(const char* path);
// Creates an output file, replacing an existing one.
IsoImage* isoCreate(const char* path, uint32_t flags);
// Sets the output format; a block dump gets its "BDV2" header. 0 or -1.
int isoDefineFormat(IsoImage* image, uint32_t blockofs, uint32_t blocksize, uint32_t blocks);
// Reads block lsn to destination, which lies blockofs bytes into a buffer laid out like a
// raw sector; a CD image gets the sector header (BCD time and mode) at bytes 12-15 of that
// buffer. 0, or -1 for an lsn outside the image or a failed read.
int isoReadBlock(IsoImage* image, uint8_t* destination, uint32_t lsn);
int isoStoreBlock(IsoImage* image, const uint8_t* data, uint32_t lsn);
void isoRelease(IsoImage* image);

// BCD minute, second and frame of lsn + 150.
void lsnToBcdMsf(uint8_t* out, uint32_t lsn);

// A little-endian 32-bit field of a disc structure.
inline uint32_t isoLoad32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
