// The dispatcher that builds compiled code's register environment from the unit's state,
// the exit stub every way out of compiled code ends in, the clean-up after a run and the
// budget test at the head of every block.
#include <cstddef>
#include <cstring>
#include <exception>
#include <vector>

#include "dma/vif.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_jump.h"
#include "recompiler/rec_call.h"
#include "settings/settings.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/simd.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

// Compiled code addresses the unit's registers at these offsets, and the instance's flag
// arrays and xmm7 save area with aligned moves.
static_assert(offsetof(VuUnitState, vi) == 0x200 && offsetof(VuUnitState, cycle) == 0x43c);
static_assert(offsetof(VuUnitState, runFlags) == 0x440 && alignof(VuUnitState) == 16);
static_assert(alignof(MicroVuInstance) == 16 && offsetof(MicroVuInstance, macFlag) % 16 == 0);

namespace {

enum : int { kEax = 0, kEcx = 1, kEdx = 2, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7 };

uint32_t viAddr(MicroVuInstance& mVU, int n)
{
    return mvuAddr(&mVU.regs->vi[n]);
}

// What the entry points do when what they call throws: nothing may unwind into generated
// code, so the exception is kept for microVURunProgram, the instance is reset (a half-built
// block may sit in a manager) and the run leaves through the exit stub.
uint8_t* abandonRun(MicroVuInstance& mVU, uint32_t pc)
{
    recCallKeepException();
    try {
        microVUResetInstance(mVU);
    } catch (...) {
    }
    emitSetOutPtr(mVU.cacheStart);
    mVU.regs->vi[kVuRegTpc].u = pc;
    return mVU.exitStub;
}

uint8_t* enterProgram(MicroVuInstance& mVU, uint32_t startPC, uint32_t cycles)
{
    try {
        if (mVU.cleared != 0) {
            microVUSearchProgram(mVU);
        } else {
            mVU.progs[mVU.curProg].used = 1;
            mVU.progs[mVU.curProg].isOld = 0;
        }
        mVU.totalCycles = cycles;
        mVU.cyclesLeft = int32_t(cycles);
        emitSetOutPtr(mVU.codeCursor);
        return microVUBlockFetch(mVU, startPC, &mVU.lookupState);
    } catch (...) {
        mVU.cyclesLeft = int32_t(mVU.totalCycles);
        return abandonRun(mVU, startPC);
    }
}

uint8_t* fetchBlock(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* key)
{
    try {
        return microVUBlockFetch(mVU, startPC, key);
    } catch (...) {
        return abandonRun(mVU, startPC);
    }
}

void cleanUp(MicroVuInstance& mVU)
{
    try {
        mVU.codeCursor = emitGetOutPtr();
        const uint32_t used = uint32_t(mVU.codeCursor - mVU.cacheStart);
        if (used >= uint32_t(mVU.cacheEnd - mVU.cacheStart)) {
            conPrintInfo("microVU%d: Program cache limit reached. Size = 0x%x", 0, mVU.index, used);
            microVUResetInstance(mVU);
        }
        const uint32_t executed = mVU.totalCycles - uint32_t(mVU.cyclesLeft);
        mVU.cyclesLeft = int32_t(executed);
        mVU.regs->cycle += executed;
        cpuRegs.cycle += uint32_t(emuSettings.VUCycleSteal) * (executed < 3000 ? executed : 3000);
    } catch (...) {
        recCallKeepException();
    }
}

void warnInfiniteLoop(MicroVuInstance* mVU)
{
    try {
        conPrintErr("microVU%d Warning: Exiting from Possible Infinite Loop [%04x] [%x]", 0, mVU->index,
            mVU->iPC / 2 * 8, unsigned(mVU->curProg));
    } catch (...) {
    }
}

} // namespace

MVU_REGCALL uint8_t* microVUEnterProgramVU0(uint32_t startPC, uint32_t cycles)
{
    return enterProgram(microVU0, startPC, cycles);
}

MVU_REGCALL uint8_t* microVUEnterProgramVU1(uint32_t startPC, uint32_t cycles)
{
    return enterProgram(microVU1, startPC, cycles);
}

MVU_REGCALL uint8_t* microVUBlockFetchVU0(uint32_t startPC, const MicroPipeState* key)
{
    return fetchBlock(microVU0, startPC, key);
}

MVU_REGCALL uint8_t* microVUBlockFetchVU1(uint32_t startPC, const MicroPipeState* key)
{
    return fetchBlock(microVU1, startPC, key);
}

void microVUCleanUpVU0()
{
    cleanUp(microVU0);
}

void microVUCleanUpVU1()
{
    cleanUp(microVU1);
}

MVU_REGCALL void microVUWarnInfiniteLoopVU0(MicroVuInstance* mVU)
{
    warnInfiniteLoop(mVU);
}

MVU_REGCALL void microVUWarnInfiniteLoopVU1(MicroVuInstance* mVU)
{
    warnInfiniteLoop(mVU);
}

void microVUGenDispatcher(MicroVuInstance& mVU)
{
    const bool vu1 = mVU.index != 0;
    mVU.dispatcher = emitGetOutPtr();
    emitCALL_rel32(vu1 ? reinterpret_cast<const void*>(&microVUEnterProgramVU1)
                       : reinterpret_cast<const void*>(&microVUEnterProgramVU0));
    emitPUSH_r32_legacy(kEbx);
    emitPUSH_r32_legacy(kEbp);
    emitPUSH_r32_legacy(kEsi);
    emitPUSH_r32_legacy(kEdi);
    emitLDMXCSR_m32_legacy(X86AbsAddress(&activeVuMxcsr));
    emitMOV_r32_i32_legacy(kEdx, int32_t(viAddr(mVU, 9)));

    // The status flag in the internal layout, in all four instances.
    emitMOV_r32_m32_legacy(kEbx, viAddr(mVU, kVuRegStatus));
    emitMOV_r32_r32_legacy(kEbp, kEbx);
    emitSHR_r32_i8_legacy(kEbp, 3);
    emitAND_r32_i32_legacy(kEbp, 0x18);
    emitMOV_r32_r32_legacy(kEsi, kEbx);
    emitSHL_r32_i8_legacy(kEsi, 11);
    emitAND_r32_i32_legacy(kEsi, 0x1800);
    emitOR_r32_r32_legacy(kEbp, kEsi);
    emitSHL_r32_i8_legacy(kEbx, 14);
    emitAND_r32_i32_legacy(kEbx, 0x3cf0000);
    emitOR_r32_r32_legacy(kEbp, kEbx);
    emitMOV_r32_r32_legacy(kEbx, kEbp);
    emitMOV_r32_r32_legacy(kEsi, kEbp);
    emitMOV_r32_r32_legacy(kEdi, kEbp);

    // MAC and clip into their four instances; Q, Q, P, P into xmm7.
    emitMOVAPS_xmm_m128_legacy(0, X86AbsAddress(viAddr(mVU, kVuRegMac)));
    emitSHUFPS_xmm_xmm_i8_legacy(0, 0, 0);
    emitMOVAPS_m128_xmm_legacy(X86AbsAddress(mVU.macFlag), 0);
    emitMOVAPS_xmm_m128_legacy(0, X86AbsAddress(viAddr(mVU, kVuRegClip)));
    emitSHUFPS_xmm_xmm_i8_legacy(0, 0, 0);
    emitMOVAPS_m128_xmm_legacy(X86AbsAddress(mVU.clipFlag), 0);
    emitMOVAPS_xmm_m128_legacy(0, X86AbsAddress(viAddr(mVU, kVuRegP)));
    emitMOVAPS_xmm_m128_legacy(7, X86AbsAddress(viAddr(mVU, kVuRegQ)));
    emitSHUFPS_xmm_xmm_i8_legacy(7, 0, 0);
    emitJMP_r32(kEax);
}

void microVUGenExitStub(MicroVuInstance& mVU)
{
    const bool vu1 = mVU.index != 0;
    mVU.exitStub = emitGetOutPtr();
    emitLDMXCSR_m32_legacy(X86AbsAddress(&activeEeMxcsr));
    emitCALL_rel32(vu1 ? reinterpret_cast<const void*>(&microVUCleanUpVU1)
                       : reinterpret_cast<const void*>(&microVUCleanUpVU0));
    emitPOP_r32_legacy(kEdi);
    emitPOP_r32_legacy(kEsi);
    emitPOP_r32_legacy(kEbp);
    emitPOP_r32_legacy(kEbx);
    emitRET_legacy();
    const uint32_t size = uint32_t(emitGetOutPtr() - mVU.cacheBase);
    if (size >= kMicroStubBytes) {
        conPrintInfo("microVU%d: Program cache limit reached. Size = 0x%x", 0, mVU.index, size);
        microVUResetInstance(mVU);
    }
}

void microVUExecute(MicroVuInstance& mVU, uint32_t startPC, uint32_t cycles)
{
    using Dispatcher = MVU_REGCALL void (*)(uint32_t, uint32_t);
    // The run takes the emitter's position for its compiles; whoever had it gets it back.
    uint8_t* const saved = emitGetOutPtr();
    reinterpret_cast<Dispatcher>(static_cast<void*>(mVU.dispatcher))(startPC, cycles);
    emitSetOutPtr(saved);
    if (recCallPending != 0) {
        recCallPending = 0;
        std::exception_ptr e = recCallException;
        recCallException = nullptr;
        std::rethrow_exception(e);
    }
}

void microVUCheckCodeSpace(MicroVuInstance& mVU)
{
    uint8_t* const pos = emitGetOutPtr();
    uint8_t* const end = mVU.cacheStart + mVU.cacheSize;
    if (pos + kMicroPairMaxBytes > end) {
        conPrintErr("microVU%d Error: Program cache overflow! Size = 0x%x", 0, mVU.index,
            unsigned(pos - mVU.cacheStart));
        throw Exception::OutOfMemory("microVU Error: the program cache overflowed during a run");
    }
    // INT3 ahead of the output, so that a stray jump into unwritten cache traps.
    if (mVU.fillEnd < pos + kMicroPairMaxBytes) {
        uint8_t* fill = mVU.fillEnd < pos ? pos : mVU.fillEnd;
        uint8_t* const to = fill + kMicroFillChunk > end ? end : fill + kMicroFillChunk;
        std::memset(fill, 0xcc, size_t(to - fill));
        mVU.fillEnd = to;
    }
}

namespace {

// A block head's budget test waiting for its exit code.
struct PendingExit {
    uint32_t* spent; // the JLE's displacement
    uint8_t* body;
    MicroPipeState entry; // the fields the exit reads: needExactMatch and flags
    uint32_t tpc;
};

std::vector<PendingExit> pendingExits[2];

} // namespace

void microVUEmitBlockPrologue(MicroVuInstance& mVU)
{
    emitSUB_m32_i32(mvuAddr(&mVU.cyclesLeft), int32_t(mVU.cycles));
    uint32_t* const spent = emitJump32(kCondLE, 0);
    PendingExit exit {spent, emitGetOutPtr(), {}, mVU.startIPC / 2 * 8};
    exit.entry.needExactMatch = mVU.curBlock->pState.needExactMatch;
    exit.entry.flags = mVU.curBlock->pState.flags;
    pendingExits[mVU.index != 0 ? 1 : 0].push_back(exit);
}

void microVUEmitBudgetExits(MicroVuInstance& mVU)
{
    const bool vu1 = mVU.index != 0;
    std::vector<PendingExit>& exits = pendingExits[vu1 ? 1 : 0];
    auto warn = [&](const void* fn) {
        // xmm7 holds Q and P, which the call may clobber before the exit stores them.
        emitMOVAPS_m128_xmm_legacy(X86AbsAddress(mVU.pqBackup), 7);
        emitMOV_r32_i32_legacy(kEcx, int32_t(mvuAddr(&mVU)));
        emitCALL_rel32(fn);
        emitMOVAPS_xmm_m128_legacy(7, X86AbsAddress(mVU.pqBackup));
    };
    for (const PendingExit& exit : exits) {
        microVUCheckCodeSpace(mVU);
        patchJump32(exit.spent);
        if (!vu1) {
            // VU0 leaves on a spent budget after an M-bit pair; without one it runs on for a
            // while, as an interlock wait does.
            emitTEST_m32_i32(mvuAddr(&mVU.regs->runFlags), 2);
            MicroShortJump mBitSeen(kCondNE);
            emitCMP_m32_i32(mvuAddr(&mVU.cyclesLeft), -kMicroVu0Overrun);
            emitJumpTo(kCondG, exit.body);
            warn(reinterpret_cast<const void*>(&microVUWarnInfiniteLoopVU0));
            mBitSeen.land();
        } else {
            warn(reinterpret_cast<const void*>(&microVUWarnInfiniteLoopVU1));
        }
        emitMOV_r32_i32_legacy(kEdx, int32_t(viAddr(mVU, 9)));
        mvuEmitBudgetExit(mVU, exit.entry, exit.tpc);
    }
    exits.clear();
}

void microVUDropBudgetExits(MicroVuInstance& mVU)
{
    pendingExits[mVU.index != 0 ? 1 : 0].clear();
}
