// Disc images: isoOpen and isoReadBlock, the image reader as the disc source with
// discReadSector in every mode, and the ISO 9660 lookup, open, seek and read.
//
// Input:
//   u8   layout: bits 0-3 the image format: 0-9 the block layouts isoOpen probes, in its
//        order (2048, 2336, 2352, 2448 bytes from offset 0; 2048, 2352, 2448 after a 307,200
//        byte lead-in; 2048, 2352, 2448 missing their first 8 bytes), 10-13 "BDV2" block
//        dumps of 2048, 2336, 2352 and 2448-byte blocks, 14-15 the rest of the input is the
//        image file itself; bits 4-6: parts - 1 (more than one: files named ...I00, I01, ...);
//        bit 7: the last file loses its last trim bytes
//   u8   cut: blocks per part (0 counts as 1)
//   u8   trim
//   u8   options: bit 0 the block dump setting is on (every sector read is also stored
//        into a "BDV2" dump, as the Blockdump option does)
//   a zero-terminated path (at most 128 characters) looked up besides the fixed ones
//   then the blocks of the disc, as SparseDisc records (fuzz_support.h): u32 block number,
//   u16 n, n user bytes. Raw layouts get sector headers around the user bytes; block numbers
//   from 1024 up are dropped except in block dumps, whose block count is the highest + 1.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "iop/disc.h"
#include "iop/iso9660.h"
#include "iop/iso_image.h"
#include "iop/iso_reader.h"

namespace {

struct Layout {
    uint32_t blocksize;
    int32_t offset;
    uint32_t blockofs;
};
constexpr Layout kLayouts[] = {
    {2048, 0, 24}, {2336, 0, 16}, {2352, 0, 0}, {2448, 0, 0}, {2048, 307200, 24},
    {2352, 307200, 0}, {2448, 307200, 0}, {2048, -8, 24}, {2352, -8, 0}, {2448, -8, 0},
};
constexpr Layout kDumpLayouts[] = {{2048, 0, 24}, {2336, 0, 16}, {2352, 0, 0}, {2448, 0, 0}};
constexpr uint32_t kPlainBlockLimit = 1024;

const char* const kPaths[] = {
    "\\SYSTEM.CNF;1", "\\SYSTEM.CNF", "\\system.cnf", "\\SLUS_000.00;1", "\\DATA\\SUB\\FILE.BIN;1",
    "\\DATA\\EMPTY.BIN", "\\MODULES\\IOPRP.IMG;1", "\\VIDEO_TS\\VIDEO_TS.IFO;1", "\\PSX.EXE;1",
    "\\A Folder With A Long Name\\second level\\MixedCase.Txt", "\\NO\\SUCH\\FILE;1", "\\", "",
};

// One file of a plain layout: the blocks [first, end) of the disc.
std::vector<uint8_t> plainPart(const fuzz::SparseDisc& disc, const Layout& layout, uint32_t first, uint32_t end)
{
    std::vector<uint8_t> body;
    const std::vector<uint8_t> zero(2048, 0);
    for (uint32_t lsn = first; lsn < end; ++lsn) {
        const fuzz::SparseDisc::Block* b = const_cast<fuzz::SparseDisc&>(disc).find(lsn);
        const std::vector<uint8_t> block = fuzz::rawSector(lsn, b ? b->data.data() : zero.data(), layout.blocksize);
        body.insert(body.end(), block.begin(), block.end());
    }
    if (layout.offset > 0)
        body.insert(body.begin(), size_t(layout.offset), uint8_t(0x55));
    else if (layout.offset < 0)
        body.erase(body.begin(), body.begin() + std::min<size_t>(body.size(), size_t(-layout.offset)));
    return body;
}

std::vector<uint8_t> blockDump(const fuzz::SparseDisc& disc, const Layout& layout)
{
    std::vector<uint8_t> file = {'B', 'D', 'V', '2'};
    auto put32 = [&file](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(v >> (8 * i)));
    };
    put32(layout.blocksize);
    put32(disc.highest);
    put32(layout.blockofs);
    for (const fuzz::SparseDisc::Block& b : disc.blocks) {
        put32(b.lsn);
        const std::vector<uint8_t> block = fuzz::rawSector(b.lsn, b.data.data(), layout.blocksize);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

// The image files of the input; the path to open.
std::string writeImage(fuzz::Input& in, uint8_t layoutByte, uint32_t cut, uint32_t trim)
{
    const uint32_t format = layoutByte & 15;
    const uint32_t parts = ((layoutByte >> 4) & 7) + 1;
    std::vector<std::vector<uint8_t>> files;
    if (format >= 14) {
        // The file itself, cut into parts of cut * 2048 bytes.
        size_t got;
        const uint8_t* bytes = in.bytes(in.left(), got);
        const size_t piece = size_t(cut) * 2048;
        for (uint32_t i = 0; i < parts; ++i) {
            const size_t first = std::min(got, i * piece);
            const size_t end = i + 1 == parts ? got : std::min(got, first + piece);
            files.emplace_back(bytes + first, bytes + end);
        }
    } else {
        fuzz::SparseDisc disc;
        disc.read(in);
        if (format >= 10) {
            files.push_back(blockDump(disc, kDumpLayouts[format - 10]));
        } else {
            const uint32_t blocks = std::min(disc.highest, kPlainBlockLimit);
            for (uint32_t i = 0; i < parts; ++i) {
                const uint32_t first = std::min(blocks, i * cut);
                const uint32_t end = i + 1 == parts ? blocks : std::min(blocks, first + cut);
                files.push_back(plainPart(disc, kLayouts[format], first, end));
            }
        }
    }
    if ((layoutByte & 0x80) != 0)
        files.back().resize(files.back().size() - std::min<size_t>(files.back().size(), trim));

    if (files.size() == 1) {
        const std::string path = fuzz::workPath("disc.iso");
        fuzz::writeFile(path, files[0].data(), files[0].size());
        return path;
    }
    for (size_t i = 0; i < files.size(); ++i)
        fuzz::writeFile(fuzz::workPath("disc.I0" + std::to_string(i)), files[i].data(), files[i].size());
    return fuzz::workPath("disc.I00");
}

// The image files and any block dump.
void removeImage()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::workDir(), ignored))
        if (entry.path().filename().string().rfind("disc", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
}

void readBlocks(const std::string& path)
{
    IsoImage* image = isoOpen(path.c_str());
    if (image == nullptr)
        return;
    uint8_t buffer[kIsoMaxBlockSize];
    const uint32_t blocks = image->blocks;
    std::vector<uint32_t> lsns = {blocks - 1, blocks, blocks + 1, 0xFFFFFFFFu, 0x80000000u};
    for (uint32_t lsn = 0; lsn < std::min<uint32_t>(blocks, 40); ++lsn)
        lsns.push_back(lsn);
    for (uint32_t lsn : lsns)
        isoReadBlock(image, buffer + image->blockofs, lsn);
    isoRelease(image);
}

void readAsDisc(const std::string& path, bool blockDump)
{
    activeDiscSource = isoDiscSource;
    isoLayer1Start = -1;
    discForgetType();
    emuSettings.Blockdump = blockDump ? 1 : 0;
    // The dump goes to the current folder: the work folder while the disc opens.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(fuzz::workDir());
    const int32_t opened = discSourceOpen(path.c_str());
    std::filesystem::current_path(here);
    emuSettings.Blockdump = 0;
    if (opened != 0) {
        discSourceClose();
        return;
    }
    discGetType();
    CdvdTN tn;
    CdvdTD td;
    CdvdSubQ subq;
    int32_t dualType;
    uint32_t layer1;
    static uint8_t toc[2048];
    activeDiscSource.CDVDgetTN(&tn);
    activeDiscSource.CDVDgetTD(0, &td);
    activeDiscSource.CDVDgetTD(1, &td);
    activeDiscSource.CDVDgetTOC(toc);
    activeDiscSource.CDVDreadSubQ(16, &subq);
    activeDiscSource.CDVDgetDualInfo(&dualType, &layer1);

    uint8_t sector[2352 + 96];
    const uint32_t lsns[] = {0, 16, 17, 18, 19, 20, 24, 0xFFFFFFFFu, 0xFFFFFFF0u, 0x7FFFFFFFu};
    for (int32_t mode = 0; mode <= 4; ++mode)
        for (uint32_t lsn : lsns) {
            discReadSector(sector, lsn, mode);
            if (discReadTrack(lsn, mode) == 0) {
                activeDiscSource.CDVDgetBuffer();
                discGetBuffer2(sector);
            }
        }
}

void readFiles(const std::string& extra)
{
    isoFsDrvInit();
    std::vector<std::string> paths(std::begin(kPaths), std::end(kPaths));
    paths.push_back(extra);
    std::vector<uint8_t> data(0x4000);
    for (const std::string& p : paths) {
        IsoFsEntry entry;
        isoFsFindFile(p.c_str(), &entry);
        const int32_t fd = isoFsDrvOpen(p.c_str(), 1);
        if (fd < 0)
            continue;
        const int32_t size = isoFsDrvLseek(fd, 0, 2);
        isoFsDrvLseek(fd, size / 2, 0);
        isoFsDrvRead(fd, data.data(), 100);
        isoFsDrvLseek(fd, -50, 1);
        isoFsDrvLseek(fd, 0, 0);
        for (int piece = 0; piece < 8 && isoFsDrvRead(fd, data.data(), int32_t(data.size())) > 0; ++piece) {
        }
        isoFsDrvClose(fd);
    }
    // More descriptors than there are.
    int32_t fds[kIsoFsMaxFiles + 1];
    for (int32_t& fd : fds)
        fd = isoFsDrvOpen(paths.back().c_str(), 1);
    for (int32_t fd : fds)
        if (fd >= 0)
            isoFsDrvClose(fd);
    isoFsDrvClose(-1);
    isoFsDrvClose(kIsoFsMaxFiles);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t layout = in.u8();
    uint32_t cut = in.u8();
    if (cut == 0)
        cut = 1;
    const uint32_t trim = in.u8();
    const uint8_t options = in.u8();
    const std::string extra = in.text(128);
    const std::string path = writeImage(in, layout, cut, trim);

    readBlocks(path);
    readAsDisc(path, (options & 1) != 0);
    readFiles(extra);
    discSourceClose();
    removeImage();
    return 0;
}
