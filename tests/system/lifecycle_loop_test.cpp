// The execution loop and the run request: key polling of both pads, the one guest-fault
// handler, the back-end rule shared with the selection, and a resumed run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/ee_machine.h"
#include "ee/exceptions.h"
#include "ee/interpreter.h"
#include "ee/ram_protect.h"
#include "foundation/cpudetect.h"
#include "foundation/simdstate.h"
#include "foundation/exceptions.h"
#include "iop/cpu_provider.h"
#include "plugin_host/plugins.h"
#include "recompiler/ee_rec.h"
#include "recompiler/iop_rec.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "system/lifecycle.h"
#include "vu/vumicro.h"

namespace {

// A back end whose run loop counts its turns and can stop the loop or fault.
int loopTurns;
// Turns count from 1, so the default 0 never matches. A test that leaves it at 0 must end the loop
// some other way: an Escape key, a guest fault or a thrown exception.
int exitAtTurn;
// Runs inside the turn, after the count and before the exit check, so a throw from it skips that
// check.
void (*turnAction)();

void fakeNothing() { }
void fakeRange(uint32_t, uint32_t) { }
void fakeRunLoop()
{
    ++loopTurns;
    if (turnAction)
        turnAction();
    if (loopTurns == exitAtTurn)
        sysExitRequested = true;
}
// The initialisers go by position. Only the fourth slot does any work, so a change in the order of
// EeCpuProvider's fields must be followed here.
const EeCpuProvider kFakeEe
    = { fakeNothing, fakeNothing, fakeNothing, fakeRunLoop, fakeNothing, fakeRange, fakeNothing };

// Pads that answer from a script, one entry per turn (key 0: no event).
std::vector<uint32_t> pad1Keys, pad2Keys;
size_t pad1Calls, pad2Calls;
PluginKeyEvent pad1Event, pad2Event;
std::vector<PluginKeyEvent> gsKeys;

// The call count goes up even for key 0 and past the end of the script, so it measures polls, not
// events. The result points into the pad's single event object, which that pad's next key
// overwrites.
PluginKeyEvent* answer(const std::vector<uint32_t>& keys, size_t& calls, PluginKeyEvent& event)
{
    const uint32_t key = calls < keys.size() ? keys[calls] : 0;
    ++calls;
    if (key == 0)
        return nullptr;
    event = { key, kKeyPress };
    return &event;
}
PluginKeyEvent* PS2E_CALL fakePad1()
{
    return answer(pad1Keys, pad1Calls, pad1Event);
}
PluginKeyEvent* PS2E_CALL fakePad2()
{
    return answer(pad2Keys, pad2Calls, pad2Event);
}
void PS2E_CALL fakeGsKey(PluginKeyEvent* ev)
{
    // Stored by value, because the pad reuses the object behind the pointer for its next key.
    gsKeys.push_back(*ev);
}

// Puts scripted pads, a recording GS and the counting back end into the globals that the loop
// reads, and puts the former values back after each test.
class LifecycleLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Filled by position, so this list and the fields of Saved must keep the same order.
        saved_ = { PAD1keyEvent, PAD2keyEvent, GSkeyEvent, eeActiveCpu, iopActiveCpu, emuSettings.Options,
            sysRecFailMask, emuSettings.CloseGsOnEscape };
        PAD1keyEvent = fakePad1;
        PAD2keyEvent = fakePad2;
        GSkeyEvent = fakeGsKey;
        eeActiveCpu = &kFakeEe;
        // With optEeRec clear the loop runs the active back end, here kFakeEe. A test that wants
        // the recompiler's loop must set the option itself.
        emuSettings.Options = 0;
        emuSettings.CloseGsOnEscape = 0;
        sysRecFailMask = 0;
        loopTurns = 0;
        exitAtTurn = 0;
        turnAction = nullptr;
        pad1Keys.clear();
        pad2Keys.clear();
        pad1Calls = pad2Calls = 0;
        gsKeys.clear();
        sysStateLive = false;
    }
    void TearDown() override
    {
        PAD1keyEvent = saved_.pad1;
        PAD2keyEvent = saved_.pad2;
        GSkeyEvent = saved_.gs;
        eeActiveCpu = saved_.ee;
        // SetUp leaves this pointer alone, but sysSelectCpuProviders changes it in the selection
        // test.
        iopActiveCpu = saved_.iop;
        emuSettings.Options = saved_.options;
        sysRecFailMask = saved_.failMask;
        emuSettings.CloseGsOnEscape = saved_.closeGs;
        sysStateLive = false;
        // Zeroed, not restored: the resume test sets these bits by hand.
        pluginOpenMask = 0;
    }

    struct Saved {
        PADkeyEventFn pad1, pad2;
        GSkeyEventFn gs;
        const EeCpuProvider* ee;
        const IopCpuProvider* iop;
        uint32_t options;
        uint8_t failMask;
        uint8_t closeGs;
    } saved_ {};
};

constexpr uint32_t kEscape = 27;

} // namespace

TEST_F(LifecycleLoop, BothPadsArePolledEveryTurnAndTheFirstEventIsHandedOn)
{
    // Turn 1 gives nothing. In turn 2 pad 1's A wins and B is dropped, in turn 3 C is the only
    // event, and turn 4 is empty again. In turn 5 Escape ends the loop and D is dropped.
    // exitAtTurn stays 0, so only the Escape can stop this run.
    pad1Keys = { 0, 'A', 0, 0, kEscape };
    pad2Keys = { 0, 'B', 'C', 0, 'D' };
    sysExecuteLoop();
    EXPECT_EQ(loopTurns, 5);
    EXPECT_EQ(pad1Calls, 5u);
    EXPECT_EQ(pad2Calls, 5u);
    ASSERT_EQ(gsKeys.size(), 2u) << "null turns hand nothing on; Escape suspends";
    EXPECT_EQ(gsKeys[0].key, uint32_t('A'));
    EXPECT_EQ(gsKeys[1].key, uint32_t('C'));
    EXPECT_TRUE(sysExitRequested);
    EXPECT_TRUE(sysStateLive);
}

// A VU1 that never ends its program: it only counts the slices run.
int vu1Slices;
// Leaves vpuStat alone, so the busy bit stays set and a wait on it cannot finish by itself.
void fakeVu1Slice()
{
    ++vu1Slices;
}

// A wait for VU1 inside a turn polls the pads every 4096 slices: other keys go on, Escape
// ends the wait with the program running and suspends the run at the turn's end.
TEST_F(LifecycleLoop, EscapeEndsAWaitForAVu1ProgramThatNeverEnds)
{
    // The provider is held by value, so the whole of it is copied, and it is put back before the
    // checks.
    const VuCpuProvider savedVu1 = vu1ActiveProvider;
    vu1ActiveProvider.runSlice = fakeVu1Slice;
    vu1Slices = 0;
    // Marks a VU1 program as running, which gives vu1ExecMicro something to wait for.
    vpuStat = 0x100;
    // The poll after 4096 slices gets A and passes it on. The one after 8192 gets Escape and ends
    // the wait, hence two polls and 2 * 4096 slices.
    pad1Keys = { 'A', kEscape };
    turnAction = [] { vu1ExecMicro(0); };
    sysExecuteLoop();
    vu1ActiveProvider = savedVu1;
    // Read before the clearing below, so the check sees what the loop left while later tests start
    // with VU1 idle.
    const uint32_t stat = vpuStat;
    vpuStat = 0;
    EXPECT_EQ(loopTurns, 1);
    EXPECT_EQ(vu1Slices, 2 * 4096);
    EXPECT_EQ(stat & 0x100, 0x100u) << "the program is left running, the next not started";
    EXPECT_EQ(pad1Calls, 2u) << "the turn's own poll gives way to the Escape";
    ASSERT_EQ(gsKeys.size(), 1u);
    EXPECT_EQ(gsKeys[0].key, uint32_t('A'));
    EXPECT_TRUE(sysExitRequested);
    // The loop must leave no stop hook behind for waits that happen outside it.
    EXPECT_EQ(vu1WaitStopRequested, nullptr);
}

TEST_F(LifecycleLoop, AGuestFaultEndsTheLoopWithTwoRedLinesAndKeepsTheState)
{
    eeTestReset();
    // lui t0, 0x0400; nop; lw t1, 0(t0): nothing is mapped at 0x04000000.
    eeTestLoadWords(0x00100000, { 0x3c080400, 0x00000000, 0x8d090000 });
    cpuRegs.pc = 0x00100000;
    captureLogBegin();
    sysExecuteLoop();
    const std::string out = captureLogEnd();
    EXPECT_NE(out.find("(EE) Tlb Miss, addr=0x4000000 [load]\n"), std::string::npos) << out;
    // The load is the third word, at 0x00100008. The reported PC is already one instruction past
    // it.
    EXPECT_NE(out.find("(EE) PC: 0x0010000c  \tCycle: 0x00000000\n"), std::string::npos) << out;
    EXPECT_TRUE(sysStateLive);
    EXPECT_EQ(pad1Calls, 0u) << "the fault left the turn before the key poll";
}

TEST_F(LifecycleLoop, AGuestFaultInRecompiledCodeGivesTheSameTwoLines)
{
    x86DetectCpu();
    eeTestReset();
    mmapFaultFilterInstall();
    eeRecProvider.reserve();
    // The recompiler's reset loads the settings' MXCSR images.
    const uint32_t savedMxcsr[2] = { activeEeMxcsr, activeVuMxcsr };
    const uint32_t savedImages[2] = { emuSettings.sseMXCSR, emuSettings.sseVUMXCSR };
    // Must come before resetState, which loads these images.
    emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = kMxcsrDefault;
    // The option is what makes the loop take the recompiler's path; setting eeActiveCpu alone
    // would not.
    emuSettings.Options = optEeRec;
    eeActiveCpu = &eeRecProvider;
    eeRecProvider.resetState();
    eeTestLoadWords(0x00100000, { 0x3c080400, 0x00000000, 0x8d090000 });
    cpuRegs.pc = 0x00100000;
    captureLogBegin();
    sysExecuteLoop();
    const std::string out = captureLogEnd();
    EXPECT_NE(out.find("(EE) Tlb Miss, addr=0x4000000 [load]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(EE) PC: 0x0010000c  \tCycle: 0x00000000\n"), std::string::npos) << out;
    EXPECT_EQ(eeRecCodeActive, 0) << "the fault left recompiled code";
    EXPECT_EQ(pad1Calls, 0u);

    // The recompiler runs again after the fault.
    eeTestLoadWords(0x00100000, { 0x24080007, 0x1000ffff, 0x00000000 });
    // The new program is addiu t0, zero, 7, then a branch to itself with a nop in its delay slot.
    // Register 8 therefore ends as 7 and the PC stays at 0x00100004.
    cpuRegs.pc = 0x00100000;
    // The branch never leaves its own address, so the slice needs a check that falls due soon in
    // order to return.
    eeNextCheckCycle = cpuRegs.cycle + 64;
    eeRecProvider.runSlice();
    EXPECT_EQ(cpuRegs.GPR[8].UL[0], 7u);
    EXPECT_EQ(cpuRegs.pc, 0x00100004u);
    mmapTrackingReset();
    mmapFaultFilterRemove();
    eeRecProvider.release();
    emuSettings.sseMXCSR = savedImages[0];
    emuSettings.sseVUMXCSR = savedImages[1];
    // Restoring the settings is not enough: resetState also changed the active values, so they are
    // applied again.
    applyMxcsrConfig(savedMxcsr[0], savedMxcsr[1]);
}

TEST_F(LifecycleLoop, OtherExceptionsLeaveTheLoop)
{
    // Not a guest fault, so the loop's handler must let it through to the caller. The state was
    // marked live on entry and stays so.
    turnAction = [] { throw Exception::PluginFailure("GS", "test"); };
    EXPECT_THROW(sysExecuteLoop(), Exception::PluginFailure);
    EXPECT_TRUE(sysStateLive);
}

TEST_F(LifecycleLoop, SelectionAndLoopShareTheRecompilerRule)
{
    struct Case {
        uint8_t failMask;
        uint32_t options;
        // One expectation for both processors: the EE and IOP back ends are switched together.
        bool recompiled;
    };
    // Only bit 0 of the mask vetoes this recompiler. Mask 6 has bits 1 and 2 set and bit 0 clear,
    // so the last case still recompiles.
    const Case cases[] = {
        { 0, optEeRec, true },
        { 1, optEeRec, false },
        { 0, 0, false },
        { 6, optEeRec | optVu0Rec | optVu1Rec, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int(c.failMask) << " options " << c.options);
        sysRecFailMask = c.failMask;
        emuSettings.Options = c.options;
        sysSelectCpuProviders();
        EXPECT_EQ(eeActiveCpu, c.recompiled ? &eeRecProvider : &eeInterpProvider);
        EXPECT_EQ(iopActiveCpu, c.recompiled ? &iopRecProvider : &iopInterpProvider);

        // The loop decides by itself: the recompiler's loop (which refuses to run before
        // its reservation) or the active back end's.
        eeRecProvider.release();
        // Overrides the selection just made, so a recompiler run below can only come from the mask
        // and the options, not from this pointer.
        eeActiveCpu = &kFakeEe;
        loopTurns = 0;
        exitAtTurn = 1;
        if (c.recompiled) {
            EXPECT_THROW(sysExecuteLoop(), Exception::InvalidOperation);
            EXPECT_EQ(loopTurns, 0);
        } else {
            sysExecuteLoop();
            EXPECT_EQ(loopTurns, 1);
        }
    }
}

TEST_F(LifecycleLoop, ARunRequestOnALiveStateResumesWithoutResetOrLoad)
{
    sysStateLive = true;
    pluginOpenMask = kPluginOpenGS | kPluginOpenPAD1 | kPluginOpenPAD2;
    // Arbitrary marks: a reset or a boot would disturb the mode, PC or cycle, so finding them
    // unchanged proves that the run resumed.
    bootMode = 7;
    cpuRegs.pc = 0x00123450;
    cpuRegs.cycle = 0x1000;
    exitAtTurn = 1;
    captureLogBegin();
    // The file does not exist, which does not matter on a live state because the name is not
    // loaded.
    sysRunProgram("no-such.elf", false);
    const std::string out = captureLogEnd();
    EXPECT_EQ(loopTurns, 1);
    EXPECT_EQ(cpuRegs.pc, 0x00123450u);
    EXPECT_EQ(cpuRegs.cycle, 0x1000u);
    EXPECT_EQ(bootMode, 7);
    EXPECT_EQ(out.find("loadElfFile"), std::string::npos) << out;
    EXPECT_EQ(out.find("ExecuteBios"), std::string::npos) << out;
}

TEST_F(LifecycleLoop, SuspendAndResetLeaveTheirStates)
{
    sysStateLive = true;
    gameElfCrc = 0x1234;
    // Only asks the loop to stop. The live flag survives, which is what lets a later run request
    // resume; the reset below is what clears it.
    sysSuspendRun();
    EXPECT_TRUE(sysExitRequested);
    EXPECT_TRUE(sysStateLive) << "a suspended machine stays live";

    captureLogBegin();
    sysResetMachine();
    const std::string out = captureLogEnd();
    EXPECT_FALSE(sysStateLive);
    EXPECT_EQ(gameElfCrc, 0u);
    EXPECT_NE(out.find("Resetting...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Ready\n"), std::string::npos) << out;
}
