// The R3000A interpreter of the IOP: the instruction table, the step, the branch with its
// delay slot and the routines of every implemented instruction.
#pragma once

#include <array>
#include <cstdint>

using IopOpRoutine = void (*)();

// Main opcodes (64), SPECIAL by funct (64), REGIMM by rt (32), COP0 by rs (32), COP2 by
// funct (64), COP2 basic by rs (32).
inline constexpr int kIopOpTableSize = 288;
using IopOpTable = std::array<IopOpRoutine, kIopOpTableSize>;
extern const IopOpTable iopOpTable;

extern uint32_t iopBranchTarget;
extern uint8_t iopInDelaySlot;
extern uint8_t iopBranchTaken;

void iopInterpStep();
void iopInterpDoBranch(uint32_t target);
