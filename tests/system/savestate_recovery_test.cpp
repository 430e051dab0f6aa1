// The recovery states: the GS-only state of a suspend with CloseGsOnEscape, the full state
// of a settings change, resuming from each, and saving to a file in every case.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "savestate_machine.h"
#include "system/savestate.h"

namespace {

class SavestateRecovery : public SavestateMachine {};

TEST_F(SavestateRecovery, GsStateHoldsThePluginDataAndTheLengthPrefixedBlock)
{
    recoveryCaptureGs();
    ASSERT_NE(recoveryGsState, nullptr);
    const RecoveryGsParts parts = recoveryGsParts();
    EXPECT_EQ(Bytes(parts.plugin, parts.plugin + parts.pluginSize), fakeGs.state);
    EXPECT_EQ(parts.blockSize, 0x2000 + 4 + 4 + 108); // register copy, CSR word, "mtgs" section
    EXPECT_EQ(0, std::memcmp(parts.block, gsRegisterCopy, 0x2000));
    EXPECT_EQ(recoveryGsState->size, 4 + parts.pluginSize + 4 + parts.blockSize);
}

// The two lengths of a GS state must fit its buffer, up to the last byte and no further.
TEST_F(SavestateRecovery, GsStateLengthsAreCheckedAgainstTheBufferToTheByte)
{
    struct Case {
        int32_t size, n, m;
        bool fits;
    };
    const Case cases[] = {
        {8, 0, 0, true},     {20, 12, 0, true},  {20, 0, 12, true},  {20, 6, 6, true},
        {20, 13, 0, false},  {20, 0, 13, false}, {20, 6, 7, false},  {20, -1, 0, false},
        {20, 0, -1, false},  {7, 0, 0, false},   {3, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.n << " " << c.m);
        stateRecoveryClear();
        recoveryGsState = new SafeArray<uint8_t>(c.size, "Unnamed");
        std::memset(recoveryGsState->block, 0, size_t(c.size));
        if (c.size >= 4)
            std::memcpy(recoveryGsState->block, &c.n, 4);
        if (c.n >= 0 && 8 + c.n <= c.size)
            std::memcpy(recoveryGsState->block + 4 + c.n, &c.m, 4);
        if (!c.fits) {
            EXPECT_THROW(recoveryGsParts(), Exception::BadSavedState);
            continue;
        }
        const RecoveryGsParts parts = recoveryGsParts();
        EXPECT_EQ(parts.pluginSize, c.n);
        EXPECT_EQ(parts.blockSize, c.m);
        EXPECT_EQ(parts.block, recoveryGsState->block + 8 + c.n);
    }
    stateRecoveryClear();
}

// Converting a full state takes its bytes to the last one: a state one byte short fails.
TEST_F(SavestateRecovery, ConvertingAFullStateTakesExactlyItsBytes)
{
    recoveryCaptureFull();
    ASSERT_NE(recoveryFullState, nullptr);
    {
        RecoveryConvertWriter writer("sstates/exact.bin", *recoveryFullState);
        writer.freezeMachine();
        EXPECT_TRUE(writer.consumedAll());
        writer.finish();
    }
    recoveryFullState->resize(recoveryFullState->size - 1);
    RecoveryConvertWriter shortWriter("sstates/short.bin", *recoveryFullState);
    EXPECT_THROW(shortWriter.freezeMachine(), Exception::BadSavedState);
    stateRecoveryClear();
}

TEST_F(SavestateRecovery, ResumeGivesTheGsItsStateBack)
{
    const Bytes gsBefore = fakeGs.state;
    const uint8_t reg = gsRegisterCopy[0x10];
    recoveryCaptureGs();
    fakeGs.state = {0xEE};
    gsRegisterCopy[0x10] = uint8_t(reg + 1);

    stateRecoveryResume();
    EXPECT_EQ(fakeGs.state, gsBefore);
    EXPECT_EQ(gsRegisterCopy[0x10], reg);
    EXPECT_FALSE(stateRecoveryExists());
    EXPECT_NE(log.text().find("Resuming execution from gsState..."), std::string::npos);
}

TEST_F(SavestateRecovery, FullStateResumesTheWholeMachine)
{
    const uint32_t before = machineDigest();
    recoveryCaptureGs(); // a suspended run whose GS was closed, then a settings change
    const Bytes gsBefore = fakeGs.state;
    recoveryCaptureFull();
    ASSERT_NE(recoveryFullState, nullptr);
    EXPECT_EQ(recoveryGsState, nullptr);
    EXPECT_FALSE(sysStateLive);
    EXPECT_LT(recoveryFullState->size, kMemArchiveReserve); // only the used length is kept

    seedMachine(7);
    fakeGs.state = {1};
    stateRecoveryResume();
    EXPECT_EQ(machineDigest(), before);
    EXPECT_EQ(fakeGs.state, gsBefore);
    EXPECT_FALSE(stateRecoveryExists());
}

// Whatever recovery state exists, the saved file is the one a running machine would give.
TEST_F(SavestateRecovery, SavingInEachCaseWritesTheSameLoadableFile)
{
    const uint32_t before = machineDigest();
    const Bytes gsKept = fakeGs.state;
    stateSaveToFile("sstates/direct.bin");
    const Bytes direct = gunzipFile("sstates/direct.bin");
    ASSERT_FALSE(direct.empty());

    recoveryCaptureGs();
    fakeGs.failMode = kFreezeSize; // the GS plugin is closed now
    stateSaveToFile("sstates/gs.bin");
    EXPECT_EQ(gunzipFile("sstates/gs.bin"), direct);

    fakeGs.failMode = -1;
    recoveryCaptureFull();
    seedMachine(5); // the live memories no longer matter
    fakeGs.failMode = kFreezeSize;
    stateSaveToFile("sstates/full.bin");
    EXPECT_EQ(gunzipFile("sstates/full.bin"), direct);

    fakeGs.failMode = -1;
    stateRecoveryClear();
    fakeGs.state.clear();
    loadFrom("sstates/full.bin");
    EXPECT_EQ(machineDigest(), before);
    EXPECT_EQ(fakeGs.state, gsKept);
}

TEST_F(SavestateRecovery, SavingWithoutAMachineShowsTheBoxAndWritesNothing)
{
    sysStateLive = false;
    stateSaveToFile("sstates/none.bin");
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], "You need to start a game first before you can save it's state.");
    EXPECT_FALSE(std::filesystem::exists("sstates/none.bin"));
}

TEST_F(SavestateRecovery, FailingPluginFreezeKeepsTheGsStateAndNoFullState)
{
    recoveryCaptureGs();
    SafeArray<uint8_t>* gsState = recoveryGsState;
    fakeGs.failMode = kFreezeSize;
    GSfreeze = nullptr; // taken from the GS state: break the PAD1 one instead
    fakePad.failMode = kFreezeSave;
    recoveryCaptureFull();
    EXPECT_EQ(recoveryFullState, nullptr);
    EXPECT_EQ(recoveryGsState, gsState);
    EXPECT_TRUE(sysStateLive);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], "Kovra gamestate recovery failed. Some options may have been reverted to protect your "
                             "game's state.\nError: PAD1 plugin returned an error while saving the state.");
}

TEST_F(SavestateRecovery, FailingGsFreezeWithoutGsStateLeavesNoFullState)
{
    fakeGs.failMode = kFreezeSave;
    recoveryCaptureFull();
    EXPECT_FALSE(stateRecoveryExists());
    EXPECT_TRUE(sysStateLive);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_NE(shownBoxes[0].find("Error: GS plugin returned an error while saving the state."), std::string::npos);
}

} // namespace
