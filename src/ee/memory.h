// The EE's own memories in one host block (main RAM, the BIOS ROM and its companion ROMs,
// the hardware register page image, the scratchpad), the physical map that places them and
// every device window, and the memory side of an EE cold reset.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint32_t kMemBlockSize = 0x2694000;
inline constexpr uint32_t kMemRamSize = 0x2000000;
inline constexpr uint32_t kMemRomSize = 0x400000;
inline constexpr uint32_t kMemRom1Size = 0x40000;
inline constexpr uint32_t kMemRom2Size = 0x80000;
inline constexpr uint32_t kMemEromSize = 0x1c0000;
inline constexpr uint32_t kMemHwSize = 0x10000;
inline constexpr uint32_t kMemScratchpadSize = 0x4000;

extern uint8_t* memBlockBase;
extern uint8_t* memRam;
extern uint8_t* memRom;
extern uint8_t* memRom1;
extern uint8_t* memRom2;
extern uint8_t* memErom;
extern uint8_t* memHw;
extern uint8_t* memScratchpad;
extern int biosVersion;

void memAlloc();
void memFree();
void memColdReset();
void memBuildPhysMap();
void memMapVuMemory();
void memLoadRomModule(const char* name, uint8_t* dest, uint32_t maxSize);

// The version the machine (system/) reads from the loaded ROM's directory, or -1.
extern int (*const memBiosVersionHook)();

// The BIOS file as the settings name it: BIOS folder joined with the BIOS file.
std::string memBiosPath();
