#include "recompiler/rec_call.h"

#include "foundation/cpudetect.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/simd_cache.h"
#include "x86emit/amd3dnow.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"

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
    emitJumpTo(kCondNE, recCallPendingExit);
}

void recEmitGuardedCall(void (*fn)())
{
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(fn));
    emitPUSH_i32(int32_t(uint32_t(uintptr_t(fn))));
    emitCALL_rel32(reinterpret_cast<const void*>(&recGuardedCall));
    emitADD_r32_i32_legacy(4, 4);
    recEmitPendingTest();
}

void recEmitGuardedCallVia(void (*fn)(), void (*thunk)())
{
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(fn));
    emitCALL_rel32(reinterpret_cast<const void*>(thunk));
    recEmitPendingTest();
}
