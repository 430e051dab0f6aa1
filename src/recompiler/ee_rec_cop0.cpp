// The EE system translators with code of their own: the COP0 moves, the BC0x branches on
// the DMA condition, SYSCALL and BREAK, and the SA moves.
#include "ee/code_fields.h"
#include "ee/cop0.h"
#include "ee/events.h"
#include "ee/memory.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/rec_call.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"

namespace {

constexpr int kEax = 0;
constexpr int kEcx = 1;
constexpr int kEdx = 2;
constexpr uint32_t kStatusReadMask = 0xf0c79c1f;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}
uint32_t cp0(int reg)
{
    return addr32(&cpuRegs.CP0[reg]);
}

void freeScratch()
{
    for (int r = 0; r < 3; ++r)
        if (x86Cache[r].inUse != 0)
            x86FreeSlot(r);
}

// A call of a C++ routine that neither throws nor moves pc; the SIMD caches go first.
void callPlain(void (*fn)())
{
    freeScratch();
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(fn));
    emitCALL_rel32(reinterpret_cast<const void*>(fn));
}

// EAX into rt: sign-extended (CDQ) or zero-extended, every copy of rt dropped first.
void storeResult(int t, bool signExtend)
{
    if (signExtend)
        emitCDQ();
    else
        emitXOR_r32_r32_legacy(kEdx, kEdx);
    emitMOV_m32_r32(gprLoAddr(t), x86::eax);
    emitMOV_m32_r32(gprHiAddr(t), x86::edx);
}

void prepDest(int t, bool signExtend)
{
    eeDropGpr(t, 0);
    eeNoteGprWrite(t, signExtend ? 1 : 0);
}

bool cop0TraceOn()
{
    return (DevLogFlags & traceMask(kTraceEeCop0)) != 0;
}

// The value of an MTC0: a constant's low word, else rt's low word in EAX.
void storeValue(uint32_t address, int t)
{
    if (constGprIs(t))
        emitMOV_m32_i32(address, int32_t(uint32_t(constGprValue[t])));
    else
        recStoreGprLow(address, t);
}

void emitCop0Condition()
{
    recFlushForBranch();
    x86FreeAll();
    emitMOV_r32_m32(x86::eax, addr32(memHw + 0xe020)); // D_PCR
    emitMOV_r32_i32_legacy(kEcx, 0x3ff);
    emitNOT_r32(x86::eax);
    emitOR_r32_m32_legacy(kEax, addr32(memHw + 0xe010)); // D_STAT
    emitAND_r32_r32_legacy(kEax, kEcx);
    emitCMP_r32_r32_legacy(kEax, kEcx);
}

// SYSCALL and BREAK: the routine raises the exception, which moves pc to its vector; the
// rest of the block then does not run. SYSCALL goes on at the dispatcher, BREAK returns to
// the run loop, whose event check runs first.
void emitSystemCall(void (*interpFn)(), void (*thunk)(), bool toRunLoop)
{
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    recPrepareCall(0xfff);
    const uint32_t pending = addr32(&cpuRegs.branchPending);
    if (recInDelaySlot != 0)
        emitMOV_m32_i32(pending, 1);
    recEmitGuardedCallVia(interpFn, thunk);
    emitCMP_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    uint8_t* stayed = emitJE_rel8(0);
    emitADD_m32_i32(addr32(&cpuRegs.cycle), int32_t(eeScaleBlockCyclesMin1()));
    if (toRunLoop)
        emitRET();
    else
        emitJumpToEx(kJumpAlways, eeRecDispatch, false);
    patchJump8(stayed);
    if (recInDelaySlot != 0)
        emitMOV_m32_i32(pending, 0);
}

} // namespace

void recMFC0()
{
    const int t = int(codeRt());
    const int r = int(codeRd());
    if (r == cop0Count) {
        freeScratch();
        if (t != 0)
            prepDest(t, false);
        // Count advances by the cycles since its last update, at least 1 per read.
        emitMOV_r32_m32(x86::ecx, addr32(&cpuRegs.cycle));
        emitMOV_r32_r32_legacy(kEax, kEcx);
        emitSUB_r32_m32_legacy(kEax, addr32(&cop0CountSyncCycle));
        uint8_t* moved = emitJNZ_rel8(0);
        emitINC_r32(x86::eax);
        patchJump8(moved);
        emitADD_m32_r32(cp0(cop0Count), x86::eax);
        emitMOV_m32_r32(addr32(&cop0CountSyncCycle), x86::ecx);
        if (t == 0)
            return;
        emitMOV_r32_m32(x86::eax, cp0(cop0Count));
        storeResult(t, false);
        return;
    }
    if (t == 0)
        return;
    switch (r) {
    case cop0Status:
        freeScratch();
        prepDest(t, true);
        emitMOV_r32_m32(x86::eax, cp0(cop0Status));
        emitAND_r32_i32_legacy(kEax, int32_t(kStatusReadMask));
        storeResult(t, true);
        break;
    case cop0Debug:
        if (cop0TraceOn())
            traceEeCop0("MFC0 Breakpoint debug Registers code = %x\n", cpuRegs.code & 0x3ff);
        break;
    case cop0Perf: {
        const uint32_t selector = cpuRegs.code & 0x3f;
        if (selector != 0 && selector != 1 && selector != 3)
            break;
        if (selector != 0)
            callPlain(cop0PerfUpdate);
        freeScratch();
        prepDest(t, true);
        emitMOV_r32_m32(x86::eax,
            selector == 0 ? addr32(&cpuRegs.PCCR) : selector == 1 ? addr32(&cpuRegs.PCR0) : addr32(&cpuRegs.PCR1));
        storeResult(t, true);
        break;
    }
    default:
        // Zero-extended, as the interpreter's move.
        freeScratch();
        prepDest(t, false);
        emitMOV_r32_m32(x86::eax, cp0(r));
        storeResult(t, false);
        break;
    }
}

void recMTC0()
{
    const int t = int(codeRt());
    const int r = int(codeRd());
    freeScratch();
    switch (r) {
    case cop0Count:
        storeValue(cp0(cop0Count), t);
        emitMOV_r32_m32(x86::ecx, addr32(&cpuRegs.cycle));
        emitMOV_m32_r32(addr32(&cop0CountSyncCycle), x86::ecx);
        callPlain(cop0TimerSchedule);
        break;
    case cop0Compare:
        storeValue(cp0(cop0Compare), t);
        emitMOV_m32_i32(addr32(&cpuRegs.cop0TimerHeld), 0);
        callPlain(cop0TimerSchedule);
        break;
    case cop0Status: {
        // The interrupt test reads every register: all of them go home first. A timer
        // interrupt it lets through is taken at once, with pc past the MTC0 (and
        // branchPending 1 in a delay slot); the block then goes on at the vector.
        recPrepareCall(0x2b);
        const uint32_t pending = addr32(&cpuRegs.branchPending);
        emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
        if (recInDelaySlot != 0)
            emitMOV_m32_i32(pending, 1);
        if (constGprIs(t))
            recEmitCall1(reinterpret_cast<const void*>(&recGuarded<cop0SetStatus, uint32_t>), kRecArgImm,
                uint32_t(constGprValue[t]));
        else
            recEmitCall1(reinterpret_cast<const void*>(&recGuarded<cop0SetStatus, uint32_t>),
                kRecArgGprLow | uint32_t(t), 0);
        emitCMP_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
        uint8_t* stayed = emitJE_rel8(0);
        emitADD_m32_i32(addr32(&cpuRegs.cycle), int32_t(eeScaleBlockCyclesMin1()));
        emitJumpToEx(kJumpAlways, eeRecDispatch, false);
        patchJump8(stayed);
        if (recInDelaySlot != 0)
            emitMOV_m32_i32(pending, 0);
        break;
    }
    case cop0Debug:
        if (cop0TraceOn())
            traceEeCop0("MTC0 Breakpoint debug Registers code = %x\n", cpuRegs.code & 0x3ff);
        break;
    case cop0Perf:
        switch (cpuRegs.code & 0x3f) {
        case 0:
            callPlain(cop0PerfUpdate);
            storeValue(addr32(&cpuRegs.PCCR), t);
            callPlain(cop0PerfModeCheck);
            break;
        case 1:
        case 3: {
            const bool first = (cpuRegs.code & 0x3f) == 1;
            storeValue(first ? addr32(&cpuRegs.PCR0) : addr32(&cpuRegs.PCR1), t);
            emitMOV_r32_m32(x86::ecx, addr32(&cpuRegs.cycle));
            emitMOV_m32_r32(addr32(&perfSyncCycles[first ? 0 : 1]), x86::ecx);
            break;
        }
        default:
            break;
        }
        break;
    default:
        storeValue(cp0(r), t);
        break;
    }
}

// The condition is true when every DMA channel enabled in D_PCR has its D_STAT bit set; the
// conditional jump leads to the not-taken path.
void recBC0F()
{
    emitCop0Condition();
    recBranchImmSplit(emitJump32(kCondE, 0), 0);
}
void recBC0T()
{
    emitCop0Condition();
    recBranchImmSplit(emitJump32(kCondNE, 0), 0);
}
void recBC0FL()
{
    emitCop0Condition();
    recBranchImmLikelySplit(emitJump32(kCondE, 0));
}
void recBC0TL()
{
    emitCop0Condition();
    recBranchImmLikelySplit(emitJump32(kCondNE, 0));
}

void recSYSCALL()
{
    emitSystemCall(interpSYSCALL, recGuarded<interpSYSCALL>, false);
}

void recBREAK()
{
    emitSystemCall(interpBREAK, recGuarded<interpBREAK>, true);
}

void recMFSA()
{
    const int d = int(codeRd());
    if (d == 0)
        return;
    freeScratch();
    prepDest(d, true);
    emitMOV_r32_m32(x86::eax, addr32(&cpuRegs.sa));
    emitMOV_m32_r32(gprLoAddr(d), x86::eax);
    emitMOV_m32_i32(gprHiAddr(d), 0);
}

void recMTSA()
{
    const int s = int(codeRs());
    const uint32_t sa = addr32(&cpuRegs.sa);
    if (constGprIs(s)) {
        emitMOV_m32_i32(sa, int32_t(uint32_t(constGprValue[s]) & 0xf));
        return;
    }
    freeScratch();
    recLoadGprLow(kEax, s);
    emitAND_r32_i32_legacy(kEax, 0xf);
    emitMOV_m32_r32(sa, x86::eax);
}

void recMTSAB()
{
    const int s = int(codeRs());
    const uint32_t imm = codeImm();
    const uint32_t sa = addr32(&cpuRegs.sa);
    if (constGprIs(s)) {
        emitMOV_m32_i32(sa, int32_t((imm ^ uint32_t(constGprValue[s])) & 0xf));
        return;
    }
    freeScratch();
    recLoadGprLow(kEax, s);
    emitAND_r32_i32_legacy(kEax, 0xf);
    emitXOR_r32_i32_legacy(kEax, int32_t(imm & 0xf));
    emitMOV_m32_r32(sa, x86::eax);
}

void recMTSAH()
{
    const int s = int(codeRs());
    const uint32_t imm = codeImm();
    const uint32_t sa = addr32(&cpuRegs.sa);
    if (constGprIs(s)) {
        emitMOV_m32_i32(sa, int32_t(((imm ^ uint32_t(constGprValue[s])) & 7) * 2));
        return;
    }
    freeScratch();
    recLoadGprLow(kEax, s);
    emitAND_r32_i32_legacy(kEax, 7);
    emitXOR_r32_i32_legacy(kEax, int32_t(imm & 7));
    emitSHL_r32_i8_legacy(kEax, 1);
    emitMOV_m32_r32(sa, x86::eax);
}
