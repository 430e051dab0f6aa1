// The recompiler's tables, block table, cycle scaling, block ends and event tests, the
// x86 register cache, and what happens when compilation or guest code fails.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "recompiler/ee_rec.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/x86_cache.h"
#include "support/log_capture.h"
#include "x86emit/output.h"
#ifndef _WIN32
#include "support/resource_limits.h"
#endif

using namespace recdiff;
using namespace r5900;

namespace {

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

// Loads code at an address, resets the recompiler and points pc at the code.
void loadRecompiled(uint32_t at, std::initializer_list<uint32_t> words)
{
    machineSetup();
    eeActiveCpu = &eeRecProvider;
    eeRecResetState();
    for (uint32_t w : words) {
        vtlbWrite32(at, w);
        at += 4;
    }
    cpuRegs.CP0[cop0Config] |= 1u << 18;
}

} // namespace

TEST(RecBlockMapTest, SearchLinkAndInsert)
{
    RecBlockMap map(reinterpret_cast<const void*>(0x5000));
    EXPECT_EQ(map.lastStartingAtOrBelow(0x100), -1);
    map.insert(0x200, reinterpret_cast<const void*>(0x9200))->guestWords = 4;
    map.insert(0x100, reinterpret_cast<const void*>(0x9100))->guestWords = 4;
    const struct {
        uint32_t pc;
        int index;
    } searches[] = { { 0x50, 0 }, { 0x100, 0 }, { 0x1fc, 0 }, { 0x200, 1 }, { 0x300, 1 } };
    for (const auto& s : searches)
        EXPECT_EQ(map.lastStartingAtOrBelow(s.pc), s.index) << std::hex << s.pc;

    uint32_t fields[4] = {};
    auto aimed = [&](int i) { return fields[i] + addr32(&fields[i]) + 4; };
    map.link(0x300, &fields[0]);
    EXPECT_EQ(aimed(0), 0x5000u) << "no block there: the default target";
    map.link(0x104, &fields[1]);
    EXPECT_EQ(aimed(1), 0x5000u) << "inside a block is no link target";
    map.insert(0x300, reinterpret_cast<const void*>(0x9300));
    EXPECT_EQ(aimed(0), 0x9300u) << "the new block takes the waiting jump";
    map.link(0x300, &fields[2]);
    EXPECT_EQ(aimed(2), 0x9300u) << "a block of length 0, being compiled, is linked to";
    map.insert(0x300, reinterpret_cast<const void*>(0x9400));
    EXPECT_EQ(map.at(3).hostCode, 0x9400u) << "a second record of one start goes after the first";
    EXPECT_EQ(map.linkCount(0x300), 2u);
}

TEST(RecLifecycle, ResetTablesAndMirrors)
{
    machineSetup();
    eeRecResetState();
    EXPECT_EQ(recMaxCompiledPc, 0u);
    for (uint32_t i = 0; i < 0x2000000 / 4; i += 997)
        ASSERT_EQ(eeRamSlots[i], addr32(eeRecJitCompile)) << i;
    EXPECT_EQ(eeRomSlots[0x3ffff], addr32(eeRecJitCompile));
    EXPECT_EQ(eeRom1Slots[0xffff], addr32(eeRecJitCompile));

    for (uint32_t a : { 0x00001000u, 0x20001000u, 0x30001000u, 0x80001000u, 0xa0001000u }) {
        EXPECT_EQ(eeSlotOf(a), &eeRamSlots[0x400]) << std::hex << a;
        EXPECT_EQ(eePhysOf(a), 0x1000u) << std::hex << a;
    }
    EXPECT_EQ(eeSlotOf(0xbfc00000), &eeRomSlots[0]);
    EXPECT_EQ(eeSlotOf(0x1fc00000), &eeRomSlots[0]);
    EXPECT_EQ(eeSlotOf(0xbe000000), &eeRom1Slots[0]);
    EXPECT_FALSE(eeHasSlots(0x04000000));
    EXPECT_FALSE(eeHasSlots(0x70000000));
    EXPECT_EQ(*eeSlotOf(0x04000000), addr32(eeRecStepStub)) << "a pc without slots goes to the interpreter";
}

TEST(RecLifecycle, CycleScaling)
{
    const int32_t saved = emuSettings.EECycleRate;
    const struct {
        int32_t rate;
        uint32_t eighths;
        uint32_t cycles;
    } cases[] = { { 1, 80, 12 }, { 1, 88, 19 }, { 1, 176, 27 }, { 0, 40, 5 }, { 1, 40, 5 }, { 2, 40, 5 },
        { 2, 88, 24 }, { 2, 176, 38 }, { 0, 176, 22 }, { 0, 7, 0 } };
    for (const auto& c : cases) {
        emuSettings.EECycleRate = c.rate;
        recBlockCycles = c.eighths;
        EXPECT_EQ(eeScaleBlockCycles(), c.cycles) << c.rate << " " << c.eighths;
        EXPECT_EQ(eeScaleBlockCyclesMin1(), c.cycles == 0 ? 1 : c.cycles);
    }
    emuSettings.EECycleRate = 5;
    recBlockCycles = 80;
    EXPECT_THROW(eeScaleBlockCycles(), Exception::LogicError);
    emuSettings.EECycleRate = saved;
}

TEST(RecLifecycle, SixWordsFallThroughSevenWordsTestTheEvent)
{
    // The block runs up to the 4 KB boundary; the block after it adds 1 to r9.
    for (const uint32_t words : { 6u, 7u }) {
        const uint32_t start = 0x00101000 - 4 * words;
        loadRecompiled(0x00101000, { addiu(9, 9, 1), kStopLoop, NOP });
        for (uint32_t k = 0; k < words; ++k)
            vtlbWrite32(start + 4 * k, addiu(1, 1, 1));
        cpuRegs.GPR[9].UD[0] = 0;
        cpuRegs.pc = start;
        eeNextCheckCycle = cpuRegs.cycle; // due at once
        eeRecRunSlice();
        EXPECT_EQ(cpuRegs.GPR[1].UL[0], words);
        EXPECT_EQ(cpuRegs.GPR[9].UL[0], words == 6 ? 1u : 0u) << words;
        EXPECT_EQ(cpuRegs.pc, words == 6 ? 0x00101004u : 0x00101000u) << words;
    }
}

TEST(RecLifecycle, TheBlockReturnsOnceTheCheckIsReached)
{
    // The stop loop costs 20 eighths a pass: 2 cycles.
    const struct {
        uint32_t next;
        uint32_t cycle;
    } cases[] = { { 4, 4 }, { 5, 6 }, { 1, 2 }, { 0, 2 } };
    for (const auto& c : cases) {
        loadRecompiled(kCodeBase, { kStopLoop, NOP });
        cpuRegs.pc = kCodeBase;
        cpuRegs.cycle = 0;
        eeNextCheckCycle = c.next;
        eeRecRunSlice();
        EXPECT_EQ(cpuRegs.cycle, c.cycle) << c.next;
    }
}

TEST(RecLifecycle, IdleLoopFastForward)
{
    const uint8_t saved = emuSettings.IdleLoopFF;
    emuSettings.IdleLoopFF = 1;
    const struct {
        uint32_t cycle;
        uint32_t next;
        uint32_t after;
    } cases[] = { { 100, 5000, 5000 }, { 6000, 5000, 6002 } };
    for (const auto& c : cases) {
        loadRecompiled(0x00081fc0, { kStopLoop, NOP });
        cpuRegs.pc = 0x00081fc0;
        cpuRegs.cycle = c.cycle;
        eeNextCheckCycle = c.next;
        eeRecRunSlice();
        EXPECT_EQ(cpuRegs.cycle, c.after) << c.cycle;
        EXPECT_EQ(cpuRegs.pc, 0x00081fc0u);
    }
    emuSettings.IdleLoopFF = saved;
}

TEST(RecLifecycle, TheBiosHandOffReturnsBeforeTheExit)
{
    loadRecompiled(0x00100008, { addiu(1, 0, 1), j(0x00100100), NOP });
    eeBiosRunning = 1;
    cpuRegs.pc = 0x00100008;
    cpuRegs.cycle = 0;
    eeNextCheckCycle = 1000;
    eeRecRunSlice();
    eeBiosRunning = 0;
    EXPECT_EQ(cpuRegs.GPR[1].UL[0], 1u);
    EXPECT_EQ(cpuRegs.pc, 0x00100008u);
    EXPECT_EQ(cpuRegs.cycle, 0u) << "no cycles added";
}

TEST(RecLifecycle, ACompilerFaultReachesTheCallerAndTheRecompilerRunsAgain)
{
    const int32_t saved = emuSettings.EECycleRate;
    loadRecompiled(kCodeBase,
        { addiu(1, 1, 1), addiu(1, 1, 1), addiu(1, 1, 1), addiu(1, 1, 1), addiu(1, 1, 1), kStopLoop, NOP });
    cpuRegs.GPR[1].UD[0] = 0;
    cpuRegs.pc = kCodeBase;
    emuSettings.EECycleRate = 5; // no such rate: the block's cycle scaling throws
    eeNextCheckCycle = cpuRegs.cycle + 100;
    EXPECT_THROW(eeRecRunSlice(), Exception::LogicError);
    EXPECT_EQ(eeRecCodeActive, 0);
    EXPECT_EQ(cpuRegs.GPR[1].UL[0], 0u);
    emuSettings.EECycleRate = saved;
    eeNextCheckCycle = cpuRegs.cycle + 100;
    eeRecRunSlice();
    EXPECT_EQ(cpuRegs.GPR[1].UL[0], 5u);
    EXPECT_EQ(cpuRegs.pc, kCodeBase + 20);
}

TEST(RecLifecycle, StepOnceRunsOneInstructionAndDropsItsBlock)
{
    loadRecompiled(kCodeBase, { addiu(1, 1, 1), addiu(2, 2, 1), kStopLoop, NOP });
    cpuRegs.pc = kCodeBase;
    eeNextCheckCycle = cpuRegs.cycle + 100;
    eeRecRunSlice();
    ASSERT_NE(recBlocksEE.blockContaining(kCodeBase), nullptr);
    cpuRegs.pc = kCodeBase + 4;
    eeRecProvider.stepOnce();
    EXPECT_EQ(cpuRegs.pc, kCodeBase + 8);
    EXPECT_EQ(cpuRegs.GPR[2].UL[0], 2u);
    EXPECT_EQ(recBlocksEE.blockContaining(kCodeBase), nullptr);
}

// A field ends while the interpreter runs a branch with a branch in its slot for the
// recompiler: its check asks the run loop to stop, and the loop returns there, after the
// pair or with a long chain paused between two links, instead of running on to the trap
// that follows.
TEST(RecLifecycle, TheRunLoopStopsAtAFieldEndInAStepOfTheInterpreter)
{
    const uint32_t general = emuSettings.Options;
    emuSettings.Options &= ~optFrameLimitMask;
    constexpr uint32_t kLinks = 512; // BEQ zero, zero, 0 in a row: every word runs twice
    const struct {
        const char* name;
        uint32_t fieldEnd; // cycles on
        std::vector<uint32_t> code;
        uint32_t pending;
        uint32_t pcBelow;
    } cases[] = {
        { "a pair", 1, { j(kCodeBase + 8), bne(0, 0, 0) }, 0, kCodeBase + 12 },
        { "a chain", 40, std::vector<uint32_t>(kLinks, beq(0, 0, 0)), 2, kCodeBase + 4 * kLinks },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadRecompiled(kCodeBase, {});
        uint32_t at = kCodeBase;
        for (const uint32_t w : c.code) {
            vtlbWrite32(at, w);
            at += 4;
        }
        vtlbWrite32(at, teq(0, 0));
        cpuRegs.pc = kCodeBase;
        eeVsyncState = { 3, cpuRegs.cycle, c.fieldEnd }; // in the blank
        eeCounterNextStart = cpuRegs.cycle;
        eeCounterNextDelta = int32_t(c.fieldEnd);
        eeNextCheckCycle = cpuRegs.cycle + c.fieldEnd;
        const uint32_t frames = eeFrameCount;
        EXPECT_NO_THROW(eeRecRunLoop());
        EXPECT_EQ(eeFrameCount, frames + 1);
        EXPECT_EQ(cpuRegs.branchPending, c.pending);
        EXPECT_LT(cpuRegs.pc, c.pcBelow);
    }
    emuSettings.Options = general;
}

// Blocks can nest: A covers words 0-5, C starts at word 3, and B, compiled last from word
// 1, ends where C starts. Clearing word 3 removes C, stops at B and leaves A overlapping:
// the line is printed and the run ends with a logic error; the next run starts afresh.
TEST(RecLifecycle, AnImpossibleClearingIsALogicError)
{
    loadRecompiled(kCodeBase,
        { addiu(1, 1, 1), addiu(2, 2, 1), addiu(3, 3, 1), addiu(4, 4, 1), j(kCodeBase + 24), NOP, kStopLoop,
            NOP });
    for (uint32_t entry : { kCodeBase, kCodeBase + 12, kCodeBase + 4 }) {
        cpuRegs.pc = entry;
        eeNextCheckCycle = cpuRegs.cycle + 10;
        eeRecRunSlice();
    }
    ASSERT_EQ(recBlocksEE.count(), 4);
    eeRecInvalidateRange(kCodeBase + 12, 1);
    cpuRegs.pc = kCodeBase + 24;
    captureLogBegin();
    EXPECT_THROW(eeRecRunSlice(), Exception::LogicError);
    EXPECT_NE(captureLogEnd().find("Impossible block clearing failure"), std::string::npos);
    cpuRegs.GPR[1].UD[0] = 0;
    cpuRegs.pc = kCodeBase;
    eeNextCheckCycle = cpuRegs.cycle + 10;
    eeRecRunSlice();
    EXPECT_EQ(cpuRegs.GPR[1].UL[0], 1u);
    EXPECT_EQ(recBlocksEE.count(), 2);
}

namespace {

// Runs one cache operation sequence into a scratch buffer and returns the bytes.
std::vector<uint8_t> emitted(void (*body)())
{
    static uint8_t buffer[256];
    std::memset(buffer, 0, sizeof(buffer));
    uint8_t* saved = emitGetOutPtr();
    emitSetOutPtr(buffer);
    x86CacheReset();
    body();
    std::vector<uint8_t> out(buffer, emitGetOutPtr());
    emitSetOutPtr(saved);
    return out;
}

} // namespace

TEST(RecX86Cache, EdgeCases)
{
    // GPR 0 and VI 0 read as XOR r, r.
    auto gpr0 = emitted([] { x86AllocReg(-1, kX86Gpr, 0, kModeRead); });
    ASSERT_EQ(gpr0.size(), 2u);
    EXPECT_TRUE(gpr0[0] == 0x31 || gpr0[0] == 0x33);
    auto vi0 = emitted([] { x86AllocReg(-1, kX86Vi, 0, kModeRead); });
    ASSERT_EQ(vi0.size(), 2u);
    auto vi3 = emitted([] { x86AllocReg(-1, kX86Vi, 3, kModeRead); });
    ASSERT_GE(vi3.size(), 2u);
    EXPECT_EQ(vi3[0], 0x0f);
    EXPECT_EQ(vi3[1], 0xb7) << "MOVZX from the 16-bit home";
    auto vi20 = emitted([] { x86AllocReg(-1, kX86Vi, 20, kModeRead); });
    EXPECT_EQ(vi20[0], 0x8b) << "a 32-bit MOV";
    auto viBack = emitted([] {
        x86AllocReg(-1, kX86Vi, 5, kModeWrite);
        x86FreeAll();
    });
    ASSERT_GE(viBack.size(), 2u);
    EXPECT_EQ(viBack[0], 0x66) << "a 16-bit store";
    EXPECT_EQ(viBack[1], 0x89);
    EXPECT_TRUE(emitted([] { x86FreeAll(); }).empty());

    // With every register in use and none needed, the temporary goes first.
    emitted([] {
        for (int r : { 1, 2, 3, 5, 6, 7 })
            x86AllocReg(r, r == 6 ? kX86Temp : kX86Gpr, r + 1, r == 6 ? 0 : kModeRead);
        x86ClearNeeded();
        EXPECT_EQ(x86GetFreeReg(0), 6);
    });
    // A byte request never gets ESI or EDI; a value in ESI moves and stays dirty.
    emitted([] {
        x86AllocReg(6, kX86Gpr, 9, kModeRead | kModeWrite);
        x86ClearNeeded();
        const int r = x86AllocReg(-1, kX86Gpr, 9, kModeRead | kModeByteReg);
        EXPECT_LT(r, 4);
        EXPECT_EQ(x86Cache[6].inUse, 0);
        EXPECT_NE(x86Cache[r].mode & kModeWrite, 0);
    });
    // No register left: an exception, never -1 as a register.
    emitted([] {
        for (int r : { 1, 2, 3, 5, 6, 7 })
            x86AllocReg(r, kX86Gpr, r + 1, kModeRead);
        EXPECT_THROW(x86AllocReg(-1, kX86Gpr, 20, kModeRead), Exception::LogicError);
    });
}

#ifndef _WIN32
// Without executable memory the reservation throws, so start-up falls back to the
// interpreter; with memory back, the recompiler reserves again.
TEST(RecLifecycle, AReservationWithoutMemoryThrows)
{
    machineSetup();
    eeRecRelease();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    {
        ResourceCap cap(RLIMIT_AS, rlim_t(pages) * 4096 + 0x100000);
        ASSERT_TRUE(cap.applied());
        try {
            eeRecReserve();
            ADD_FAILURE() << "no exception";
        } catch (const Exception::OutOfMemory& ex) {
            EXPECT_EQ(ex.message, "R5900-32 > failed to allocate recompiler memory.");
        }
        EXPECT_EQ(recCodeBase, nullptr);
    }
    eeRecReserve();
    ASSERT_NE(recCodeBase, nullptr);
    loadRecompiled(kCodeBase, { addiu(1, 0, 3), kStopLoop, NOP });
    cpuRegs.pc = kCodeBase;
    eeNextCheckCycle = cpuRegs.cycle + 10;
    eeRecRunSlice();
    EXPECT_EQ(cpuRegs.GPR[1].UL[0], 3u);
}
#endif
