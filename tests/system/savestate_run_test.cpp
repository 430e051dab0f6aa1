// A running guest saved with F1 at one field continues to its result; a fresh start that
// loads the slot with F3 reaches the same result, the same RAM and the same GIF path-3
// stream after the save. The keys come from a pad that presses them at chosen fields of
// the guest's own count.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/vtlb.h"
#include "savestate_fields.h"
#include "savestate_machine.h"
#include "system/function_keys.h"
#include "system/gui_pending.h"
#include "system/savestate.h"

namespace {

constexpr uint32_t kResult = 0x00180000;

struct ScriptedKey {
    uint32_t field;
    uint32_t key;
};
std::vector<ScriptedKey> script;
size_t nextKey;
bool afterKey; // the first scripted key (the save or the load) has been pressed
PluginKeyEvent keyEvent;
std::vector<Bytes> path3After;

uint32_t guestWord(uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, memRam + kResult + offset, 4);
    return v;
}

// Field 0 of the script stands for "once the guest is done".
PluginKeyEvent* PS2E_CALL scriptedPad()
{
    if (nextKey >= script.size())
        return nullptr;
    const uint32_t due = script[nextKey].field;
    if (due == 0 ? guestWord(0) == 0 : guestWord(8) < due)
        return nullptr;
    keyEvent = {script[nextKey].key, kKeyPress};
    afterKey = true;
    ++nextKey;
    return &keyEvent;
}

void PS2E_CALL recordPath3(uint32_t* mem, uint32_t qwc)
{
    if (afterKey)
        path3After.emplace_back(reinterpret_cast<uint8_t*>(mem), reinterpret_cast<uint8_t*>(mem) + qwc * 16);
}

struct RunResult {
    uint32_t done, checksum, fields, ramDigest;
    std::vector<Bytes> path3;
};

class SavestateRun : public SavestateMachine {
protected:
    void SetUp() override
    {
        SavestateMachine::SetUp();
        saved_ = {PAD1keyEvent, PAD2keyEvent, GSgifTransfer3, eeActiveCpu};
        PAD1keyEvent = scriptedPad;
        PAD2keyEvent = nullptr;
        GSgifTransfer3 = recordPath3;
        pluginOpenMask = 0;
        emuSettings.CloseGsOnEscape = 0;
        saveSlot = 1;
    }
    void TearDown() override
    {
        PAD1keyEvent = saved_.pad1;
        PAD2keyEvent = saved_.pad2;
        GSgifTransfer3 = saved_.path3;
        eeActiveCpu = saved_.cpu;
        saveSlot = 0;
        SavestateMachine::TearDown();
    }

    // A fresh machine: cold reset, the boot ROM to its hand-off, the guest put there.
    void boot()
    {
        coldReset();
        ExecuteBios();
        ASSERT_EQ(cpuRegs.pc, 0x00100008u);
        for (size_t i = 0; i < guest_savestate_fields_size; ++i)
            vtlbWrite8(0x00100008 + uint32_t(i), guest_savestate_fields[i]);
    }

    RunResult run(std::vector<ScriptedKey> keys)
    {
        script = std::move(keys);
        nextKey = 0;
        afterKey = false;
        path3After.clear();
        guiRunEmulation();
        RunResult r{ramWord(kResult), ramWord(kResult + 4), ramWord(kResult + 8), 0, path3After};
        uint32_t h = 2166136261u;
        for (uint32_t i = 0; i < kMemRamSize; ++i)
            h = (h ^ memRam[i]) * 16777619u;
        r.ramDigest = h;
        return r;
    }

private:
    struct {
        PADkeyEventFn pad1, pad2;
        GSgifTransfer3Fn path3;
        const EeCpuProvider* cpu;
    } saved_{};
};

TEST_F(SavestateRun, LoadedSlotContinuesAsTheSavedRun)
{
    boot();
    const RunResult saved = run({{3, kKeyF1}, {0, kKeyEscape}});
    ASSERT_TRUE(std::filesystem::exists(stateSlotFileName(1)));
    ASSERT_EQ(saved.done, 1u);
    EXPECT_EQ(saved.fields, 8u);
    ASSERT_GE(saved.path3.size(), 4u); // the fields after the save each sent a packet

    boot();
    const RunResult loaded = run({{1, kKeyF1 + 2}, {0, kKeyEscape}});
    EXPECT_EQ(loaded.done, 1u);
    EXPECT_EQ(loaded.fields, 8u);
    EXPECT_EQ(loaded.checksum, saved.checksum);
    EXPECT_EQ(loaded.ramDigest, saved.ramDigest);
    EXPECT_EQ(loaded.path3, saved.path3);
}

} // namespace
