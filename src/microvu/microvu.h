// The microVU recompiler as the VU back ends use it.
#pragma once

#include <cstdint>

struct VuUnitState;

// Allocates and resets the unit's instance (code cache, dispatcher, program slots); throws
// Exception::OutOfMemory when the code cache cannot be reserved.
void microVUInit(VuUnitState& unit, int vuIndex);
void microVUClose(int vuIndex);
// Empties the unit's program cache and compile state.
void microVUResetState(int vuIndex);
// Marks the unit's whole program cache cleared, whatever range changed.
void microVUInvalidateRange(int vuIndex);
// Runs the unit's micro code from byte address startPC for at most cycles VU cycles; what a
// compile inside the run threw comes out here.
void microVURunProgram(uint32_t startPC, uint32_t cycles, int vuIndex);

// Ages the unit's program cache once per field.
void microVUVsyncAge(int vuIndex);
