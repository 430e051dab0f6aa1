// Interpreter details that a guest program cannot observe on its own: the warning of every
// kind of unassigned encoding, and loads into r0 that still reach the bus.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/interpreter.h"
#include "iop_machine.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"

namespace {

class IopInterpreter : public IopMachine {};

TEST_F(IopInterpreter, UnassignedEncodingsWarnAndRunOn)
{
    const uint32_t words[] = {
        0x44000000, // COP1
        0x4c000000, // COP3
        0xc8000000, // LWC2
        0xe8000000, // SWC2
        0x00000001, // SPECIAL funct 1
        0x04020000, // REGIMM rt 2
        0x41000000, // COP0 rs 8
        0x48000000, // COP2 basic (MFC2)
        0x4a000030, // COP2 geometry command
    };
    for (uint32_t w : words) {
        setRamWord(0x100, w);
        iopCpuState.pc = 0x100;
        iopCpuState.GPR[31] = 0x5555;
        const uint32_t status = iopCpuState.CP0[12];
        LogCapture log;
        iopInterpStep();
        char expected[64];
        std::snprintf(expected, sizeof expected, "psx: Unimplemented op %x\n", w);
        EXPECT_EQ(log.text(), expected);
        EXPECT_EQ(iopCpuState.pc, 0x104u);
        EXPECT_EQ(iopCpuState.GPR[31], 0x5555u);
        EXPECT_EQ(iopCpuState.CP0[12], status);
    }
}

int dev9Reads;
uint32_t countRead32(uint32_t) { return ++dev9Reads, 0x1234; }
uint16_t countRead16(uint32_t) { return ++dev9Reads, 0x12; }
uint8_t countRead8(uint32_t) { return ++dev9Reads, 0x1; }

TEST_F(IopInterpreter, LoadsIntoR0StillReachTheBus)
{
    auto* saved32 = DEV9read32;
    auto* saved16 = DEV9read16;
    auto* saved8 = DEV9read8;
    DEV9read32 = countRead32;
    DEV9read16 = countRead16;
    DEV9read8 = countRead8;
    dev9Reads = 0;
    iopCpuState.GPR[1] = 0x10000000;
    // lw, lh, lbu, lwl and lwr into r0 from 0(at).
    loadWords(0x200, {0x8c200000, 0x84200000, 0x90200000, 0x88200000, 0x98200000});
    iopCpuState.pc = 0x200;
    for (int i = 0; i < 5; ++i)
        iopInterpStep();
    DEV9read32 = saved32;
    DEV9read16 = saved16;
    DEV9read8 = saved8;
    EXPECT_EQ(dev9Reads, 5);
    EXPECT_EQ(iopCpuState.GPR[0], 0u);
}

constexpr uint32_t iBEQ(int rs, int rt, int off)
{
    return (4u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(off) & 0xffff);
}
constexpr uint32_t iADDIU(int rt, int rs, int imm)
{
    return (9u << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff);
}
constexpr uint32_t iJ(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3ffffff); }

// A branch in a delay slot takes the outer branch's target as its own slot: one
// instruction runs there, then the inner target. Outside a slice (no budget) every link
// ends the step. Each block at 0x40, 0x80, 0xc0 counts its first word in r8..r10 by 1 and
// its second by 0x10.
TEST_F(IopInterpreter, BranchInADelaySlotRunsTheOuterTargetAsItsSlot)
{
    constexpr uint32_t kBase = 0x1000;
    const auto beqTo = [](uint32_t at, uint32_t target) { return iBEQ(0, 0, int(target - at - 4) / 4); };
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> words;  // at kBase
        uint32_t at40;                          // first word of the block at 0x40
        std::vector<uint32_t> path;             // pc after each step
        uint32_t r8, r9, r10, r31;
    };
    const Case cases[] = {
        {"four beq, each in the slot of the one before",
         {beqTo(0, 0x40), beqTo(4, 0x80), beqTo(8, 0xc0), beqTo(12, 0x100)}, iADDIU(8, 8, 1), {0x40, 0x80, 0x84},
         1, 1, 0, 0},
        {"jal in a slot links to its own address + 8", {iJ(kBase + 0x40), (3u << 26) | ((kBase + 0x80) >> 2)},
         iADDIU(8, 8, 1), {0x40, 0x80, 0x84}, 1, 1, 0, kBase + 12},
        {"the outer target is itself a branch", {iJ(kBase + 0x40), iJ(kBase + 0x80)}, iJ(kBase + 0xc0),
         {0x40, 0x80, 0xc0, 0xc4}, 0, 1, 1, 0},
        {"branch not taken in a slot is an ordinary slot", {iJ(kBase + 0x40), 0x14000010}, iADDIU(8, 8, 1),
         {0x40, 0x44}, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        iopEeCycleBudget = -1;
        loadWords(kBase, c.words);
        for (uint32_t block = 1; block <= 3; ++block)
            loadWords(kBase + block * 0x40, {iADDIU(7 + int(block), 7 + int(block), 1),
                                             iADDIU(7 + int(block), 7 + int(block), 0x10), 0});
        loadWords(kBase + 0x40, {c.at40});
        iopCpuState.pc = kBase;
        std::vector<uint32_t> path;
        for (size_t i = 0; i < c.path.size(); ++i) {
            iopInterpStep();
            path.push_back(iopCpuState.pc - kBase);
        }
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(iopCpuState.GPR[8], c.r8);
        EXPECT_EQ(iopCpuState.GPR[9], c.r9);
        EXPECT_EQ(iopCpuState.GPR[10], c.r10);
        EXPECT_EQ(iopCpuState.GPR[31], c.r31);
        EXPECT_EQ(iopCpuState.eventDelta[kIopSlotBranchWait], 0);
    }
}

// A guest exception ends a chain: SYSCALL in the slot drops every target, and an
// interrupt taken between two links returns to the pending slot as an ordinary
// instruction (EPC there, BD clear).
TEST_F(IopInterpreter, ExceptionsEndAChainOfBranchesInSlots)
{
    iopEeCycleBudget = -1;
    loadWords(0x1000, {iJ(0x1040), iJ(0x1080)});
    setRamWord(0x1040, 0x0000000c);  // syscall
    iopCpuState.pc = 0x1000;
    iopInterpStep();
    iopInterpStep();
    EXPECT_EQ(iopCpuState.pc, 0x80000080u);
    EXPECT_EQ(iopCpuState.CP0[13] & 0x8000007f, 0x80000020u);
    EXPECT_EQ(iopCpuState.eventDelta[kIopSlotBranchWait], 0);

    SetUp();
    iopEeCycleBudget = -1;
    loadWords(0x1000, {iJ(0x1040), iJ(0x1080)});
    iopCpuState.pc = 0x1000;
    iopCpuState.CP0[12] = 0x401;
    setHwWord(kIopIctrl, 1);
    setHwWord(kIopIreg, 1);
    setHwWord(kIopImask, 1);
    iopInterpStep();
    EXPECT_EQ(iopCpuState.pc, 0x80000080u);
    EXPECT_EQ(iopCpuState.CP0[14], 0x1040u);
    EXPECT_EQ(iopCpuState.CP0[13] & 0x8000007f, 0u);
    EXPECT_EQ(iopCpuState.eventDelta[kIopSlotBranchWait], 0);
}

// RAM full of "beq zero, zero, 0": every instruction is a taken branch in the slot of the
// one before, each address runs twice. Slices end with their budget, between two links,
// and the host stack stays flat however long the chain.
TEST_F(IopInterpreter, EndlessChainOfBranchesInSlotsRunsInSlices)
{
    for (uint32_t a = 0; a < 0x200000; a += 4)
        setRamWord(a, iBEQ(0, 0, 0));
    iopCpuState.pc = 0x100;
    iopCpuState.cycle = 0;
    for (int i = 0; i < 40000; ++i)
        iopInterpProvider.runSlice(100);
    const uint32_t steps = iopCpuState.cycle;
    EXPECT_GT(steps, 400000u);
    EXPECT_EQ(iopCpuState.pc, 0x100 + 4 * ((steps + 1) / 2)) << steps;
    EXPECT_EQ(iopCpuState.eventDelta[kIopSlotBranchWait], 1);
    EXPECT_EQ(iopCpuState.pendingEvents & (1u << kIopSlotBranchWait), 0u);
}

// Single instructions whose results a wrong sign or a wrong bound would change.
TEST_F(IopInterpreter, SignsAndBoundsOfSingleInstructions)
{
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t t0, t1;      // r8, r9 before
        uint32_t memory;      // word at 0x2000 before (t2 = 0x2000)
        int reg;              // register to check, or -1 for the memory word
        uint32_t expected;
        uint32_t pc;          // pc after the step (branches take their slot, a nop)
    };
    const Case cases[] = {
        {"sltiu sign-extends its immediate", 0x2d0bffff, 0x80000000, 0, 0, 11, 1, 0x504},
        {"sltiu below the extended immediate", 0x2d0bffff, 0xffffffff, 0, 0, 11, 0, 0x504},
        {"mult lo of signed operands", 0x01090018, 0xfffffffe, 3, 0, 33, 0xfffffffa, 0x504},
        {"mult hi of signed operands", 0x01090018, 0xfffffffe, 3, 0, 32, 0xffffffff, 0x504},
        {"blez at zero is taken", 0x19000003, 0, 0, 0, -2, 0, 0x510},
        {"blez above zero is not", 0x19000003, 1, 0, 0, -2, 0, 0x504},
        {"blez of a negative word", 0x19000003, 0x80000000, 0, 0, -2, 0, 0x510},
        {"swl keeps the high bytes of the word", 0xa9480001, 0xaabbccdd, 0, 0x11223344, -1, 0x1122aabb, 0x504},
        {"swl at offset 3 stores the whole word", 0xa9480003, 0xaabbccdd, 0, 0x11223344, -1, 0xaabbccdd, 0x504},
        {"swl at offset 0 keeps three bytes", 0xa9480000, 0xaabbccdd, 0, 0x11223344, -1, 0x112233aa, 0x504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        loadWords(0x500, {c.word, 0});
        setRamWord(0x2000, c.memory);
        iopCpuState.GPR[8] = c.t0;
        iopCpuState.GPR[9] = c.t1;
        iopCpuState.GPR[10] = 0x2000;
        iopCpuState.GPR[11] = 0x5555;
        iopCpuState.pc = 0x500;
        iopInterpStep();
        if (c.reg >= 0) {
            EXPECT_EQ(iopCpuState.GPR[c.reg], c.expected);
        } else if (c.reg == -1) {
            EXPECT_EQ(ramWord(0x2000), c.expected);
        }
        EXPECT_EQ(iopCpuState.pc, c.pc);
    }
}

} // namespace
