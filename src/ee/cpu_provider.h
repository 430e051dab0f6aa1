// EE back ends: the interpreter and the recompiler each offer one of these tables.
#pragma once

#include <cstdint>

struct EeCpuProvider {
    void (*reserve)();
    void (*resetState)();
    void (*stepOnce)();
    void (*runLoop)();
    void (*runSlice)();
    void (*invalidateRange)(uint32_t address, uint32_t words);
    void (*release)();
};

// Runs the active back end's loop once. A guest fault thrown out of it is reported on the
// console with the pc and cycle of the fault and ends the run: the result is then false.
bool eeRunGuarded();
