#include "iop/interpreter.h"

#include "debugger/iop_disasm.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/exceptions.h"
#include "iop/import_log.h"
#include "iop/memory.h"
#include "iop/registers.h"

uint32_t iopBranchTarget;
uint8_t iopInDelaySlot;
uint8_t iopBranchTaken;

namespace {

IopCpuState& r = iopCpuState;
constexpr int kHi = 32;
constexpr int kLo = 33;

// Instruction fields of the word being executed.
inline uint32_t rs() { return (r.code >> 21) & 0x1f; }
inline uint32_t rt() { return (r.code >> 16) & 0x1f; }
inline uint32_t rd() { return (r.code >> 11) & 0x1f; }
inline uint32_t sa() { return (r.code >> 6) & 0x1f; }
inline uint32_t funct() { return r.code & 0x3f; }
inline uint32_t uimm() { return r.code & 0xffff; }
inline uint32_t simm() { return uint32_t(int32_t(int16_t(r.code & 0xffff))); }
inline uint32_t rsVal() { return r.GPR[rs()]; }
inline uint32_t rtVal() { return r.GPR[rt()]; }
inline uint32_t address() { return rsVal() + simm(); }

// r0 is never written.
inline void setReg(uint32_t reg, uint32_t value)
{
    if (reg != 0)
        r.GPR[reg] = value;
}
inline void setRt(uint32_t value) { setReg(rt(), value); }
inline void setRd(uint32_t value) { setReg(rd(), value); }

inline void step()
{
    r.code = iopBusRead32(r.pc);
    if (DevLogFlags & traceMask(kTraceIopCpu))
        traceIopCpu("%s", iopDisassemble(r.code, r.pc));
    r.pc += 4;
    r.cycle += 1;
    iopEeCycleBudget -= 8;
    iopOpTable[r.code >> 26]();
}

// A branch in the delay slot of another runs no slot of its own: the outer branch's target
// is its slot, as on the console, so a chain of them runs one instruction at each target in
// turn. The branch in the slot leaves its target here.
uint8_t slotBranched;
uint32_t slotBranchTarget;

// Between two links of such a chain (a slice ended there) the instruction at pc is the slot
// of a branch whose target waits in the words of the unused event slot kIopSlotBranchWait,
// which a savestate keeps with the record.
inline bool chainPending() { return r.eventDelta[kIopSlotBranchWait] != 0; }

// Runs the delay slot at pc and takes target, one link after another in this loop rather
// than by recursion, so that no guest deepens the host stack. Every link is a taken branch
// with its event test; the chain waits when the budget is spent, and an interrupt ends it.
void completeBranch(uint32_t target)
{
    for (;;) {
        iopInDelaySlot = 1;
        iopBranchTarget = target;
        slotBranched = 0;
        step();
        if (DevLogFlags & traceMask(kTraceIopCpu))
            traceIopCpu("\n");
        // SYSCALL or BREAK in the slot has cleared the flag: the target is dropped.
        const bool chained = iopInDelaySlot != 0 && slotBranched != 0;
        if (iopInDelaySlot != 0)
            r.pc = target;
        iopInDelaySlot = 0;
        const uint32_t status = r.CP0[12];
        iopTestEvents();
        if (!chained)
            return;
        // An interrupt (it clears IEc) returns to the instruction at pc as an ordinary one.
        if ((status & ~r.CP0[12] & 1) != 0)
            return;
        target = slotBranchTarget;
        if (iopEeCycleBudget <= 0) {
            r.eventStart[kIopSlotBranchWait] = target;
            r.eventDelta[kIopSlotBranchWait] = 1;
            return;
        }
    }
}

void resumeChain()
{
    if (chainPending()) {
        r.eventDelta[kIopSlotBranchWait] = 0;
        iopBranchTaken = 1;
        completeBranch(r.eventStart[kIopSlotBranchWait]);
    }
}

inline void branchIf(bool taken)
{
    if (taken)
        iopInterpDoBranch(r.pc + (simm() << 2));
}

// Dispatch into the sub-tables.
void iopInterpSPECIAL() { iopOpTable[64 + funct()](); }
void iopInterpREGIMM() { iopOpTable[128 + rt()](); }
void iopInterpCOP0() { iopOpTable[160 + rs()](); }
void iopInterpCOP2() { iopOpTable[192 + funct()](); }
void iopInterpCOP2BSC() { iopOpTable[256 + rs()](); }

void iopInterpUnknown() { conPrintWarn("psx: Unimplemented op %x", 0, r.code); }

// Branches and jumps.
void iopInterpJ() { iopInterpDoBranch((r.pc & 0xf0000000) | ((r.code & 0x3ffffff) << 2)); }
void iopInterpJAL()
{
    r.GPR[31] = r.pc + 4;
    iopInterpJ();
}
void iopInterpBEQ() { branchIf(rsVal() == rtVal()); }
void iopInterpBNE() { branchIf(rsVal() != rtVal()); }
void iopInterpBLEZ() { branchIf(int32_t(rsVal()) <= 0); }
void iopInterpBGTZ() { branchIf(int32_t(rsVal()) > 0); }
void iopInterpBLTZ() { branchIf(int32_t(rsVal()) < 0); }
void iopInterpBGEZ() { branchIf(int32_t(rsVal()) >= 0); }
// The link is written whether or not the branch is taken, as on the R3000A; the condition
// reads rs before the link, so rs = r31 tests the old value.
void iopInterpBLTZAL()
{
    const bool taken = int32_t(rsVal()) < 0;
    r.GPR[31] = r.pc + 4;
    branchIf(taken);
}
void iopInterpBGEZAL()
{
    const bool taken = int32_t(rsVal()) >= 0;
    r.GPR[31] = r.pc + 4;
    branchIf(taken);
}
void iopInterpJR() { iopInterpDoBranch(rsVal()); }
// rs is read before the link is written: with rd = rs the jump goes to the old value.
void iopInterpJALR()
{
    const uint32_t target = rsVal();
    setRd(r.pc + 4);
    iopInterpDoBranch(target);
}

// Immediate arithmetic and logic: no overflow trap anywhere.
void iopInterpADDI() { setRt(rsVal() + simm()); }
void iopInterpADDIU()
{
    if (rt() == 0)
        iopLogImportCall();
    else
        r.GPR[rt()] = rsVal() + simm();
}
void iopInterpSLTI() { setRt(int32_t(rsVal()) < int32_t(simm()) ? 1 : 0); }
void iopInterpSLTIU() { setRt(rsVal() < simm() ? 1 : 0); }
void iopInterpANDI() { setRt(rsVal() & uimm()); }
void iopInterpORI() { setRt(rsVal() | uimm()); }
void iopInterpXORI() { setRt(rsVal() ^ uimm()); }
void iopInterpLUI() { setRt(r.code << 16); }

// Register arithmetic and logic.
void iopInterpADD() { setRd(rsVal() + rtVal()); }
void iopInterpADDU() { setRd(rsVal() + rtVal()); }
void iopInterpSUB() { setRd(rsVal() - rtVal()); }
void iopInterpSUBU() { setRd(rsVal() - rtVal()); }
void iopInterpAND() { setRd(rsVal() & rtVal()); }
void iopInterpOR() { setRd(rsVal() | rtVal()); }
void iopInterpXOR() { setRd(rsVal() ^ rtVal()); }
void iopInterpNOR() { setRd(~(rsVal() | rtVal())); }
void iopInterpSLT() { setRd(int32_t(rsVal()) < int32_t(rtVal()) ? 1 : 0); }
void iopInterpSLTU() { setRd(rsVal() < rtVal() ? 1 : 0); }

// Shifts.
void iopInterpSLL() { setRd(rtVal() << sa()); }
void iopInterpSRL() { setRd(rtVal() >> sa()); }
void iopInterpSRA() { setRd(uint32_t(int32_t(rtVal()) >> sa())); }
void iopInterpSLLV() { setRd(rtVal() << (rsVal() & 0x1f)); }
void iopInterpSRLV() { setRd(rtVal() >> (rsVal() & 0x1f)); }
void iopInterpSRAV() { setRd(uint32_t(int32_t(rtVal()) >> (rsVal() & 0x1f))); }

// Multiply and divide.
void iopInterpMULT()
{
    const int64_t p = int64_t(int32_t(rsVal())) * int32_t(rtVal());
    r.GPR[kLo] = uint32_t(p);
    r.GPR[kHi] = uint32_t(uint64_t(p) >> 32);
}
void iopInterpMULTU()
{
    const uint64_t p = uint64_t(rsVal()) * rtVal();
    r.GPR[kLo] = uint32_t(p);
    r.GPR[kHi] = uint32_t(p >> 32);
}
// A zero divisor leaves HI and LO as they were; 0x80000000 / -1 gives its wrapped quotient
// without a host trap.
void iopInterpDIV()
{
    const int32_t n = int32_t(rsVal());
    const int32_t d = int32_t(rtVal());
    if (d == 0)
        return;
    if (n == INT32_MIN && d == -1) {
        r.GPR[kLo] = 0x80000000u;
        r.GPR[kHi] = 0;
        return;
    }
    r.GPR[kLo] = uint32_t(n / d);
    r.GPR[kHi] = uint32_t(n % d);
}
void iopInterpDIVU()
{
    const uint32_t d = rtVal();
    if (d == 0)
        return;
    r.GPR[kLo] = rsVal() / d;
    r.GPR[kHi] = rsVal() % d;
}
void iopInterpMFHI() { setRd(r.GPR[kHi]); }
void iopInterpMTHI() { r.GPR[kHi] = rsVal(); }
void iopInterpMFLO() { setRd(r.GPR[kLo]); }
void iopInterpMTLO() { r.GPR[kLo] = rsVal(); }

// Loads: no load delay, and the bus read happens even for r0.
void iopInterpLB() { setRt(uint32_t(int32_t(int8_t(iopBusRead8(address()))))); }
void iopInterpLBU() { setRt(iopBusRead8(address())); }
void iopInterpLH() { setRt(uint32_t(int32_t(int16_t(iopBusRead16(address()))))); }
void iopInterpLHU() { setRt(iopBusRead16(address())); }
void iopInterpLW() { setRt(iopBusRead32(address())); }
void iopInterpLWL()
{
    const uint32_t a = address();
    const uint32_t s = (a & 3) * 8;
    const uint32_t m = iopBusRead32(a & ~3u);
    setRt((m << (24 - s)) | (rtVal() & (0x00ffffffu >> s)));
}
void iopInterpLWR()
{
    const uint32_t a = address();
    const uint32_t s = (a & 3) * 8;
    const uint32_t m = iopBusRead32(a & ~3u);
    setRt((m >> s) | (rtVal() & (0xffffff00u << (24 - s))));
}

// Stores.
void iopInterpSB() { iopBusWrite8(address(), rtVal()); }
void iopInterpSH() { iopBusWrite16(address(), rtVal()); }
void iopInterpSW() { iopBusWrite32(address(), rtVal()); }
void iopInterpSWL()
{
    const uint32_t a = address();
    const uint32_t s = (a & 3) * 8;
    const uint32_t m = iopBusRead32(a & ~3u);
    iopBusWrite32(a & ~3u, (rtVal() >> (24 - s)) | (m & (0xffffff00u << s)));
}
void iopInterpSWR()
{
    const uint32_t a = address();
    const uint32_t s = (a & 3) * 8;
    const uint32_t m = iopBusRead32(a & ~3u);
    iopBusWrite32(a & ~3u, (rtVal() << s) | (m & (0x00ffffffu >> (24 - s))));
}

// System instructions. The exception ends a delay slot: the branch must not then jump.
void iopInterpSYSCALL()
{
    r.pc -= 4;
    iopException(0x20, iopInDelaySlot);
    iopInDelaySlot = 0;
}
void iopInterpBREAK()
{
    r.pc -= 4;
    iopException(0x24, iopInDelaySlot);
    iopInDelaySlot = 0;
}

// COP0: the control forms reach the same registers.
void iopInterpMFC0() { setRt(r.CP0[rd()]); }
void iopInterpCFC0() { setRt(r.CP0[rd()]); }
void iopInterpMTC0() { r.CP0[rd()] = rtVal(); }
void iopInterpCTC0() { r.CP0[rd()] = rtVal(); }
void iopInterpRFE()
{
    uint32_t& status = r.CP0[12];
    status = (status & ~0x0fu) | ((status >> 2) & 0x0f);
}

struct TableEntry {
    int index;
    IopOpRoutine routine;
};

// clang-format off
constexpr TableEntry kAssigned[] = {
    {0, iopInterpSPECIAL}, {1, iopInterpREGIMM}, {2, iopInterpJ}, {3, iopInterpJAL},
    {4, iopInterpBEQ}, {5, iopInterpBNE}, {6, iopInterpBLEZ}, {7, iopInterpBGTZ},
    {8, iopInterpADDI}, {9, iopInterpADDIU}, {10, iopInterpSLTI}, {11, iopInterpSLTIU},
    {12, iopInterpANDI}, {13, iopInterpORI}, {14, iopInterpXORI}, {15, iopInterpLUI},
    {16, iopInterpCOP0}, {18, iopInterpCOP2},
    {32, iopInterpLB}, {33, iopInterpLH}, {34, iopInterpLWL}, {35, iopInterpLW},
    {36, iopInterpLBU}, {37, iopInterpLHU}, {38, iopInterpLWR},
    {40, iopInterpSB}, {41, iopInterpSH}, {42, iopInterpSWL}, {43, iopInterpSW}, {46, iopInterpSWR},

    {64 + 0, iopInterpSLL}, {64 + 2, iopInterpSRL}, {64 + 3, iopInterpSRA},
    {64 + 4, iopInterpSLLV}, {64 + 6, iopInterpSRLV}, {64 + 7, iopInterpSRAV},
    {64 + 8, iopInterpJR}, {64 + 9, iopInterpJALR}, {64 + 12, iopInterpSYSCALL}, {64 + 13, iopInterpBREAK},
    {64 + 16, iopInterpMFHI}, {64 + 17, iopInterpMTHI}, {64 + 18, iopInterpMFLO}, {64 + 19, iopInterpMTLO},
    {64 + 24, iopInterpMULT}, {64 + 25, iopInterpMULTU}, {64 + 26, iopInterpDIV}, {64 + 27, iopInterpDIVU},
    {64 + 32, iopInterpADD}, {64 + 33, iopInterpADDU}, {64 + 34, iopInterpSUB}, {64 + 35, iopInterpSUBU},
    {64 + 36, iopInterpAND}, {64 + 37, iopInterpOR}, {64 + 38, iopInterpXOR}, {64 + 39, iopInterpNOR},
    {64 + 42, iopInterpSLT}, {64 + 43, iopInterpSLTU},

    {128 + 0, iopInterpBLTZ}, {128 + 1, iopInterpBGEZ},
    {128 + 16, iopInterpBLTZAL}, {128 + 17, iopInterpBGEZAL},

    {160 + 0, iopInterpMFC0}, {160 + 2, iopInterpCFC0}, {160 + 4, iopInterpMTC0}, {160 + 6, iopInterpCTC0},
    {160 + 16, iopInterpRFE},

    {192 + 0, iopInterpCOP2BSC},
};
// clang-format on

constexpr IopOpTable buildTable()
{
    IopOpTable t{};
    t.fill(iopInterpUnknown);
    for (const TableEntry& a : kAssigned)
        t[a.index] = a.routine;
    return t;
}

void iopInterpReserve() {}
void iopInterpResetState() {}
void iopInterpRelease() {}
void iopInterpInvalidateRange(uint32_t, uint32_t) {}

[[noreturn]] void iopInterpRunLoop()
{
    for (;;) {
        resumeChain();
        step();
    }
}

int32_t iopInterpRunSlice(int32_t budget)
{
    iopCyclesCut = 0;
    iopEeCycleBudget = budget;
    if (budget <= 0)
        return budget;
    resumeChain();
    while (iopEeCycleBudget > 0) {
        iopBranchTaken = 0;
        while (iopBranchTaken == 0)
            step();
    }
    return iopEeCycleBudget + iopCyclesCut;
}

} // namespace

constinit const IopOpTable iopOpTable = buildTable();

void iopInterpStep()
{
    if (chainPending())
        resumeChain();
    else
        step();
}

void iopInterpDoBranch(uint32_t target)
{
    iopBranchTaken = 1;
    if (iopInDelaySlot != 0) {
        slotBranchTarget = target;
        slotBranched = 1;
        return;
    }
    completeBranch(target);
}

const IopCpuProvider iopInterpProvider = {
    iopInterpReserve, iopInterpResetState, iopInterpRunLoop, iopInterpRunSlice, iopInterpInvalidateRange,
    iopInterpRelease,
};
const IopCpuProvider* iopActiveCpu = &iopInterpProvider;
