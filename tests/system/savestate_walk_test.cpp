// The whole-machine walk: its order and sizes in a file, the round trip, the BIOS check,
// slot names and F1/F3 on good and bad slot files.
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dma/ipu.h"
#include "ee/cop0.h"
#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee/vtlb.h"
#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "savestate_machine.h"
#include "system/bios.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/savestate.h"

namespace {

std::string textAt(const Bytes& s, size_t at, size_t n)
{
    return at + n <= s.size() ? std::string(reinterpret_cast<const char*>(s.data() + at), n) : std::string();
}

int32_t i32At(const Bytes& s, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Position of tag at or after from.
size_t findTag(const Bytes& s, size_t from, const std::string& tag)
{
    auto it = std::search(s.begin() + long(from), s.end(), tag.begin(), tag.end());
    return it == s.end() ? std::string::npos : size_t(it - s.begin());
}

void PS2E_CALL closeNothing() {}

class SavestateWalk : public SavestateMachine {
protected:
    std::string slotPath() const { return stateSlotFileName(saveSlot); }
    void SetUp() override
    {
        SavestateMachine::SetUp();
        saveSlot = 0;
        // F3 comes mid-run: the plugins are open, so the load opens none, and a failed load
        // closes them through these.
        kept.keep(PAD1close, PAD2close, GSclose, SPU2close, DEV9close, USBclose, FWclose, activeDiscSource);
        PAD1close = PAD2close = GSclose = SPU2close = DEV9close = USBclose = FWclose = closeNothing;
        activeDiscSource.CDVDclose = closeNothing;
        eeActiveCpu = &eeInterpProvider;
    }
};

TEST_F(SavestateWalk, FileHoldsTheRowsInOrderWithTheirSizes)
{
    saveTo("sstates/walk.bin");
    const Bytes s = gunzipFile("sstates/walk.bin");
    ASSERT_GT(s.size(), 0x2000000u);

    EXPECT_EQ(i32At(s, 0), int32_t(0x8B410001));
    std::string bios;
    biosDescribeFile(emuSettings.Bios, bios);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + 4)), bios);
    size_t at = 4 + 128;
    EXPECT_EQ(0, std::memcmp(s.data() + at + 0x200000, memRam + 0x200000, 0x1000));
    at += 0x2000000;
    EXPECT_EQ(0, std::memcmp(s.data() + at, memScratchpad, 0x4000));
    at += 0x4000 + 0x10000;
    EXPECT_EQ(0, std::memcmp(s.data() + at + 0x10000, iopRam + 0x10000, 0x1000));
    at += 0x200000 + 0x10000 + 0x100;
    ASSERT_EQ(textAt(s, at, 7), "cpuRegs");
    at += 7;
    EXPECT_EQ(0, std::memcmp(s.data() + at, &cpuRegs, 984));
    EXPECT_EQ(0, std::memcmp(s.data() + at + 984, &iopCpuState, 792));
    at += 984 + 792 + 264 + 2304;
    ASSERT_EQ(textAt(s, at, 6), "Cycles");
    at += 6 + 28;

    // The counters' section has no tag; the GS block follows: register copy, CSR word, "mtgs".
    const size_t mtgs = findTag(s, at, "mtgs");
    ASSERT_NE(mtgs, std::string::npos);
    EXPECT_EQ(0, std::memcmp(s.data() + mtgs - 4 - 0x2000, gsRegisterCopy, 0x2000));
    size_t last = mtgs;
    for (const char* tag : {"vuMicro", "VIFdma", "SIFdma"}) {
        const size_t next = findTag(s, last, tag);
        ASSERT_NE(next, std::string::npos) << tag;
        last = next;
    }
    // From SIFdma on every size is fixed.
    struct Row {
        const char* tag;
        size_t size;
    };
    at = last;
    for (const Row& r : {Row{"SIFdma", 1112}, Row{"IPU", 934}}) {
        ASSERT_EQ(textAt(s, at, strlen(r.tag)), r.tag);
        at += strlen(r.tag) + r.size;
    }
    for (const char* tag : {"GIFdma", "SPRdma", "iopCounters", "sio"}) {
        const size_t next = findTag(s, at, tag);
        ASSERT_NE(next, std::string::npos) << tag;
        at = next;
    }
    for (const Row& r : {Row{"sio", 336}, Row{"sio2", 8628}, Row{"cdrom", 39348}, Row{"cdvd", 65756}}) {
        ASSERT_EQ(textAt(s, at, strlen(r.tag)), r.tag);
        at += strlen(r.tag) + r.size;
    }
    for (const auto& [tag, state] : std::vector<std::pair<std::string, Bytes>>{{"GS", fakeGs.state}, {"SPU2", {}},
             {"DEV9", {}}, {"USB", {}}, {"PAD1", fakePad.state}, {"PAD2", {}}}) {
        ASSERT_EQ(textAt(s, at, tag.size()), tag);
        at += tag.size();
        ASSERT_EQ(i32At(s, at), int32_t(state.size())) << tag;
        EXPECT_EQ(Bytes(s.begin() + long(at) + 4, s.begin() + long(at + 4 + state.size())), state) << tag;
        at += 4 + state.size();
    }
    EXPECT_EQ(at, s.size());
}

TEST_F(SavestateWalk, SaveLoadSaveGivesTheSameFileAndMachine)
{
    // The IPU is left as at power-on, never reset: its saved scan tables must be the ones
    // a load gives.
    const uint32_t before = machineDigest();
    const Bytes gsBefore = fakeGs.state;
    saveTo("sstates/a.bin");
    seedMachine(9);
    fakeGs.state = {9, 9};
    ASSERT_NE(machineDigest(), before);

    loadFrom("sstates/a.bin");
    EXPECT_EQ(machineDigest(), before);
    EXPECT_EQ(fakeGs.state, gsBefore);
    saveTo("sstates/b.bin");
    const Bytes a = gunzipFile("sstates/a.bin"), b = gunzipFile("sstates/b.bin");
    ASSERT_EQ(a.size(), b.size());
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
    if (differ.first != a.end()) {
        // Name the section the difference lies in.
        const size_t at = size_t(differ.first - a.begin());
        std::string section = "before cpuRegs";
        size_t sectionAt = 0;
        for (const char* tag : {"cpuRegs", "Cycles", "mtgs", "vuMicro", "VIFdma", "SIFdma", "IPU", "GIFdma",
                 "SPRdma", "iopCounters", "sio", "sio2", "cdrom", "cdvd", "GS", "SPU2"}) {
            const size_t found = findTag(a, sectionAt, tag);
            if (found == std::string::npos || found > at)
                break;
            section = tag;
            sectionAt = found;
        }
        ADD_FAILURE() << "streams differ at byte " << at << ", " << (at - sectionAt) << " bytes after " << section
                      << ": " << int(a[at]) << " then " << int(b[at]);
    }
    EXPECT_EQ(fileBytes("sstates/a.bin"), fileBytes("sstates/b.bin"));
}

// Loading maps the saved TLB entries again: the page a program mapped reads its RAM.
// Every entry is mapped again, the first and the last (47) too.
TEST_F(SavestateWalk, LoadMapsTheTlbEntriesAgain)
{
    constexpr uint32_t kVirt = 0x30000000;
    for (uint32_t entry : {0u, 5u, 47u}) {
        SCOPED_TRACE(entry);
        const uint32_t virt = kVirt + entry * 0x10000;
        cpuRegs.CP0[cop0Index] = entry;
        cpuRegs.CP0[cop0PageMask] = 0;
        cpuRegs.CP0[cop0EntryHi] = virt;
        cpuRegs.CP0[cop0EntryLo0] = (0x200000u >> 12) << 6 | 0x6; // valid, dirty
        cpuRegs.CP0[cop0EntryLo1] = 0;
        interpTLBWI();
        ASSERT_EQ(vtlbRead32(virt), ramWord(0x200000));
        saveTo("sstates/tlb.bin");
        tlbUnmapEntry(int(entry));
        EXPECT_THROW(vtlbRead32(virt), R5900Exception::TLBMiss);

        loadFrom("sstates/tlb.bin");
        EXPECT_EQ(vtlbRead32(virt), ramWord(0x200000));
    }
}

TEST_F(SavestateWalk, OtherBiosLoadsWithTheWarningNamingBoth)
{
    saveTo("sstates/a.bin");
    std::string saved, current;
    biosDescribeFile(emuSettings.Bios, saved);
    // Half of the same ROM: its description carries the percentage.
    bios.write("half.bin", guest_bootrom, guest_bootrom_size / 2);
    BiosFolder::select(bios.dir(), "half.bin");
    biosDescribeFile("half.bin", current);
    ASSERT_NE(saved, current);

    loadFrom("sstates/a.bin");
    EXPECT_NE(log.text().find("Warning: BIOS Version Mismatch, savestate may be unstable!\n\t\tCurrent BIOS:   "
                              + current + "\n\t\tSavestate BIOS: " + saved + "\n"),
        std::string::npos)
        << log.text();
    EXPECT_EQ(fakeGs.loads, 1); // the load went on
}

TEST_F(SavestateWalk, SlotNameIsTheCrcAndThreeDigits)
{
    EXPECT_EQ(stateSlotFileName(7), pathJoin("sstates", "00A1B2C3.007"));
    gameElfCrc = 0x1A2B3C4D;
    EXPECT_EQ(stateSlotFileName(3), pathJoin("sstates", "1A2B3C4D.003"));
}

TEST_F(SavestateWalk, F1ThenF3RestoresTheMachine)
{
    saveSlot = 4;
    const uint32_t before = machineDigest();
    processFunctionKey(1, 0);
    ASSERT_TRUE(std::filesystem::exists(slotPath()));
    seedMachine(3);
    processFunctionKey(3, 0);
    EXPECT_EQ(machineDigest(), before);
}

TEST_F(SavestateWalk, F1WithAFailingPluginReportsAndKeepsTheOldSlot)
{
    processFunctionKey(1, 0);
    const Bytes good = fileBytes(slotPath());
    seedMachine(2);
    fakeGs.failMode = kFreezeSave;
    processFunctionKey(1, 0);
    EXPECT_NE(log.text().find("Error > Could not save state to slot 0"), std::string::npos);
    EXPECT_NE(log.text().find("GS plugin returned an error while saving the state."), std::string::npos);
    EXPECT_EQ(fileBytes(slotPath()), good);
}

// Slot files that are refused before the machine is touched.
TEST_F(SavestateWalk, F3RefusalsLeaveTheMachineUntouched)
{
    struct Case {
        const char* name;
        Bytes head; // empty: no file at all
        const char* line;
    };
    const std::vector<Case> cases = {
        {"empty slot", {}, "Saveslot 0 cannot be loaded; slot does not exist (file not found)"},
        {"foreign", {0x01, 0x00, 0x42, 0x8B, 0, 0}, "Unknown or invalid savestate identifier"},
        {"newer", {0x02, 0x00, 0x41, 0x8B, 0, 0}, "created with a newer version"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(slotPath());
        if (!c.head.empty())
            gzipFile(slotPath(), c.head);
        const uint32_t before = machineDigest();
        const uint32_t pc = cpuRegs.pc;
        processFunctionKey(3, 0);
        EXPECT_EQ(machineDigest(), before) << c.name;
        EXPECT_EQ(cpuRegs.pc, pc) << c.name;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.name;
        EXPECT_TRUE(shownBoxes.empty()) << c.name;
    }
}

// Slot files damaged anywhere after their version word: the whole stream and every section
// and record check is gone through before the running machine is given up, so the file is
// refused with its message and the game runs on exactly where it was.
TEST_F(SavestateWalk, F3OfADamagedFileRefusesItAndTheGameRunsOn)
{
    saveTo("sstates/good.bin");
    const Bytes good = gunzipFile("sstates/good.bin");
    const Bytes goodRaw = fileBytes("sstates/good.bin");
    const size_t cpuRegsAt = 4 + 128 + 0x2000000 + 0x4000 + 0x10000 + 0x200000 + 0x10000 + 0x100;
    struct Case {
        const char* name;
        Bytes file; // the file as stored (gzip)
        const char* message;
        bool refusedUnread; // refused before any section reached the machine
    };
    auto gzipped = [](const Bytes& stream) {
        gzipFile("sstates/case.bin", stream);
        return fileBytes("sstates/case.bin");
    };
    Bytes badTag = good;
    badTag[cpuRegsAt] = 'X';
    Bytes hugePlugin = good;
    // PAD2's size word is the last four bytes: claim far more than the file holds.
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(hugePlugin.data() + hugePlugin.size() - 4, &huge, 4);
    Bytes badDebt = good;
    const size_t cycles = findTag(good, cpuRegsAt, "Cycles");
    ASSERT_NE(cycles, std::string::npos);
    const int32_t farDebt = INT32_MAX;
    std::memcpy(badDebt.data() + cycles + 6, &farDebt, 4);
    Bytes flipped = goodRaw;
    for (size_t i = goodRaw.size() / 2; i < goodRaw.size() / 2 + 64; ++i)
        flipped[i] ^= 0x5A;
    const std::vector<Case> cases = {
        {"stream cut short", gzipped(Bytes(good.begin(), good.begin() + long(good.size() / 2))),
            "Savestate data is corrupted or incomplete", false},
        {"gzip file cut short", Bytes(goodRaw.begin(), goodRaw.begin() + long(goodRaw.size() / 2)),
            "Savestate data is corrupted or incomplete", true},
        {"gzip data damaged", flipped, "Savestate data is corrupted or incomplete", true},
        {"corrupted tag", gzipped(badTag), "Tag: cpuRegs", false},
        {"oversized plugin section", gzipped(hugePlugin), "Savestate data is corrupted or incomplete", false},
        {"record out of bounds", gzipped(badDebt), "Savestate data is corrupted or incomplete", false},
    };
    seedMachine(5);
    cpuRegs.pc = 0x00123450;
    const uint32_t before = machineDigest();
    const std::vector<uint8_t> gsBefore = fakeGs.state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(slotPath(), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.file.data()), std::streamsize(c.file.size()));
        }
        shownBoxes.clear();
        sysStateLive = true;
        sysExitRequested = false;
        const size_t logFrom = log.text().size();
        PluginKeyEvent f3 = {kKeyF1 + 2, kKeyPress};
        guiKeyEvent(&f3);
        const std::string text = log.text().substr(logFrom);
        EXPECT_NE(text.find("An error occured while trying to load saveslot 0"), std::string::npos) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_TRUE(shownBoxes.empty());
        EXPECT_EQ(text.find("had to be shut down"), std::string::npos) << text;
        EXPECT_TRUE(sysStateLive);
        EXPECT_FALSE(sysExitRequested);
        EXPECT_EQ(machineDigest(), before);
        EXPECT_EQ(cpuRegs.pc, 0x00123450u);
        EXPECT_EQ(fakeGs.state, gsBefore);
        if (c.refusedUnread) {
            EXPECT_EQ(text.find("Saving state to:"), std::string::npos) << "the running machine was kept: " << text;
        }
    }
}

// A plugin that refuses every load cannot even take its running state back: the machine is
// shut down, never left half-loaded and running, and the run counts as failed.
TEST_F(SavestateWalk, F3WithAPluginRefusingEveryLoadShutsTheMachineDown)
{
    saveTo(slotPath());
    fakeGs.failMode = kFreezeLoad;
    sysStateLive = true;
    sysExitRequested = false;
    sysRunFailed = false;
    PluginKeyEvent f3 = {kKeyF1 + 2, kKeyPress};
    guiKeyEvent(&f3);
    const std::string text = log.text();
    EXPECT_NE(text.find("An error occured while trying to load saveslot 0"), std::string::npos);
    EXPECT_NE(text.find("GS plugin returned an error while loading the state."), std::string::npos);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0],
        "Kovra encountered an error while trying to load the savestate\nand emulation had to be aborted.");
    EXPECT_NE(text.find("Saveslot load failed; PS2 emulated state had to be shut down."), std::string::npos);
    EXPECT_FALSE(sysStateLive);
    EXPECT_TRUE(sysExitRequested);
    EXPECT_TRUE(sysRunFailed);
    sysRunFailed = false;
}

} // namespace
