// The gate of the event checks: the interpreters' branches run the EE event check and the IOP
// event test only once the cycle count has reached the next due point. The speed guests and
// the savestate guest run the same fields with the gates on and off; both runs must take every
// interrupt at the same instruction and cycle (the guests' traces of EPC and Count, the IOP
// kernel's of EPC and its own count) and end in
// the same savestate, while the gated run checks far less often.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "iop/events.h"
#include "idle_irq.h"
#include "iop/registers.h"
#include "savestate_fields.h"
#include "support/speed_machine.h"
#include "foundation/state_archive.h"

namespace {

struct Outcome {
    std::vector<uint32_t> trace; // interrupts taken, then EPC and Count of each
    std::vector<uint32_t> iopTrace; // the IOP's: interrupts taken, then EPC and kernel count
    std::vector<uint8_t> state;
    uint64_t checks;
};

class GateMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(machine_.setUp(error)) << error;
    }
    void TearDown() override
    {
        eeCheckGated = iopTestGated = 1;
        machine_.tearDown();
    }
    speed::Machine& machine() { return machine_; }

private:
    speed::Machine machine_;
};

class EventGate : public GateMachine, public ::testing::WithParamInterface<int> {
protected:
    Outcome run(const speed::Guest& guest, bool gated, uint32_t fields)
    {
        eeCheckGated = iopTestGated = gated ? 1 : 0;
        machine().boot(guest, 0);
        const uint64_t checksBefore = eeEventCheckCalls;
        speed::Machine::runFields(fields);
        Outcome out;
        out.checks = eeEventCheckCalls - checksBefore;
        const uint32_t taken = speed::ramWord(speed::kResult);
        out.trace.push_back(taken);
        for (uint32_t i = 0; i < std::min(taken, speed::kTraceEntries) * 2; ++i)
            out.trace.push_back(speed::ramWord(speed::kTrace + 4 * i));
        if (guest.iop) {
            const uint32_t iopTaken = speed::iopRamWord(speed::kIopResult + 8);
            out.iopTrace.push_back(iopTaken);
            for (uint32_t i = 0; i < std::min(iopTaken, speed::kIopTraceEntries) * 2; ++i)
                out.iopTrace.push_back(speed::iopRamWord(speed::kIopTrace + 4 * i));
        }
        SafeArray<uint8_t> buffer("gate state");
        StateArchiveMemWriter writer(buffer);
        writer.freezeMachine();
        out.state.assign(buffer.block, buffer.block + writer.position);
        speed::Machine::closePlugins();
        return out;
    }
};

using EventGateIop = GateMachine;

// The savestate guest besides the speed guests: GIF, VIF1 and VU1 work at every field, and a
// loop polling INTC_STAT.
const speed::Guest kSavestateGuest = {"savestate", guest_savestate_fields, guest_savestate_fields_size, nullptr, 0};

// An idle loop interrupted by the INTC and the COP0 timer: the run loop skips its idle passes.
const speed::Guest kIdleIrqGuest = {"idle with interrupts", guest_idle_irq, guest_idle_irq_size, nullptr, 0};

const speed::Guest& guestOf(int n) { return n < 3 ? speed::kGuests[n] : n == 3 ? kSavestateGuest : kIdleIrqGuest; }

size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

} // namespace

TEST_P(EventGate, GatedAndUngatedRunsTakeTheSameInterruptsAndEndInTheSameState)
{
    const speed::Guest& guest = guestOf(GetParam());
    constexpr uint32_t kFields = 12;
    const Outcome ungated = run(guest, false, kFields);
    const Outcome gated = run(guest, true, kFields);

    EXPECT_EQ(gated.trace, ungated.trace) << guest.name;
    EXPECT_EQ(gated.iopTrace, ungated.iopTrace) << guest.name;
    if (guest.iop) {
        EXPECT_GE(ungated.iopTrace[0], kFields - 1) << guest.name << ": an IOP vblank interrupt each field";
    }
    if (guest.ee != guest_speed_idle && guest.ee != guest_savestate_fields) {
        EXPECT_GE(ungated.trace[0], kFields - 1) << guest.name << ": a vblank interrupt each field";
    }
    ASSERT_EQ(gated.state.size(), ungated.state.size()) << guest.name;
    EXPECT_TRUE(gated.state == ungated.state)
        << guest.name << ": the states differ from byte " << firstDifference(gated.state, ungated.state);
    EXPECT_LT(gated.checks * 10, ungated.checks) << guest.name << ": gated " << gated.checks << ", ungated "
                                                 << ungated.checks;
}

// The IOP alone, for many of its own counter interrupts: one long slice, so that only its
// taken branches run the event test, gated or not.
TEST_F(EventGateIop, TheIopKernelAloneTakesItsCounterInterruptsAtTheSameInstructions)
{
    const speed::Guest& guest = speed::kGuests[1];
    std::vector<uint32_t> traces[2];
    for (uint8_t gated : {0, 1}) {
        iopTestGated = gated;
        machine().boot(guest, 0);
        iopActiveCpu->runSlice(8 * 400000);
        std::vector<uint32_t>& trace = traces[gated];
        trace.push_back(iopCpuState.cycle);
        const uint32_t taken = speed::iopRamWord(speed::kIopResult + 8);
        trace.push_back(taken);
        for (uint32_t i = 0; i < std::min(taken, speed::kIopTraceEntries) * 2; ++i)
            trace.push_back(speed::iopRamWord(speed::kIopTrace + 4 * i));
        speed::Machine::closePlugins();
    }
    iopTestGated = 1;
    EXPECT_GE(traces[0][1], 9u) << "a counter interrupt every 40000 IOP cycles";
    EXPECT_EQ(traces[1], traces[0]);
}

std::string guestName(const ::testing::TestParamInfo<int>& info)
{
    const char* names[] = {"EeBusy", "DmaBusy", "Idle", "SavestateFields", "IdleWithInterrupts"};
    return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Guests, EventGate, ::testing::Values(0, 1, 2, 3, 4), guestName);
