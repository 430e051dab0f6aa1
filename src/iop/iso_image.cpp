/*
 * Opens disc image files, works out their block layout and reads or writes them one block at a
 * time. isoOpen tries to recognise a block dump first, then probes layouts by reading block 16
 * through isoReadBlock itself, so the image's fields must describe a candidate before each try.
 * The flags then choose how a block is located: through the dump's index, in one of several part
 * files, or by plain arithmetic in a single file. For output, isoCreate comes first, then
 * isoDefineFormat, then isoStoreBlock for the blocks; isoRelease ends either use.
 */
#include "iop/iso_image.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/console.h"

namespace {

constexpr char kDumpMagic[4] = {'B', 'D', 'V', '2'};
// The magic and three 32-bit fields: blocksize, blocks and blockofs, in that order.
constexpr uint32_t kDumpHeaderSize = 16;
constexpr uint32_t kMaxName = sizeof(IsoImage::name) - 1;

struct BlockFormat {
    uint32_t blocksize;
    uint32_t offset;
    uint32_t blockofs;
};

// Recognised in this order; the first whose block 16 holds an ISO 9660 descriptor wins.
// The last three are images that lack their first 8 bytes.
constexpr BlockFormat kProbeFormats[] = {
    {2048, 0, 24},      {2336, 0, 16},      {2352, 0, 0},           {2448, 0, 0},           {2048, 307200, 24},
    {2352, 307200, 0},  {2448, 307200, 0},  {2048, uint32_t(-8), 24}, {2352, uint32_t(-8), 0}, {2448, uint32_t(-8), 0},
};

// The block layouts a dump may declare: each block size belongs with one blockofs.
constexpr BlockFormat kDumpFormats[] = {{2048, 0, 24}, {2336, 0, 16}, {2352, 0, 0}, {2448, 0, 0}};

// Leaves the file position at the end, so callers must seek before they read; a failed seek counts
// as an empty file.
int64_t fileSize(IsoFile* file)
{
    return isoFileSeek(file, 0, 2) ? isoFileTell(file) : 0;
}

// Blocks of a file whose block 0 lies at offset (taken as signed: -8 for the short formats).
uint32_t blocksInFile(IsoFile* file, const IsoImage& image)
{
    // With offset -8 the missing bytes are added back: a file of 100 * 2352 - 8 bytes still counts
    // 100 blocks. An incomplete last block is not counted.
    const int64_t bytes = fileSize(file) - int32_t(image.offset);
    return bytes > 0 ? uint32_t(bytes / image.blocksize) : 0;
}

// Reads size bytes at a position; bytes before the start of the file read as zero.
int32_t readAt(IsoFile* file, uint8_t* destination, int64_t position, int32_t size)
{
    // Block 0 of a -8 format starts at position -8: 8 zero bytes are stored, then the rest is read
    // from the file's start. The zeros count in the result, so callers can compare it with size.
    int32_t before = 0;
    if (position < 0) {
        before = position < -int64_t(size) ? size : int32_t(-position);
        std::memset(destination, 0, size_t(before));
        position = 0;
    }
    if (!isoFileSeek(file, position, 0))
        return before;
    return before + isoFileRead(file, destination + before, size - before);
}

int64_t blockPosition(const IsoImage& image, uint32_t index)
{
    // The cast back to signed turns the stored offset into -8 again, and the 64-bit product allows
    // files beyond 4 GB.
    return int64_t(index) * image.blocksize + int32_t(image.offset);
}

bool storeLe32(IsoFile* file, uint32_t value)
{
    return isoFileWrite(file, &value, 4) == 4;
}

// Block 16 holds the primary volume descriptor: "CD001" after its type byte, and the root
// directory's data length at byte 166, which tells a CD (one sector) from a DVD.
bool isoProbeVolume(IsoImage& image)
{
    uint8_t buffer[kIsoMaxBlockSize] = {};
    // Reading to blockofs puts the sector's user data at byte 24 for every layout, so one set of
    // offsets serves them all.
    if (isoReadBlock(&image, buffer + image.blockofs, 16) != 0 || std::memcmp(buffer + 25, "CD001", 5) != 0)
        return false;
    image.type = isoLoad32(buffer + 24 + 166) == 2048 ? isoTypeCd : isoTypeDvd;
    return true;
}

// Reads the lsn of every whole record; a short read ends the index there.
bool isoBuildDumpIndex(IsoImage& image)
{
    const int64_t size = fileSize(image.file);
    const int64_t record = int64_t(image.blocksize) + 4;
    const int64_t count = size > kDumpHeaderSize ? (size - kDumpHeaderSize) / record : 0;
    // At least one entry is allocated, because malloc(0) may return null and would look like a
    // failure.
    image.dumpIndex = static_cast<uint32_t*>(std::malloc(size_t(count > 0 ? count : 1) * 4));
    if (!image.dumpIndex)
        return false;
    image.dumpIndexCount = 0;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t lsn[4];
        // Stops instead of skipping, since an entry's place in the index must equal its record's
        // place in the file; isoReadBlock computes the position from it.
        if (readAt(image.file, lsn, kDumpHeaderSize + i * record, 4) != 4)
            break;
        image.dumpIndex[image.dumpIndexCount++] = isoLoad32(lsn);
    }
    return true;
}

bool isoProbeDump(IsoImage& image)
{
    uint8_t header[12];
    // Continues right after the magic: the caller's readAt left the file position at byte 4.
    if (isoFileRead(image.file, header, 12) != 12)
        return false;
    // Must be set before isoProbeVolume, as isoReadBlock uses the index only when this flag is
    // present.
    image.flags = isoImageFlagBlockDump;
    image.blocksize = isoLoad32(header);
    image.blocks = isoLoad32(header + 4);
    image.blockofs = isoLoad32(header + 8);
    // Only the known layouts: any other size or blockofs would divide by zero or place the
    // block outside the sector buffers.
    bool known = false;
    for (const BlockFormat& format : kDumpFormats)
        known |= format.blocksize == image.blocksize && format.blockofs == image.blockofs;
    if (!known) {
        conPrintErr("isoOpen: unknown block dump layout (blocksize %u, blockofs %u)", 0, image.blocksize,
                    image.blockofs);
        return false;
    }
    // The index has to exist before block 16 can be looked up; a dump that does not contain that
    // block is rejected. isoRelease frees the index in that case.
    return isoBuildDumpIndex(image) && isoProbeVolume(image);
}

bool isoProbeFormat(IsoImage& image)
{
    // While the type is 0, isoReadBlock writes no sector header into the probe's buffer.
    image.type = 0;
    uint8_t magic[4];
    if (readAt(image.file, magic, 0, 4) == 4 && std::memcmp(magic, kDumpMagic, 4) == 0)
        return isoProbeDump(image);

    // Block 16 must lie inside the image while probing.
    image.blocks = 17;
    for (const BlockFormat& format : kProbeFormats) {
        image.blocksize = format.blocksize;
        image.offset = format.offset;
        image.blockofs = format.blockofs;
        if (isoProbeVolume(image))
            return true;
    }
    // No descriptor was found in any layout, so the file is accepted as audio in raw 2352-byte
    // blocks; isoOpen does not fail for it.
    image.offset = 0;
    image.blocksize = 2352;
    image.blockofs = 0;
    image.type = isoTypeAudio;
    return true;
}

bool isoOpenParts(IsoImage& image)
{
    // The first file is opened again below as part 0. Clearing the handle keeps isoRelease from
    // closing it twice.
    isoFileClose(image.file);
    image.file = nullptr;
    image.flags |= isoImageFlagMultiPart;
    // Drops the probing value of 17, because blocks now serves as the running total that gives
    // each part its first lsn.
    image.blocks = 0;
    const size_t last = std::strlen(image.name) - 1;
    for (int i = 0; i < kIsoImageParts; ++i) {
        image.name[last] = char('0' + i);
        IsoFile* file = isoFileOpen(image.name, 0);
        // Parts must be numbered without a gap: the first one that does not open ends the set.
        if (!file)
            break;
        IsoImagePart& part = image.parts[i];
        part.file = file;
        part.firstLsn = image.blocks;
        // The layout found by probing applies to each part. Parts of 1000 and 500 blocks cover lsn
        // 0-999 and 1000-1499.
        image.blocks += blocksInFile(file, image);
        part.lastLsn = image.blocks - 1;
    }
    return image.parts[0].file != nullptr;
}

IsoImage* newImage(const char* path, uint32_t flags)
{
    if (std::strlen(path) > kMaxName)
        return nullptr;
    // Zeroed memory leaves the index and part handles null, so isoRelease can take an image that
    // was only partly set up.
    IsoImage* image = static_cast<IsoImage*>(std::calloc(1, sizeof(IsoImage)));
    if (!image)
        return nullptr;
    std::strcpy(image->name, path);
    image->file = isoFileOpen(path, flags);
    if (!image->file) {
        std::free(image);
        return nullptr;
    }
    return image;
}

} // namespace

IsoImage* isoOpen(const char* path)
{
    IsoImage* image = newImage(path, 0);
    if (!image) {
        conPrintErr("error loading %s", 0, path);
        return nullptr;
    }
    if (!isoProbeFormat(*image)) {
        isoRelease(image);
        return nullptr;
    }
    conPrintLine("detected blocksize = %d", 0, image->blocksize);

    // A block dump is one file whatever its name says: it reads through its own handle.
    const size_t length = std::strlen(image->name);
    // The comparison is case-sensitive and needs at least one character before "I00".
    if (!(image->flags & isoImageFlagBlockDump) && length > 3 && std::strcmp(image->name + length - 3, "I00") == 0) {
        if (!isoOpenParts(*image)) {
            isoRelease(image);
            return nullptr;
        }
    }
    // Replaces the probing value for a plain single file; a dump has its count from the header and
    // a split image the sum of its parts.
    if (image->flags == 0)
        image->blocks = blocksInFile(image->file, *image);

    conPrintLine("isoOpen: %s ok", 0, image->name);
    conPrintLine("offset = %d", 0, image->offset);
    conPrintLine("blockofs = %d", 0, image->blockofs);
    conPrintLine("blocksize = %d", 0, image->blocksize);
    conPrintLine("blocks = %d", 0, image->blocks);
    conPrintLine("type = %d", 0, image->type);
    return image;
}

IsoImage* isoCreate(const char* path, uint32_t flags)
{
    IsoImage* image = newImage(path, isoFileFlagWrite | isoFileFlagReplace);
    if (!image) {
        conPrintErr("Error loading %s", 0, path);
        return nullptr;
    }
    image->flags = flags;
    // Defaults for plain 2048-byte blocks, until isoDefineFormat sets others.
    image->blockofs = 24;
    image->blocksize = 2048;
    conPrintLine("isoCreate: %s ok", 0, path);
    conPrintLine("offset = %d", 0, image->offset);
    return image;
}

int isoDefineFormat(IsoImage* image, uint32_t blockofs, uint32_t blocksize, uint32_t blocks)
{
    image->blockofs = blockofs;
    image->blocksize = blocksize;
    image->blocks = blocks;
    conPrintLine("blockofs = %d", 0, blockofs);
    conPrintLine("blocksize = %d", 0, blocksize);
    conPrintLine("blocks = %d", 0, blocks);
    // The header is written at the current file position, so this must be called once, before the
    // first isoStoreBlock. For other images only the fields change.
    if (image->flags & isoImageFlagBlockDump) {
        if (isoFileWrite(image->file, kDumpMagic, 4) != 4 || !storeLe32(image->file, blocksize)
            || !storeLe32(image->file, blocks) || !storeLe32(image->file, blockofs))
            return -1;
    }
    return 0;
}

int isoReadBlock(IsoImage* image, uint8_t* destination, uint32_t lsn)
{
    if (lsn >= image->blocks) {
        conPrintLine("isoReadBlock: %d > %d", 0, lsn, image->blocks);
        return -1;
    }
    const int32_t size = int32_t(image->blocksize);
    if (image->flags & isoImageFlagBlockDump) {
        const int64_t record = int64_t(image->blocksize) + 4;
        int32_t i = 0;
        // A linear search in which the first record wins if an lsn was stored twice.
        while (i < image->dumpIndexCount && image->dumpIndex[i] != lsn)
            ++i;
        if (i == image->dumpIndexCount) {
            conPrintLine("Block %d not found in dump", 0, lsn);
            return -1;
        }
        // Skips the record's own lsn: with 2048-byte blocks, record 2 has its data at 16 + 2 *
        // 2052 + 4 = 4124.
        if (readAt(image->file, destination, kDumpHeaderSize + i * record + 4, size) != size)
            return -1;
    } else if (image->flags & isoImageFlagMultiPart) {
        const IsoImagePart* part = nullptr;
        for (const IsoImagePart& p : image->parts) {
            if (p.file && p.firstLsn <= lsn && lsn <= p.lastLsn) {
                part = &p;
                break;
            }
        }
        if (!part)
            return -1;
        // Each part counts its blocks from 0: lsn 1200 in a part whose firstLsn is 1000 is that
        // file's block 200.
        int32_t got = readAt(part->file, destination, blockPosition(*image, lsn - part->firstLsn), size);
        if (got != size) {
            conPrintLine("read error %d in _isoReadBlockM", 0, got);
            return -1;
        }
    } else {
        int32_t got = readAt(image->file, destination, blockPosition(*image, lsn), size);
        if (got != size) {
            conPrintErr("read error %d in _isoReadBlock", 0, got);
            return -1;
        }
    }
    // A CD sector's header goes to bytes 12-15 of the raw layout: inside a raw block, in
    // front of the destination for 2048 and 2336-byte blocks.
    if (image->type == isoTypeCd) {
        // The caller must own the bytes in front: for 2048-byte blocks the header lands at
        // destination - 12, for 2336-byte blocks at destination - 4. In raw blocks it overwrites
        // what was read.
        uint8_t* header = destination - image->blockofs + 12;
        lsnToBcdMsf(header, lsn);
        header[3] = 2;
    }
    return 0;
}

int isoStoreBlock(IsoImage* image, const uint8_t* data, uint32_t lsn)
{
    const int32_t size = int32_t(image->blocksize);
    // A dump takes blocks in any order, appending each behind its lsn. The index is not extended
    // here; it is built only when a dump is opened.
    if (image->flags & isoImageFlagBlockDump) {
        if (!isoFileSeek(image->file, 0, 2) || !storeLe32(image->file, lsn))
            return -1;
    } else if (!isoFileSeek(image->file, blockPosition(*image, lsn), 0)) {
        return -1;
    }
    return isoFileWrite(image->file, data, size) == size ? 0 : -1;
}

void isoRelease(IsoImage* image)
{
    if (!image)
        return;
    isoFileClose(image->file);
    for (IsoImagePart& part : image->parts)
        isoFileClose(part.file);
    std::free(image->dumpIndex);
    std::free(image);
}

// 150 blocks are the two seconds before lsn 0, at 75 frames a second and 4500 a minute. Lsn 16
// becomes 166, that is 00:02:16, stored as 0x00, 0x02, 0x16.
void lsnToBcdMsf(uint8_t* out, uint32_t lsn)
{
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); };
    uint32_t x = lsn + 150;
    const uint32_t minute = x / 4500;
    x -= minute * 4500;
    out[0] = bcd(minute);
    out[1] = bcd(x / 75);
    out[2] = bcd(x % 75);
}
