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
