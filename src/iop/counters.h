// IOP root counters: counters 0-2 count to 16 bits, 3-5 to 32 bits; records 6 and 7 are
// the periodic timers of the SPU2 and USB plugins' asynchronous work. Counters advance
// lazily from the IOP cycle counter and are brought up to date by iopCountersUpdate.
#pragma once

#include <cstddef>
#include <cstdint>

class StateArchive;

// The savestate stores the eight records raw: the layout is a file format.
struct IopCounter {
    uint64_t count;      // count at startCycle
    uint64_t target;     // bit 36 set: spent, cannot fire until re-armed
    uint32_t mode;       // kIopCounter* bits
    uint32_t rate;       // IOP cycles per count; kIopCounterNoCycles when not counting cycles
    uint32_t irqMask;    // the IREG bit the counter raises
    uint32_t startCycle; // cycle from which the counts not yet added are measured
    int32_t asyncPeriod; // records 6 and 7: cycles until the next plugin call
    uint32_t reserved;
};
static_assert(sizeof(IopCounter) == 40);
static_assert(offsetof(IopCounter, mode) == 16);
static_assert(offsetof(IopCounter, asyncPeriod) == 32);

inline constexpr uint32_t kIopCounterGate = 0x1;
inline constexpr uint32_t kIopCounterResetOnTarget = 0x8;
inline constexpr uint32_t kIopCounterIrqOnTarget = 0x10;
inline constexpr uint32_t kIopCounterIrqOnOverflow = 0x20;
inline constexpr uint32_t kIopCounterRepeat = 0x40;
inline constexpr uint32_t kIopCounterToggle = 0x80;
inline constexpr uint32_t kIopCounterClock = 0x100;
inline constexpr uint32_t kIopCounterDiv8 = 0x200;
inline constexpr uint32_t kIopCounterNoIrqFlag = 0x400;
inline constexpr uint32_t kIopCounterTargetFlag = 0x800;
inline constexpr uint32_t kIopCounterOverflowFlag = 0x1000;
inline constexpr uint32_t kIopCounterStopped = 0x10000000;
inline constexpr uint32_t kIopCounterNoCycles = 0x2001;
inline constexpr uint64_t kIopCounterSpent = 0x1000000000ull;

extern IopCounter iopCounters[8];

// The next counter event is due when cycle - iopCounterNextStart reaches iopCounterNextDelta.
extern uint32_t iopCounterNextStart;
extern int32_t iopCounterNextDelta;

extern uint8_t iopHblankGate;  // bit 0: counter 0's gate is enabled
extern uint8_t iopVblankGates; // bit 1: counter 1's gate, bit 3: counter 3's gate

// Register operations of the hardware page, n the counter number.
uint16_t readCount16(int n);
uint32_t readCount32(int n);
void writeCount16(int n, uint32_t value);
void writeCount32(int n, uint32_t value);
void writeMode16(int n, uint32_t value);
void writeMode32(int n, uint32_t value);
void writeTarget16(int n, uint32_t value);
void writeTarget32(int n, uint32_t value);
uint64_t iopCounterCurrent(int n);

void iopCounterNextEvent(int n);

// Called by the EE video timing: the hblank start once per scanline when its blank phase
// ends, the hblank end when the blank phase begins (only while iopHblankGate is not zero),
// the vblank start and end once per field.
void iopCounterHblankStart(uint32_t cycle);
void iopCounterHblankEnd(uint32_t cycle);
void iopCounterVblankStart();
void iopCounterVblankEnd();

void iopCountersInit();
void iopCountersUpdate();
void freezeIopCounters(StateArchive& archive);
