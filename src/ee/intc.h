// The EE interrupt controller: INTC_STAT collects the device lines, INTC_MASK selects those
// that reach the CPU through EE event slot 30.
#pragma once

#include <cstdint>

void intcRaise(int n);
// Guest writes (value = the low word): STAT write-1-clears, MASK write-1-toggles.
void intcStatWrite(uint32_t value, bool wide);
void intcMaskWrite(uint32_t value, bool wide);
// EE event slot 30.
void intcInterrupt();
