// Interpreter of cheat-device codes carried by "extended" patches: the first code word in
// the entry's address, the second in the low half of its data. Multi-line codes keep their
// state here from one extended entry to the next, across passes over the table.
#pragma once

#include <cstdint>

#include "system/patch.h"

extern uint32_t extSkipCount; // coming extended lines to skip
extern uint32_t extPending;   // code waiting for its next line, 0 for none
extern uint32_t extAddress;
extern uint32_t extStep;      // step of a serial write, or the value of a pointer write
extern uint32_t extCount;     // repeat count, or pointer levels left
extern uint32_t extWidth;     // pointer write: 0 byte, 1 halfword, 2 word

// The largest copy one code may ask for; a larger one copies nothing.
inline constexpr uint32_t kExtCopyMaxBytes = 0x02000000;

// Executes one line. Guest faults of its accesses pass to the caller; a code interrupted
// by one is abandoned, so the next line starts afresh.
void patchRunExtended(const PatchEntry& entry);

// Forgets the copy code last refused: a new table warns again for its own codes.
void extForgetRefusedCopy();
