#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include "ee/exceptions.h"
#include "ee/interpreter.h"
#include "ee/opcodes.h"
#include "ee/vtlb.h"
#include "ee_branch.h"
#include "ee_machine.h"

namespace {

constexpr uint32_t kBase = 0x00100000;
constexpr uint32_t kDone = 0x00100030;

// R5900 encodings used by the small programs below.
constexpr uint32_t iADDIU(int rt, int rs, int imm) { return (9u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff); }
constexpr uint32_t iLUI(int rt, int imm) { return (15u << 26) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff); }
constexpr uint32_t iLW(int rt, int rs, int imm) { return (35u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff); }
constexpr uint32_t iSW(int rt, int rs, int imm) { return (43u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff); }
constexpr uint32_t iBEQ(int rs, int rt, int off) { return (4u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(off) & 0xffff); }
constexpr uint32_t iBNE(int rs, int rt, int off) { return (5u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(off) & 0xffff); }
constexpr uint32_t iJ(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3ffffff); }
constexpr uint32_t kNop = 0;

class EeInterpreter : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        cpuRegs.pc = kBase;
    }
    uint32_t ram32(uint32_t phys) { return vtlbRead32(0x80000000 | phys); }
};

TEST_F(EeInterpreter, GuestBranchProgramRunsFromMappedMemory)
{
    eeTestLoad(kBase, guest_ee_branch, guest_ee_branch_size);

    // Ten 9-eighth instructions, J and a 9-eighth slot: 108 eighths.
    eeInterpProvider.runSlice();
    EXPECT_EQ(cpuRegs.pc, 0x00100038u);
    EXPECT_EQ(cpuRegs.cycle, 13u);
    EXPECT_EQ(eeInterpCycleAcc, 4u);
    EXPECT_EQ(cpuRegs.GPR[8].UD[0], 11u);
    EXPECT_EQ(eeNextCheckCycle, 13u + 3072);

    // BEQL not taken skips its slot and does not end the slice; JAL ends it.
    eeInterpProvider.runSlice();
    EXPECT_EQ(cpuRegs.pc, 0x0010004cu);
    EXPECT_EQ(cpuRegs.cycle, 18u);
    EXPECT_EQ(eeInterpCycleAcc, 2u);
    EXPECT_EQ(cpuRegs.GPR[8].UD[0], 13u);
    EXPECT_EQ(cpuRegs.GPR[31].UD[0], 0x0010004cu);

    ASSERT_TRUE(eeTestRunTo(kDone));
    for (uint32_t i = 1; i <= 34; ++i) {
        EXPECT_EQ(ram32(0x20000 + 4 * i), 1u) << "check " << i << " did not reach its path";
        EXPECT_EQ(ram32(0x21000 + 4 * i), 0u) << "check " << i << " took the wrong path";
    }
    for (uint32_t i = 0; i <= 34; ++i)
        EXPECT_EQ(ram32(0x22000 + 4 * i), 0u) << "link of check " << i;
    EXPECT_EQ(cpuRegs.GPR[25].UD[0], 26u) << "delay slots run";
    EXPECT_EQ(cpuRegs.GPR[14].UD[0], 0u) << "likely slots run when not taken";

    const Gpr128* r = cpuRegs.GPR;
    EXPECT_EQ(r[2].UD[0], 0x11223344u);             // lw through kseg1
    EXPECT_EQ(r[3].UD[0], 0x11u);                   // lbu, low alias
    EXPECT_EQ(r[9].UD[0], 0x44u);                   // lb
    EXPECT_EQ(r[11].UD[0], ~uint64_t(1));           // lh -2
    EXPECT_EQ(r[12].UD[0], 0xfffeu);                // lhu
    EXPECT_EQ(r[13].UD[0], 0xfeu);                  // lbu of an sb through kseg1
    EXPECT_EQ(r[17].UD[0], 0x1122334411223344ull);
    EXPECT_EQ(r[18].UD[0], 0x1122334411223344ull);  // ld of an sd
    EXPECT_EQ(r[4].UD[0], 0xfffe000011223344ull);   // lq
    EXPECT_EQ(r[4].UD[1], 0xfeu);
    EXPECT_EQ(r[5].UD[0], 0x11223344u);             // lw of the sq copy
    EXPECT_EQ(ram32(0x30020 + 8), 0xfeu);
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 3072);
}

TEST_F(EeInterpreter, UnmappedLoadRaisesTlbMissAndHoleRaisesBusError)
{
    eeTestLoadWords(kBase, {iLUI(8, 0x2000), iLW(9, 8, 0)});
    try {
        eeInterpProvider.runSlice();
        ADD_FAILURE();
    } catch (const R5900Exception::TLBMiss& e) {
        EXPECT_EQ(e.message, "(EE) Tlb Miss, addr=0x20000000 [load]");
        EXPECT_EQ(e.savedPc(), kBase + 8);
        EXPECT_FALSE(e.inDelaySlot());
    }

    eeTestReset();
    vtlbMapVirtToPhys(0x40000000, 0x30000000, 0x1000);
    cpuRegs.pc = kBase;
    eeTestLoadWords(kBase, {iLUI(8, 0x4000), iJ(kBase + 0x100), iSW(9, 8, 4)});
    try {
        eeInterpProvider.runSlice();
        ADD_FAILURE();
    } catch (const R5900Exception::BusError& e) {
        EXPECT_EQ(e.message, "(EE) Bus Error, addr=0x30000004 [store]");
        EXPECT_EQ(e.isStore, 1);
        EXPECT_TRUE(e.inDelaySlot());
        EXPECT_EQ(e.savedPc(), kBase + 12);
    }
}

// The merging stores read before they write: a fault on that read is the store's, and the
// next load faults as a load again.
TEST_F(EeInterpreter, MergingStoreToUnmappedPageRaisesAStoreMiss)
{
    const uint32_t swl = (42u << 26) | (8u << 21) | (9u << 16) | 1, sdr = (45u << 26) | (8u << 21) | (9u << 16) | 3;
    for (uint32_t word : {swl, sdr}) {
        eeTestReset();
        cpuRegs.pc = kBase;
        eeTestLoadWords(kBase, {iLUI(8, 0x2000), word, iLW(9, 8, 0)});
        try {
            eeInterpProvider.runSlice();
            ADD_FAILURE();
        } catch (const R5900Exception::TLBMiss& e) {
            EXPECT_EQ(e.isStore, 1) << std::hex << word;
            EXPECT_NE(e.message.find("[store]"), std::string::npos) << e.message;
        }
        try {
            eeInterpProvider.runSlice();
            ADD_FAILURE();
        } catch (const R5900Exception::TLBMiss& e) {
            EXPECT_EQ(e.message, "(EE) Tlb Miss, addr=0x20000000 [load]");
        }
    }
}

TEST_F(EeInterpreter, SliceContinuesPastNotTakenBranch)
{
    eeTestLoadWords(kBase, {iBNE(0, 0, 10), iADDIU(8, 0, 1), iJ(kBase + 0x40), kNop});
    eeInterpProvider.runSlice();
    EXPECT_EQ(cpuRegs.GPR[8].UD[0], 1u);
    EXPECT_EQ(cpuRegs.pc, kBase + 0x40);
    EXPECT_EQ(cpuRegs.branchPending, 0u);
}

// A branch in a delay slot takes the outer branch's target as its own slot: one
// instruction runs there, then the inner target. Each block at 0x40, 0x80, 0xc0 and 0x100
// counts its first word in r8..r11 by 1 and its second by 0x10.
TEST_F(EeInterpreter, BranchInADelaySlotRunsTheOuterTargetAsItsSlot)
{
    const auto beqTo = [](uint32_t at, uint32_t target) { return iBEQ(0, 0, int(target - at - 4) / 4); };
    const uint32_t jal80 = (3u << 26) | ((kBase + 0x80) >> 2);
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> words;  // at kBase
        uint32_t at40;                          // first word of the block at 0x40
        std::vector<uint32_t> path;             // pc after each stepOnce
        uint64_t r8, r9, r10, r11, r31;
    };
    const Case cases[] = {
        // As measured on the console: the third and fourth BEQ never run.
        {"four beq, each in the slot of the one before",
         {beqTo(0, 0x40), beqTo(4, 0x80), beqTo(8, 0xc0), beqTo(12, 0x100)}, iADDIU(8, 8, 1),
         {0x40, 0x80, 0x84}, 1, 1, 0, 0, 0},
        {"j in the slot of j", {iJ(kBase + 0x40), iJ(kBase + 0x80)}, iADDIU(8, 8, 1), {0x40, 0x80, 0x84}, 1, 1,
         0, 0, 0},
        {"jal in a slot links to its own address + 8", {iJ(kBase + 0x40), jal80}, iADDIU(8, 8, 1),
         {0x40, 0x80, 0x84}, 1, 1, 0, 0, kBase + 12},
        {"the outer target is itself a branch", {iJ(kBase + 0x40), iJ(kBase + 0x80)}, iJ(kBase + 0xc0),
         {0x40, 0x80, 0xc0, 0xc4}, 0, 1, 1, 0, 0},
        {"likely branch not taken in a slot skips the outer target", {iJ(kBase + 0x40), 0x54000010},
         iADDIU(8, 8, 1), {0x44, 0x48}, 0x10, 0, 0, 0, 0},
        {"branch not taken in a slot is an ordinary slot", {iJ(kBase + 0x40), iBNE(0, 0, 16)}, iADDIU(8, 8, 1),
         {0x40, 0x44}, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        eeTestLoadWords(kBase, c.words);
        for (uint32_t block = 1; block <= 4; ++block)
            eeTestLoadWords(kBase + block * 0x40, {iADDIU(7 + int(block), 7 + int(block), 1),
                                                   iADDIU(7 + int(block), 7 + int(block), 0x10), kNop});
        eeTestLoadWords(kBase + 0x40, {c.at40});
        std::vector<uint32_t> path;
        for (size_t i = 0; i < c.path.size(); ++i) {
            eeInterpProvider.stepOnce();
            path.push_back(cpuRegs.pc - kBase);
        }
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(cpuRegs.GPR[8].UD[0], c.r8);
        EXPECT_EQ(cpuRegs.GPR[9].UD[0], c.r9);
        EXPECT_EQ(cpuRegs.GPR[10].UD[0], c.r10);
        EXPECT_EQ(cpuRegs.GPR[11].UD[0], c.r11);
        EXPECT_EQ(cpuRegs.GPR[31].UD[0], c.r31);
        EXPECT_EQ(cpuRegs.branchPending, 0u);
    }
}

// A guest exception ends a chain: one raised by the slot drops every target, and an
// interrupt taken between two links returns to the pending slot as an ordinary
// instruction (EPC there, BD clear).
TEST_F(EeInterpreter, ExceptionsEndAChainOfBranchesInSlots)
{
    eeTestLoadWords(kBase, {iJ(kBase + 0x40), iJ(kBase + 0x80)});
    eeTestLoadWords(kBase + 0x40, {0x0000000c});  // syscall
    cpuRegs.CP0[cop0Status] = 0;
    eeInterpProvider.stepOnce();
    eeInterpProvider.stepOnce();
    EXPECT_EQ(cpuRegs.pc, 0x80000180u);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 0x80000020u);
    EXPECT_EQ(cpuRegs.branchPending, 0u);

    SetUp();
    eeTestLoadWords(kBase, {iJ(kBase + 0x40), iJ(kBase + 0x80)});
    cpuRegs.CP0[cop0Status] = kStatusIE | kStatusEIE | kStatusIM7;
    cpuRegs.CP0[cop0Compare] = 0;
    cpuRegs.CP0[cop0Count] = 0;
    cop0CountSyncCycle = cpuRegs.cycle;
    captureLogBegin();
    eeInterpProvider.runSlice();
    captureLogEnd();
    EXPECT_EQ(cpuRegs.pc, 0x80000200u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], kBase + 0x40);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 0x8000u);
    EXPECT_EQ(cpuRegs.branchPending, 0u);
}

// Memory full of "beq zero, zero, 0": every instruction is a taken branch in the slot of
// the one before, each address runs twice. A slice ends after each link, so the host stack
// stays flat however long the chain, and the pending link waits in the register file.
TEST_F(EeInterpreter, EndlessChainOfBranchesInSlotsRunsInSlices)
{
    const uint32_t beqNext = iBEQ(0, 0, 0);
    for (uint32_t a = kBase; a < kBase + 0x400000; a += 4)
        std::memcpy(testRam() + a, &beqNext, 4);
    const uint32_t slices = 300000;
    for (uint32_t i = 0; i < slices; ++i)
        eeInterpProvider.runSlice();
    EXPECT_EQ(cpuRegs.pc, kBase + 4 * (slices / 2 + 1));
    EXPECT_EQ(cpuRegs.branchPending, 2u);
    EXPECT_EQ(cpuRegs.slotTarget, cpuRegs.pc);
    eeInterpProvider.stepOnce();
    EXPECT_EQ(cpuRegs.pc, kBase + 4 * (slices / 2 + 1));
    EXPECT_EQ(cpuRegs.slotTarget, cpuRegs.pc + 4);
    eeInterpProvider.resetState();
    EXPECT_EQ(cpuRegs.branchPending, 0u);
}

// JALR with rd = rs reads rs before it writes the link: the jump goes to the old value.
TEST_F(EeInterpreter, JalrWithRdEqualToRsJumpsToTheOldValue)
{
    cpuRegs.GPR[8].UD[0] = kBase + 0x40;
    eeTestLoadWords(kBase, {0x01004009, kNop});  // jalr t0, t0
    eeInterpProvider.runSlice();
    EXPECT_EQ(cpuRegs.pc, kBase + 0x40);
    EXPECT_EQ(cpuRegs.GPR[8].UD[0], kBase + 8);
}

TEST_F(EeInterpreter, UnknownOpcodeCostsNineEighthsAndDoesNothing)
{
    eeTestLoadWords(kBase, {19u << 26, 19u << 26, 19u << 26, 19u << 26, 19u << 26, 19u << 26,
                            19u << 26, iJ(kBase), kNop});
    eeInterpProvider.runSlice();
    EXPECT_EQ(cpuRegs.cycle * 8 + eeInterpCycleAcc, 9u * 9);
    EXPECT_EQ(cpuRegs.pc, kBase);
}

TEST_F(EeInterpreter, CoprocessorBranchesFollowTheirConditions)
{
    auto bc = [](int cop, int kind) {
        return (uint32_t(16 + cop) << 26) | (8u << 21) | (uint32_t(kind) << 16) | 3u;
    };
    struct Case {
        uint32_t word;
        uint32_t fcr31;
        bool taken;
        bool slotRuns;
        uint32_t dmacPcr = 0, dmacStat = 0;
    } cases[] = {
        {bc(1, 0), 0, true, true},          {bc(1, 0), 0x800000, false, true},
        {bc(1, 1), 0x800000, true, true},   {bc(1, 1), 0, false, true},
        {bc(1, 2), 0x800000, false, false}, {bc(1, 3), 0, false, false},
        {bc(1, 3), 0x800000, true, true},
        // No DMA channel selected: the COP0 condition is true.
        {bc(0, 1), 0, true, true},          {bc(0, 2), 0, false, false},
        {bc(0, 0), 0, false, true},
        // Selected channels decide it from the DMAC registers of the hardware page.
        {bc(0, 1), 0, false, true, 0x0003, 0x0001},  {bc(0, 0), 0, true, true, 0x0003, 0x0001},
        {bc(0, 3), 0, true, true, 0x0003, 0x0003},   {bc(0, 1), 0, true, true, 0x0200, 0x0201},
        {bc(0, 1), 0, true, true, 0xfc00, 0},
    };
    for (const Case& c : cases) {
        eeTestReset();
        cpuRegs.pc = kBase;
        cop1Regs.FCR[31] = c.fcr31;
        std::memcpy(memHw + 0xe020, &c.dmacPcr, 4);
        std::memcpy(memHw + 0xe010, &c.dmacStat, 4);
        eeTestLoadWords(kBase, {c.word, iADDIU(8, 8, 1), iADDIU(9, 9, 1), kNop, iADDIU(10, 10, 1)});
        eeInterpProvider.stepOnce();
        uint32_t want = c.taken ? kBase + 16 : c.slotRuns ? kBase + 4 : kBase + 8;
        EXPECT_EQ(cpuRegs.pc, want) << std::hex << c.word;
        if (c.taken) {
            EXPECT_EQ(cpuRegs.GPR[8].UD[0], 1u) << std::hex << c.word;
        }
    }
    std::memset(memHw + 0xe010, 0, 0x20);
}

TEST_F(EeInterpreter, Cop1WordAccessesSkipMisalignedAddresses)
{
    vtlbWrite32(0x80001000, 0x3f800000);
    cpuRegs.GPR[4].UD[0] = 0x80001000;
    cop1Regs.FPR[5] = 0x1234;
    cpuRegs.code = (49u << 26) | (4u << 21) | (5u << 16) | 2;  // lwc1 $f5, 2(a0)
    captureLogBegin();
    interpLWC1();
    std::string out = captureLogEnd();
    EXPECT_EQ(cop1Regs.FPR[5], 0x1234u);
    EXPECT_NE(out.find("FPU (LWC1 Opcode): Invalid Unaligned Memory Address"), std::string::npos);
    cpuRegs.code = (49u << 26) | (4u << 21) | (5u << 16);
    interpLWC1();
    EXPECT_EQ(cop1Regs.FPR[5], 0x3f800000u);
    cpuRegs.code = (57u << 26) | (4u << 21) | (5u << 16) | 8;  // swc1 $f5, 8(a0)
    interpSWC1();
    EXPECT_EQ(vtlbRead32(0x80001008), 0x3f800000u);
}

} // namespace

// Costs add up in eighths across a whole loop and fold into the cycle counter at branches.
TEST_F(EeInterpreter, LoopCostsAddUpInEighths)
{
    eeTestLoadWords(kBase, {
                               0x24080005, // addiu t0, zero, 5
                               0x2508ffff, // loop: addiu t0, t0, -1
                               0x1500fffe, // bne t0, zero, loop
                               0x00000000, // nop
                               0x08040004, // j . (0x00100010)
                               0x00000000, // nop
                           });
    ASSERT_TRUE(eeTestRunTo(kBase + 0x10));
    // 9 + five passes of 9 + 11 + 9 + the final J and its slot (18).
    const uint32_t eighths = 9 + 5 * (9 + 11 + 9) + 18;
    EXPECT_EQ(cpuRegs.cycle, eighths / 8);
    EXPECT_EQ(eeInterpCycleAcc, eighths % 8);
    EXPECT_EQ(cpuRegs.GPR[8].UD[0], 0u);
}

// BEQ and BNE not taken, and every likely branch not taken, run the event check once; the
// check stamps eeIopSyncCycle with the current cycle.
TEST_F(EeInterpreter, NotTakenBranchesRunTheEventCheck)
{
    auto regimm = [](int rt) { return (1u << 26) | (uint32_t(rt) << 16) | 4u; };  // rs = zero
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t next;  // pc after the branch: the slot, or past it for the likely forms
    };
    const Case cases[] = {
        {"beq", iBEQ(0, 8, 4), kBase + 4},      {"bne", iBNE(0, 0, 4), kBase + 4},
        {"beql", 0x50080004, kBase + 8},        {"bnel", 0x54000004, kBase + 8},
        {"blezl", 0x59400004, kBase + 8},       {"bgtzl", 0x5c000004, kBase + 8},
        {"bltzl", regimm(2), kBase + 8},        {"bgezl", 0x05030004 | (8u << 21), kBase + 8},
        {"bltzall", regimm(18), kBase + 8},     {"bgezall", 0x05130004 | (8u << 21), kBase + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cpuRegs.GPR[8].SD[0] = -1;  // t0: compares unequal to zero and below it
        cpuRegs.GPR[10].SD[0] = 1;  // t2: above zero
        eeTestLoadWords(kBase, {c.word, kNop, kNop});
        cpuRegs.cycle = 500;
        eeIopSyncCycle = 400;
        eeInterpProvider.stepOnce();
        EXPECT_EQ(cpuRegs.pc, c.next);
        EXPECT_EQ(eeIopSyncCycle, 500u);
    }
}

// LQ into r0 still reads memory but leaves r0 zero in all 128 bits.
TEST_F(EeInterpreter, LoadQuadIntoZeroKeepsItZero)
{
    vtlbWrite32(0x80002000, 0x11111111);
    vtlbWrite32(0x8000200c, 0x22222222);
    cpuRegs.GPR[9].UD[0] = 0x80002000;
    eeTestLoadWords(kBase, {(30u << 26) | (9u << 21) | (0u << 16)});  // lq zero, 0(t1)
    eeInterpProvider.stepOnce();
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
    EXPECT_EQ(cpuRegs.GPR[0].UD[1], 0u);
}
