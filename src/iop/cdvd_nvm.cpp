/*
 * Turns requests for identity fields, version bytes and configuration blocks into transfers at
 * file offsets. The field accessors name a member of NvmLayout, nvmGetField and nvmSetField add
 * its offset from the layout for the BIOS version, and cdvdReadNVM and cdvdWriteNVM check the
 * range and move the bytes. The configuration calls also depend on the mode, area, block count and
 * block index in the cdvd record, so sceCdOpenConfig has to come first. No file stays open between
 * calls.
 */
#include "iop/cdvd_nvm.h"

#include <cstring>

#include "ee/memory.h"
#include "foundation/console.h"
#include "foundation/paths.h"
#include "iop/cdvd.h"

// Rows must be in ascending order of BIOS version, because nvmCurrentLayout keeps the last one
// that fits.
const NvmLayout nvmLayouts[2] = {
    {0x000, 0x280, 0x300, 0x200, 0x1C8, 0x1C0, 0x1A0, 0x180, 0x198},
    {0x146, 0x270, 0x2B0, 0x200, 0x1C8, 0x1E0, 0x1B0, 0x180, 0x198},
};

namespace {

constexpr uint8_t kMecDefault[kMecSize] = {0x03, 0x06, 0x02, 0x00};
constexpr int kConfigBlockSize = 16;

// Tries to open for update, then read-only, and creates the file only when none exists. The caller
// owns the returned stream and closes it.
std::FILE* openOrCreate(const char* ext, const char* warning, const char* failure, const uint8_t* defaults,
                        size_t size)
{
    const std::string name = cdvdCompanionFileName(ext);
    const std::string host = pathToHost(name);
    if (std::FILE* f = std::fopen(host.c_str(), "r+b"))
        return f;
    // A file that is there but not writable is never replaced: it can still be read.
    if (statExists(host))
        return std::fopen(host.c_str(), "rb");
    conPutWarn(warning);
    std::FILE* f = std::fopen(host.c_str(), "w+b");
    // The flush makes a failed write of the defaults show up here rather than at a later close.
    if (f == nullptr || std::fwrite(defaults, 1, size, f) != size || std::fflush(f) != 0) {
        if (f != nullptr)
            std::fclose(f);
        showMsgBoxFmt(failure, 0, name.c_str());
        return nullptr;
    }
    // Returns to the start, so that a new file reads like one that already existed; C also
    // requires a reposition between writing and reading.
    std::rewind(f);
    return f;
}

// The offset and length stay inside the NVM's 1024 bytes.
bool nvmRangeValid(int32_t offset, int32_t length)
{
    // Subtracting the length instead of adding it to the offset avoids overflow. Offset 1022 with
    // length 2 passes, 1023 with length 2 does not.
    return offset >= 0 && length >= 0 && offset <= kNvmSize - length;
}

// Number of 16-byte blocks in an area, or -1 for an area without a limit of its own. Area 2 has 7
// blocks, 0x70 bytes, so from 0x200 it ends at 0x270, where area 0 of the second layout begins.
int configAreaLimit(uint8_t area)
{
    switch (area) {
    case 0: return 4;
    case 1: return 2;
    case 2: return 7;
    default: return -1;
    }
}

int32_t NvmLayout::*configAreaField(uint8_t area)
{
    switch (area) {
    case 0: return &NvmLayout::configArea0;
    case 2: return &NvmLayout::configArea2;
    default: return &NvmLayout::configArea1;
    }
}

bool atAreaLimit()
{
    const int limit = configAreaLimit(cdvd.ConfigArea);
    return limit >= 0 && cdvd.ConfigBlockIndex >= limit;
}

} // namespace

// The first row's minimum is 0, so this table yields a layout for every version; 0x146 and later
// get the second row.
const NvmLayout* nvmCurrentLayout()
{
    const NvmLayout* current = nullptr;
    for (const NvmLayout& layout : nvmLayouts)
        if (layout.minBiosVersion <= uint32_t(biosVersion))
            current = &layout;
    return current;
}

std::string cdvdCompanionFileName(const char* ext)
{
    std::string path = memBiosPath();
    const size_t dot = path.find_last_of('.');
    const size_t sep = path.find_last_of(kPathSeparators);
    // A dot before the last separator belongs to a directory: "roms.v1/bios" becomes
    // "roms.v1/bios.NVM", while "roms/bios.bin" becomes "roms/bios.NVM".
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        path += '.';
    else
        path.resize(dot + 1);
    return path + ext;
}

std::FILE* _cdvdOpenMechaVer()
{
    return openOrCreate("MEC", "MEC File Not Found , Creating Blank File", "_cdvdOpenMechaVer: Error creating %s",
                        kMecDefault, sizeof kMecDefault);
}

std::FILE* _cdvdOpenNVM()
{
    static const uint8_t zeros[kNvmSize] = {};
    return openOrCreate("NVM", "NVM File Not Found , Creating Blank File", "_cdvdOpenNVM: Error creating %s", zeros,
                        sizeof zeros);
}

int32_t cdvdGetMechaVer(uint8_t* buffer)
{
    std::FILE* f = _cdvdOpenMechaVer();
    if (f == nullptr)
        return 1;
    // A short file delivers what it has; the rest of the buffer stays as it was.
    const size_t got = std::fread(buffer, 1, kMecSize, f);
    (void)got;
    std::fclose(f);
    return 0;
}

// Only a bad range, a failed open or a failed seek counts as an error. A file shorter than the
// request still answers 0 and leaves the remaining buffer bytes untouched.
int32_t cdvdReadNVM(uint8_t* buffer, int32_t offset, int32_t length)
{
    if (!nvmRangeValid(offset, length))
        return 1;
    std::FILE* f = _cdvdOpenNVM();
    if (f == nullptr)
        return 1;
    int32_t result = 1;
    if (std::fseek(f, offset, SEEK_SET) == 0) {
        const size_t got = std::fread(buffer, 1, size_t(length), f);
        (void)got;
        result = 0;
    }
    std::fclose(f);
    return result;
}

int32_t cdvdWriteNVM(const uint8_t* data, int32_t offset, int32_t length)
{
    if (!nvmRangeValid(offset, length))
        return 1;
    std::FILE* f = _cdvdOpenNVM();
    if (f == nullptr)
        return 1;
    bool ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(data, 1, size_t(length), f) == size_t(length);
    // The close comes first in the condition so that it happens even after a failed write, and its
    // result counts because buffered data may only reach the disk then.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}

// extra is a byte offset inside the field: block 2 of area 0 in the second layout is 0x270 + 32 =
// 0x290.
int32_t nvmGetField(uint8_t* buffer, int32_t extra, int32_t length, int32_t NvmLayout::*field)
{
    const NvmLayout* layout = nvmCurrentLayout();
    return layout == nullptr ? 1 : cdvdReadNVM(buffer, layout->*field + extra, length);
}

int32_t nvmSetField(const uint8_t* data, int32_t extra, int32_t length, int32_t NvmLayout::*field)
{
    const NvmLayout* layout = nvmCurrentLayout();
    return layout == nullptr ? 1 : cdvdWriteNVM(data, layout->*field + extra, length);
}

int32_t cdvdReadConsoleId(uint8_t* buffer) { return nvmGetField(buffer, 0, 8, &NvmLayout::consoleIdAt); }
int32_t cdvdWriteConsoleId(const uint8_t* data) { return nvmSetField(data, 0, 8, &NvmLayout::consoleIdAt); }
int32_t cdvdReadILinkId(uint8_t* buffer) { return nvmGetField(buffer, 0, 8, &NvmLayout::iLinkIdAt); }
int32_t cdvdWriteILinkId(const uint8_t* data) { return nvmSetField(data, 0, 8, &NvmLayout::iLinkIdAt); }
int32_t cdvdReadRegionParams(uint8_t* buffer) { return nvmGetField(buffer, 0, 8, &NvmLayout::regionParamsAt); }
int32_t cdvdWriteRegionParams(const uint8_t* data) { return nvmSetField(data, 0, 8, &NvmLayout::regionParamsAt); }
int32_t cdvdReadMac(uint8_t* buffer) { return nvmGetField(buffer, 0, 8, &NvmLayout::macAt); }
int32_t cdvdWriteMac(const uint8_t* data) { return nvmSetField(data, 0, 8, &NvmLayout::macAt); }

// part is a byte offset, not an index: 8 with the first layout reads 0x1A8 to 0x1AF.
int32_t cdvdReadModelNumber(uint8_t* buffer, uint8_t part)
{
    return nvmGetField(buffer, part, 8, &NvmLayout::modelNumberAt);
}

int32_t cdvdWriteModelNumber(const uint8_t* data, uint8_t part)
{
    return nvmSetField(data, part, 8, &NvmLayout::modelNumberAt);
}

int32_t cdvdReadConfig(uint8_t* buffer)
{
    // An area not opened for reading answers a block of zeros with 0x80 in front.
    if (cdvd.ConfigMode != 0) {
        std::memset(buffer, 0, kConfigBlockSize);
        buffer[0] = 0x80;
        return 1;
    }
    if (cdvd.ConfigBlockIndex >= cdvd.ConfigBlockCount)
        return 1;
    // Past the end of the area, blocks read as zeros and succeed, and the index stops advancing.
    if (atAreaLimit()) {
        std::memset(buffer, 0, kConfigBlockSize);
        return 0;
    }
    const int32_t at = cdvd.ConfigBlockIndex * kConfigBlockSize;
    ++cdvd.ConfigBlockIndex;
    return nvmGetField(buffer, at, kConfigBlockSize, configAreaField(cdvd.ConfigArea));
}

// Needs mode 1 and a remaining block. Past the area's limit the data is dropped but the answer is
// still 0, matching the zeros that cdvdReadConfig delivers there.
int32_t cdvdWriteConfig(const uint8_t* data)
{
    if (cdvd.ConfigMode != 1 || cdvd.ConfigBlockIndex >= cdvd.ConfigBlockCount)
        return 1;
    if (atAreaLimit())
        return 0;
    const int32_t at = cdvd.ConfigBlockIndex * kConfigBlockSize;
    ++cdvd.ConfigBlockIndex;
    return nvmSetField(data, at, kConfigBlockSize, configAreaField(cdvd.ConfigArea));
}
