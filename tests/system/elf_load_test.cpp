// Loading ELF files from host files: the guest's registers, argument block, cleared .bss,
// CRC and boot-path replacement, and the refusal of broken files.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_machine.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/trace.h"
#include "system/lifecycle.h"
#include "system/patch.h"

namespace {

using ElfLoad = ElfMachine;

// What the loader must have done with run.elf, judged from the file's own headers.
struct RunElfFacts {
    uint32_t entry, vaddr, filesz, memsz, crc;
};

RunElfFacts factsOf(const std::vector<uint8_t>& elf)
{
    RunElfFacts f {};
    f.entry = wordAt(elf, 24);
    const uint32_t phoff = wordAt(elf, 28);
    const uint16_t phnum = uint16_t(wordAt(elf, 44));
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t at = phoff + 32 * i;
        if (wordAt(elf, at) == 1 && wordAt(elf, at + 8) == f.entry) {
            f.vaddr = wordAt(elf, at + 8);
            f.filesz = wordAt(elf, at + 16);
            f.memsz = wordAt(elf, at + 20);
        }
    }
    for (size_t i = 0; i + 4 <= elf.size(); i += 4)
        f.crc ^= wordAt(elf, i);
    return f;
}

// Runs the interpreter until the guest's output holds text (or a step budget runs out).
std::string runGuestUntil(const std::string& text)
{
    captureLogBegin();
    for (int i = 0; i < 200000; ++i) {
        eeActiveCpu->runSlice();
        if (logCaptureSlot()->text().find(text) != std::string::npos)
            break;
    }
    return captureLogEnd();
}

} // namespace

TEST_F(ElfLoad, RunElfGetsRegistersArgumentsClearedBssAndCrc)
{
    std::vector<uint8_t> bytes = readBytes(KOVRA_RUN_ELF);
    ASSERT_GT(bytes.size(), 52u);
    bytes.insert(bytes.end(), { 0xaa, 0xbb }); // trailing bytes outside the CRC's words
    const RunElfFacts facts = factsOf(bytes);
    ASSERT_GT(facts.memsz, facts.filesz) << "run.elf must have a .bss";
    const std::string path = writeElf("run.elf", bytes);

    // Whatever RAM held before, the .bss must come up cleared.
    std::memset(memRam + (facts.vaddr & 0x1ffffff), 0xcc, facts.memsz + 64);
    std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", "a b");

    captureLogBegin();
    ASSERT_EQ(loadElfFile(path.c_str()), 0);
    const std::string log = captureLogEnd();

    EXPECT_EQ(cpuRegs.pc, facts.entry);
    EXPECT_EQ(cpuRegs.GPR[29].UL[0], 0x81f00000u);
    EXPECT_EQ(cpuRegs.GPR[28].UL[0], 0x81f80000u);

    // The block sits below the lowest allocated section, the .text at the entry: the
    // arguments text 256 bytes below it, "run.elf" (8 bytes with its zero) below that.
    const uint32_t block = (facts.vaddr & 0x1ffffff) - 256;
    const uint32_t name = block - 8;
    const uint32_t a0 = cpuRegs.GPR[4].UL[0];
    EXPECT_EQ(a0, name - 8 - 4 * 3);
    EXPECT_EQ(ram32(a0), 1u);
    EXPECT_EQ(ram32(a0 + 4), 3u);
    EXPECT_EQ(ram32(a0 + 8), name);
    EXPECT_EQ(ram32(a0 + 12), block);
    EXPECT_EQ(ram32(a0 + 16), block + 2);
    EXPECT_EQ(ramText(name), "run.elf");
    EXPECT_EQ(ramText(block), "a");
    EXPECT_EQ(ramText(block + 2), "b");
    EXPECT_EQ(elfLowestAllocAddr, name);

    const uint32_t bss = (facts.vaddr & 0x1ffffff) + facts.filesz;
    EXPECT_EQ(std::vector<uint8_t>(memRam + bss, memRam + (facts.vaddr & 0x1ffffff) + facts.memsz),
        std::vector<uint8_t>(facts.memsz - facts.filesz, 0));
    EXPECT_EQ(memRam[(facts.vaddr & 0x1ffffff) + facts.memsz], 0xcc) << "cleared past the memory size";

    EXPECT_EQ(gameElfCrc, facts.crc);
    EXPECT_NE(
        log.find(strFromFormat("loadElfFile: %s; CRC = %8.8X", path.c_str(), facts.crc)), std::string::npos)
        << log;
    EXPECT_NE(log.find("Loading from a file (or non-cd image)"), std::string::npos) << log;
    EXPECT_NE(log.find(strFromFormat("loadElfFile: %d", int(bytes.size()))), std::string::npos) << log;

    // The boot ROM left its boot path at two places; both now name the program.
    for (uint32_t at : { 0x1100u, 0x60000u }) {
        EXPECT_EQ(ramText(at), path);
        EXPECT_NE(
            log.find(strFromFormat("addr %x \"rom0:OSDSYS\" -> \"%s\"", at, path.c_str())), std::string::npos)
            << log;
    }

    // The guest reads the block through a0 and finds its .bss cleared.
    const std::string out = runGuestUntil("bss");
    EXPECT_NE(out.find("argc 3\nargv[0] run.elf\nargv[1] a\nargv[2] b\nbss clear\n"), std::string::npos)
        << out;
}

TEST_F(ElfLoad, NoPathRunsTheBiosAloneAndAMissingFileLoadsNothing)
{
    captureLogBegin();
    EXPECT_EQ(loadElfFile(nullptr), -1);
    EXPECT_EQ(loadElfFile(""), -1);
    std::string log = captureLogEnd();
    EXPECT_NE(log.find("Running the PS2 BIOS..."), std::string::npos) << log;
    EXPECT_EQ(log.find("ExecuteBios"), std::string::npos) << "the BIOS boots by itself";
    EXPECT_EQ(cpuRegs.pc, 0xbfc00000u);

    captureLogBegin();
    EXPECT_EQ(loadElfFile(bios.path("missing.elf").c_str()), -1);
    log = captureLogEnd();
    EXPECT_NE(log.find("ExecuteBios Complete"), std::string::npos) << log;
}

TEST_F(ElfLoad, SegmentsStayInsideEeRamAndTheFile)
{
    // Five segments: one inside, one passing the end of RAM, one outside RAM, one whose
    // offset lies past the file, one passing the end of the file. Payload at 0x100.
    std::vector<uint8_t> elf = handMadeElf(0x00100000,
        {
            { 1, 0x100, 0x80300000, 16, 32 },
            { 1, 0x100, 0x01fffff8, 16, 16 },
            { 1, 0x100, 0x1fc00000, 16, 16 },
            { 1, 0x10000, 0x00310000, 16, 16 },
            { 1, 0x108, 0x00320000, 64, 64 },
        });
    elf.resize(0x100);
    for (uint8_t i = 0; i < 16; ++i)
        elf.push_back(uint8_t(0x40 + i));
    std::memset(memRam + 0x300000, 0xcc, 0x30000);
    std::memset(memRam + 0x1fffff0, 0xcc, 16);
    const std::vector<uint8_t> romStart(memRom, memRom + 16); // the ROM follows RAM in the block

    captureLogBegin();
    ASSERT_EQ(loadElfFile(writeElf("segments.elf", elf).c_str()), 0);
    const std::string log = captureLogEnd();

    EXPECT_EQ(memRam[0x300000], 0x40);
    EXPECT_EQ(memRam[0x30000f], 0x4f);
    EXPECT_EQ(memRam[0x300010], 0x00) << "memory size beyond the file bytes is cleared";
    EXPECT_EQ(memRam[0x30001f], 0x00);
    EXPECT_EQ(memRam[0x300020], 0xcc);
    // Cut at the end of RAM: 8 bytes fit.
    EXPECT_EQ(memRam[0x1fffff7], 0xcc);
    EXPECT_EQ(memRam[0x1fffff8], 0x40);
    EXPECT_EQ(memRam[0x1ffffff], 0x47);
    EXPECT_TRUE(std::vector<uint8_t>(memRom, memRom + 16) == romStart) << "written past the end of RAM";
    EXPECT_NE(
        log.find("ElfProgram: segment at 0x01fffff8 passes the end of EE RAM; cut there"), std::string::npos)
        << log;
    EXPECT_NE(
        log.find("ElfProgram: segment at 0x1fc00000 lies outside EE RAM; not loaded"), std::string::npos)
        << log;
    // Past the file: skipped; passing the file's end: the 8 bytes the file has, the rest cleared.
    EXPECT_EQ(memRam[0x310000], 0xcc);
    EXPECT_EQ(memRam[0x320000], 0x48);
    EXPECT_EQ(memRam[0x320007], 0x4f);
    EXPECT_EQ(memRam[0x320008], 0x00);
    EXPECT_EQ(memRam[0x32003f], 0x00);
    EXPECT_EQ(memRam[0x320040], 0xcc);
    // No sections: no boot arguments.
    EXPECT_EQ(cpuRegs.GPR[4].UL[0], 0u);
}

TEST_F(ElfLoad, BrokenFilesEndTheLoadWithTheirException)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message; // part of the exception's message
    };
    std::vector<uint8_t> phoffPastEnd = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    putWord(phoffPastEnd, 28, 0x7ffffff0);
    std::vector<uint8_t> hugeCount = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    putHalf(hugeCount, 44, 0xffff);
    std::vector<uint8_t> shoffPastEnd = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    putWord(shoffPastEnd, 32, 0x80);
    putHalf(shoffPastEnd, 48, 3);
    std::vector<uint8_t> sectionsPastEnd = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    putWord(sectionsPastEnd, 32, 0x40);
    putHalf(sectionsPastEnd, 48, 0xffff);
    std::vector<uint8_t> noHeaders = handMadeElf(0x100000, {});
    std::vector<uint8_t> class64 = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    class64[4] = 2;
    std::vector<uint8_t> bigEndian = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    bigEndian[5] = 2;
    std::vector<uint8_t> x86 = handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } });
    putHalf(x86, 18, 3);

    const std::vector<Case> cases = {
        { "shorter than its header", std::vector<uint8_t>(30, 0x7f), "Index out of bounds" },
        { "program headers past the end", phoffPastEnd, "Index out of bounds" },
        { "a huge program header count", hugeCount, "Index out of bounds" },
        { "section headers starting inside but running past the end", sectionsPastEnd,
            "Index out of bounds" },
        { "no program headers", noHeaders,
            "This ELF has no program headers; Kovra can't run what doesn't exist..." },
        { "64-bit", class64, "This is not a 32-bit little-endian MIPS ELF (class 2, data 1, machine 8)" },
        { "big-endian", bigEndian, "This is not a 32-bit little-endian MIPS ELF (class 1, data 2, machine 8)" },
        { "another machine", x86, "This is not a 32-bit little-endian MIPS ELF (class 1, data 1, machine 3)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        coldReset();
        const std::string path = writeElf("broken.elf", c.bytes);
        std::memset(memRam + 0x100000, 0xcc, 4);
        captureLogBegin();
        try {
            loadElfFile(path.c_str());
            ADD_FAILURE() << "loaded";
        } catch (const Exception::BaseException& ex) {
            EXPECT_NE(ex.message.find(c.message), std::string::npos) << ex.message;
        }
        captureLogEnd();
        if (std::string(c.message).rfind("This is not", 0) == 0) {
            EXPECT_EQ(ramWord(0x100000), 0xccccccccu) << "nothing of a foreign file is loaded";
        }
    }

    // Section headers that start past the end are not scanned at all.
    coldReset();
    captureLogBegin();
    EXPECT_EQ(loadElfFile(writeElf("late_sections.elf", shoffPastEnd).c_str()), 0);
    captureLogEnd();
}

// The CRC is the XOR of every whole word: the last word of a file whose size is a multiple of
// 4 counts, the bytes after the last whole word do not.
TEST_F(ElfLoad, CrcTakesEveryWholeWordToTheLast)
{
    std::vector<uint8_t> elf = handMadeElf(0x00100000, { { 1, 0x100, 0x00300000, 4, 4 } });
    elf.resize(0x104);
    putWord(elf, 0x100, 0x5a5a5a5a);
    for (size_t extra : { 0u, 1u, 3u, 4u }) {
        SCOPED_TRACE(extra);
        std::vector<uint8_t> bytes = elf;
        bytes.resize(elf.size() + extra, 0x77);
        uint32_t expected = 0;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            expected ^= wordAt(bytes, i);
        coldReset();
        captureLogBegin();
        ASSERT_EQ(loadElfFile(writeElf("crc.elf", bytes).c_str()), 0);
        captureLogEnd();
        EXPECT_EQ(gameElfCrc, expected);
    }
    EXPECT_NE(gameElfCrc, 0u);
}

// A segment that begins exactly at the end of the file has no bytes there: it is skipped
// whole, its memory size is not cleared either.
TEST_F(ElfLoad, SegmentStartingAtTheFileEndIsSkipped)
{
    std::vector<uint8_t> elf = handMadeElf(0x00100000, { { 1, 0x100, 0x00300000, 16, 32 } });
    elf.resize(0x100);
    std::memset(memRam + 0x300000, 0xcc, 32);
    captureLogBegin();
    EXPECT_EQ(loadElfFile(writeElf("at_end.elf", elf).c_str()), 0);
    captureLogEnd();
    EXPECT_EQ(ramWord(0x300000), 0xccccccccu);
    EXPECT_EQ(ramWord(0x30001c), 0xccccccccu);
}

// Sizes are 64-bit: a file past 2 GB (whose 32-bit size is negative) or past 4 GB (whose
// 32-bit size is a few megabytes) is refused by name, never skipped or read in part.
TEST_F(ElfLoad, FilesTooLargeToHoldAreRefused)
{
    const std::string path = writeElf("huge.elf", handMadeElf(0x100000, { { 1, 0, 0x100000, 4, 4 } }));
    for (uint64_t size : { 0x86000000ull, 0x100400000ull }) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(path, size); // sparse
        ASSERT_EQ(statFileSize(path), int64_t(size));
        captureLogBegin();
        try {
            loadElfFile(path.c_str());
            ADD_FAILURE() << "loaded";
        } catch (const Exception::BadStream& ex) {
            const std::string text = "This ELF file is too large to load (" + std::to_string(size) + " bytes)";
            EXPECT_NE(ex.message.find(text), std::string::npos) << ex.message;
        }
        const std::string log = captureLogEnd();
        EXPECT_EQ(log.find("loadElfFile: "), log.rfind("loadElfFile: ")) << "no size line: " << log;
    }
    std::filesystem::remove(path);
}

TEST_F(ElfLoad, NonStandardEntrySizesAreReportedAndIgnored)
{
    std::vector<uint8_t> elf
        = handMadeElf(0x100000, { { 1, 0x60, 0x00300000, 4, 4 }, { 1, 0x64, 0x00300004, 4, 4 } });
    putHalf(elf, 42, 56);
    putHalf(elf, 46, 64);
    putHalf(elf, 48, 1);
    putWord(elf, 32, 0x70);
    elf.resize(0x60);
    putWord(elf, 0x60, 0x11111111);
    putWord(elf, 0x64, 0x22222222);
    elf.resize(0x70 + 40, 0); // one section, at 40 bytes whatever e_shentsize says
    putWord(elf, 0x70 + 8, 2);
    putWord(elf, 0x70 + 12, 0x00280000);

    captureLogBegin();
    ASSERT_EQ(loadElfFile(writeElf("odd.elf", elf).c_str()), 0);
    const std::string log = captureLogEnd();
    EXPECT_NE(log.find("ElfLoader Warning > Size of section headers is not standard"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ElfLoader Warning > Size of program headers is not standard"), std::string::npos)
        << log;
    EXPECT_EQ(ram32(0x300000), 0x11111111u);
    EXPECT_EQ(ram32(0x300004), 0x22222222u) << "the second header is 32 bytes on";
    EXPECT_NE(cpuRegs.GPR[4].UL[0], 0u) << "the allocated section gets boot arguments";
    EXPECT_LT(cpuRegs.GPR[4].UL[0], 0x280000u);
}

TEST_F(ElfLoad, SectionNamesForTheTraceStopAtTheFileEnd)
{
    // One section that is its own name table; its name starts 3 bytes before the end of
    // the file and has no terminator.
    std::vector<uint8_t> elf = handMadeElf(0x100000, { { 1, 0x60, 0x00300000, 4, 4 } });
    putWord(elf, 32, 0x60);
    putHalf(elf, 48, 1);
    putHalf(elf, 50, 0);
    elf.resize(0x60 + 40, 0);
    putWord(elf, 0x60 + 16, 0); // sh_offset: the name table at 0
    elf.insert(elf.end(), { 'a', 'b', 'c' });
    putWord(elf, 0x60, uint32_t(elf.size() - 3));

    const uint32_t savedFlags = DevLogFlags;
    const bool savedEnabled = logEnabled;
    DevLogFlags = traceMask(kTraceElf);
    logEnabled = true;
    captureLogBegin();
    EXPECT_EQ(loadElfFile(writeElf("names.elf", elf).c_str()), 0);
    const std::string log = captureLogEnd();
    DevLogFlags = savedFlags;
    logEnabled = savedEnabled;
    EXPECT_NE(log.find("Elf32 Section Header [0] abc\n"), std::string::npos) << log;
    EXPECT_NE(log.find("type:      executable"), std::string::npos) << log;
    EXPECT_NE(log.find("\t*LOADED*"), std::string::npos) << log;
}

TEST_F(ElfLoad, GameStartLoadsTheGamesPatchesAndAppliesTheStartUpOnes)
{
    const std::string savedFolder = emuSettings.folders.workingFolder;
    const int32_t savedPatching = emuSettings.Patching;
    emuSettings.folders.workingFolder = bios.dir();
    std::filesystem::create_directories(std::filesystem::path(bios.dir()) / "patches");
    gameElfCrc = 0x0badf00d;
    std::ofstream(std::filesystem::path(bios.dir()) / "patches" / "0badf00d.dovex")
        << "patch=0,EE,00300000,word,12345678\npatch=1,EE,00300004,word,87654321\n";
    std::memset(memRam + 0x300000, 0, 8);

    emuSettings.Patching = 0;
    gameStartPatches();
    EXPECT_EQ(ram32(0x300000), 0u) << "patching is off";

    emuSettings.Patching = 1;
    captureLogBegin();
    gameStartPatches();
    std::string log = captureLogEnd();
    EXPECT_NE(log.find("XML Loader returned an error. Trying to load a dovex..."), std::string::npos) << log;
    EXPECT_EQ(ram32(0x300000), 0x12345678u);
    EXPECT_EQ(ram32(0x300004), 0u) << "per-field patches wait for the vertical blank";

    std::filesystem::copy_file(std::string(KOVRA_PATCH_FIXTURES) + "/game.xml",
        std::filesystem::path(bios.dir()) / "patches" / "0badf00d.xml");
    captureLogBegin();
    gameStartPatches();
    log = captureLogEnd();
    EXPECT_NE(log.find("XML Loading success. Will not load from dovex..."), std::string::npos) << log;

    patchClear();
    emuSettings.Patching = savedPatching;
    emuSettings.folders.workingFolder = savedFolder;
}
