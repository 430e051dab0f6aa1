// IOP memory: one block holding IOP RAM, the parallel-port area and the register images of
// the IOP hardware and of the SIF.
#pragma once

#include <cstdint>

inline constexpr uint32_t kIopRamSize = 0x200000;
inline constexpr uint32_t kIopMemBlockSize = 0x220100;

extern uint8_t* iopMemBlock;
extern uint8_t* iopRam;
extern uint8_t* iopParallelPort;
extern uint8_t* iopHwRegs;
extern uint8_t* iopSifRegs;

void psxMemAlloc();
void psxMemRebuild();
void psxMemRelease();

// The drive controller's register segment as the EE reaches it at 0x1F400000.
uint8_t iopCdvdSegRead8(uint32_t address);
void iopCdvdSegWrite8(uint32_t address, uint8_t value);

// Writes as IOP stores of 8, 16 and 32 bits; the value is the low bits of the argument.
void iopBusWrite8(uint32_t address, uint32_t value);
void iopBusWrite16(uint32_t address, uint32_t value);
void iopBusWrite32(uint32_t address, uint32_t value);
