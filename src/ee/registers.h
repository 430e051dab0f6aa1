// R5900 (EE) register state: the register file, the FPU registers and the TLB entries.
// Layouts are fixed: recompiled code addresses fields by offset and savestates store the
// records verbatim.
#pragma once

#include <cstddef>
#include <cstdint>

union Gpr128 {
    uint8_t UC[16];
    int8_t SC[16];
    uint16_t US[8];
    int16_t SS[8];
    uint32_t UL[4];
    int32_t SL[4];
    uint64_t UD[2];
    int64_t SD[2];
    float F[4];
};
static_assert(sizeof(Gpr128) == 16);

// COP0 register numbers.
enum Cop0Reg : int {
    cop0Index = 0, cop0Random = 1, cop0EntryLo0 = 2, cop0EntryLo1 = 3, cop0Context = 4,
    cop0PageMask = 5, cop0Wired = 6, cop0BadVAddr = 8, cop0Count = 9, cop0EntryHi = 10,
    cop0Compare = 11, cop0Status = 12, cop0Cause = 13, cop0EPC = 14, cop0PRId = 15,
    cop0Config = 16, cop0Debug = 24, cop0Perf = 25, cop0TagLo = 28, cop0TagHi = 29,
    cop0ErrorEPC = 30,
};

// Status bits the core interprets.
enum : uint32_t {
    kStatusIE = 0x1, kStatusEXL = 0x2, kStatusERL = 0x4, kStatusKSU = 0x18,
    kStatusIM0 = 0x400, kStatusIM1 = 0x800, kStatusIM7 = 0x8000,
    kStatusEIE = 0x10000, kStatusEDI = 0x20000, kStatusBEV = 0x400000, kStatusDEV = 0x800000,
    kStatusCU = 0x70000000,
};

struct EeRegisterFile {
    Gpr128 GPR[32];
    Gpr128 HI;
    Gpr128 LO;
    uint32_t CP0[32];
    uint32_t sa;
    uint32_t delaySlot;
    uint32_t pc;
    uint32_t code;
    uint32_t PCCR;
    uint32_t PCR0;
    uint32_t PCR1;
    uint32_t reserved0;
    int32_t eventDelta[32];
    uint32_t eventStart[32];
    uint32_t cycle;
    uint32_t pendingEvents;
    uint32_t branchPending;
    // In the record, so that savestates keep them: 1 while a due COP0 timer interrupt waits
    // for IM7, IE, EIE and EXL/ERL to allow it; the target of a branch that ran in a delay
    // slot while its own slot is still to run (branchPending 2).
    uint32_t cop0TimerHeld;
    uint32_t slotTarget;
    // Zero in the live record; in a savestate, the interpreter's instruction costs not yet
    // folded into cycle (eeInterpCycleAcc, eighths of a cycle).
    uint32_t savedCycleEighths;
};
static_assert(sizeof(EeRegisterFile) == 984);
static_assert(offsetof(EeRegisterFile, HI) == 0x200);
static_assert(offsetof(EeRegisterFile, LO) == 0x210);
static_assert(offsetof(EeRegisterFile, CP0) == 0x220);
static_assert(offsetof(EeRegisterFile, sa) == 0x2a0);
static_assert(offsetof(EeRegisterFile, delaySlot) == 0x2a4);
static_assert(offsetof(EeRegisterFile, pc) == 0x2a8);
static_assert(offsetof(EeRegisterFile, code) == 0x2ac);
static_assert(offsetof(EeRegisterFile, PCCR) == 0x2b0);
static_assert(offsetof(EeRegisterFile, PCR0) == 0x2b4);
static_assert(offsetof(EeRegisterFile, PCR1) == 0x2b8);
static_assert(offsetof(EeRegisterFile, eventDelta) == 0x2c0);
static_assert(offsetof(EeRegisterFile, eventStart) == 0x340);
static_assert(offsetof(EeRegisterFile, cycle) == 0x3c0);
static_assert(offsetof(EeRegisterFile, pendingEvents) == 0x3c4);
static_assert(offsetof(EeRegisterFile, branchPending) == 0x3c8);
static_assert(offsetof(EeRegisterFile, cop0TimerHeld) == 0x3cc);
static_assert(offsetof(EeRegisterFile, slotTarget) == 0x3d0);
static_assert(offsetof(EeRegisterFile, savedCycleEighths) == 0x3d4);

struct Cop1RegisterFile {
    uint32_t FPR[32];
    uint32_t FCR[32];
    uint32_t ACC;
    uint32_t ACCflag;
};
static_assert(sizeof(Cop1RegisterFile) == 264);
static_assert(offsetof(Cop1RegisterFile, FCR) == 0x80);
static_assert(offsetof(Cop1RegisterFile, ACC) == 0x100);
static_assert(offsetof(Cop1RegisterFile, ACCflag) == 0x104);

struct TlbEntry {
    uint32_t pageMask;
    uint32_t entryHi;
    uint32_t entryLo0;
    uint32_t entryLo1;
    uint32_t mask;
    uint32_t nMask;
    uint32_t global;
    uint32_t asid;
    uint32_t vpn2;
    uint32_t pfn0;
    uint32_t pfn1;
    uint32_t scratchpad;
};
static_assert(sizeof(TlbEntry) == 48);
static_assert(offsetof(TlbEntry, mask) == 0x10);
static_assert(offsetof(TlbEntry, vpn2) == 0x20);
static_assert(offsetof(TlbEntry, pfn0) == 0x24);
static_assert(offsetof(TlbEntry, scratchpad) == 0x2c);

inline constexpr int kTlbEntryCount = 48;

struct EeCpuProvider;

extern EeRegisterFile cpuRegs;
extern Cop1RegisterFile cop1Regs;
extern TlbEntry tlbEntries[kTlbEntryCount];
static_assert(sizeof(tlbEntries) == 2304);

extern uint32_t eeNextCheckCycle;
extern int32_t eeIopCycleDebt;
extern uint32_t eeIopSyncCycle;
extern uint32_t cop0CountSyncCycle;
extern uint32_t perfSyncCycles[2];
extern const EeCpuProvider* eeActiveCpu;
extern uint32_t eeBiosRunning;
extern uint8_t eeInEventCheck;

// Zeroes the three records and loads the reset values: pc at the reset vector, Status,
// PRId, Config and the FPU control words; the next event check four cycles on.
void eeRegisterFileReset();
