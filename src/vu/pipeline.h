// The interpreter's pipeline model. Instructions execute at once; this makes their flags,
// Q and P visible only after a latency and stalls a reader whose operand is still in
// flight, by advancing the unit's cycle counter.
//
// One step: test upper stalls, test lower stalls, execute the pair, add upper, add lower
// (not for an I-bit pair), test pipes; the caller then adds 1 to cycle.
#pragma once

#include "vu/regusage.h"
#include "vu/vumicro.h"

inline constexpr uint32_t kVuFmacLatency = 3;

void vuTestUpperStalls(VuUnitState& unit, const VuRegUsage& record);
void vuTestLowerStalls(VuUnitState& unit, const VuRegUsage& record);
void vuAddUpperStalls(VuUnitState& unit, const VuRegUsage& record);
void vuAddLowerStalls(VuUnitState& unit, const VuRegUsage& record);
// Retires the due entries.
void vuTestPipes(VuUnitState& unit);
// Advances cycle until nothing is pending, always by at least one.
void vuFlushAllPipes(VuUnitState& unit);

// Building blocks. reg is a VF number, 0 for none or -18 for a clip-flag-only entry.
void vuFmacTestStall(VuUnitState& unit, int reg, int mask);
void vuFmacAdd(VuUnitState& unit, int reg, int mask);
void vuFdivAdd(VuUnitState& unit, int cycles);
void vuEfuAdd(VuUnitState& unit, int cycles);
void vuFdivTestStall(VuUnitState& unit);
void vuEfuTestStall(VuUnitState& unit);
void vuFmacFlush(VuUnitState& unit);
void vuFdivFlush(VuUnitState& unit);
void vuEfuFlush(VuUnitState& unit);
