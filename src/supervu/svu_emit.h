// superVU emission: a program's analysed block graph into x86 code, block by block, with
// the flag cells, the run-time Q and P timing, the branch and jump emitters and XGKICK.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"

struct SvuBlock;
struct SvuInst;

using SvuEmitOp = void (*)(VuUnitState& vu, VuInfoWord info);
struct SvuOpTable {
    SvuEmitOp slots[512];
};
extern const SvuOpTable svuOpTable;

// Emission state of the block and instruction being emitted.
extern SvuBlock* svuEmitBlock;
extern SvuInst* svuEmitInst;
extern uint32_t svuStatusRead, svuMacRead, svuClipRead;
extern uint32_t svuStatusWrite, svuMacWrite, svuClipWrite;
extern uint32_t svuISource;
extern int svuQFromVi;
extern uint32_t svuQPDirty;
extern int32_t svuQReadyCycle, svuPReadyCycle;
extern int32_t svuJumpReg;
extern int32_t svuKickDelay, svuKickReg;
extern int32_t svuChildJumpIndex;
extern uint32_t svuLastBlockPc;
// The block the run came from before svuLastBlockPc, kept by blocks whose successors need it.
extern uint32_t svuPrevBlockPc;
extern uint32_t svuBranchViValue;
// The clip flag value last written, carried from block to block at run time (VI 18 holds
// the visible one); set from VI 18 when a run starts.
extern uint32_t svuClipLast;

void SuperVUEmitProgram();
void SuperVUEmitBlock(SvuBlock* block);
void SuperVUEmitInst(SvuInst& inst, int position, uint32_t vuxyz);

// Q (p 0) or P (p 1) copied into VI 22 or 23 when it is due; with wait, the run stalls.
void SuperVUFlushQP(int p, bool wait);
void SuperVUFreeDirtyXmm(const uint32_t liveOut[2]);
// size zeroed bytes of the flag cells; the cells come from a chain of 16 KB blocks.
uint32_t* svuAllocFlagCell(uint32_t size);
// Back to the first cell block (each program starts over); free frees the chain.
void svuResetFlagCells();
void svuFreeFlagCells();
void svuClearFlagCells();
// Emits the VU0 run-length check; nothing for VU1.
void svuEmitVu0TimeCheck(int stackBytes);
// The loop-closing check both units get at block ends: VU0 512 cycles, VU1 2^24.
void svuEmitRunLimitCheck(int stackBytes);
void svuEmitXgkick(VuUnitState& vu);
void svuXgkickTransfer(uint8_t* dataMem, uint32_t addr);
