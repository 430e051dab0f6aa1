/*
 * Emits calls from generated code into C++ and holds the state that carries an exception across
 * them. Arguments are pushed first, then the SIMD caches are emptied, the call is made, the stack
 * is popped and the pending byte is tested. That order leaves the stack at block depth when the
 * test jumps away, provided the sequence began there.
 */
#include "recompiler/rec_call.h"

#include "foundation/cpudetect.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/iop_rec.h"
#include "recompiler/simd_cache.h"
#include "x86emit/amd3dnow.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

// Emitted code reads this byte through its absolute address.
uint8_t recCallPending;
std::exception_ptr recCallException;
uint8_t* recCallPendingExit;

namespace {

// No callee is a leaf yet: an entry needs a test that runs it with sentinels in all
// sixteen MMX and XMM registers.
const void* const kLeafCallees[] = { nullptr };

} // namespace

void recCallKeepException()
{
    recCallException = std::current_exception();
    recCallPending = 1;
}

void recGuardedCall(void (*fn)())
{
    try {
        fn();
    } catch (...) {
        recCallKeepException();
    }
}

bool recCallIsLeaf(const void* fn)
{
    // The null entry only fills the array; skipping it keeps a null fn from matching.
    for (const void* leaf : kLeafCallees)
        if (leaf != nullptr && leaf == fn)
            return true;
    return false;
}

void recEmitCallPrepareSimd(const void* fn)
{
    if (recCallIsLeaf(fn))
        return;
    xmmFreeAll();
    mmxFreeAll();
    // Tested after the caches are freed, because writing back an MMX slot is itself MMX use and
    // sets the flag.
    if (mmxStateUsed != 0) {
        if (hostCpu.has3dnow != 0)
            emitFEMMS();
        else
            emitEMMS();
        mmxStateUsed = 0;
    }
}

void recEmitPendingTest()
{
    // CMP byte [recCallPending], 0: leaves every register alone, so a callee's result
    // in EAX or EDX survives the test.
    emitGroup1MI(kX86Cmp, kX86Size8, X86MemOperand::fromAddress(&recCallPending), 0);
    // The exit address goes into the jump at emission time, so recCallPendingExit must be set
    // before the first test is emitted.
    emitJumpTo(kCondNE, recCallPendingExit);
}

void recEmitGuardedCall(void (*fn)())
{
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(fn));
    emitPUSH_i32(int32_t(uint32_t(uintptr_t(fn))));
    emitCALL_rel32(reinterpret_cast<const void*>(&recGuardedCall));
    // Register 4 is ESP. The argument must be gone before the test, or the RET at the exit would
    // take it as its return address.
    emitADD_r32_i32_legacy(4, 4);
    recEmitPendingTest();
}

void recEmitGuardedCallVia(void (*fn)(), void (*thunk)())
{
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(fn));
    emitCALL_rel32(reinterpret_cast<const void*>(thunk));
    recEmitPendingTest();
}

namespace {

void emitPushArgument(uint32_t kind, uint32_t value)
{
    const X86MemOperand top = X86MemOperand::fromRegister(x86::esp);
    if ((kind & kRecArgX86) != 0) {
        emitPUSH_r32(X86Register32(int(kind & 0xff)));
    } else if ((kind & kRecArgImm) != 0) {
        emitPUSH_i32(int32_t(value));
    } else if ((kind & kRecArgGprLow) != 0) {
        emitSUB_r32_i32_legacy(4, 4);
        recStoreGprLowRm(4, int(kind & 0xff));
    } else if ((kind & kRecArgXmm) != 0) {
        const int x = int(kind & 0x0f);
        emitSUB_r32_i32_legacy(4, 4);
        // Both moves store the same 32 bits; the choice follows the data type recorded for the
        // register.
        if (xmmRegDataType[x & 7] != 0)
            emitMOVSS_ri_xmm(top, X86RegisterSSE(x & 7));
        else
            emitMOVD_ri_xmm(top, X86RegisterSSE(x & 7));
    } else if ((kind & kRecArgMmx) != 0) {
        emitSUB_r32_i32_legacy(4, 4);
        emitMOVD_ri_mm(top, X86RegisterMMX(int(kind & 0x07)));
    } else if ((kind & kRecArgEeConst) != 0) {
        // The GPR number sits above the kind bits: a kind word of 0x00050100 selects constant GPR
        // 5.
        emitPUSH_i32(int32_t(uint32_t(constGprValue[(kind >> 16) & 0x1f])));
    } else if ((kind & kRecArgIopConst) != 0) {
        emitPUSH_i32(int32_t(iopConstGprValue[(kind >> 16) & 0x1f]));
    } else if ((kind & kRecArgMem) != 0) {
        emitPUSH_m32(value);
    } else {
        emitPUSH_r32(X86Register32(int(kind & 0x07)));
    }
}

void emitCallAndPop(const void* fn, int argBytes)
{
    // Runs after the pushes, since a MOVD from an MMX register after EMMS would mark the x87 unit
    // as in use again.
    recEmitCallPrepareSimd(fn);
    emitCALL_rel32(fn);
    emitADD_r32_i32_legacy(4, argBytes);
    if (!recCallIsLeaf(fn))
        recEmitPendingTest();
}

} // namespace

void recEmitCall1(const void* fn, uint32_t kind, uint32_t value)
{
    emitPushArgument(kind, value);
    emitCallAndPop(fn, 4);
}

void recEmitCall2(const void* fn, uint32_t kind1, uint32_t kind2, uint32_t value1, uint32_t value2)
{
    emitPushArgument(kind2, value2);
    emitPushArgument(kind1, value1);
    emitCallAndPop(fn, 8);
}
