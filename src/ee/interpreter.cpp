#include "ee/interpreter.h"

#include "ee/code_fields.h"
#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/hw_page.h"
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

// True when the event check ran.
inline bool foldAndCheck()
{
    const uint32_t before = cpuRegs.cycle;
    cpuRegs.cycle += eeInterpCycleAcc >> 3;
    eeInterpCycleAcc &= 7;
    if (!eeCheckDue())
        return false;
    eePrevBranchCycle = before;
    eeInterpStop |= eeEventCheck();
    return true;
}

// Moves the cycle count on by the whole passes of a loop (perPass eighths of a cycle each)
// that leave it short of the next event check; the pass at which the check falls due then
// runs as usual.
void skipPasses(uint32_t perPass)
{
    const int32_t left = int32_t(eeNextCheckCycle - cpuRegs.cycle);
    if (left <= 0 || perPass == 0)
        return;
    const uint64_t room = uint64_t(uint32_t(left)) * 8 - 1 - eeInterpCycleAcc;
    const uint64_t total = eeInterpCycleAcc + room / perPass * perPass;
    cpuRegs.cycle += uint32_t(total >> 3);
    eeInterpCycleAcc = uint32_t(total & 7);
}

inline uint32_t cyclesOf(uint32_t code) { return eeOpcodeLookupWord(code)->cycles & 0xff; }

// Loops that change nothing but pc and the cycle count from one pass to the next, between two
// event checks (nothing outside the EE moves in between): the run loop skips their passes up
// to the one at which the next check falls due. Only the run loop does this; the slice and
// the single step end at every branch.
inline bool mayLoop(uint32_t target, uint32_t slotPc, bool chained)
{
    return target < slotPc && (target >> 12) == (slotPc >> 12) && !chained && cpuRegs.pc == target &&
        !yieldEachBranch && eeInterpStop == 0 && eeCheckGated != 0;
}

// A branch to itself whose slot is a nop (`j .`, `b .`).
[[gnu::noinline]] void skipIdlePasses(uint32_t target, uint32_t slotPc, uint32_t branchCode)
{
    const uint32_t op = branchCode >> 26;
    // J, BEQ, BNE, BLEZ, BGTZ: no link, no likely form.
    if (target + 4 != slotPc || cpuRegs.code != 0 || !(op == 2 || (op >= 4 && op <= 7)) ||
        vtlbDirectHost(target) == nullptr)
        return;
    skipPasses(cyclesOf(branchCode) + cyclesOf(0));
}

// A spin loop: up to kSpinWords words ending in a BEQ or BNE back to its start and its slot,
// holding only register arithmetic and LW from RAM or from device registers that a read
// leaves alone. Every register a word reads is either one no word writes or one an earlier
// word of the same pass wrote, and no load's base is written: every pass then computes the
// same values from the same reads, and the branch is taken again. That holds from a pass
// whose branch ran no event check: a check may have changed what the pass had read.
constexpr uint32_t kSpinWords = 16;
// The branch of the last loop found not to be a spin loop by its words alone.
uint32_t spinRejected = 1;

struct SpinWord {
    uint32_t reads;
    uint32_t writes;
    bool load;
};

bool spinWord(uint32_t code, SpinWord& w)
{
    const uint32_t op = code >> 26;
    const uint32_t rs = (code >> 21) & 31, rt = (code >> 16) & 31, rd = (code >> 11) & 31;
    w = {0, 0, false};
    if (op == 0) {
        switch (code & 0x3f) {
        case 0x00: case 0x02: case 0x03: // SLL, SRL, SRA
            w.reads = 1u << rt;
            break;
        case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2a: case 0x2b:
            w.reads = (1u << rs) | (1u << rt); // ADDU, SUBU, AND, OR, XOR, NOR, SLT, SLTU
            break;
        default:
            return false;
        }
        w.writes = 1u << rd;
    } else {
        switch (op) {
        case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x0e: // ADDIU, SLTI(U), ANDI, ORI, XORI
            w.reads = 1u << rs;
            break;
        case 0x0f: // LUI
            break;
        case 0x23: // LW
            w.reads = 1u << rs;
            w.load = true;
            break;
        default:
            return false;
        }
        w.writes = 1u << rt;
    }
    w.reads &= ~1u;
    w.writes &= ~1u;
    return true;
}

// A load's word is read the same way at every pass: aligned, and from a host page or a
// device register whose read has no effect.
bool plainLoad(uint32_t code)
{
    const uint32_t addr = cpuRegs.GPR[(code >> 21) & 31].UL[0] + uint32_t(int32_t(int16_t(code & 0xffff)));
    if ((addr & 3) != 0)
        return false;
    if (vtlbDirectHost(addr) != nullptr)
        return true;
    VtlbRead32Fn handler;
    uint32_t address;
    return vtlbRead32Handler(addr, handler, address) && hwRead32IsPlain(handler, address);
}

[[gnu::noinline]] void skipSpinPasses(uint32_t target, uint32_t slotPc, uint32_t branchCode)
{
    const uint32_t branchPc = slotPc - 4;
    const uint32_t op = branchCode >> 26;
    const uint32_t count = (slotPc - target) / 4 + 1;
    const void* host = vtlbDirectHost(target);
    if ((op != 4 && op != 5) || count > kSpinWords || host == nullptr)
        return;
    uint32_t words[kSpinWords];
    __builtin_memcpy(words, host, count * 4);
    SpinWord parts[kSpinWords];
    uint32_t writtenAnywhere = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == count - 2) {
            parts[i] = {((1u << ((branchCode >> 21) & 31)) | (1u << ((branchCode >> 16) & 31))) & ~1u, 0, false};
            if (words[i] != branchCode)
                return;
        } else if (!spinWord(words[i], parts[i])) {
            spinRejected = branchPc;
            return;
        }
        writtenAnywhere |= parts[i].writes;
    }
    uint32_t written = 0;
    uint32_t perPass = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const SpinWord& w = parts[i];
        if ((w.reads & writtenAnywhere & ~written) != 0 || (w.load && (w.reads & writtenAnywhere) != 0)) {
            spinRejected = branchPc;
            return;
        }
        if (w.load && !plainLoad(words[i]))
            return;
        written |= w.writes;
        perPass += cyclesOf(words[i]);
    }
    skipPasses(perPass);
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
        const bool checked = foldAndCheck();
        // A loop already found not to spin costs one compare.
        if (slotPc - 4 != spinRejected && mayLoop(target, slotPc, chained)) {
            if (target + 4 == slotPc)
                skipIdlePasses(target, slotPc, branchCode);
            else if (!checked)
                skipSpinPasses(target, slotPc, branchCode);
        }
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
