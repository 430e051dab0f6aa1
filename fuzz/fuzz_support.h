// What every fuzz target shares: a private working folder, a quiet console, the whole EE
// and IOP machine on the project's boot ROM, files written from the input, and the
// compact disc-image description several targets read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bootrom.h"
#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/cpu_provider.h"
#include "iop/iso_image.h"
#include "settings/settings.h"
#include "system/memory_setup.h"

namespace fuzz {

// The folder this process works in: under /dev/shm when it exists (the targets write a file
// or two for every input), named by the process id so that parallel runs never share one.
inline const std::string& workDir()
{
    // Never destroyed: the exit handler that removes the folder still needs the name.
    static const std::string& dir = *new std::string([] {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        // A process that crashed or was stopped leaves its folder behind: those of processes
        // that are gone go now.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("kovra_fuzz_", 0) == 0 && !std::filesystem::exists("/proc/" + name.substr(11)))
                std::filesystem::remove_all(entry.path(), ignored);
        }
        const std::filesystem::path d = base / ("kovra_fuzz_" + std::to_string(getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d.string();
    }());
    return dir;
}

inline void removeWorkDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(workDir(), ignored);
}

inline std::string workPath(const std::string& name)
{
    return (std::filesystem::path(workDir()) / name).string();
}

inline void writeFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

inline void noMessageBox(const char*, const char*) {}

// The default settings on the interpreters, without a GS thread (every input runs on this
// thread alone) and without traces.
inline void resetSettings()
{
    emuSettings.folders.workingFolder = workDir();
    settingsSetDefaults(emuSettings);
    emuSettings.Options = 0;
    DevLogFlags = 0;
}

// The console prints into /dev/null, so that every line is still formatted; message boxes go
// nowhere; the settings' working folder is the work folder (the current folder stays, so
// that libFuzzer's relative paths keep working).
inline void quietProcess()
{
    static FILE* sink = std::fopen("/dev/null", "w");
    emuLogFile = sink;
    showMsgBoxHook = noMessageBox;
    std::atexit(removeWorkDir);
    resetSettings();
}

// KOVRA_FUZZ_SEEDS names a folder: a target that makes seeds from the machine writes them
// there and the process ends (the build makes the seed corpora this way).
inline const char* seedFolder()
{
    return std::getenv("KOVRA_FUZZ_SEEDS");
}

inline void writeSeed(const std::string& name, const void* data, size_t size)
{
    std::filesystem::create_directories(seedFolder());
    writeFile((std::filesystem::path(seedFolder()) / name).string(), data, size);
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// The memories allocated as at start-up and the project's boot ROM selected as the BIOS.
inline void bootMachineOnce()
{
    if (!sysAllocMemory())
        std::abort();
    const std::string bios = workPath("bios");
    std::filesystem::create_directories(bios);
    writeFile(workPath("bios/kovra-boot.bin"), guest_bootrom, guest_bootrom_size);
    std::snprintf(emuSettings.folders.BiosDir, sizeof emuSettings.folders.BiosDir, "%s", bios.c_str());
    std::snprintf(emuSettings.Bios, sizeof emuSettings.Bios, "%s", "kovra-boot.bin");
}

// A cold reset on the interpreters.
inline void coldReset()
{
    eeActiveCpu = &eeInterpProvider;
    iopActiveCpu = &iopInterpProvider;
    eeInterpCycleAcc = 0;
    eeCpuReset();
    eeInterpProvider.resetState();
}

// Reads little-endian fields off the front of the input; past its end every field is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return size_t(end_ - p_); }
    const uint8_t* here() const { return p_; }
    uint32_t take(unsigned bytes)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v |= uint32_t(p_ < end_ ? *p_++ : 0) << (8 * i);
        return v;
    }
    uint8_t u8() { return uint8_t(take(1)); }
    uint16_t u16() { return uint16_t(take(2)); }
    uint32_t u32() { return take(4); }
    // Up to n bytes, fewer at the end of the input.
    const uint8_t* bytes(size_t n, size_t& got)
    {
        got = n < left() ? n : left();
        const uint8_t* at = p_;
        p_ += got;
        return at;
    }
    // A zero-terminated text of at most max characters (the terminator is consumed).
    std::string text(size_t max)
    {
        std::string s;
        while (p_ < end_ && *p_ != 0 && s.size() < max)
            s.push_back(char(*p_++));
        if (p_ < end_ && *p_ == 0)
            ++p_;
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A disc image described by its non-empty blocks: records of a u32 block number, a u16 byte
// count n and n bytes of the block's 2048 user bytes (the rest of the block is zero; an n
// over 2048 is cut to 2048). A later record for the same block replaces the earlier one.
struct SparseDisc {
    struct Block {
        uint32_t lsn;
        std::vector<uint8_t> data; // 2048 bytes
    };
    std::vector<Block> blocks;
    uint32_t highest = 0; // the largest block number given, +1

    void read(Input& in)
    {
        while (in.left() >= 6) {
            const uint32_t lsn = in.u32();
            size_t n = in.u16();
            size_t got;
            const uint8_t* bytes = in.bytes(n < 2048 ? n : 2048, got);
            Block* b = find(lsn);
            if (b == nullptr) {
                blocks.push_back({lsn, std::vector<uint8_t>(2048, 0)});
                b = &blocks.back();
            }
            std::fill(b->data.begin(), b->data.end(), uint8_t(0));
            std::memcpy(b->data.data(), bytes, got);
            if (lsn + 1 > highest)
                highest = lsn + 1;
        }
    }
    Block* find(uint32_t lsn)
    {
        for (Block& b : blocks)
            if (b.lsn == lsn)
                return &b;
        return nullptr;
    }
};

// A mode 2 form 1 CD sector of a raw image: sync, BCD address, mode byte, sub-header, user
// data, error codes left zero; 2336-byte blocks drop the first 16 bytes, 2448-byte blocks add
// 96 bytes of sub-channel data.
inline std::vector<uint8_t> rawSector(uint32_t lsn, const uint8_t* user, uint32_t blocksize)
{
    if (blocksize == 2048)
        return std::vector<uint8_t>(user, user + 2048);
    std::vector<uint8_t> raw(2352 + 96, 0);
    std::memset(raw.data() + 1, 0xFF, 10);
    lsnToBcdMsf(raw.data() + 12, lsn);
    raw[15] = 2;
    raw[18] = raw[22] = 8;
    std::memcpy(raw.data() + 24, user, 2048);
    if (blocksize == 2448)
        std::memset(raw.data() + 2352, int(lsn & 0xFF), 96);
    if (blocksize == 2336)
        return std::vector<uint8_t>(raw.begin() + 16, raw.begin() + 16 + 2336);
    return std::vector<uint8_t>(raw.begin(), raw.begin() + blocksize);
}

// The plain 2048-byte image of a sparse disc, in memory; blocks past limit are left out.
inline std::vector<uint8_t> plainImage(const SparseDisc& disc, uint32_t limit)
{
    const uint32_t blocks = disc.highest < limit ? disc.highest : limit;
    std::vector<uint8_t> image(size_t(blocks) * 2048, 0);
    for (const SparseDisc::Block& b : disc.blocks)
        if (b.lsn < blocks)
            std::memcpy(image.data() + size_t(b.lsn) * 2048, b.data.data(), 2048);
    return image;
}

} // namespace fuzz
