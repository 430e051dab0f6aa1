// IPU: the event-slot routines and start routines of its two DMA channels, its registers
// at 0x10002000-0x10002FFF, its input and output FIFOs, and the unit's init, reset and
// shutdown steps.
#pragma once

#include <cstdint>

void ipu0Interrupt();
void ipu1Interrupt();
void ipu0DmaStart();
void ipu1DmaStart();

void ipuHwInit();
void ipuHwReset();
void ipuShutdown();

uint32_t ipuRegRead32(uint32_t address);
uint64_t ipuRegRead64(uint32_t address);
void ipuRegWrite32(uint32_t address, uint32_t value);
void ipuRegWrite64(uint32_t address, uint32_t low, uint32_t high);

inline constexpr uint32_t kIpuInFifoQwords = 8;
inline constexpr uint32_t kIpuOutFifoWords = 32;

// Takes one qword from the output FIFO into dest (16 bytes).
void ipuOutFifoRead(uint32_t* dest);
// Copies up to 8 - fill qwords from src into the input FIFO; returns how many it took.
uint32_t ipuInFifoWrite(const uint32_t* src, uint32_t qwords);
uint32_t ipuInFifoFill();

// Output the IPU has decoded but not yet put into the FIFO: the qwords waiting and where
// the next one is.
struct IpuOutQueue {
    uint32_t count;
    const uint8_t* next;
};
extern IpuOutQueue ipuOutQueue;
// Read position of the output ring, in words (0-31).
extern uint32_t FOreadpos;

class StateArchive;
// The savestate section "IPU".
void ipuFreeze(StateArchive& archive);
