// The routines the parts of the microVU recompiler share: program cache and block lookup,
// dispatcher and exit stub, the compile loop and the block ends.
#pragma once

#include <cstdint>

#include "microvu/microvu_instance.h"

// Routines generated code calls with their arguments in ECX and EDX.
#define MVU_REGCALL __attribute__((fastcall))

// Where each unit's code cache is reserved first.
inline constexpr uint32_t kMicroCacheBase[2] = {0x5e240000, 0x5f240000};
// The dispatcher and the exit stub sit in the first page of the cache.
inline constexpr uint32_t kMicroStubBytes = 4096;
// One program slot's share of the cache.
inline constexpr uint32_t kMicroSlotCacheBytes = 0x80000;
// Room a pair, or a block end, may take at most: compiling stops short of the cache's end
// by this much, and the INT3 fill runs ahead of the output by at least this much.
inline constexpr uint32_t kMicroPairMaxBytes = 0x2000;
// The INT3 fill ahead of the output goes in steps of this size.
inline constexpr uint32_t kMicroFillChunk = 0x10000;
// VU0 without an M bit leaves on its budget once it is this far past it: an interlock wait's
// run of 768 cycles then gives up after 4096, where the interpreted wait gives up.
inline constexpr int32_t kMicroVu0Overrun = 4096 - 768;

// Program cache (microvu_cache.cpp).
void microVUResetInstance(MicroVuInstance& mVU);
void microVUClearSlot(MicroVuInstance& mVU, int slot);
bool microVUProgramMatches(MicroVuInstance& mVU, int slot);
void microVUSearchProgram(MicroVuInstance& mVU);
uint8_t* microVUBlockFetch(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* key);
void microVULinkBlock(MicroVuInstance& mVU, uint32_t pc);
void microVUSetupRange(MicroVuInstance& mVU, int32_t pc, bool isStartPC);
void microVUGenStateCompare();
// The generated key compare: 15 when the first 160 bytes are equal.
using MicroStateCompareFn = MVU_REGCALL uint32_t (*)(const MicroPipeState* key, const MicroPipeState* state);
MicroStateCompareFn microVUStateCompare();
// The page the compare routine lives in.
uint8_t* microVUStateComparePage();

// Dispatcher, exit stub and runs (microvu_dispatch.cpp).
void microVUGenDispatcher(MicroVuInstance& mVU);
void microVUGenExitStub(MicroVuInstance& mVU);
MVU_REGCALL uint8_t* microVUEnterProgramVU0(uint32_t startPC, uint32_t cycles);
MVU_REGCALL uint8_t* microVUEnterProgramVU1(uint32_t startPC, uint32_t cycles);
MVU_REGCALL uint8_t* microVUBlockFetchVU0(uint32_t startPC, const MicroPipeState* key);
MVU_REGCALL uint8_t* microVUBlockFetchVU1(uint32_t startPC, const MicroPipeState* key);
void microVUCleanUpVU0();
void microVUCleanUpVU1();
MVU_REGCALL void microVUWarnInfiniteLoopVU0(MicroVuInstance* mVU);
MVU_REGCALL void microVUWarnInfiniteLoopVU1(MicroVuInstance* mVU);
// Enters the unit's dispatcher; what a compile inside the run threw comes back out here.
void microVUExecute(MicroVuInstance& mVU, uint32_t startPC, uint32_t cycles);
// Fills the cache with INT3 ahead of the output and stops a compile that would reach the
// cache's end: prints the overflow line and throws Exception::OutOfMemory.
void microVUCheckCodeSpace(MicroVuInstance& mVU);
// The prologue every block starts with: the budget test. Its exit goes out of line, after
// the code of the outermost compile in progress (microVUEmitBudgetExits), so that a block in
// budget runs straight into its body.
void microVUEmitBlockPrologue(MicroVuInstance& mVU);
// The exits of the prologues emitted since the last call, here, where no code runs on into
// them; the output must follow an unconditional jump.
void microVUEmitBudgetExits(MicroVuInstance& mVU);
// Forgets the pending exits of a compile that failed.
void microVUDropBudgetExits(MicroVuInstance& mVU);

// Compile loop (microvu_compile.cpp).
uint8_t* microVUCompile(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* pState);

// Block ends (microvu_blockend.cpp). Mode 0 budget exit, 1 program end, 2 program end
// without the TPC store and the jump.
void mvuEmitProgramEnd(MicroVuInstance& mVU, const MicroFlagCycles& cycles, int mode);
// The budget exit's stores and jump for a block with entry state entry starting at tpc;
// the allocator holds nothing.
void mvuEmitBudgetExit(MicroVuInstance& mVU, const MicroPipeState& entry, uint32_t tpc);

inline uint32_t mvuAddr(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
