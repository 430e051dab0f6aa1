/*
 * Carries out the EE's COP0 instructions: moves to and from the system registers, the TLB
 * instructions, interrupt enabling and the return from exceptions. Count and the performance
 * counters are not ticked; the code that reads them first adds the cycles passed since a stored
 * sync cycle. A TLB entry keeps the raw register values beside the fields derived from them, and
 * replacing one means unmapping the old entry, then filling and mapping the new. Where a change to
 * Status may let an interrupt through, eeHwIrqCheck follows it.
 */
#include "ee/cop0.h"

#include <string>

#include "debugger/ee_value_disasm.h"
#include "ee/code_fields.h"
#include "ee/cpu_provider.h"
#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "settings/settings.h"

namespace {

inline uint32_t perfSelector() { return cpuRegs.code & 0x3f; }

inline bool cop0TraceOn() { return (DevLogFlags & traceMask(kTraceEeCop0)) != 0; }

// One line buffer for the whole run, so that tracing allocates once.
std::string cop0TraceText;

// Events 1-3 and 12-15 count EE cycles; the others are not emulated.
inline bool countsCycles(uint32_t event) { return (event >= 1 && event <= 3) || (event >= 12 && event <= 15); }
inline uint32_t perfEvent0() { return (cpuRegs.PCCR >> 5) & 0x1f; }
inline uint32_t perfEvent1() { return (cpuRegs.PCCR >> 15) & 0x1f; }

// Elapsed cycles since the last update, at least 1 so that two reads in one cycle differ.
inline uint32_t lazyAdvance(uint32_t& syncCycle)
{
    // Unsigned subtraction stays right across a wrap of the cycle counter: from 0xfffffff0 to 0x10
    // is 0x20 cycles.
    uint32_t elapsed = cpuRegs.cycle - syncCycle;
    syncCycle = cpuRegs.cycle;
    return elapsed != 0 ? elapsed : 1;
}

// EI and DI take effect only when this holds: EDI, EXL or ERL is set, or KSU is zero.
inline bool kernelContext()
{
    uint32_t status = cpuRegs.CP0[cop0Status];
    return (status & (kStatusEDI | kStatusEXL | kStatusERL)) != 0 || (status & kStatusKSU) == 0;
}

// The 4 KB pages of one valid half of an entry, in the order they map.
template <typename Fn>
void forEachPage(const TlbEntry& e, Fn&& fn)
{
    uint32_t first = e.vpn2 >> 12;
    uint32_t pages = e.mask + 1;
    // Page number bits that must agree with the first page. Mask 0 gives one page per half; mask 3
    // gives four, and sel then leaves out the low three bits, which number the eight pages of the
    // pair.
    uint32_t sel = (~e.mask & 0x7ffff) << 1;
    // Bit 1 of EntryLo is the valid bit; a half without it yields no pages.
    if ((e.entryLo0 & 2) != 0) {
        for (uint32_t k = 0; k < pages; ++k) {
            uint32_t p = first + k;
            if ((p & sel) == (first & sel))
                fn(p, e.pfn0 + k * 0x1000);
        }
    }
    if ((e.entryLo1 & 2) != 0) {
        for (uint32_t k = 0; k < pages; ++k) {
            uint32_t p = first + pages + k;
            if ((p & sel) == (first & sel))
                fn(p, e.pfn1 + k * 0x1000);
        }
    }
}

} // namespace

void cop0SetStatus(uint32_t value)
{
    cpuRegs.CP0[cop0Status] = value;
    // The new value may unmask a pending interrupt, so the check follows the store.
    eeHwIrqCheck();
}

// Adds the cycles under the events that PCCR selects now, so it has to run before PCR0 or PCR1 is
// read and before PCCR changes.
void cop0PerfUpdate()
{
    if ((cpuRegs.PCCR & 0xf) != 0 && countsCycles(perfEvent0()))
        cpuRegs.PCR0 += lazyAdvance(perfSyncCycles[0]);
    if ((cpuRegs.PCCR & 0x4000) != 0 && countsCycles(perfEvent1()))
        cpuRegs.PCR1 += lazyAdvance(perfSyncCycles[1]);
}

void cop0PerfModeCheck()
{
    uint32_t e0 = perfEvent0(), e1 = perfEvent1();
    if (e0 >= 7 && e0 <= 10)
        conPrintWarn("PERF/PCR0 Unsupported Update Event Mode = 0x%x", 0, e0);
    if (e1 >= 7 && e1 <= 10)
        conPrintWarn("PERF/PCR1 Unsupported Update Event Mode = 0x%x", 0, e1);
}

void interpMFC0()
{
    const uint32_t t = codeRt(), r = codeRd();
    // Reading Count also moves Count and its sync cycle, so it goes ahead even when the target is
    // register 0. The other reads stop here in that case, which keeps register 0 from being
    // written below.
    if (r != 9) {
        if (t == 0)
            return;
        if (cop0TraceOn())
            traceEeCop0("%s", eeDisassembleCurrent(cop0TraceText));
    }
    Gpr128& dest = cpuRegs.GPR[t];
    switch (r) {
    case cop0Count:
        cpuRegs.CP0[cop0Count] += lazyAdvance(cop0CountSyncCycle);
        if (t != 0)
            dest.UD[0] = cpuRegs.CP0[cop0Count];
        break;
    case cop0Status:
        // The mask picks the bits a program can see; the cast sign-extends the 32-bit result to 64
        // bits.
        dest.SD[0] = int32_t(cpuRegs.CP0[cop0Status] & 0xf0c79c1f);
        break;
    case cop0Debug:
        conPrintLine("MFC0 Breakpoint debug Registers code = %x", 0, cpuRegs.code & 0x3ff);
        break;
    case cop0Perf:
        switch (perfSelector()) {
        case 0:
            dest.SD[0] = int32_t(cpuRegs.PCCR);
            break;
        case 1:
            cop0PerfUpdate();
            dest.SD[0] = int32_t(cpuRegs.PCR0);
            break;
        case 3:
            cop0PerfUpdate();
            dest.SD[0] = int32_t(cpuRegs.PCR1);
            break;
        default:
            break;
        }
        break;
    default:
        dest.UD[0] = cpuRegs.CP0[r];
        break;
    }
}

void interpMTC0()
{
    if (cop0TraceOn())
        traceEeCop0("%s\n", eeDisassembleCurrent(cop0TraceText));
    const uint32_t value = cpuRegs.GPR[codeRt()].UL[0];
    switch (codeRd()) {
    case cop0Count:
        cpuRegs.CP0[cop0Count] = value;
        // Without this the next read would add cycles from before the write to the new value.
        cop0CountSyncCycle = cpuRegs.cycle;
        break;
    case cop0Compare:
        cpuRegs.CP0[cop0Compare] = value;
        cpuRegs.cop0TimerHeld = 0;
        break;
    case cop0Status:
        cop0SetStatus(value);
        break;
    case cop0Debug:
        conPrintLine("MTC0 Breakpoint debug Registers code = %x", 0, cpuRegs.code & 0x3ff);
        break;
    case cop0Perf:
        switch (perfSelector()) {
        case 0:
            // The cycles so far belong to the old event selection.
            cop0PerfUpdate();
            cpuRegs.PCCR = value;
            cop0PerfModeCheck();
            break;
        case 1:
            cpuRegs.PCR0 = value;
            perfSyncCycles[0] = cpuRegs.cycle;
            break;
        case 3:
            cpuRegs.PCR1 = value;
            perfSyncCycles[1] = cpuRegs.cycle;
            break;
        default:
            break;
        }
        break;
    default:
        cpuRegs.CP0[codeRd()] = value;
        break;
    }
}

void interpTLBR()
{
    if (cop0TraceOn())
        traceEeCop0("COP0 > TLBR");
    uint32_t n = cpuRegs.CP0[cop0Index] & 0x3f;
    if (n >= uint32_t(kTlbEntryCount))
        return;
    const TlbEntry& e = tlbEntries[n];
    uint32_t g = (e.entryHi >> 12) & 1;
    cpuRegs.CP0[cop0PageMask] = e.pageMask;
    cpuRegs.CP0[cop0EntryHi] = e.entryHi & ~(e.pageMask | 0x1f00);
    cpuRegs.CP0[cop0EntryLo0] = (e.entryLo0 & ~1u) | g;
    cpuRegs.CP0[cop0EntryLo1] = (e.entryLo1 & ~1u) | g;
}

void interpTLBWI()
{
    uint32_t n = cpuRegs.CP0[cop0Index] & 0x3f;
    if (n >= uint32_t(kTlbEntryCount))
        return;
    // Unmapping finds its pages through the old entry, so it must come before the overwrite.
    tlbUnmapEntry(int(n));
    tlbWriteEntry(int(n));
}

void interpTLBWR()
{
    uint32_t n = cpuRegs.CP0[cop0Random] & 0x3f;
    if (n >= uint32_t(kTlbEntryCount))
        return;
    tlbUnmapEntry(int(n));
    tlbWriteEntry(int(n));
}

void interpTLBP()
{
    const uint32_t hi = cpuRegs.CP0[cop0EntryHi];
    for (int n = 0; n < kTlbEntryCount; ++n) {
        const TlbEntry& e = tlbEntries[n];
        // Address bits inside the page pair are ignored: with mask 3 the comparison starts at bit
        // 15. The ASID counts only for entries that are not global. The lowest matching slot wins,
        // and a miss sets bit 31 of Index.
        if ((hi & (~e.mask << 13)) == e.vpn2 && (e.global != 0 || (hi & 0xff) == (e.asid & 0xff))) {
            cpuRegs.CP0[cop0Index] = uint32_t(n);
            return;
        }
    }
    cpuRegs.CP0[cop0Index] = 0x80000000;
}

void interpERET()
{
    uint32_t& status = cpuRegs.CP0[cop0Status];
    // ERL goes before EXL: with both set, the return is through ErrorEPC and EXL stays set.
    if ((status & kStatusERL) != 0) {
        cpuRegs.pc = cpuRegs.CP0[cop0ErrorEPC];
        status &= ~kStatusERL;
    } else {
        cpuRegs.pc = cpuRegs.CP0[cop0EPC];
        status &= ~kStatusEXL;
    }
    eeHwIrqCheck();
    eeInterpEndBlock();
}

void interpEI()
{
    if (!kernelContext())
        return;
    cpuRegs.CP0[cop0Status] |= kStatusEIE;
    eeHwIrqCheck();
}

void interpDI()
{
    // Clearing EIE cannot let an interrupt through, so unlike EI this needs no check.
    if (kernelContext())
        cpuRegs.CP0[cop0Status] &= ~kStatusEIE;
}

void tlbWriteEntry(int n)
{
    TlbEntry& e = tlbEntries[n];
    const uint32_t* cp0 = cpuRegs.CP0;
    e.pageMask = cp0[cop0PageMask];
    e.entryHi = cp0[cop0EntryHi];
    e.entryLo0 = cp0[cop0EntryLo0];
    e.entryLo1 = cp0[cop0EntryLo1];
    e.mask = (e.pageMask >> 13) & 0xfff;
    e.nMask = ~e.mask & 0xfff;
    // Global only if both halves have their G bit set.
    e.global = e.entryLo0 & e.entryLo1 & 1;
    e.asid = e.entryHi & 0xfff;
    e.vpn2 = e.entryHi & (~e.mask << 13);
    // The frame number starts at bit 6 of EntryLo and at bit 12 of an address, hence the second
    // shift. EntryLo0 0x1047 gives 0x41000 with mask 0, and 0x40000 with mask 3, where the frame
    // is aligned to 16 KB.
    e.pfn0 = ((~e.mask << 6) & e.entryLo0) << 6;
    e.pfn1 = ((~e.mask << 6) & e.entryLo1) << 6;
    e.scratchpad = e.entryLo0 & 0x80000000;
    tlbMapEntry(n);
}

void tlbMapEntry(int n)
{
    const TlbEntry& e = tlbEntries[n];
    conPrintLine("MAP TLB %d: %08x-> [%08x %08x] S=%d G=%d ASID=%d Mask= %03X", 0, n, e.vpn2, e.pfn0,
             e.pfn1, e.scratchpad, e.global, e.asid, e.mask);
    if (e.scratchpad != 0) {
        conPrint("OMG SPRAM MAPPING %08X %08X\n", 0, e.vpn2, e.mask);
        vtlbMapVirtToHost(e.vpn2, memScratchpad, kMemScratchpadSize);
    }
    // An entry at this address gets no page mappings, whether or not its scratchpad bit is set.
    if (e.vpn2 == 0x70000000)
        return;
    forEachPage(e, [](uint32_t p, uint32_t phys) {
        memMapVirtPage(p << 12, phys);
        // 0x400 words are one 4 KB page; the CPU back end must drop what it holds for the address,
        // since other memory now lies behind it.
        eeActiveCpu->invalidateRange(p << 12, 0x400);
    });
}

void tlbUnmapEntry(int n)
{
    const TlbEntry& e = tlbEntries[n];
    if (e.scratchpad != 0) {
        vtlbUnmapVirt(e.vpn2, kMemScratchpadSize);
        return;
    }
    forEachPage(e, [](uint32_t p, uint32_t) {
        memUnmapVirtPage(p << 12);
        eeActiveCpu->invalidateRange(p << 12, 0x400);
    });
}
