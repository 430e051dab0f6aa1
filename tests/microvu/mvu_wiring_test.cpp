// microVU as the machine drives it: the EE timers' vsync ages its cached programs, and the
// EE's COP2 interlock meets a VU0 program stopped at an M bit.
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "ee/counters.h"
#include "ee/events.h"
#include "ee/registers.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "mvu_machine.h"
#include "settings/settings.h"
#include "vu/cop2.h"
#include "vu/vumicro.h"

using namespace vuenc;

namespace {

class MvuWiring : public MvuMachine {
protected:
    struct Seen {
        uint32_t vi1, vi2, vi4, busy, cycles;
        uint32_t ran; // VU0 cycles from the call to the wait's end
    };
    static Seen playMBitProgram(bool microVu, const std::vector<VuPair>& prog);

    // Event checks from cycle 0x1000 on, at least a scanline apart, until fields fields ended.
    static void runFields(uint32_t fields)
    {
        cpuRegs.cycle = 0x1000;
        eeNextCheckCycle = cpuRegs.cycle;
        eeIopSyncCycle = cpuRegs.cycle;
        eeIopCycleDebt = 0;
        eeInEventCheck = 0;
        iopEeCycleBudget = -1;
        iopCpuState.cycle = 0;
        iopNextEventCycle = 0x100000;
        eeCountersInit();
        const uint32_t first = eeFrameCount;
        for (uint32_t n = 0; eeFrameCount - first < fields; ++n) {
            ASSERT_LT(n, fields * 1000u) << "the fields do not end; cycle " << cpuRegs.cycle << " next " << eeNextCheckCycle;
            int32_t step = int32_t(eeNextCheckCycle - cpuRegs.cycle);
            // Other event sources of this machine ask for a check at once; a scanline at most.
            cpuRegs.cycle += uint32_t(step > 18000 ? step : 18000);
            eeEventCheck();
        }
    }
};

// Two programs cached on VU1; the one left idle is killed after 3600 fields of the timers,
// the one run last stays.
TEST_F(MvuWiring, TimersVsyncKillsTheIdleProgramOnly)
{
    emuSettings.Options |= optVu1Rec | optVu1MicroVU;
    emuSettings.CustomFps = 0;
    emuSettings.videoModeFlags = 1;
    fill(1, { kNopUpper, kNopLower });
    program(unit(1), { { kNopUpper | kE, kNopLower }, { kNopUpper, kNopLower } });
    run(1, 0, 1000);
    ASSERT_EQ(mvu(1).curProg, 0);
    // Other code in the program's range: a second program.
    program(unit(1), { { kNopUpper, lo(0x08, 0, 1, 0, 5) } }, 8);
    microVUInvalidateRange(1);
    run(1, 0, 1000);
    ASSERT_EQ(mvu(1).curProg, 1);
    ASSERT_EQ(mvu(1).progs[0].isDead, 0u);

    LogCapture log;
    runFields(3600);
    EXPECT_EQ(mvu(1).progs[0].isDead, 0u) << "killed a field early";
    EXPECT_EQ(log.text().find("Killing Dead Program"), std::string::npos);
    runFields(1);
    EXPECT_NE(mvu(1).progs[0].isDead, 0u);
    EXPECT_EQ(mvu(1).progs[1].isDead, 0u);
    EXPECT_NE(log.text().find("microVU1: Killing Dead Program [001]"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("[002]"), std::string::npos);

    // Without microVU on the unit the timers leave its cache alone.
    emuSettings.Options &= ~optVu1MicroVU;
    const uint32_t count = mvu(1).vsyncCount;
    runFields(2);
    EXPECT_EQ(mvu(1).vsyncCount, count);
}

namespace pairs {

const auto iaddiu = [](uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); };
const auto isubiu = [](uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); };
const auto ibne = [](uint32_t it, uint32_t is, int32_t off) { return lo(0x29, 0, it, is, uint32_t(off)); };

// A loop of well over one 768-cycle slice, then a pair with the M bit, then a loop that
// would run long after.
const std::vector<VuPair> kAfterALongLoop = {
    { kNopUpper, iaddiu(1, 0, 400) }, // 0: VI1 = 400
    { kNopUpper, isubiu(1, 1, 1) }, // 1: loop
    { kNopUpper, iaddiu(2, 2, 3) }, // 2
    { kNopUpper, ibne(1, 0, -3) }, // 3
    { kNopUpper, kNopLower }, // 4
    { kNopUpper | kM, iaddiu(4, 0, 77) }, // 5: the M bit
    { kNopUpper, iaddiu(5, 0, 3000) }, // 6
    { kNopUpper, isubiu(5, 5, 1) }, // 7: a long loop after it
    { kNopUpper, kNopLower }, // 8
    { kNopUpper, ibne(5, 0, -3) }, // 9
    { kNopUpper, kNopLower }, // 10
    { kNopUpper | kE, kNopLower }, // 11
    { kNopUpper, kNopLower }, // 12
};

} // namespace pairs

// VU0 runs prog from 0; the EE's interlocked read waits once for microVU and slice by slice
// for the interpreter.
MvuWiring::Seen MvuWiring::playMBitProgram(bool microVu, const std::vector<VuPair>& prog)
{
    uint32_t& o = emuSettings.Options;
    o &= ~(optVu0Rec | optVu0MicroVU);
    if (microVu)
        o |= optVu0Rec | optVu0MicroVU;
    vuSelectMicroProviders();
    fill(0, { kNopUpper | kE, kNopLower });
    for (size_t k = 0; k < prog.size(); ++k)
        program(unit(0), { prog[k] }, uint32_t(k * 8));
    vu0ActiveProvider.invalidateRange(0, 0x1000);
    VuUnitState& u = unit(0);
    vuClearRunState(u);
    for (int n = 1; n < 16; ++n)
        u.vi[n].u = 0;
    const uint32_t csr = _mm_getcsr();
    const uint32_t vuStart = u.cycle;
    vu0ExecMicro(0);
    const uint32_t eeStart = cpuRegs.cycle;
    vu0InterlockWait();
    _mm_setcsr(csr);
    Seen s { u.vi[1].u, u.vi[2].u, u.vi[4].u, vpuStat & 1, cpuRegs.cycle - eeStart, u.cycle - vuStart };
    vpuStat &= ~1u;
    return s;
}

// The registers written before the M bit are the same.
TEST_F(MvuWiring, InterlockWaitMeetsAnMBit)
{
    const Seen interp = playMBitProgram(false, pairs::kAfterALongLoop);
    const Seen mvu = playMBitProgram(true, pairs::kAfterALongLoop);
    EXPECT_EQ(interp.busy, 1u);
    EXPECT_EQ(mvu.vi1, interp.vi1);
    EXPECT_EQ(mvu.vi2, interp.vi2);
    EXPECT_EQ(mvu.vi2, 1200u);
    EXPECT_EQ(mvu.vi4, interp.vi4);
    EXPECT_EQ(mvu.vi4, 77u);
    EXPECT_GT(mvu.cycles, 2u * 768) << "the EE is charged for the wait";
}

// Where the wait leaves VU0: just past the M bit it waited for, run out when the M bit came
// before the wait began, given up after 4096 cycles without one. The interpreter's slices
// are 128 pairs and microVU's 768 cycles; VU0 ran as long within that.
TEST_F(MvuWiring, InterlockWaitLeavesVu0WhereTheInterpreterDoes)
{
    using namespace pairs;
    std::vector<VuPair> inADelaySlot = kAfterALongLoop;
    inADelaySlot[5] = { kNopUpper, kNopLower };
    inADelaySlot[8] = { kNopUpper, iaddiu(4, 4, 1) };
    inADelaySlot[10] = { kNopUpper | kM, kNopLower };
    // Met at once, in the run the call starts; some 1200 cycles follow.
    std::vector<VuPair> beforeTheWait = kAfterALongLoop;
    beforeTheWait[0] = { kNopUpper | kM, iaddiu(1, 0, 300) };
    beforeTheWait[5] = { kNopUpper, iaddiu(4, 0, 77) };
    beforeTheWait[6] = { kNopUpper | kE, kNopLower };
    std::vector<VuPair> none = kAfterALongLoop;
    none[5] = { kNopUpper, iaddiu(4, 0, 77) };
    const struct {
        const char* name;
        const std::vector<VuPair>& prog;
        uint32_t busy;
        double slack;
    } cases[] = {
        { "after a long loop", kAfterALongLoop, 1, 128 },
        { "in a long loop's delay slot", inADelaySlot, 1, 128 },
        { "before the wait began", beforeTheWait, 0, 0 },
        { "no M bit", none, 1, 768 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen interp = playMBitProgram(false, c.prog);
        const Seen mvu = playMBitProgram(true, c.prog);
        EXPECT_EQ(interp.busy, c.busy);
        EXPECT_EQ(mvu.busy, interp.busy);
        EXPECT_EQ(mvu.vi2, interp.vi2);
        EXPECT_NEAR(double(mvu.ran), double(interp.ran), c.slack);
    }
}

} // namespace
