// EE back ends: the interpreter and the recompiler each offer one of these tables.
#pragma once

#include <cstdint>

// Bit 0 EE and IOP recompiler, bit 1 VU0, bit 2 VU1: set by the machine's start-up
// (system/memory_setup) when that recompiler failed to start.
extern uint8_t sysRecFailMask;

struct EeCpuProvider {
    void (*reserve)();
    void (*resetState)();
    void (*stepOnce)();
    void (*runLoop)();
    void (*runSlice)();
    void (*invalidateRange)(uint32_t address, uint32_t words);
    void (*release)();
};
