#include "ee/interpreter.h"

#include "ee/code_fields.h"
#include "ee/events.h"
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

// The step, in line in every loop: fetch, look up, charge, advance, run.
[[gnu::always_inline]] inline void step()
{
    const uint32_t pc = cpuRegs.pc;
    const uint32_t code = vtlbFetch32(pc);
    cpuRegs.code = code;
    const EeOpcodeInfo* record = eeOpcodeLookupWord(code);
    eeInterpCycleAcc += record->cycles & 0xff;
    cpuRegs.pc = pc + 4;
    record->interpret();
}

inline void runDelaySlot(uint32_t target)
{
    cpuRegs.branchPending = 1;
    eeInterpBlockEnd = 1;
    step();
    // A guest exception in the slot, or a nested branch, has already cleared the flag.
    if (cpuRegs.branchPending == 1) {
        cpuRegs.pc = target;
        cpuRegs.branchPending = 0;
    }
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
    cpuRegs.pc += 4;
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

void intDoBranch(uint32_t target)
{
    runDelaySlot(target);
    foldAndCheck();
}

void intBranchTo(uint32_t target)
{
    runDelaySlot(target);
    if (eeActiveCpu == &eeInterpProvider)
        foldAndCheck();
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
    step();
}

void eeInterpRunLoop()
{
    eeRecCodeActive = 0;
    eeInterpStop = 0;
    while (eeInterpStop == 0)
        step();
}

void eeInterpRunSlice()
{
    eeRecCodeActive = 0;
    eeInterpBlockEnd = 0;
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
