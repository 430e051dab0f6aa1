// The upper-instruction recompilers: the shared FMAC routines, the single entries, and the
// filling of the upper op tables with them.
#pragma once

#include "microvu/microvu_ops.h"

// Operand kinds are MicroFmacKind; columns are those of sseOpTable. The name is the opcode's
// text and appears in no emitted code.
void mvuEmitFmac(MicroVuInstance& mVU, int pass, int kind, int column, bool isAccumulator, const char* name);
void mvuEmitFmacAcc(MicroVuInstance& mVU, int pass, int kind, bool subtract, const char* name);
void mvuEmitMadd(MicroVuInstance& mVU, int pass, int kind, const char* name);
void mvuEmitMsub(MicroVuInstance& mVU, int pass, int kind, const char* name);
// scale: a 16-aligned vector the value is multiplied by, or null.
void mvuEmitFtoi(MicroVuInstance& mVU, int pass, const float* scale, const char* name);
void mvuEmitItof(MicroVuInstance& mVU, int pass, const float* scale, const char* name);
void mvuEmitOPMULA(MicroVuInstance& mVU, int pass);
void mvuEmitOPMSUB(MicroVuInstance& mVU, int pass);
void mvuEmitABS(MicroVuInstance& mVU, int pass);
void mvuEmitCLIP(MicroVuInstance& mVU, int pass);

// The status and MAC flags of the FMAC result in host register r under the pair's record.
void mvuEmitFlagUpdate(MicroVuInstance& mVU, int r, int mask);
// Between the passes, after the flag instances are assigned: marks the runs of status
// updates whose sticky bits the emission gathers in registers (see mvuEmitFlagUpdate).
void mvuPlanStickyRuns(MicroVuInstance& mVU, const MicroFlagCycles& cycles);
// Drops the marks of the pairs first .. first + pairs - 1 (wrapped).
void mvuClearStickyRuns(MicroVuInstance& mVU, uint32_t first, uint32_t pairs);

// Every upper slot that holds an instruction, the extension dispatchers left as they are.
void mvuFillUpperEntries(MicroOp upperMain[64], MicroOp upperExt[4][32]);
