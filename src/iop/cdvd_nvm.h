// The drive's NVM (1024 bytes of identity data and configuration blocks) and MEC (the
// four version bytes of its mechanism controller), kept in host files beside the BIOS
// image and created with their default contents when missing. Every accessor opens,
// transfers and closes, and answers 0 on success or 1 on failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr int32_t kNvmSize = 1024;
inline constexpr int32_t kMecSize = 4;

// Byte offsets of the NVM fields; which layout applies depends on the BIOS version.
struct NvmLayout {
    uint32_t minBiosVersion;
    int32_t configArea0;
    int32_t configArea1;
    int32_t configArea2;
    int32_t consoleIdAt;
    int32_t iLinkIdAt;
    int32_t modelNumberAt;
    int32_t regionParamsAt;
    int32_t macAt;
};
static_assert(sizeof(NvmLayout) == 36);

extern const NvmLayout nvmLayouts[2];

// The layout for the running BIOS, or null when none applies.
const NvmLayout* nvmCurrentLayout();

// The BIOS file's path with the extension of its file name replaced by ext (appended
// after a '.' when the name has none).
std::string cdvdCompanionFileName(const char* ext);

// Opened for reading and writing, created with the defaults when missing; null when the
// file can neither be opened nor created (after a message box).
std::FILE* _cdvdOpenMechaVer();
std::FILE* _cdvdOpenNVM();

int32_t cdvdGetMechaVer(uint8_t* buffer);
int32_t cdvdReadNVM(uint8_t* buffer, int32_t offset, int32_t length);
int32_t cdvdWriteNVM(const uint8_t* data, int32_t offset, int32_t length);

int32_t nvmGetField(uint8_t* buffer, int32_t extra, int32_t length, int32_t NvmLayout::*field);
int32_t nvmSetField(const uint8_t* data, int32_t extra, int32_t length, int32_t NvmLayout::*field);

// Eight bytes each.
int32_t cdvdReadConsoleId(uint8_t* buffer);
int32_t cdvdWriteConsoleId(const uint8_t* data);
int32_t cdvdReadILinkId(uint8_t* buffer);
int32_t cdvdWriteILinkId(const uint8_t* data);
int32_t cdvdReadRegionParams(uint8_t* buffer);
int32_t cdvdWriteRegionParams(const uint8_t* data);
int32_t cdvdReadMac(uint8_t* buffer);
int32_t cdvdWriteMac(const uint8_t* data);
int32_t cdvdReadModelNumber(uint8_t* buffer, uint8_t part);
int32_t cdvdWriteModelNumber(const uint8_t* data, uint8_t part);

// The next 16-byte block of the configuration area opened by sceCdOpenConfig.
int32_t cdvdReadConfig(uint8_t* buffer);
int32_t cdvdWriteConfig(const uint8_t* data);
