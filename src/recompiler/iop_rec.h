// The IOP recompiler: its code area, block slots and page tables, the entry routines, the
// run slice the EE's event check drives it by, invalidation of code that IOP stores and
// DMA change, the block compiler with its exits and constants, and the translators.
#pragma once

#include <cstdint>

#include "iop/cpu_provider.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/rec_block_map.h"

extern const IopCpuProvider iopRecProvider;

inline constexpr uint32_t kIopRecCodeSize = 0x800000;
// The last 4 KB of the area hold the entry routines; blocks never reach them.
inline constexpr uint32_t kIopRecCodeBlocks = 0x7ff000;
inline constexpr uint32_t kIopSlotAreaSize = 0x640000;
// A block ends after this many words with a linked fall-through.
inline constexpr uint32_t kIopRecMaxBlockWords = 256;

extern uint8_t* iopRecCodeArea;
extern uint8_t* iopRecCodeNext;
extern uint8_t* iopSlotArea;
extern uint32_t* iopRamSlots;
extern uint32_t* iopRomSlots;
extern uint32_t* iopRom1Slots;
// The slots of every page without slots of its own: each leads to iopRecStepStub.
extern uint32_t* iopNoSlotPage;
extern int32_t iopBlockLut[65536];
extern uint32_t iopPhysLut[65536];
extern EeInstInfo* iopInstCache;
extern uint32_t iopInstCacheCapacity;
extern RecBlockMap recBlocksIOP;
// Largest block end key of RAM blocks since the last reset: stores at or above it find no code.
extern uint32_t iopRecMaxCompiledPc;

extern uint8_t* iopRecDispatch;
extern uint8_t* iopRecJitCompile;
extern uint8_t* iopRecJitCompileInBlock;
// Runs the instruction at pc in the interpreter's step, then dispatches or returns.
extern uint8_t* iopRecStepStub;

void iopRecReserve();
void iopRecResetState();
void iopRecRunLoop();
int32_t iopRecRunSlice(int32_t budget);
void iopRecInvalidateRange(uint32_t address, uint32_t words);
uint32_t iopRecInvalidateAt(uint32_t pc);
void iopRecRelease();

inline uint32_t* iopSlotOf(uint32_t pc)
{
    return reinterpret_cast<uint32_t*>(uintptr_t(uint32_t(iopBlockLut[pc >> 16]) + pc));
}
inline bool iopHasSlots(uint32_t pc)
{
    return uint32_t(iopBlockLut[pc >> 16]) + (pc & 0xffff0000) != uint32_t(uintptr_t(iopNoSlotPage));
}
// The block key of a guest address: segment views and RAM mirrors fold to one key.
inline uint32_t iopKeyOf(uint32_t pc)
{
    return pc + iopPhysLut[pc >> 16];
}

// Block compiler.
extern uint32_t iopRecPc;
extern uint32_t iopRecBlockEnd;
extern uint32_t iopRecBranchState;
extern uint32_t iopRecBlockCycles;
extern uint32_t iopRecCyclePenalty;
extern uint32_t* iopRecCurSlot;
extern RecBlockInfo* iopRecCurBlock;
// 1 while the instruction being compiled is a delay slot.
extern uint8_t iopRecInDelaySlot;
extern uint32_t iopConstGprMask;
extern uint32_t iopConstGprFlushed;
extern uint32_t iopConstGprValue[32];

void iopRecCompileBlock(uint32_t pc);
void iopRecCompileStep(int delaySlot);
uint32_t iopRecScaledCycles();
void iopRecEmitBranchTest(int64_t target);
void iopRecBranchToImm(uint32_t target);
void iopRecBranchToReg(int gpr);
void iopRecSaveBranchState();
void iopRecLoadBranchState();
void iopAnalyzeInst(EeInstInfo& prev, EeInstInfo& self);

void iopConstFlushGpr(int reg);
void iopConstFlushAll();
void iopConstClear(int reg);
void iopRecDropGpr(int reg, bool flush);
void iopRecLoadGpr(int x86reg, int gpr);
void iopRecFreeAll(int flags);
void iopRecFlushUnused();
inline bool iopConstIs(int reg)
{
    return reg < 32 && ((iopConstGprMask >> reg) & 1) != 0;
}
void iopConstSet(int reg, uint32_t value);

// EAX moves between GPR homes: a store of EAX to a GPR followed at once by a load of the
// same GPR into EAX keeps the value in the register. Anything emitted between, and every
// rewind or path switch, ends it.
void iopRecStoreEax(int gpr);
void iopRecLoadEax(int gpr);
void iopRecForgetEax();

// Calls from compiled code: through a guard, then the pending test.
void iopRecEmitPendingTest();

// Translators.
using IopRecRoutine = void (*)();
extern const IopRecRoutine iopRecTable[192];
// True for the words whose translator ends the block with its own exits.
bool iopRecIsBranch(uint32_t word);
