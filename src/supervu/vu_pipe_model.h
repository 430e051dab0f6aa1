// The compile-time model of the VU's four pipelines (FMAC, FDIV, EFU, IALU). superVU runs it
// while it scans a block: before a pair issues, the model delays it until the registers it
// reads have been written; after it issues, the model records the results in flight. It
// works on the pipeline entries of the compiled unit's VuUnitState and on vuAnalysisCycle;
// it emits no code.
#pragma once

#include <cstdint>

#include "vu/regusage.h"
#include "vu/vumicro.h"

// The compile-time VU cycle of the pair being analysed, relative to the block start.
extern uint32_t vuAnalysisCycle;

// Retire: free every busy entry whose latency has elapsed (strict: elapsed > latency, used
// after a stall; otherwise elapsed >= latency, used at the end of every pair).
void vuPipeRetireFmac(VuUnitState& vu, bool strict);
void vuPipeRetireFdiv(VuUnitState& vu, bool strict);
void vuPipeRetireEfu(VuUnitState& vu, bool strict);
void vuPipeRetireIalu(VuUnitState& vu, bool strict);
void vuPipeRetireAll(VuUnitState& vu, bool strict);

void vuPipeStallFmacReg(VuUnitState& vu, int vfReg, int mask);
void vuPipeStallIaluReg(VuUnitState& vu, int viReg);
// reg: the VF written, 0 none, -18 the clip flag only.
void vuPipeAddFmac(VuUnitState& vu, int reg, int xyzw);
void vuPipeAddIalu(VuUnitState& vu, int viReg, uint32_t latency);
void vuPipeAddFdiv(VuUnitState& vu, uint32_t latency);
void vuPipeAddEfu(VuUnitState& vu, uint32_t latency);
void vuPipeWaitFdiv(VuUnitState& vu);
void vuPipeWaitEfu(VuUnitState& vu);

void vuPipeStallFmacReads(VuUnitState& vu, const VuRegUsage& usage, bool noVi);
void vuPipeStallIaluReads(VuUnitState& vu, const VuRegUsage& usage);
// Both return the cycles the op waited for its unit to be free (after its operand stalls).
uint32_t vuPipeStallFdivOp(VuUnitState& vu, const VuRegUsage& usage);
uint32_t vuPipeStallEfuOp(VuUnitState& vu, const VuRegUsage& usage);
void vuPipeAddFmacWrite(VuUnitState& vu, const VuRegUsage& usage);
void vuPipeAddIaluWrite(VuUnitState& vu, const VuRegUsage& usage);
void vuPipeAddFdivWrite(VuUnitState& vu, const VuRegUsage& usage);
void vuPipeAddEfuWrite(VuUnitState& vu, const VuRegUsage& usage);

// All stalls, or all results, of one half by its pipe.
void vuPipeStallUpper(VuUnitState& vu, const VuRegUsage& usage);
// The lower half returns the cycles a divider or EFU op waited for its unit, 0 otherwise.
uint32_t vuPipeStallLower(VuUnitState& vu, const VuRegUsage& usage);
void vuPipeAddUpper(VuUnitState& vu, const VuRegUsage& usage);
void vuPipeAddLower(VuUnitState& vu, const VuRegUsage& usage);
