// The gate of the event checks: the interpreters' branches run the EE event check and the IOP
// event test only once the cycle count has reached the next due point. The speed guests and
// the savestate guest run the same fields with the gates on and off; both runs must take every
// interrupt at the same instruction and cycle (the guests' traces of EPC and Count) and end in
// the same savestate, while the gated run checks far less often.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "iop/registers.h"
#include "savestate_fields.h"
#include "support/speed_machine.h"
#include "system/state_archive.h"

namespace {

struct Outcome {
    std::vector<uint32_t> trace; // interrupts taken, then EPC and Count of each
    std::vector<uint8_t> state;
    uint64_t checks;
};

class EventGate : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ready_ = machine_.setUp(error);
        if (!ready_)
            setUpError_ = error;
    }
    static void TearDownTestSuite() { machine_.tearDown(); }
    void SetUp() override { ASSERT_TRUE(ready_) << setUpError_; }
    void TearDown() override { eeCheckGated = 1; }

    static Outcome run(const speed::Guest& guest, bool gated, uint32_t fields)
    {
        eeCheckGated = gated ? 1 : 0;
        machine_.boot(guest, 0);
        const uint64_t checksBefore = eeEventCheckCalls;
        speed::Machine::runFields(fields);
        Outcome out;
        out.checks = eeEventCheckCalls - checksBefore;
        const uint32_t taken = speed::ramWord(speed::kResult);
        out.trace.push_back(taken);
        for (uint32_t i = 0; i < std::min(taken, speed::kTraceEntries) * 2; ++i)
            out.trace.push_back(speed::ramWord(speed::kTrace + 4 * i));
        SafeArray<uint8_t> buffer("gate state");
        StateArchiveMemWriter writer(buffer);
        writer.freezeMachine();
        out.state.assign(buffer.block, buffer.block + writer.position);
        speed::Machine::closePlugins();
        return out;
    }

    static speed::Machine machine_;
    static bool ready_;
    static std::string setUpError_;
};
speed::Machine EventGate::machine_;
bool EventGate::ready_ = false;
std::string EventGate::setUpError_;

// The savestate guest besides the speed guests: GIF, VIF1 and VU1 work at every field, and a
// loop polling INTC_STAT.
const speed::Guest kSavestateGuest = {"savestate", guest_savestate_fields, guest_savestate_fields_size, nullptr, 0};

const speed::Guest& guestOf(int n) { return n < 3 ? speed::kGuests[n] : kSavestateGuest; }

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
    if (guest.ee != guest_speed_idle && guest.ee != guest_savestate_fields) {
        EXPECT_GE(ungated.trace[0], kFields - 1) << guest.name << ": a vblank interrupt each field";
    }
    ASSERT_EQ(gated.state.size(), ungated.state.size()) << guest.name;
    EXPECT_TRUE(gated.state == ungated.state)
        << guest.name << ": the states differ from byte " << firstDifference(gated.state, ungated.state);
    EXPECT_LT(gated.checks * 10, ungated.checks) << guest.name << ": gated " << gated.checks << ", ungated "
                                                 << ungated.checks;
}

std::string guestName(const ::testing::TestParamInfo<int>& info)
{
    const char* names[] = {"EeBusy", "DmaBusy", "Idle", "SavestateFields"};
    return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Guests, EventGate, ::testing::Values(0, 1, 2, 3), guestName);
