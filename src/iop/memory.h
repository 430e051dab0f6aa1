// IOP memory: one block holding IOP RAM, the parallel-port area and the register images of
// the IOP hardware and of the SIF; the page tables that map the 512 MB physical space in
// 64 KB pages; and the bus routines every IOP access outside the RAM fast paths goes through.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kIopRamSize = 0x200000;
inline constexpr uint32_t kIopMemBlockSize = 0x220100;
inline constexpr uint32_t kIopPageCount = 0x2000;
inline constexpr uint32_t kIopSifRegsSize = 0x100;

extern uint8_t* iopMemBlock;
extern uint8_t* iopRam;
extern uint8_t* iopParallelPort;
extern uint8_t* iopHwRegs;
extern uint8_t* iopSifRegs;

// Host address of byte 0 of each physical page, or null: writes, then reads.
extern uint8_t** iopWritePages;
extern uint8_t** iopReadPages;

void psxMemAlloc();
void psxMemRebuild();
void psxMemRelease();

uint8_t iopBusRead8(uint32_t address);
uint16_t iopBusRead16(uint32_t address);
uint32_t iopBusRead32(uint32_t address);
void iopBusWrite8(uint32_t address, uint32_t value);
void iopBusWrite16(uint32_t address, uint32_t value);
void iopBusWrite32(uint32_t address, uint32_t value);

// An instruction fetch, in line in the interpreter's step: RAM and the ROMs straight from the
// read table; the hardware and SIF pages, which sit in the table but answer through their
// registers, and everything unmapped go through the bus.
inline uint32_t iopFetch32(uint32_t address)
{
    const uint32_t page = (address & 0x1fffffff) >> 16;
    const uint8_t* p = iopReadPages[page];
    if (p != nullptr && page != 0x1f80 && page != 0x1d00) {
        uint32_t v;
        __builtin_memcpy(&v, p + (address & 0xffff), sizeof v);
        return v;
    }
    return iopBusRead32(address);
}

// The drive controller's 8-bit register segment 0x1F40xxxx, for the IOP bus and the EE map.
uint8_t iopCdvdSegRead8(uint32_t address);
void iopCdvdSegWrite8(uint32_t address, uint8_t value);

// Host pointer of a guest address through the read table, or null.
uint8_t* iopPhysToHost(uint32_t address);

// Host bytes readable from a guest address through the read table before the mapping ends:
// up to the end of its page, or of the SIF image on page 0x1D00; 0 when unmapped.
size_t iopHostSpan(uint32_t address);

// Copies guest bytes through the read table, translating again at every page. Returns the
// number of bytes copied, fewer than asked when an unmapped address is reached.
size_t iopCopyFromGuest(void* dest, uint32_t address, size_t size);
// The same towards the guest, through the read table's host pointers (restores of bytes
// that were read there before).
size_t iopCopyToGuest(uint32_t address, const void* src, size_t size);

// Reads a NUL-terminated guest string of at most max - 1 characters into dest (always
// terminated). Returns false when its first byte is unmapped; a string that runs into an
// unmapped page or past max - 1 characters is cut there.
bool iopReadGuestString(uint32_t address, char* dest, size_t max);
