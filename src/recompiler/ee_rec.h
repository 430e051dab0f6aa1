// The EE recompiler: its memory (code buffer, block slots, page tables, constant area,
// source snapshot), the hand-written entry routines, the run loop, invalidation of code
// whose guest source changed, the block compiler and the block exits.
#pragma once

#include <cstdint>

#include "ee/cpu_provider.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/rec_block_map.h"

extern const EeCpuProvider eeRecProvider;

inline constexpr uint32_t kRecCodeSize = 0x1001000;
inline constexpr uint32_t kRecCodeBlocks = 0x1000000; // the rest holds the entry routines
inline constexpr uint32_t kRecSlotAreaSize = 0x4460000;
inline constexpr uint32_t kRecConstAreaSize = 0x20000;

extern uint8_t* recCodeBase;
extern uint8_t* recCodePtr;
extern uint8_t* eeSlotArea;
extern uint32_t* eeRamSlots;
extern uint32_t* eeRomSlots;
extern uint32_t* eeRom1Slots;
extern uint8_t* recStackBase;
extern uint8_t* recStackPtr;
extern uint32_t* eeCodeSnapshot;
// The slots of every page without slots of its own: each leads to eeRecStepStub.
extern uint32_t* eeNoSlotPage;
extern int32_t eeBlockLut[65536];
extern uint32_t eePhysLut[65536];
extern EeInstInfo* pInstCache;
extern uint32_t instCacheCapacity;
extern RecBlockMap recBlocksEE;
extern uint32_t recMaxCompiledPc;
extern uint16_t recPageExecCount[8192];
extern uint8_t recPageResets[8192];

// Entry routines, generated once at reserve into the code buffer's last 4 KB.
extern uint8_t* eeRecDispatch;
extern uint8_t* eeRecJitCompile;
extern uint8_t* eeRecJitCompileInBlock;
extern uint8_t* eeRecDiscardStub; // dyna_block_discard: ECX = physical start, EDX = words
extern uint8_t* eeRecPageResetStub; // eeRecPageReset: ECX = physical start
// Returns to the run loop asking it to step cpuRegs.pc in the interpreter: the target of
// pcs without slots and of words without host memory.
extern uint8_t* eeRecStepStub;
extern uint8_t* eeRecEnter;

void eeRecReserve();
void eeRecResetState();
void eeRecStepOnce();
void eeRecRunLoop();
void eeRecRunSlice();
void eeRecInvalidateRange(uint32_t address, uint32_t words);
void eeRecRelease();

void dyna_block_discard(uint32_t start, uint32_t words);
void eeRecPageReset(uint32_t start);

// The slot of a guest address (any mirror), and whether its page has slots at all.
inline uint32_t* eeSlotOf(uint32_t pc)
{
    return reinterpret_cast<uint32_t*>(uintptr_t(uint32_t(eeBlockLut[pc >> 16]) + pc));
}
inline bool eeHasSlots(uint32_t pc)
{
    return uint32_t(eeBlockLut[pc >> 16]) + (pc & 0xffff0000) != uint32_t(uintptr_t(eeNoSlotPage));
}
inline uint32_t eePhysOf(uint32_t pc)
{
    return pc + eePhysLut[pc >> 16];
}
// Every slot write that may leave a slot off its reset value goes through here, so that a
// reset refills only what changed.
void recSlotStore(uint32_t* slot, const void* target);

// Block compiler.
extern uint32_t recPc;
// The guest pc the block being compiled is entered at.
extern uint32_t recBlockPc;
extern uint32_t recBlockEnd;
extern uint32_t recBranchState;
extern uint32_t recBlockCycles;
extern uint32_t* recCurSlot;
extern RecBlockInfo* recCurBlock;
extern EeInstInfo* curInstInfo;
extern uint8_t recIdleBlock;
extern uint8_t recEvictDeadNext;
// 1 while the instruction being compiled is a delay slot.
extern uint8_t recInDelaySlot;
// Set by a branch around the compile of its slot on the not-taken path: the interpreter runs
// that slot as an ordinary instruction (branchPending 0), so compiled code does too.
extern uint8_t recSlotNotTaken;

// Called with a block's records after the analysis (tests force register-file choices).
extern void (*recAnalysisHook)(EeInstInfo* records, int count);

void eeRecCompileBlock(uint32_t pc);
void eeRecCompileStep(int delaySlot);
uint32_t eeScaleBlockCycles();
uint32_t eeScaleBlockCyclesMin1();

// Block exits.
void recEmitEventTest(uint32_t targetPc, int noJump);
void eeRecBranchToImm(uint32_t targetPc);
void eeRecBranchToReg(int gpr);
void eeRecSaveBranchState();
void eeRecLoadBranchState();
void recPrepareCall(int flags);
void recBranchImmSplit(uint32_t* jumpField, int skipDelaySlot);
void recBranchImmLikelySplit(uint32_t* jumpField);
void recEmitBiosExitCheck();
// Stores the state of MMX use before a block exit: EMMS (FEMMS on 3DNow! hosts) when used.
void recEmitEndMmx();

// Interpreter fallbacks.
void recInterpCallBranch(void (*interpFn)());
// thunk: the routine's own guard (recGuarded<interpFn>), else the generic one is used.
void recInterpCallWrite(void (*interpFn)(), int gpr, void (*thunk)() = nullptr);
// A routine that works on registers only and can neither throw nor move pc.
void recInterpCallPlain(void (*interpFn)());
