// COP0, the R5900's system coprocessor: Status writes, the lazy performance counters, and
// the TLB entries with their mappings in the virtual TLB. The interpreter routines of the
// COP0 instructions are declared with the instruction tables.
#pragma once

#include <cstdint>

void cop0SetStatus(uint32_t value);
void cop0PerfUpdate();
void cop0PerfModeCheck();

void tlbWriteEntry(int n);
void tlbMapEntry(int n);
void tlbUnmapEntry(int n);
