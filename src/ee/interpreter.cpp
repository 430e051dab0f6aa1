#include "ee/interpreter.h"

#include "ee/code_fields.h"
#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "recompiler/ee_rec_hooks.h"

uint32_t eeInterpCycleAcc;
uint32_t eeInterpBlockEnd;
uint8_t eeInterpStop;

const EeCpuProvider eeInterpProvider = {
    eeInterpReserve, eeInterpResetState, eeInterpStepOnce, eeInterpRunLoop,
    eeInterpRunSlice, eeInterpInvalidateRange, eeInterpRelease,
};

namespace {

// A fetch through a handler page. A window that serves no 32-bit read raises the guest's TLB
// miss as for a load, whose pc has already moved past it; here pc is still the fetched
// instruction's, so EPC moves up by 4 to it (to the branch, with BD, in a delay slot).
[[gnu::noinline]] bool fetchFromHandler(uint32_t pc, uint32_t& code)
{
    const bool exl = (cpuRegs.CP0[cop0Status] & kStatusEXL) != 0;
    cpuAccessFaulted = 0;
    code = vtlbRead32(pc);
    if (cpuAccessFaulted == 0)
        return true;
    if (!exl)
        cpuRegs.CP0[cop0EPC] += 4;
    return false;
}

// The step, in line in every loop: fetch, look up, charge, advance, run. A faulting fetch
// runs nothing of the word: pc is at the vector.
[[gnu::always_inline]] inline void step()
{
    const uint32_t pc = cpuRegs.pc;
    uint32_t code;
    if (const void* host = vtlbDirectHost(pc))
        __builtin_memcpy(&code, host, sizeof code);
    else if (!fetchFromHandler(pc, code))
        return;
    cpuRegs.code = code;
    const EeOpcodeInfo* record = eeOpcodeLookupWord(code);
    eeInterpCycleAcc += record->cycles & 0xff;
    cpuRegs.pc = pc + 4;
    record->interpret();
}

// branchPending: 1 while a delay slot runs; 2 between steps when the instruction at pc is
// the delay slot of a branch that ran in the previous slot (its target in slotTarget).
constexpr uint32_t kSlotRunning = 1;
constexpr uint32_t kSlotNext = 2;

// What a branch routine that ran in a delay slot left for the branch around it.
enum : uint8_t { kSlotPlain, kSlotBranched, kSlotNullified };
uint8_t slotOutcome;

// runSlice and stepOnce end after every completed branch, even inside a chain of branches
// in slots; runLoop goes on until its stop flag is set.
bool yieldEachBranch = true;

// Runs the delay slot at pc, then takes target. True when the slot held a taken branch: its
// own slot is the instruction now at pc and its target is in slotTarget.
inline bool runDelaySlot(uint32_t target)
{
    cpuRegs.branchPending = kSlotRunning;
    eeInterpBlockEnd = 1;
    slotOutcome = kSlotPlain;
    step();
    // A guest exception in the slot has already cleared the flag and moved pc to the vector.
    if (cpuRegs.branchPending != kSlotRunning)
        return false;
    cpuRegs.branchPending = 0;
    cpuRegs.pc = slotOutcome == kSlotNullified ? target + 4 : target;
    return slotOutcome == kSlotBranched;
}

inline void foldAndCheck()
{
    const uint32_t before = cpuRegs.cycle;
    cpuRegs.cycle += eeInterpCycleAcc >> 3;
    eeInterpCycleAcc &= 7;
    if (eeCheckDue()) {
        eePrevBranchCycle = before;
        eeInterpStop |= eeEventCheck();
    }
}

// A branch to itself whose slot is a nop (`j .`, `b .`) changes nothing but pc and the cycle
// count, and nothing outside the EE moves between event checks: the passes before the one at
// which the next check falls due run as one, the cycle count moving on by whole passes, and
// that pass then runs as usual. Only the run loop does this; the slice and the single step
// end at every branch.
inline bool isIdleBranch(uint32_t code)
{
    const uint32_t op = code >> 26;
    return op == 2 || (op >= 4 && op <= 7); // J, BEQ, BNE, BLEZ, BGTZ: no link, no likely form
}

[[gnu::noinline]] void skipIdlePasses(uint32_t branchCode)
{
    const uint32_t perPass = (eeOpcodeLookupWord(branchCode)->cycles & 0xff) + (eeOpcodeLookupWord(0)->cycles & 0xff);
    const int32_t left = int32_t(eeNextCheckCycle - cpuRegs.cycle);
    if (left <= 0 || perPass == 0)
        return;
    // Whole passes that leave the count short of the check, in eighths of a cycle.
    const uint64_t room = uint64_t(uint32_t(left)) * 8 - 1 - eeInterpCycleAcc;
    const uint64_t total = eeInterpCycleAcc + room / perPass * perPass;
    cpuRegs.cycle += uint32_t(total >> 3);
    eeInterpCycleAcc = uint32_t(total & 7);
}

inline bool idleLoopRan(uint32_t target, uint32_t slotPc, uint32_t branchCode)
{
    return target + 4 == slotPc && cpuRegs.pc == target && cpuRegs.code == 0 && !yieldEachBranch &&
        eeInterpStop == 0 && eeCheckGated != 0 && isIdleBranch(branchCode) && vtlbDirectHost(target) != nullptr &&
        vtlbDirectHost(slotPc) != nullptr;
}

// A branch in the delay slot of another runs no slot of its own: the outer branch's target
// is its slot, as on the console, so a chain of them runs one instruction at each target in
// turn. Every link completes as a branch of its own, in this loop and not by recursion, so
// no guest deepens the host stack.
void completeBranch(uint32_t target, bool check)
{
    if (cpuRegs.branchPending == kSlotRunning) {
        cpuRegs.slotTarget = target;
        slotOutcome = kSlotBranched;
        return;
    }
    const uint32_t branchCode = cpuRegs.code;
    const uint32_t slotPc = cpuRegs.pc;
    bool chained = false;
    while (runDelaySlot(target)) {
        chained = true;
        target = cpuRegs.slotTarget;
        if (!check)
            continue;
        const uint32_t status = cpuRegs.CP0[cop0Status];
        foldAndCheck();
        // An interrupt taken between the links returns to the instruction at pc as an
        // ordinary one.
        if ((~status & cpuRegs.CP0[cop0Status] & kStatusEXL) != 0)
            return;
        if (yieldEachBranch || eeInterpStop != 0) {
            cpuRegs.branchPending = kSlotNext;
            return;
        }
    }
    if (check) {
        foldAndCheck();
        if (!chained && idleLoopRan(target, slotPc, branchCode))
            skipIdlePasses(branchCode);
    }
}

// A loop entered between two links of such a chain runs the pending slot first.
inline void resumeChain()
{
    if (cpuRegs.branchPending == kSlotNext) {
        cpuRegs.branchPending = 0;
        completeBranch(cpuRegs.slotTarget, true);
    }
}

inline int64_t rsS64() { return cpuRegs.GPR[codeRs()].SD[0]; }
inline uint32_t jumpTarget() { return (cpuRegs.pc & 0xf0000000) | ((cpuRegs.code & 0x3ffffff) << 2); }

// The link is the address after the delay slot, zero-extended into bits 32-63.
inline void link(uint32_t reg) { cpuRegs.GPR[reg].UD[0] = cpuRegs.pc + 4; }

// A branch not taken adds no cycles: the branch before it was at this cycle too.
inline void notTakenEq()
{
    if (eeCheckDue()) {
        eePrevBranchCycle = cpuRegs.cycle;
        eeEventCheck();
    }
}

inline void notTakenLikely()
{
    intSkipDelaySlot();
    if (eeCheckDue()) {
        eePrevBranchCycle = cpuRegs.cycle;
        eeEventCheck();
    }
}

inline void branchIf(bool taken)
{
    if (taken)
        intDoBranch(codeBranchTarget());
}

inline void branchLikely(bool taken)
{
    if (taken)
        intDoBranch(codeBranchTarget());
    else
        notTakenLikely();
}

// The link is written whether or not the branch is taken (and before a likely form skips its
// slot); the condition was read from rs before, so rs = r31 compares the old value.
inline void branchLinkIf(bool taken)
{
    link(31);
    if (taken)
        intDoBranch(codeBranchTarget());
}

inline void branchLinkLikely(bool taken)
{
    link(31);
    if (taken)
        intDoBranch(codeBranchTarget());
    else
        notTakenLikely();
}

inline bool rsEqRt() { return cpuRegs.GPR[codeRs()].UD[0] == cpuRegs.GPR[codeRt()].UD[0]; }

} // namespace

void eeInterpExecuteOne() { step(); }

void intDoBranch(uint32_t target) { completeBranch(target, true); }

void intBranchTo(uint32_t target) { completeBranch(target, eeActiveCpu == &eeInterpProvider); }

void intSkipDelaySlot()
{
    if (cpuRegs.branchPending == kSlotRunning)
        slotOutcome = kSlotNullified;
    else
        cpuRegs.pc += 4;
}

void eeInterpEndBlock() { eeInterpBlockEnd = 1; }

void eeInterpReserve() {}

void eeInterpResetState()
{
    cpuRegs.branchPending = 0;
    eeInterpBlockEnd = 0;
}

void eeInterpStepOnce()
{
    eeRecCodeActive = 0;
    yieldEachBranch = true;
    if (cpuRegs.branchPending == kSlotNext)
        resumeChain();
    else
        step();
}

void eeInterpRunLoop()
{
    eeRecCodeActive = 0;
    eeInterpStop = 0;
    yieldEachBranch = false;
    resumeChain();
    while (eeInterpStop == 0)
        step();
}

void eeInterpRunSlice()
{
    eeRecCodeActive = 0;
    eeInterpBlockEnd = 0;
    yieldEachBranch = true;
    resumeChain();
    while (eeInterpBlockEnd == 0)
        step();
}

void eeInterpInvalidateRange(uint32_t, uint32_t) {}
void eeInterpRelease() {}

void interpJ() { intDoBranch(jumpTarget()); }

void interpJAL()
{
    link(31);
    intDoBranch(jumpTarget());
}

void interpJR() { intDoBranch(cpuRegs.GPR[codeRs()].UL[0]); }

void interpJALR()
{
    uint32_t target = cpuRegs.GPR[codeRs()].UL[0];
    if (codeRd() != 0)
        link(codeRd());
    intDoBranch(target);
}

void interpBEQ()
{
    if (rsEqRt())
        intDoBranch(codeBranchTarget());
    else
        notTakenEq();
}

void interpBNE()
{
    if (!rsEqRt())
        intDoBranch(codeBranchTarget());
    else
        notTakenEq();
}

void interpBLEZ() { branchIf(rsS64() <= 0); }
void interpBGTZ() { branchIf(rsS64() > 0); }
void interpBLTZ() { branchIf(rsS64() < 0); }
void interpBGEZ() { branchIf(rsS64() >= 0); }
void interpBLTZAL() { branchLinkIf(rsS64() < 0); }
void interpBGEZAL() { branchLinkIf(rsS64() >= 0); }

void interpBEQL() { branchLikely(rsEqRt()); }
void interpBNEL() { branchLikely(!rsEqRt()); }
void interpBLEZL() { branchLikely(rsS64() <= 0); }
void interpBGTZL() { branchLikely(rsS64() > 0); }
void interpBLTZL() { branchLikely(rsS64() < 0); }
void interpBGEZL() { branchLikely(rsS64() >= 0); }
void interpBLTZALL() { branchLinkLikely(rsS64() < 0); }
void interpBGEZALL() { branchLinkLikely(rsS64() >= 0); }
