// Patch application: the table in, EE and IOP memory out; and a running machine on the
// project's boot ROM whose game start loads the game's patch files.
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "patch_counter.h"
#include "patch_files.h"
#include "patch_machine.h"
#include "system/patch_dovex.h"
#include "system/patch_xml.h"

namespace {

class ApplyTest : public PatchMachineTest {};

TEST_F(ApplyTest, WritesByCpuAndType)
{
    // All ones, so that the byte patch shows it changes only the low byte: 0xffffffff becomes
    // 0xffffff34.
    vtlbWrite32(0x00100000, 0xffffffff);
    // After the value come the CPU, the place and the enabled flag. Values wider than the type are
    // cut: 0x12345678 as a short gives 0x5678, and 0x123456789 as a word gives 0x23456789. The top
    // address bits are dropped, so 0x80100010 lands at 0x00100010.
    setPatches({
        {kPatchByte, 0x00100000, 0x1234},
        {kPatchShort, 0x80100010, 0x12345678},
        {kPatchWord, 0xa0100020, 0x123456789ull},
        {kPatchDouble, 0x00100030, 0x0123456789abcdefull},
        {kPatchByte, 0x00001000, 0x1234, kPatchCpuIop},
        {kPatchShort, 0x80001010, 0x12345678, kPatchCpuIop},
        {kPatchWord, 0xa0201020, 0x123456789ull, kPatchCpuIop}, // RAM repeats every 2 MB
        {kPatchDouble, 0x00001030, ~0ull, kPatchCpuIop},
        {kPatchExtended, 0x20001040, 1, kPatchCpuIop},
        {kPatchWord, 0x00100040, 1, 3},
        {kPatchWord, 0x00100044, 1, kPatchCpuEe, 1, 0},
        {kPatchWord, 0x00100048, 1, kPatchCpuEe, 0},
        {0, 0x0010004c, 1},
        {6, 0x00100050, 1},
    });
    patchApplyAll(1);
    EXPECT_EQ(word(0x00100000), 0xffffff34u);
    EXPECT_EQ(word(0x00100010), 0x5678u);
    EXPECT_EQ(word(0x00100020), 0x23456789u);
    // Little-endian: the low half of the double sits at the lower address.
    EXPECT_EQ(word(0x00100030), 0x89abcdefu);
    EXPECT_EQ(word(0x00100034), 0x01234567u);
    uint32_t iop[16];
    std::memcpy(iop, iopRam + 0x1000, sizeof iop);
    EXPECT_EQ(iop[0], 0x34u);
    EXPECT_EQ(iop[4], 0x5678u);
    EXPECT_EQ(iop[8], 0x23456789u);
    EXPECT_EQ(iop[12], 0u) << "IOP double";
    EXPECT_EQ(iop[13], 0u);
    EXPECT_EQ(iopRam[0x1040], 0u) << "IOP extended";
    // Five entries that place 1 must pass over: an unknown CPU, a disabled patch, a place 0 patch,
    // and the unknown types 0 and 6.
    for (uint32_t a = 0x00100040; a <= 0x00100050; a += 4)
        EXPECT_EQ(word(a), 0u) << std::hex << a;

    // Place 0 announces the count and writes only the start-up patch.
    LogCapture log;
    // The count is the size of the table, 14, including entries that are never written. The
    // capture starts after the place 1 run, so the exact comparison covers this call alone.
    patchApplyAll(0);
    EXPECT_EQ(word(0x00100048), 1u);
    EXPECT_EQ(log.text(), " patchnumber: 14\n");
}

TEST_F(ApplyTest, AddEntryKeepsEnabledAndGroupAndStopsWhenFull)
{
    // Adding fills a slot but leaves its enabled flag and group as they were. Slot 0 therefore
    // stays off and its word stays 0, while slot 1 writes 6.
    patchTable[0].enabled = 0;
    patchTable[0].group = 3;
    patchTable[1].enabled = 1;
    EXPECT_EQ(patchAddEntry(1, kPatchCpuEe, 0x00100000, kPatchWord, 5), 0);
    EXPECT_EQ(patchAddEntry(1, kPatchCpuEe, 0x00100004, kPatchWord, 6), 1);
    EXPECT_EQ(patchTable[0].group, 3);
    patchApplyAll(1);
    EXPECT_EQ(word(0x00100000), 0u);
    EXPECT_EQ(word(0x00100004), 6u);
    // Jumps to the last free slot. The next add takes it and returns its index; the one after
    // returns -1 and must not move the count.
    patchCount = kPatchTableSize - 1;
    EXPECT_EQ(patchAddEntry(1, kPatchCpuEe, 0, kPatchWord, 0), kPatchTableSize - 1);
    EXPECT_EQ(patchAddEntry(1, kPatchCpuEe, 0, kPatchWord, 0), -1);
    EXPECT_EQ(patchCount, kPatchTableSize);
}

TEST_F(ApplyTest, FaultingPatchIsReportedOnceAndSwitchedOff)
{
    // The faulting entries sit between two good ones, so the last is reached only if the pass goes
    // on after a fault.
    setPatches({{kPatchWord, 0x00100000, 1}, {kPatchWord, kUnmapped, 2}, {kPatchDouble, 0x7ffffffc, 3},
                {kPatchShort, 0x00100004, 4}});
    LogCapture log;
    for (int frame = 0; frame < 3; ++frame) {
        // Cleared every frame, so reading 4 again proves that the last patch ran in this frame and
        // not just in an earlier one.
        vtlbWrite32(0x00100004, 0);
        patchApplyAll(1);
        EXPECT_EQ(word(0x00100004), 4u) << frame;
    }
    const std::string out = log.text();
    EXPECT_EQ(word(0x00100000), 1u);
    EXPECT_EQ(patchTable[1].enabled, 0);
    EXPECT_EQ(patchTable[2].enabled, 0);
    // Compared whole: three frames give one line per bad patch, because a switched-off entry is
    // skipped from the second frame on.
    EXPECT_EQ(out, "Patch ERROR: the patch at 04000000 raised a guest fault ((EE) Tlb Miss, addr=0x4000000 [store]); "
                   "it is switched off.\n"
                   "Patch ERROR: the patch at 7ffffffc raised a guest fault ((EE) Tlb Miss, addr=0x7ffffffc [store]); "
                   "it is switched off.\n");
}

// The machine: the boot ROM runs to its hand-off, the guest is loaded there, and the game
// start loads and applies the patches; the vertical blanks are called here between slices.
class PatchRunTest : public BootMachine {
protected:
    // The word that the guest counts up and the frame patches set back.
    static constexpr uint32_t kCounter = 0x00180000;
    // Names the game's patch files, and is what both loaders are called with.
    static constexpr const char* kCrc = "1234abcd";

    void SetUp() override
    {
        BootMachine::SetUp();
        savedFolder_ = emuSettings.folders.workingFolder;
        // The loaders look in the patches directory under this folder, so the test's files stay
        // apart from the user's own.
        emuSettings.folders.workingFolder = bios.dir();
        std::filesystem::create_directories(std::filesystem::path(bios.dir()) / "patches");
        extPending = extSkipCount = 0;
        coldReset();
        ExecuteBios();
        ASSERT_EQ(cpuRegs.pc, 0x00100008u);
        // Written exactly where the PC stands after the boot, so the next slice starts in the
        // guest. The check above must hold first, or these bytes would go where nothing runs them.
        for (size_t i = 0; i < guest_patch_counter_size; ++i)
            vtlbWrite8(0x00100008 + uint32_t(i), guest_patch_counter[i]);
    }
    void TearDown() override
    {
        emuSettings.folders.workingFolder = savedFolder_;
        // The patch table is global, so a loaded game's patches would otherwise carry over into
        // the next test.
        patchClear();
    }

    // copy_file throws when the target exists or the fixture is missing, so a test can install
    // each name only once.
    void install(const char* fixture, const std::string& as) const
    {
        std::filesystem::copy_file(std::filesystem::path(KOVRA_PATCH_FIXTURES) / fixture,
                                   std::filesystem::path(bios.dir()) / "patches" / as);
    }
    std::string patchPath(const std::string& name) const
    {
        return (std::filesystem::path(bios.dir()) / "patches" / name).string();
    }

    // What the game start does with the patches of a game.
    static void gameStart()
    {
        // Nonzero means failure, and only then is the dovex file tried, so a game never gets
        // patches from both.
        if (xmlPatchLoad(kCrc) != 0) {
            conPutLine("XML Loader returned an error. Trying to load a dovex...");
            dovexLoadFile(kCrc);
        } else {
            conPutLine("XML Loading success. Will not load from dovex...");
        }
        // Has to follow the load, whichever loader filled the table. It writes the start-up
        // patches only; frame patches wait for place 1.
        patchApplyAll(0);
    }

    static void runFrame()
    {
        // Enough slices for the counter to move, yet few enough to stay below the bound in
        // expectFramesRestore.
        for (int i = 0; i < 20; ++i)
            eeInterpProvider.runSlice();
    }

    // Across frames the guest counts up from the patched value and each vertical blank
    // puts the value back.
    static void expectFramesRestore(uint32_t value)
    {
        // The counter must already hold the value on entry, so callers run patchApplyAll(1) first.
        // With 0x100, each frame must read between 0x101 and 0x1000ff before the patch puts 0x100
        // back.
        for (int frame = 0; frame < 3; ++frame) {
            runFrame();
            const uint32_t counted = vtlbRead32(kCounter);
            EXPECT_GT(counted, value) << "frame " << frame;
            EXPECT_LT(counted, value + 0x100000) << "frame " << frame;
            patchApplyAll(1);
            EXPECT_EQ(vtlbRead32(kCounter), value) << "frame " << frame;
        }
    }

private:
    std::string savedFolder_;
};

TEST_F(PatchRunTest, XmlPatchesRewriteTheGuestAtEveryVerticalBlank)
{
    install("game.xml", std::string(kCrc) + ".xml");
    LogCapture log;
    gameStart();
    const std::string out = log.text();
    EXPECT_TRUE(contains(out, "XML Patch Loader: '" + patchPath("1234abcd.xml") + "' Found\n")) << out;
    EXPECT_TRUE(contains(out, "XML Loading success. Will not load from dovex...\n patchnumber: 4\n")) << out;
    ASSERT_EQ(patchCount, 4);

    // The start-up patch was written once; the frame patches were not written yet.
    EXPECT_EQ(vtlbRead32(0x00100100), 0x11223344u);
    EXPECT_EQ(vtlbRead32(kCounter), 0u);
    // Wiped so that a second write of the start-up patch during the frames below would show.
    vtlbWrite32(0x00100100, 0);

    patchApplyAll(1);
    expectFramesRestore(0x100);
    EXPECT_EQ(vtlbRead32(0x00100100), 0u) << "a start-up patch writes once";
    EXPECT_EQ(iopRam[0x1004], 0x12) << "the nested group's IOP patch";
    uint32_t disabled;
    std::memcpy(&disabled, iopRam + 0x1000, 4);
    EXPECT_EQ(disabled, 0u) << "the disabled group's IOP patch";
}

TEST_F(PatchRunTest, BrokenXmlFallsBackToTheDovexFile)
{
    install("broken.xml", std::string(kCrc) + ".xml");
    install("fallback.dovex", std::string(kCrc) + ".dovex");
    LogCapture log;
    gameStart();
    const std::string out = log.text();
    // The parser's own wording is not checked, only the path and that a row is given.
    EXPECT_TRUE(contains(out, "XML Patch Loader: ERROR: '" + patchPath("1234abcd.xml") + "': ")) << out;
    EXPECT_TRUE(contains(out, "(row ")) << out;
    // One unbroken string, so it also fixes the order: the fallback notice, the dovex file's title
    // and comment, then the count.
    EXPECT_TRUE(contains(out, "XML Loader returned an error. Trying to load a dovex...\n"
                              "gametitle: Fallback Game\ncomment: fallback patches\n patchnumber: 2\n"))
        << out;
    EXPECT_STREQ(gameTitle, "Fallback Game");
    // Place 1 has not run yet, so this byte can only come from the start-up pass in gameStart.
    EXPECT_EQ(vtlbRead8(0x00100204), 0x7f);
    patchApplyAll(1);
    expectFramesRestore(0xface);
}

} // namespace
