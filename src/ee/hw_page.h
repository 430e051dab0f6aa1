// The EE hardware register page at physical 0x10000000-0x1000FFFF: its image in memHw, the
// handler sets that serve it, every read, the FIFO windows, the memory-controller
// handshake and the reset of the units behind it. The write handlers are in hw_write.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "ee/memory.h"
#include "ee/vtlb.h"

// Register offsets in the page image.
inline constexpr uint32_t kHwIpuCtrl = 0x2010;
inline constexpr uint32_t kHwGifCtrl = 0x3000;
inline constexpr uint32_t kHwGifMode = 0x3010;
inline constexpr uint32_t kHwGifStat = 0x3020;
inline constexpr uint32_t kHwVif0Regs = 0x3800;
inline constexpr uint32_t kHwVif1Regs = 0x3c00;
inline constexpr uint32_t kHwVif1Stat = 0x3c00;
inline constexpr uint32_t kHwVif0Fifo = 0x4000;
inline constexpr uint32_t kHwVif1Fifo = 0x5000;
inline constexpr uint32_t kHwGifFifo = 0x6000;
inline constexpr uint32_t kHwIpuOutFifo = 0x7000;
inline constexpr uint32_t kHwIpuInFifo = 0x7010;
inline constexpr uint32_t kHwDmacCtrl = 0xe000;
inline constexpr uint32_t kHwDmacStat = 0xe010;
inline constexpr uint32_t kHwDmacPcr = 0xe020;
inline constexpr uint32_t kHwDmacRbsr = 0xe040;
inline constexpr uint32_t kHwDmacRbor = 0xe050;
inline constexpr uint32_t kHwIntcStat = 0xf000;
inline constexpr uint32_t kHwIntcMask = 0xf010;
inline constexpr uint32_t kHwTtyPort = 0xf180;
inline constexpr uint32_t kHwBusF240 = 0xf240;
inline constexpr uint32_t kHwBusF260 = 0xf260;
inline constexpr uint32_t kHwMemCtlCommand = 0xf430;
inline constexpr uint32_t kHwMemCtlData = 0xf440;
inline constexpr uint32_t kHwDmacEnableR = 0xf520;
inline constexpr uint32_t kHwDmacEnableW = 0xf590;

// Raw access to the image: the bytes at address & 0xFFFF, aligned down to the width.
template <typename T>
T hwImageRead(uint32_t address)
{
    T v;
    std::memcpy(&v, memHw + (address & 0xffff & ~uint32_t(sizeof(T) - 1)), sizeof(T));
    return v;
}

template <typename T>
void hwImageWrite(uint32_t address, T value)
{
    std::memcpy(memHw + (address & 0xffff & ~uint32_t(sizeof(T) - 1)), &value, sizeof(T));
}

inline uint32_t hwImageRead32(uint32_t offset) { return hwImageRead<uint32_t>(offset); }

// The word of a register, for read-modify-write.
inline uint32_t& hwReg(uint32_t address)
{
    return *reinterpret_cast<uint32_t*>(memHw + (address & 0xfffc));
}

struct HwPageSet {
    VtlbRead8Fn r8;
    VtlbRead16Fn r16;
    VtlbRead32Fn r32;
    VtlbRead64Fn r64;
    VtlbRead128Fn r128;
    VtlbWrite8Fn w8;
    VtlbWrite16Fn w16;
    VtlbWrite32Fn w32;
    VtlbWrite64Fn w64;
    VtlbWrite128Fn w128;
};

// In registration order: common (whole page), pages 0x0000-0x7000, IPU DMA (0xB000),
// DMAC (0xE000), INTC (0xF000).
inline constexpr int kHwPageSetCount = 12;
// Set i as it is registered now: the INTC set's read pair follows INTCSTATSlow.
HwPageSet hwPageSet(int index);

// Timer registers of pages 0x0000-0x1FFF: count, mode, target and hold (timers 0 and 1).
enum HwTimerReg : int { kTimerCount = 0, kTimerMode = 1, kTimerTarget = 2, kTimerHold = 3 };
struct HwTimerSlot {
    int timer; // -1 when the 16-byte slot holds no timer register
    int reg;
};
HwTimerSlot hwTimerSlot(uint32_t address);

uint8_t hwRead8(uint32_t address);
uint16_t hwRead16(uint32_t address);
uint32_t hwTimerPage0Read32(uint32_t address);
void hwTimerPage0Read64(uint32_t address, uint64_t* dest);
void hwTimerPage0Read128(uint32_t address, uint64_t* dest);
uint32_t hwTimerPage1Read32(uint32_t address);
void hwTimerPage1Read64(uint32_t address, uint64_t* dest);
void hwTimerPage1Read128(uint32_t address, uint64_t* dest);
uint32_t hwIpuPageRead32(uint32_t address);
void hwIpuPageRead64(uint32_t address, uint64_t* dest);
void hwIpuPageRead128(uint32_t address, uint64_t* dest);
uint32_t hwIntcPageRead32(uint32_t address);
uint32_t hwIntcPageRead32Slow(uint32_t address);
void hwIntcPageRead64Slow(uint32_t address, uint64_t* dest);
uint32_t hwCommonRead32(uint32_t address);
// True when the handler's 32-bit read of the address only reads the register image: it has no
// effect, and only the CPU's stores and the devices' events change the value.
bool hwRead32IsPlain(VtlbRead32Fn handler, uint32_t address);
void hwCommonRead64(uint32_t address, uint64_t* dest);
void hwCommonRead128(uint32_t address, uint64_t* dest);

// FIFO windows: the 128-bit columns of pages 0x4000-0x7000.
void fifoReadVif0(uint32_t address, uint64_t* dest);
void fifoReadVif1(uint32_t address, uint64_t* dest);
void fifoReadGif(uint32_t address, uint64_t* dest);
void fifoReadIpu(uint32_t address, uint64_t* dest);
void fifoWriteVif0(uint32_t address, const uint64_t* src);
void fifoWriteVif1(uint32_t address, const uint64_t* src);
void fifoWriteGif(uint32_t address, const uint64_t* src);
void fifoWriteIpu(uint32_t address, const uint64_t* src);

// The BIOS's RAM set-up talks to the memory controller through 0xF430 (command) and 0xF440
// (data); a device-count query walks the index over the RDRAM devices.
inline constexpr uint32_t rdramDeviceCount = 2;
extern uint32_t rdramDeviceIndex;
void hwMemCtlCommandWrite(uint32_t value);
uint32_t hwMemCtlDataRead();

void hwUnitsReset();
void hwUnitsShutdown();
