// COP0: register moves with the lazy Count and performance counters, ERET, EI/DI, and the
// TLB operations with the mappings they leave in the virtual TLB.
#include <gtest/gtest.h>

#include "ee/cop0.h"
#include "ee/exceptions.h"
#include "ee/hw_page.h"
#include "ee/events.h"
#include "ee/memory.h"
#include "ee/opcodes.h"
#include "ee/vtlb.h"
#include "ee_machine.h"
#include "support/log_capture.h"

namespace {

// The COP0 opcode 0x10 sits in bits 26 to 31 and the sub-operation in the field at bit 21, which
// is 0 here and 4 for mtc0. Nothing is masked, so rt and rd must be below 32. As an example,
// mfc0(9, 12) gives 0x40096000.
inline uint32_t mfc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) { return 0x40000000 | rt << 16 | rd << 11 | sel; }
inline uint32_t mtc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) { return 0x40800000 | rt << 16 | rd << 11 | sel; }

// The tests set cpuRegs directly and call the interpreter routines themselves, so nothing is
// fetched and no event check of a branch runs unless a test asks for it. The machine state is
// global, so SetUp has to bring it to a known start for each test.
class Cop0Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        std::memset(tlbEntries, 0, sizeof(tlbEntries));
        std::memset(memHw, 0, kMemHwSize);
        cpuRegs.cycle = 0x2000;
        eeNextCheckCycle = cpuRegs.cycle + kEeCheckMaxDelta;
        // Count and the performance counters are brought up to date from these stamps. With the
        // stamps level with the cycle, the first read adds only what the test itself lets pass.
        cop0CountSyncCycle = cpuRegs.cycle;
        perfSyncCycles[0] = perfSyncCycles[1] = cpuRegs.cycle;
    }

    static void run(uint32_t code, void (*routine)())
    {
        cpuRegs.code = code;
        routine();
    }
    static void move(uint32_t rd, uint32_t value, uint32_t sel = 0)
    {
        cpuRegs.GPR[8].UD[0] = value;
        run(mtc0(8, rd, sel), interpMTC0);
    }
    // The marker in GPR 9 shows whether the move wrote the register at all: if it comes back, rt
    // was left alone.
    static uint64_t read(uint32_t rd, uint32_t sel = 0)
    {
        cpuRegs.GPR[9].UD[0] = 0xdeadbeefdeadbeefull;
        run(mfc0(9, rd, sel), interpMFC0);
        return cpuRegs.GPR[9].UD[0];
    }
    // Fills the COP0 registers and lets TLBWI store the entry and build its mapping. The registers
    // still hold these values afterwards, so tests that read an entry back clear them first.
    static void writeEntry(int n, uint32_t pageMask, uint32_t hi, uint32_t lo0, uint32_t lo1)
    {
        cpuRegs.CP0[cop0Index] = uint32_t(n);
        cpuRegs.CP0[cop0PageMask] = pageMask;
        cpuRegs.CP0[cop0EntryHi] = hi;
        cpuRegs.CP0[cop0EntryLo0] = lo0;
        cpuRegs.CP0[cop0EntryLo1] = lo1;
        interpTLBWI();
    }
    // The page number starts at bit 6 and the flags take the bits below: lo(0x30000, 0x1e) is 0x30
    // << 6 | 0x1e, or 0xc1e.
    static uint32_t lo(uint32_t phys, uint32_t flags) { return (phys >> 12) << 6 | flags; }
    static bool mapped(uint32_t virt)
    {
        try {
            vtlbRead8(virt);
            return true;
        } catch (const R5900Exception::TLBMiss&) {
            return false;
        }
    }
};

// The rule of a read: what ran since the last read or check, at least 1. This is the machine
// whose branches all check (here no branch runs at all).
TEST_F(Cop0Test, CountReadsAreLazyAndNeverRepeat)
{
    eeCheckGated = 0;
    cpuRegs.CP0[cop0Count] = 100;
    cpuRegs.cycle += 50;
    EXPECT_EQ(read(cop0Count), 150u);
    EXPECT_EQ(read(cop0Count), 151u);
    run(mfc0(0, cop0Count), interpMFC0); // rt 0 still brings Count up to date
    EXPECT_EQ(cpuRegs.CP0[cop0Count], 152u);
    move(cop0Count, 7);
    cpuRegs.cycle += 3;
    EXPECT_EQ(read(cop0Count), 10u);
    // A write restarts the count from the cycle of the write.
    cpuRegs.cycle += 40;
    // Without the restart, the 40 cycles before the write would count too and the read would give
    // 50.
    move(cop0Count, 7);
    cpuRegs.cycle += 3;
    EXPECT_EQ(read(cop0Count), 10u);
    eeCheckGated = 1;
}

// A gated read sees what an ungated read sees after the check of the branch before it, which
// brought Count up to the cycle of that branch.
TEST_F(Cop0Test, GatedCountReadsMatchReadsAfterAnUngatedCheck)
{
    uint32_t seen[2][3];
    for (uint8_t gated : {0, 1}) {
        eeCheckGated = gated;
        cpuRegs.CP0[cop0Count] = 100;
        cop0CountSyncCycle = cpuRegs.cycle;
        for (uint32_t& value : seen[gated]) {
            cpuRegs.cycle += 50; // a taken branch's cycles
            if (!gated)
                eeEventCheck();
            // Ungated, the check moves Count to 150 and the read, in the same cycle, adds the
            // minimum of 1. The gated read has to reach the same 151 by itself from the 50 cycles.
            value = read(cop0Count);
        }
    }
    eeCheckGated = 1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seen[1][i], seen[0][i]) << "read " << i;
    EXPECT_EQ(seen[0][0], 151u);
}

TEST_F(Cop0Test, MoveFromExtendsByRegister)
{
    cpuRegs.CP0[cop0Status] = 0x80000001;
    // Status is sign-extended to 64 bits, while EPC below is zero-extended. A Status of all ones
    // reads back with the bits outside 0xf0c79c1f cleared.
    EXPECT_EQ(read(cop0Status), 0xffffffff80000001ull);
    cpuRegs.CP0[cop0Status] = 0xffffffff;
    EXPECT_EQ(read(cop0Status), 0xfffffffff0c79c1full);
    cpuRegs.CP0[cop0EPC] = 0x80000180;
    EXPECT_EQ(read(cop0EPC), 0x0000000080000180ull);
    {
        LogCapture log;
        EXPECT_EQ(read(cop0Debug), 0xdeadbeefdeadbeefull);
        move(cop0Debug, 5, 3);
        EXPECT_NE(log.text().find("MFC0 Breakpoint debug Registers code = 0\n"
                                  "MTC0 Breakpoint debug Registers code = 3\n"),
                  std::string::npos);
    }
    EXPECT_EQ(read(cop0Perf, 2), 0xdeadbeefdeadbeefull);

    cpuRegs.GPR[0].UD[0] = 0;
    cpuRegs.CP0[cop0EPC] = 0x1234;
    run(mfc0(0, cop0EPC), interpMFC0);
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
}

TEST_F(Cop0Test, PerformanceCountersCountCyclesForTheirEvents)
{
    struct Case {
        uint32_t pccr;
        uint32_t advance0, advance1;
    };
    // Counter 0 has its event number from bit 5 and is switched on by bit 0; counter 1 uses bits
    // 15 and 14. After 40 cycles a counting event gives 1040 in PCR0, and 2041 in PCR1 because of
    // the extra read before it.
    const Case cases[] = {
        {0x1 | (1 << 5), 40, 0},              // counter 0, event 1
        {0x1 | (12 << 5), 40, 0},             // event 12
        {0x1 | (4 << 5), 0, 0},               // event 4 does not count
        {(1 << 5), 0, 0},                     // no enable bit for counter 0
        {0x4000 | (15u << 15), 0, 40},        // counter 1, event 15
        {0x4000 | (7u << 15), 0, 0},
    };
    for (const Case& c : cases) {
        move(cop0Perf, c.pccr, 0);
        move(cop0Perf, 1000, 1);
        move(cop0Perf, 2000, 3);
        cpuRegs.cycle += 40;
        SCOPED_TRACE(c.pccr);
        EXPECT_EQ(read(cop0Perf, 1), 1000 + c.advance0);
        // The read of PCR0 already brought PCR1 up to date in this cycle: a counting counter
        // then advances by 1, never by 0.
        EXPECT_EQ(read(cop0Perf, 3), 2000 + c.advance1 + (c.advance1 != 0 ? 1 : 0));
        EXPECT_EQ(read(cop0Perf, 0), c.pccr);
    }
    LogCapture log;
    move(cop0Perf, 0x1 | (8 << 5) | 0x4000 | (9u << 15), 0);
    EXPECT_NE(log.text().find("PERF/PCR0 Unsupported Update Event Mode = 0x8"), std::string::npos);
    EXPECT_NE(log.text().find("PERF/PCR1 Unsupported Update Event Mode = 0x9"), std::string::npos);
}

TEST_F(Cop0Test, StatusWriteSchedulesAPendingInterruptLine)
{
    cpuRegs.CP0[cop0Compare] = 0x80000000; // the timer far off
    uint32_t one = 1;
    // The line is raised by writing the register memory directly. That goes past the register
    // handlers and leaves the Status write as the one thing that can schedule the event.
    std::memcpy(memHw + kHwIntcStat, &one, 4);
    std::memcpy(memHw + kHwIntcMask, &one, 4);
    move(cop0Status, kStatusIE);
    EXPECT_EQ(cpuRegs.pendingEvents, 0u);
    // IE alone scheduled nothing; the interrupt needs EIE and the mask bit IM0 with it.
    move(cop0Status, kStatusIE | kStatusEIE | kStatusIM0);
    EXPECT_EQ(cpuRegs.pendingEvents, 1u << kEventIntc);
    EXPECT_EQ(cpuRegs.eventDelta[kEventIntc], 4);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 4);
}

// Leaving a handler and enabling interrupts both look at the INTC line again.
TEST_F(Cop0Test, EretAndEiRecheckTheInterruptLine)
{
    uint32_t one = 1;
    std::memcpy(memHw + kHwIntcStat, &one, 4);
    std::memcpy(memHw + kHwIntcMask, &one, 4);
    cpuRegs.CP0[cop0Status] = kStatusIE | kStatusEIE | kStatusIM0 | kStatusEXL;
    cpuRegs.CP0[cop0EPC] = 0x00100000;
    // With EXL set this check must find nothing to schedule, so the event seen after ERET comes
    // from ERET's own check once EXL is clear.
    intcCheckPending();
    ASSERT_EQ(cpuRegs.pendingEvents, 0u);
    interpERET();
    EXPECT_EQ(cpuRegs.pendingEvents, 1u << kEventIntc);

    cpuRegs.pendingEvents = 0;
    cpuRegs.CP0[cop0Status] = kStatusIE | kStatusIM0;
    intcCheckPending();
    ASSERT_EQ(cpuRegs.pendingEvents, 0u);
    interpEI();
    EXPECT_EQ(cpuRegs.pendingEvents, 1u << kEventIntc);
}

TEST_F(Cop0Test, EretReturnsThroughTheLevelThatIsSet)
{
    struct Case {
        uint32_t status;
        uint32_t pc, statusAfter;
    };
    // ERL goes first: with both set, ERET returns to ErrorEPC and clears ERL only, so EXL stays
    // for a second ERET to return through EPC.
    const Case cases[] = {
        {kStatusERL | kStatusEXL, 0xbfc00100, kStatusEXL},
        {kStatusERL, 0xbfc00100, 0},
        {kStatusEXL, 0x80001000, 0},
    };
    for (const Case& c : cases) {
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.CP0[cop0ErrorEPC] = 0xbfc00100;
        cpuRegs.CP0[cop0EPC] = 0x80001000;
        cpuRegs.pc = 0x80000204;
        eeInterpBlockEnd = 0;
        interpERET();
        EXPECT_EQ(cpuRegs.pc, c.pc);
        EXPECT_EQ(cpuRegs.CP0[cop0Status], c.statusAfter);
        EXPECT_EQ(eeInterpBlockEnd, 1u);
    }
}

TEST_F(Cop0Test, EiAndDiActOnlyInKernelContext)
{
    struct Case {
        uint32_t status;
        bool acts;
    };
    // EXL, ERL and EDI each let the instruction act even with the user mode bits set.
    const Case cases[] = {
        {0x10, false},                 // user mode
        {0x08, false},                 // supervisor mode
        {0x00, true},                  // kernel mode
        {0x10 | kStatusEXL, true},
        {0x10 | kStatusERL, true},
        {0x10 | kStatusEDI, true},
    };
    for (const Case& c : cases) {
        cpuRegs.CP0[cop0Status] = c.status;
        interpEI();
        EXPECT_EQ((cpuRegs.CP0[cop0Status] & kStatusEIE) != 0, c.acts) << std::hex << c.status;
        cpuRegs.CP0[cop0Status] = c.status | kStatusEIE;
        interpDI();
        EXPECT_EQ((cpuRegs.CP0[cop0Status] & kStatusEIE) == 0, c.acts) << std::hex << c.status;
    }
}

TEST_F(Cop0Test, TlbWriteReadAndProbe)
{
    writeEntry(40, 0, 0x40002005, lo(0x30000, 0x1e), lo(0x31000, 0x1e));
    writeEntry(48, 0, 0x50000000, lo(0x40000, 0x1e), 0);
    cpuRegs.CP0[cop0Index] = 0x40 | 48;
    // TLBWR takes its index from Random, and 63 is past the last entry, 47.
    cpuRegs.CP0[cop0Random] = 63;
    interpTLBWR();
    EXPECT_EQ(tlbEntries[47].vpn2, 0u) << "indices above 47 change nothing";

    cpuRegs.CP0[cop0Index] = 40;
    cpuRegs.CP0[cop0EntryHi] = cpuRegs.CP0[cop0EntryLo0] = cpuRegs.CP0[cop0EntryLo1] = 0;
    interpTLBR();
    EXPECT_EQ(cpuRegs.CP0[cop0EntryHi], 0x40002005u);
    EXPECT_EQ(cpuRegs.CP0[cop0EntryLo0], lo(0x30000, 0x1e));
    EXPECT_EQ(cpuRegs.CP0[cop0EntryLo1], lo(0x31000, 0x1e));
    EXPECT_EQ(tlbEntries[40].pfn0, 0x30000u);
    EXPECT_EQ(tlbEntries[40].asid, 5u);

    writeEntry(5, 0, 0x60000007, lo(0x50000, 0x06), 0);
    struct Probe {
        uint32_t hi;
        uint32_t index;
    };
    // An entry covers a pair of 4 KB pages, so bit 12 of the address is ignored: 0x60001007 hits
    // and 0x60002007 misses. A wrong ASID misses too, and a miss leaves 0x80000000 in Index.
    const Probe probes[] = {
        {0x60000007, 5}, {0x60000008, 0x80000000}, {0x60001007, 5}, {0x60002007, 0x80000000},
        {0x40002005, 40}, {0x40002006, 0x80000000},
    };
    for (const Probe& p : probes) {
        cpuRegs.CP0[cop0EntryHi] = p.hi;
        interpTLBP();
        EXPECT_EQ(cpuRegs.CP0[cop0Index], p.index) << std::hex << p.hi;
    }
    writeEntry(5, 0, 0x60000007, lo(0x50000, 0x07), 1);
    cpuRegs.CP0[cop0EntryHi] = 0x60000008;
    interpTLBP();
    EXPECT_EQ(cpuRegs.CP0[cop0Index], 5u) << "a global entry matches any ASID";

    // Only the low byte of the stored ASID field takes part in the match.
    writeEntry(6, 0, 0x70100107, lo(0x50000, 0x06), 0);
    cpuRegs.CP0[cop0EntryHi] = 0x70100007;
    interpTLBP();
    EXPECT_EQ(cpuRegs.CP0[cop0Index], 6u);
}

// TLBR returns G from bit 12 of the stored EntryHi, not from the entry's EntryLo bits.
TEST_F(Cop0Test, TlbReadTakesGlobalFromEntryHi)
{
    struct Case {
        uint32_t hi, lo0, lo1;
        uint32_t g;
    };
    // The first entry has bit 12 of EntryHi set and G clear in both halves, the second the
    // reverse. Bit 12 comes back as G in both EntryLo registers and is gone from the EntryHi that
    // is read.
    const Case cases[] = {
        {0x40001005, lo(0x30000, 0x06), lo(0x31000, 0x06), 1},
        {0x40000005, lo(0x30000, 0x07), lo(0x31000, 0x07), 0},
    };
    for (const Case& c : cases) {
        writeEntry(12, 0, c.hi, c.lo0, c.lo1);
        cpuRegs.CP0[cop0EntryHi] = cpuRegs.CP0[cop0EntryLo0] = cpuRegs.CP0[cop0EntryLo1] = 0;
        interpTLBR();
        EXPECT_EQ(cpuRegs.CP0[cop0EntryHi], 0x40000005u);
        EXPECT_EQ(cpuRegs.CP0[cop0EntryLo0], (c.lo0 & ~1u) | c.g) << std::hex << c.hi;
        EXPECT_EQ(cpuRegs.CP0[cop0EntryLo1], (c.lo1 & ~1u) | c.g) << std::hex << c.hi;
    }
}

TEST_F(Cop0Test, PageMaskThreeMapsEightPagesFourToEachHalf)
{
    memRam[0x100000] = 0xa0;
    memRam[0x103000] = 0xa3;
    memRam[0x200000] = 0xb0;
    memRam[0x203000] = 0xb3;
    LogCapture log;
    // 0x6000 >> 13 is the mask 3 in the log. Each half then covers four 4 KB pages, so 0x40003000
    // is still in the first half, at 0x103000, and 0x40004000 starts the second at 0x200000.
    writeEntry(3, 0x6000, 0x40000000, lo(0x100000, 0x06), lo(0x200000, 0x06));
    EXPECT_NE(log.text().find("MAP TLB 3: 40000000-> [00100000 00200000] S=0 G=0 ASID=0 Mask= 003\n"),
              std::string::npos);
    EXPECT_EQ(vtlbRead8(0x40000000), 0xa0);
    EXPECT_EQ(vtlbRead8(0x40003000), 0xa3);
    EXPECT_EQ(vtlbRead8(0x40004000), 0xb0);
    EXPECT_EQ(vtlbRead8(0x40007000), 0xb3);
    EXPECT_FALSE(mapped(0x40008000));
    EXPECT_FALSE(mapped(0x3ffff000));

    // Rewriting the entry removes the old pages first.
    writeEntry(3, 0, 0x40000000, lo(0x100000, 0x06), 0);
    // Mask 0 leaves one page in each half, and the second EntryLo of 0 is not valid, so 0x40000000
    // is the one page that stays mapped.
    EXPECT_TRUE(mapped(0x40000000));
    EXPECT_FALSE(mapped(0x40001000));
    EXPECT_FALSE(mapped(0x40004000));
}

TEST_F(Cop0Test, ScratchpadEntryMapsOnlyTheSixteenKilobytes)
{
    memScratchpad[0x3ffc] = 0x5c;
    LogCapture log;
    // Bit 31 of EntryLo0 makes this a scratchpad entry, whose page frames are then ignored.
    writeEntry(2, 0, 0x70000000, 0x80000000 | lo(0x100000, 0x06), lo(0x200000, 0x06));
    EXPECT_NE(log.text().find("Mask= 000\nOMG SPRAM MAPPING 70000000 00000000\n"), std::string::npos);
    EXPECT_EQ(vtlbRead8(0x70003ffc), 0x5c);
    vtlbWrite8(0x70000001, 0x77);
    EXPECT_EQ(memScratchpad[1], 0x77);
    EXPECT_EQ(memRam[0x100001], 0) << "the EntryLo halves are not mapped";
    EXPECT_FALSE(mapped(0x70004000));

    writeEntry(2, 0, 0x30000000, 0, 0);
    EXPECT_FALSE(mapped(0x70000000));
}

TEST_F(Cop0Test, TimerWaitsWhileErlIsSet)
{
    // Status at reset has ERL set: the timer waits until the boot code clears it.
    cpuRegs.CP0[cop0Status] = 0x70400004 | kStatusIM7 | kStatusIE | kStatusEIE;
    cpuRegs.CP0[cop0Compare] = 10;
    cpuRegs.CP0[cop0Count] = 10;
    cpuRegs.pc = 0x00300000;
    // Count equals Compare and the interrupt bits are on, so ERL (0x4) is the one thing holding
    // the timer back.
    eeEventCheck();
    EXPECT_EQ(cpuRegs.pc, 0x00300000u);
    // The write itself delivers the interrupt, with no further event check here. BEV (0x00400000)
    // is still set, so the vector lies in the boot ROM: 0xbfc00200 + 0x200.
    move(cop0Status, 0x70400000 | kStatusIM7 | kStatusIE | kStatusEIE);
    EXPECT_EQ(cpuRegs.pc, 0xbfc00400u);
}

} // namespace
