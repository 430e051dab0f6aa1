// R3000A (IOP) register file. The layout is part of the savestate format.
#pragma once

#include <cstddef>
#include <cstdint>

struct IopCpuState {
    uint32_t GPR[34]; // r0..r31, HI (32), LO (33)
    uint32_t CP0[32];
    uint32_t CP2D[32];
    uint32_t CP2C[32];
    uint32_t pc;
    uint32_t code;
    uint32_t cycle;
    uint32_t pendingEvents;
    uint32_t eventStart[32];
    int32_t eventDelta[32];
};
static_assert(sizeof(IopCpuState) == 792);
static_assert(offsetof(IopCpuState, pc) == 0x208);
static_assert(offsetof(IopCpuState, cycle) == 0x210);
static_assert(offsetof(IopCpuState, eventDelta) == 0x298);

// No IOP event is scheduled in slot 31: the interpreter keeps its words for a branch that
// ran in a delay slot while its own slot is still to run (start: the target, delta: 1).
inline constexpr int kIopSlotBranchWait = 31;

extern IopCpuState iopCpuState;
