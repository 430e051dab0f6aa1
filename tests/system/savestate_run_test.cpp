// A running guest saved with F1 at one field continues to its result; a fresh start that
// loads the slot with F3 reaches the same result, the same RAM, the same VU1 memories and
// registers and the same GIF path-1 (VU1 XGKICK), path-2 (VIF1 DIRECT) and path-3 streams
// after the save. The keys come from a pad that presses them at chosen fields of the guest's
// own count.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/vtlb.h"
#include "gs/gs_thread.h"
#include "savestate_fields.h"
#include "savestate_machine.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/savestate.h"
#include "vu/vumicro.h"

namespace {

constexpr uint32_t kResult = 0x00180000;

struct ScriptedKey {
    uint32_t field;
    uint32_t key;
};
std::vector<ScriptedKey> script;
size_t nextKey;
PluginKeyEvent keyEvent;
// Every path-1, path-2 and path-3 packet the GS received; with the GS thread they arrive on
// that thread.
std::vector<Bytes> path1Packets, path2Packets, path3Packets;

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
    ++nextKey;
    return &keyEvent;
}

void PS2E_CALL recordPath3(uint32_t* mem, uint32_t qwc)
{
    path3Packets.emplace_back(reinterpret_cast<uint8_t*>(mem), reinterpret_cast<uint8_t*>(mem) + qwc * 16);
}

// What the GS thread calls besides path 3.
int32_t PS2E_CALL gsOpenOk(void*, const char*, int32_t) { return 0; }
void PS2E_CALL gsNothing() { }
void PS2E_CALL gsTakeWord(uint32_t) { }
void PS2E_CALL gsTakeInt(int32_t) { }
void PS2E_CALL gsTakeMem(void*) { }
void PS2E_CALL gsTakeIrq(PluginIrqCallback) { }

// The bytes of the GIF packet at p up to the end of its EOP tag's data, at most limit bytes.
Bytes gifPacket(const uint8_t* p, uint32_t limit)
{
    uint32_t at = 0;
    while (at + 16 <= limit) {
        uint64_t tag;
        std::memcpy(&tag, p + at, 8);
        const uint32_t nloop = uint32_t(tag & 0x7fff);
        const uint32_t nreg = uint32_t(tag >> 60) == 0 ? 16 : uint32_t(tag >> 60);
        const uint32_t flg = uint32_t(tag >> 58) & 3;
        const uint32_t qwords = flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop;
        at = std::min(limit, at + 16 * (1 + qwords));
        if ((tag & 0x8000) != 0)
            break;
    }
    return Bytes(p, p + at);
}

// The packet starts at addr in VU1 data memory (or in the GS thread's copy of it).
void PS2E_CALL recordPath1(uint32_t* mem, uint32_t addr)
{
    path1Packets.push_back(gifPacket(reinterpret_cast<uint8_t*>(mem) + addr, 0x4000 - addr));
}
void PS2E_CALL recordPath2(uint32_t* mem, uint32_t qwc)
{
    path2Packets.emplace_back(reinterpret_cast<uint8_t*>(mem), reinterpret_cast<uint8_t*>(mem) + qwc * 16);
}

// The packets of the fields after the given one (the field number is the packet's sixth word).
std::vector<Bytes> packetsAfterField(const std::vector<Bytes>& packets, uint32_t field)
{
    std::vector<Bytes> out;
    for (const Bytes& p : packets) {
        uint32_t f = 0;
        std::memcpy(&f, p.data() + 20, 4);
        if (p.size() == 32 && f > field)
            out.push_back(p);
    }
    return out;
}

struct RunResult {
    uint32_t done, checksum, fields, ramDigest;
    std::vector<Bytes> path1, path2, path3;
    Bytes vu1Data, vu1Micro, vu1Regs; // VU1 quadwords 0-0x23, its program, VF and VI
};

// Where the guest's micro program puts its packet and its running sums, in quadwords.
constexpr uint32_t kVuPacket = 0x20, kVuFieldSum = 0x22, kVuFloatSums = 0x23;

// Parameter: the GS thread runs.
class SavestateRun : public SavestateMachine, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SavestateMachine::SetUp();
        kept.keep(PAD1keyEvent, PAD2keyEvent, GSgifTransfer3, eeActiveCpu, GSopen, GSclose, GSreset, GSwriteCSR,
            GSgifSoftReset, GSvsync, GSsetBaseMem, GSirqCallback, GSgifTransfer1, GSgifTransfer2, PAD1update,
            PAD2update);
        PAD1keyEvent = scriptedPad;
        PAD2keyEvent = nullptr;
        GSgifTransfer3 = recordPath3;
        GSopen = gsOpenOk;
        GSclose = gsNothing;
        GSreset = gsNothing;
        GSwriteCSR = gsTakeWord;
        GSgifSoftReset = gsTakeWord;
        GSvsync = gsTakeInt;
        GSsetBaseMem = gsTakeMem;
        GSirqCallback = gsTakeIrq;
        GSgifTransfer1 = recordPath1;
        GSgifTransfer2 = recordPath2;
        PAD1update = PAD2update = nullptr;
        if (GetParam())
            emuSettings.Options |= optMtgs;
        // The plugins count as open, as a run leaves them: F3 then opens none, and Escape
        // closes them through these.
        kept.keep(PAD1close, PAD2close, SPU2close, DEV9close, USBclose, FWclose, activeDiscSource);
        PAD1close = PAD2close = SPU2close = DEV9close = USBclose = FWclose = gsNothing;
        activeDiscSource.CDVDclose = gsNothing;
        emuSettings.CloseGsOnEscape = 0;
        saveSlot = 1;
    }
    void TearDown() override
    {
        stopGsThread();
        saveSlot = 0;
        SavestateMachine::TearDown();
    }

    static void stopGsThread()
    {
        if (gsRingThread == nullptr)
            return;
        gsRingThread->close();
        delete gsRingThread;
        gsRingThread = nullptr;
    }

    // A fresh machine: cold reset, the boot ROM to its hand-off, the guest put there; the GS
    // thread started again when the parameter asks for it.
    void boot()
    {
        stopGsThread();
        if (GetParam()) {
            ASSERT_TRUE(mtgsOpen());
        }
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
        pluginOpenMask = kAllPluginsOpen;
        guiRunEmulation();
        stopGsThread(); // every queued packet has reached the GS
        const auto* vf = reinterpret_cast<const uint8_t*>(vu1State->vf);
        const auto* vi = reinterpret_cast<const uint8_t*>(vu1State->vi);
        RunResult r{ramWord(kResult), ramWord(kResult + 4), ramWord(kResult + 8), 0, path1Packets, path2Packets,
            path3Packets, Bytes(vu1State->dataMem, vu1State->dataMem + 16 * (kVuFloatSums + 1)),
            Bytes(vu1State->microMem, vu1State->microMem + 0x100),
            Bytes(vf, vf + sizeof vu1State->vf)};
        r.vu1Regs.insert(r.vu1Regs.end(), vi, vi + sizeof vu1State->vi);
        path1Packets.clear();
        path2Packets.clear();
        path3Packets.clear();
        uint32_t h = 2166136261u;
        for (uint32_t i = 0; i < kMemRamSize; ++i)
            h = (h ^ memRam[i]) * 16777619u;
        r.ramDigest = h;
        return r;
    }

};

TEST_P(SavestateRun, LoadedSlotContinuesAsTheSavedRun)
{
    boot();
    const RunResult saved = run({{3, kKeyF1}, {0, kKeyEscape}});
    ASSERT_TRUE(std::filesystem::exists(stateSlotFileName(1)));
    ASSERT_EQ(saved.done, 1u);
    EXPECT_EQ(saved.fields, 8u);
    const std::vector<Bytes> savedTail = packetsAfterField(saved.path3, 3);
    ASSERT_EQ(savedTail.size(), 5u); // fields 4 to 8
    const std::vector<Bytes> savedPath2 = packetsAfterField(saved.path2, 3);
    ASSERT_EQ(savedPath2, savedTail); // VIF1's DIRECT sent the same packets
    uint32_t unpacked[4];
    std::memcpy(unpacked, saved.vu1Data.data() + 8 * 16, 16);
    EXPECT_EQ(unpacked[1], 8u); // field 8's UNPACK at quadword 8
    // VU1's program kicked one packet a field: the field number and a value from the running
    // sum of all fields so far, which VU1 keeps in VF03 between programs.
    ASSERT_EQ(saved.path1.size(), 8u);
    const std::vector<Bytes> savedPath1 = packetsAfterField(saved.path1, 3);
    ASSERT_EQ(savedPath1.size(), 5u);
    EXPECT_EQ(Bytes(saved.vu1Data.begin() + 16 * kVuPacket, saved.vu1Data.begin() + 16 * (kVuPacket + 2)),
        savedPath1.back());
    int32_t lastValue, fieldSum;
    float floatSumX;
    std::memcpy(&lastValue, savedPath1.back().data() + 16, 4);
    std::memcpy(&fieldSum, saved.vu1Data.data() + 16 * kVuFieldSum, 4);
    std::memcpy(&floatSumX, saved.vu1Data.data() + 16 * kVuFloatSums, 4);
    EXPECT_EQ(fieldSum, 36); // 1 + 2 + ... + 8
    EXPECT_EQ(lastValue, int32_t(floatSumX / 65536));

    boot();
    const RunResult loaded = run({{1, kKeyF1 + 2}, {0, kKeyEscape}});
    EXPECT_EQ(loaded.done, 1u);
    EXPECT_EQ(loaded.fields, 8u);
    EXPECT_EQ(loaded.checksum, saved.checksum);
    EXPECT_EQ(loaded.ramDigest, saved.ramDigest);
    EXPECT_EQ(packetsAfterField(loaded.path3, 3), savedTail);
    EXPECT_EQ(packetsAfterField(loaded.path2, 3), savedTail);
    EXPECT_EQ(packetsAfterField(loaded.path1, 3), savedPath1);
    EXPECT_EQ(loaded.vu1Data, saved.vu1Data);
    EXPECT_EQ(loaded.vu1Micro, saved.vu1Micro);
    EXPECT_EQ(loaded.vu1Regs, saved.vu1Regs);
    EXPECT_EQ(fakeGs.loads, 1); // the GS plugin's own state came back, through the GS thread when it runs
}

// The GS plugin's own result decides the save, and only one thread ever calls it.
TEST_P(SavestateRun, GsFreezeFailsTheSaveOnEitherThread)
{
    boot();
    fakeGs.threads.clear();
    saveTo("sstates/good.bin");
    ASSERT_EQ(fakeGs.threads.size(), 2u); // size query and save
    for (const std::thread::id& t : fakeGs.threads)
        EXPECT_EQ(t != std::this_thread::get_id(), GetParam());

    fakeGs.failMode = kFreezeSave;
    EXPECT_THROW(saveTo("sstates/bad.bin"), Exception::FreezePluginFailure);
    EXPECT_FALSE(std::filesystem::exists("sstates/bad.bin"));
}

// A loaded state runs on cycle for cycle as the saved run did: run A saves at fields 3, 5,
// ... 17 (F1, then F2 to the next slot); run B loads A's field-3 slot and saves at the same
// fields; every file B writes is byte for byte the one A wrote there.
TEST_P(SavestateRun, LoadedStateFollowsTheSavedRunCycleForCycle)
{
    constexpr uint32_t kFields = 18;
    std::vector<ScriptedKey> saves;
    for (uint32_t field = 3; field <= 17; field += 2) {
        saves.push_back({field, kKeyF1});
        saves.push_back({field, kKeyF1 + 1});
    }
    boot();
    std::memcpy(memRam + kResult + 12, &kFields, 4);
    std::vector<ScriptedKey> keysA = saves;
    keysA.push_back({0, kKeyEscape});
    const RunResult a = run(keysA);
    ASSERT_EQ(a.fields, kFields);
    std::vector<Bytes> filesA;
    for (int32_t slot = 1; slot <= 8; ++slot)
        filesA.push_back(gunzipFile(stateSlotFileName(slot)));

    boot();
    saveSlot = 1;
    std::vector<ScriptedKey> keysB = {{1, kKeyF1 + 2}, {1, kKeyF1 + 1}};
    keysB.insert(keysB.end(), saves.begin() + 2, saves.end());
    keysB.push_back({0, kKeyEscape});
    const RunResult b = run(keysB);
    EXPECT_EQ(b.fields, kFields);
    EXPECT_EQ(b.checksum, a.checksum);
    for (int32_t slot = 2; slot <= 8; ++slot) {
        const Bytes fileB = gunzipFile(stateSlotFileName(slot));
        const Bytes& fileA = filesA[size_t(slot - 1)];
        ASSERT_EQ(fileB.size(), fileA.size()) << "slot " << slot;
        const auto diff = std::mismatch(fileA.begin(), fileA.end(), fileB.begin());
        EXPECT_TRUE(diff.first == fileA.end())
            << "slot " << slot << " (field " << 2 * slot + 1 << ") differs first at byte "
            << (diff.first - fileA.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(GsThread, SavestateRun, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ThreadOn" : "ThreadOff"; });

} // namespace
