// microVU as the machine drives it: the EE timers' vsync ages its cached programs, and the
// EE's COP2 interlock meets a VU0 program stopped at an M bit.
#include <string>

#include "ee/counters.h"
#include "ee/events.h"
#include "ee/registers.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "mvu_machine.h"
#include "settings/settings.h"
#include "vu/cop2.h"

using namespace vuenc;

namespace {

class MvuWiring : public MvuMachine {
protected:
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

} // namespace
