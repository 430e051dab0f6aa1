// Decoding through the op tables, program start on both units, driving a VU0 program to its
// end, the run-state clears, and a VU1 program run from its start to its end.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "ee/events.h"
#include "gs/gs_link.h"
#include "micro_machine.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"
#include "vu/optable.h"
#include "vu/pipeline.h"

namespace {

using namespace vuenc;

constexpr uint32_t kXyzw = 0xf;
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
// B to itself: with its NOP delay slot a loop that never ends.
constexpr uint32_t kBSelf = lo(0x20, 0, 0, 0, 0x7ff);

class MicroStart : public MicroMachine {};

std::vector<uint32_t> kickedAt;
void recordKick(uint32_t*, uint32_t addr) { kickedAt.push_back(addr); }

TEST_F(MicroStart, TablesBindEveryDefinedInstructionOnce)
{
    int named = 0;
    for (int s = 0; s < kVuOpSlots; ++s)
        named += vuMicroSlotName(s) != nullptr;
    EXPECT_EQ(named, 164);
    EXPECT_STREQ(vuMicroSlotName(vuLowerSlot(0x800006fc)), "XGKICK");
    EXPECT_STREQ(vuMicroSlotName(vuUpperSlot(0x2ff)), "NOP");
    EXPECT_EQ(vuMicroSlotName(vuUpperSlot(0x30)), nullptr);
    EXPECT_EQ(vuMicroSlotName(vuUpperSlot(0x2bf)), nullptr);
}

TEST_F(MicroStart, XgkickTransfersOnVu1OnlyAndIsAnalysedOnBoth)
{
    const uint32_t word = 0x800006fc | 2u << 11; // XGKICK VI02
    vu0State.vi[2].u = 0x10;
    vu1State->vi[2].u = 0x10;
    auto* saved = GSgifTransfer1;
    GSgifTransfer1 = recordKick;
    kickedAt.clear();
    const VuUnitState before = vu0State;
    vu0State.instrWord = word;
    vu0OpTable.slots[word >> 25]();
    vu1State->instrWord = word;
    vu1OpTable.slots[word >> 25]();
    GSgifTransfer1 = saved;
    EXPECT_EQ(kickedAt, std::vector<uint32_t>{0x100});
    EXPECT_EQ(std::memcmp(&before.vf, &vu0State.vf, offsetof(VuUnitState, instrWord)), 0);

    for (const VuRegUsageTable* t : {&vu0RegUsageTable, &vu1RegUsageTable}) {
        VuRegUsage r{};
        t->slots[word >> 25](&r);
        EXPECT_EQ(r.pipe, kVuPipeXgkick);
        EXPECT_EQ(r.viRead, 1u << 2);
    }
}

TEST_F(MicroStart, UnknownWordsOnlyTrace)
{
    logEnabled = true;
    DevLogFlags = traceMask(kTraceEeCpu);
    LogCapture log;
    for (uint32_t word : {0x30u, 0x2bfu}) {
        for (int unit = 0; unit < 2; ++unit) {
            VuUnitState& u = unit == 0 ? vu0State : *vu1State;
            u.instrWord = word;
            const VuUnitState before = u;
            (unit == 0 ? vu0OpTable : vu1OpTable).slots[kVuUpperMain + (word & 0x3f)]();
            EXPECT_EQ(std::memcmp(&before, &u, sizeof(u)), 0);
            VuRegUsage r;
            std::memset(&r, 0xab, sizeof(r));
            (unit == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[kVuUpperMain + (word & 0x3f)](&r);
            EXPECT_EQ(r.pipe, 0xab);
            EXPECT_EQ(r.viRead, 0xabababab);
        }
    }
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("Unknown VU micromode opcode called", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 8u);
}

TEST_F(MicroStart, Vu0StartClearsStatusBitsAndAsksForAnEventCheck)
{
    program(vu0State, {{kNopUpper, kBSelf}, {kNopUpper, kNopLower}}, 0x40);
    vu0State.vi[kVuRegTpc].u = 0x40;
    vpuStat = 0x1ae | 0x40; // bit 6 and VU1's bit 8 stay
    hwReg(kHwVif0Regs) = 0;
    eeNextCheckCycle = cpuRegs.cycle + 1000;
    // A running program is driven to its end first: 32 slices, then it is abandoned.
    vpuStat |= 1;
    LogCapture log;
    vu0ExecMicro(kVuContinueAtTpc);
    EXPECT_NE(log.text().find("vu0ExecMicro > Stalling for previous microprogram to finish"), std::string::npos);
    EXPECT_GE(vu0State.cycle, 33u * 128);
    EXPECT_LE(vu0State.cycle, 33u * 129);
    EXPECT_EQ(vpuStat, 0x141u);
    EXPECT_EQ(vu0State.vi[kVuRegTpc].u & ~8u, 0x40u);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 192);
    EXPECT_EQ(vif0Stat(), 0u); // VU0's start leaves its VIF alone

    // An ending program: no request, VIF0_STAT bit 2 cleared at its end.
    program(vu0State, {{kNopUpper | kE, iaddiu(1, 0, 3)}, {kNopUpper, kNopLower}}, 0x80);
    hwReg(kHwVif0Regs) = 0x5;
    vpuStat = 0;
    eeNextCheckCycle = cpuRegs.cycle + 1000;
    vu0ExecMicro(0x80);
    EXPECT_EQ(vpuStat, 0u);
    EXPECT_EQ(vu0State.vi[1].u, 3u);
    EXPECT_EQ(vif0Stat(), 0x1u);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 1000);
}

TEST_F(MicroStart, ClearRunStateTouchesOnlyItsUnitsBits)
{
    vpuStat = 0xffff0;
    vu0State.vi[kVuRegFbrst].u = 0xfff;
    hwReg(kHwVif0Regs) = 0x7;
    hwReg(kHwVif1Stat) = 0x7;
    vu0ClearRunState();
    EXPECT_EQ(vpuStat, 0xfff00u);
    EXPECT_EQ(vu0State.vi[kVuRegFbrst].u, 0xf00u);
    EXPECT_EQ(vif0Stat(), 0x3u);
    EXPECT_EQ(vif1Stat(), 0x7u);
    vu1ClearRunState();
    EXPECT_EQ(vpuStat, 0xf0000u);
    EXPECT_EQ(vu0State.vi[kVuRegFbrst].u, 0u);
    EXPECT_EQ(vif1Stat(), 0x3u);
}

TEST_F(MicroStart, Vu1StartSetsVif1StatAndCountsOnlyWhileLogging)
{
    VuUnitState& vu1 = *vu1State;
    program(vu1, {{kNopUpper, kBSelf}, {kNopUpper, kNopLower}});
    vpuStat = 0x7e000;
    logEnabled = true;
    DevLogFlags = traceMask(kTraceVuMicro);
    LogCapture log;
    vu1ExecMicro(0);
    EXPECT_EQ(vpuStat, 0x100u);
    EXPECT_EQ(vif1Stat(), 0x4u);
    vpuStat = 0;
    DevLogFlags = 0;
    vu1ExecMicro(0);
    vpuStat = 0;
    DevLogFlags = traceMask(kTraceVuMicro);
    vu1ExecMicro(0x10);
    // The count lives as long as the process: the second logged start counts one more
    // than the first, the unlogged one in between not at all.
    const std::string text = log.text();
    const size_t first = text.find("vu1ExecMicro 0 (count=");
    ASSERT_NE(first, std::string::npos);
    const int count = std::stoi(text.substr(first + 22));
    EXPECT_NE(text.find("vu1ExecMicro 10 (count=" + std::to_string(count + 1) + ")"), std::string::npos);
    EXPECT_NE(text.find("_vuExecMicro: 00000010"), std::string::npos);
}

// A vertex through a matrix, divided by its w, scaled by Q and stored as 12.4 fixed point:
// the per-vertex work of a transform loop, once, with the E bit on the store.
TEST_F(MicroStart, Vu1ProgramRunsToItsEnd)
{
    VuUnitState& vu1 = *vu1State;
    const float matrix[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 2};
    const float vertex[4] = {1, 2, 3, 1};
    std::memcpy(vu1.dataMem, matrix, sizeof(matrix));
    std::memcpy(vu1.dataMem + 0x40, vertex, sizeof(vertex));
    for (int r = 0; r < 4; ++r)
        std::memcpy(vu1.vf[1 + r].f, matrix + 4 * r, 16);
    vu1.vi[1].u = 4; // vertex in, then out
    program(vu1, {
                     {kNopUpper, lox(0, 0x0d, kXyzw, 5, 1)}, // LQI VF05, (VI01++)
                     {upx(0, 0x06, kXyzw, 5, 1), kNopLower}, // MULAx ACC, VF01, VF05x
                     {upx(1, 0x02, kXyzw, 5, 2), kNopLower}, // MADDAy ACC, VF02, VF05y
                     {upx(2, 0x02, kXyzw, 5, 3), kNopLower}, // MADDAz ACC, VF03, VF05z
                     {up(0x0b, kXyzw, 5, 4, 6), kNopLower}, // MADDw VF06, VF04, VF05w
                     {kNopUpper, lox(0, 0x0e, comps(3, 3), 6, 0)}, // DIV Q, VF00w, VF06w
                     {kNopUpper, lox(3, 0x0e, 0, 0, 0)}, // WAITQ
                     {up(0x1c, kXyzw, 0, 6, 7), kNopLower}, // MULq VF07, VF06, Q
                     {upx(1, 0x05, kXyzw, 8, 7), kNopLower}, // FTOI4 VF08, VF07
                     {kNopUpper | kE, lox(1, 0x0d, kXyzw, 1, 8)}, // SQI VF08, (VI01++)
                     {kNopUpper, kNopLower},
                 });
    vu1ExecMicro(0);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(vif1Stat() & 4, 0u);
    // (1, 2, 3, 1) -> (3, 7, 13, 2), / 2 -> (1.5, 3.5, 6.5, 1), x 16.
    int32_t out[4];
    std::memcpy(out, vu1.dataMem + 0x50, 16);
    EXPECT_EQ(out[0], 24);
    EXPECT_EQ(out[1], 56);
    EXPECT_EQ(out[2], 104);
    EXPECT_EQ(out[3], 16);
    EXPECT_EQ(vu1.vi[1].u, 6u);
    EXPECT_EQ(vu1.vi[kVuRegQ].f, 0.5f);
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 88u);
    EXPECT_EQ(vu1.vi[kVuRegMac].u, 0u); // MULq's results: all positive, none zero
    EXPECT_EQ(vu1.vi[kVuRegStatus].u & 0xf, 0u);
    // 11 pairs; MULAx, FTOI4 and SQI each wait 3 cycles for the FMAC result before them,
    // WAITQ 5 for the divider, and the end flushes what FTOI4 left in flight.
    EXPECT_EQ(vu1.cycle, 30u);
}

// A stop request that comes after `after` polls.
int stopPolls;
int stopAfter;
bool stopAfterPolls()
{
    return ++stopPolls > stopAfter;
}

// ISUBIU it, is, imm; IBNE it, is from the pair at `at` to the pair at `to`.
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int at, int to) { return lo(0x29, 0, it, is, uint32_t(to - at - 1)); }

// A program of some twenty million cycles runs to its end: the wait has no bound.
TEST_F(MicroStart, Vu1StartWaitsForALongProgramToEnd)
{
    VuUnitState& vu1 = *vu1State;
    // 38 x 65535 loops of DIV and WAITQ.
    program(vu1, {
                     {kNopUpper, iaddiu(2, 0, 38)},                       // 0: IADDIU VI02, VI00, 38
                     {kNopUpper, iaddiu(1, 0, 0x7fff)},                   // 1: IADDIU VI01, VI00, 0x7fff
                     {kNopUpper, iaddiu(1, 1, 0x7fff)},                   // 2: IADDIU VI01, VI01, 0x7fff
                     {kNopUpper, iaddiu(1, 1, 1)},                        // 3: VI01 = 0xffff
                     {kNopUpper, lox(0, 0x0e, comps(3, 3), 0, 0)},        // 4: DIV Q, VF00w, VF00w
                     {kNopUpper, isubiu(1, 1, 1)},                        // 5: ISUBIU VI01, VI01, 1
                     {kNopUpper, lox(3, 0x0e, 0, 0, 0)},                  // 6: WAITQ
                     {kNopUpper, ibne(1, 0, 7, 4)},                       // 7: IBNE VI01, VI00, 4
                     {kNopUpper, kNopLower},                              // 8
                     {kNopUpper, isubiu(2, 2, 1)},                        // 9: ISUBIU VI02, VI02, 1
                     {kNopUpper, kNopLower},                              // 10
                     {kNopUpper, ibne(2, 0, 11, 1)},                      // 11: IBNE VI02, VI00, 1
                     {kNopUpper, kNopLower},                              // 12
                     {kNopUpper | kE, kNopLower},                         // 13
                     {kNopUpper, kNopLower},                              // 14
                 });
    program(vu1, {{kNopUpper | kE, iaddiu(3, 0, 5)}, {kNopUpper, kNopLower}}, 0x100);
    vu1ExecMicro(0);
    ASSERT_EQ(vpuStat & 0x100, 0x100u);
    vu1.vi[3].u = 0;
    const uint32_t start = vu1.cycle;
    LogCapture log;
    vu1ExecMicro(0x100);
    EXPECT_GT(vu1.cycle - start, 19000000u);
    EXPECT_EQ(vu1.vi[1].u, 0u);
    EXPECT_EQ(vu1.vi[2].u, 0u);
    EXPECT_EQ(vu1.vi[3].u, 5u); // and the next one ran
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(log.text().find("did not end"), std::string::npos);
}

// A program that never ends holds the wait until the run's stop request, polled after each
// slice; the program is left running and the next one not started.
TEST_F(MicroStart, Vu1StartWaitEndsOnlyOnTheStopRequest)
{
    VuUnitState& vu1 = *vu1State;
    program(vu1, {{kNopUpper, lox(0, 0x0e, 0, 0, 0)}, {kNopUpper, lox(3, 0x0e, 0, 0, 0)},
                  {kNopUpper, lo(0x20, 0, 0, 0, 0x7fd)}, {kNopUpper, kNopLower}});
    program(vu1, {{kNopUpper | kE, iaddiu(1, 0, 1)}, {kNopUpper, kNopLower}}, 0x100);
    vu1ExecMicro(0);
    ASSERT_EQ(vpuStat & 0x100, 0x100u);
    const uint32_t start = vu1.cycle;
    stopPolls = 0;
    stopAfter = 200000; // some 25 million cycles
    vu1WaitStopRequested = stopAfterPolls;
    vu1ExecMicro(0x100);
    vu1WaitStopRequested = nullptr;
    EXPECT_EQ(stopPolls, stopAfter + 1);
    EXPECT_GE(vu1.cycle - start, 200000u * 128);
    EXPECT_EQ(vu1.vi[1].u, 0u);
    EXPECT_EQ(vpuStat & 0x100, 0x100u);
    EXPECT_LT(vu1.vi[kVuRegTpc].u, 0x20u);
}

} // namespace
