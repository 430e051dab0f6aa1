// IOP back ends: the interpreter and the recompiler each offer one of these tables.
#pragma once

#include <cstdint>

struct IopCpuProvider {
    void (*reserve)();
    void (*resetState)();
    void (*runLoop)();
    // Runs the IOP for a budget of EE cycles; returns the EE cycles still owed (negative
    // when the IOP ran ahead).
    int32_t (*runSlice)(int32_t budget);
    void (*invalidateRange)(uint32_t address, uint32_t words);
    void (*release)();
};

extern const IopCpuProvider iopInterpProvider;
extern const IopCpuProvider* iopActiveCpu;
