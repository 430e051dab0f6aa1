// The interpreter fallbacks and the trivial system instructions: the records without a
// translator of their own call their interpreter routine from compiled code.
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/rec_call.h"
#include "recompiler/simd_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"

namespace {

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

// The call of an interpreter routine with pc and branchPending as the interpreter's step
// leaves them. In a delay slot branchPending is 1 during the call and 0 after it. When the
// routine moved pc (a guest exception entered its handler) the rest of the block is
// skipped: its cycles so far are added and the dispatcher continues at the new pc.
// Routines that end the block skip that test outside delay slots: the block end stores
// nothing and returns to the run loop, which dispatches at whatever pc holds.
void emitInterpCall(void (*interpFn)(), bool endsBlock, void (*thunk)() = nullptr)
{
    const uint32_t pendingAddr = addr32(&cpuRegs.branchPending);
    if (recInDelaySlot != 0)
        emitMOV_m32_i32(pendingAddr, 1);
    if (thunk != nullptr)
        recEmitGuardedCallVia(interpFn, thunk);
    else
        recEmitGuardedCall(interpFn);
    if (endsBlock && recInDelaySlot == 0)
        return;
    emitCMP_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    uint8_t* stayed = emitJE_rel8(0);
    emitADD_m32_i32(addr32(&cpuRegs.cycle), int32_t(eeScaleBlockCyclesMin1()));
    emitJumpToEx(kJumpAlways, eeRecDispatch, false);
    patchJump8(stayed);
    if (recInDelaySlot != 0)
        emitMOV_m32_i32(pendingAddr, 0);
}

// After the call the homes hold what the routine wrote: the registers it writes (the
// analysis record's write list) are constants no longer, their high words are valid and
// nothing is known of their sign extension. recPrepareCall has stored every constant and
// freed every cached copy before.
void forgetWrittenConstants()
{
    for (int i = 0; i < 3; ++i)
        if (curInstInfo->writeKind[i] == kInstUseGpr && curInstInfo->writeReg[i] > 0
            && curInstInfo->writeReg[i] < 32)
            eeNoteGprWrite(curInstInfo->writeReg[i], 0);
}

} // namespace

void recInterpCallBranch(void (*interpFn)())
{
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    emitMOV_r32_m32(x86::eax, addr32(&cpuRegs.cycle));
    emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    emitMOV_m32_r32(addr32(&eeNextCheckCycle), x86::eax);
    recPrepareCall(0xfff);
    emitInterpCall(interpFn, true);
    recBranchState = 2;
}

void recInterpCallPlain(void (*interpFn)())
{
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    recPrepareCall(0xfff);
    forgetWrittenConstants();
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(interpFn));
    emitCALL_rel32(reinterpret_cast<const void*>(interpFn));
}

void recInterpCallWrite(void (*interpFn)(), int gpr, void (*thunk)())
{
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    recPrepareCall(0xfff);
    forgetWrittenConstants();
    if (gpr > 0)
        eeDropGpr(gpr, 0);
    emitInterpCall(interpFn, false, thunk);
}

// clang-format off
// Routines that may throw or move pc (memory accesses, overflow, system calls, COP0).
#define EE_REC_CALL_WRITE(X) \
    X(LDL) X(LDR) X(LWL) X(LWR) \
    X(SWL) X(SDL) X(SDR) X(SWR) \
    X(TLBR) X(TLBWI) X(TLBWR) \
    X(TLBP)

// Routines on registers only: they neither throw nor move pc, so they are called directly,
// without the guard thunk and the pc test.
#define EE_REC_CALL_PLAIN(X)

#define EE_REC_CALL_BRANCH(X) \
    X(ERET) X(EI) X(TGE) X(TGEU) \
    X(TLT) X(TLTU) X(TEQ) X(TNE) X(TGEI) X(TGEIU) X(TLTI) X(TLTIU) X(TEQI) X(TNEI)
// clang-format on

#define EE_REC_WRITE(name)                                                                                   \
    void rec##name()                                                                                         \
    {                                                                                                        \
        recInterpCallWrite(interp##name, -1, recGuarded<interp##name>);                                      \
    }
EE_REC_CALL_WRITE(EE_REC_WRITE)
#undef EE_REC_WRITE

#define EE_REC_PLAIN(name)                                                                                   \
    void rec##name()                                                                                         \
    {                                                                                                        \
        recInterpCallPlain(interp##name);                                                                    \
    }
EE_REC_CALL_PLAIN(EE_REC_PLAIN)
#undef EE_REC_PLAIN

#define EE_REC_BRANCH(name)                                                                                  \
    void rec##name()                                                                                         \
    {                                                                                                        \
        recInterpCallBranch(interp##name);                                                                   \
    }
EE_REC_CALL_BRANCH(EE_REC_BRANCH)
#undef EE_REC_BRANCH

void recCACHE()
{
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    recPrepareCall(0xfff);
    recEmitGuardedCall(interpCACHE);
    recBranchState = 2;
}

// The next event test of the block is due at once. The SIMD caches are freed first: the
// interpreter routine is C++ like any other callee.
void recDI()
{
    recPrepareCall(0);
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    emitMOV_r32_m32(x86::eax, addr32(&cpuRegs.cycle));
    emitMOV_m32_r32(addr32(&eeNextCheckCycle), x86::eax);
    recEmitGuardedCall(interpDI);
}

void recPREF() { }
void recSYNC() { }

void recUnknown()
{
    conPrintErr("EE: Unrecognized op %x", 0, cpuRegs.code);
}
void recMMI_Unknown()
{
    conPrintErr("EE: Unrecognized MMI op %x", 0, cpuRegs.code);
}
void recCOP0_Unknown()
{
    conPrintErr("EE: Unrecognized COP0 op %x", 0, cpuRegs.code);
}
void recCOP1_Unknown()
{
    conPrintErr("EE: Unrecognized FPU/COP1 op %x", 0, cpuRegs.code);
}
