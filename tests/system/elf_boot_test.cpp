// What the ELF run reads besides the ELF: the BIOS file's description, SYSTEM.CNF's boot
// path and the optional System.map.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/symbol_map.h"
#include "ee/boot_machine.h"
#include "ee/memory.h"
#include "foundation/paths.h"
#include "support/log_capture.h"
#include "system/bios.h"
#include "system/boot.h"

// Checks the readers that supply a boot with everything but the program: BIOS images as files, the
// ROM in memory, and the text that names the program or its symbols. BIOS images go into a
// temporary folder, directory entries are built in place in memRom, and SYSTEM.CNF text is handed
// over directly. Log output is caught between captureLogBegin and captureLogEnd. The ROM, the
// current directory and the symbol table are global, so a test that changes them restores or
// clears them.
TEST(ElfBoot, BootRomDescriptionAndAHalfSizeCopy)
{
    BiosFolder bios;
    bios.writeBootRom();
    std::string text;
    ASSERT_EQ(biosDescribeFile("kovra-boot.bin", text), 1);
    EXPECT_EQ(text, "Europe v01.20(01/01/2024) Console");

    // The directory accounts for the whole image less 16 bytes; half of that is 50%.
    const size_t expected = guest_bootrom_size - 16;
    bios.write("half.bin", guest_bootrom, expected / 2);
    ASSERT_EQ(biosDescribeFile("half.bin", text), 1);
    EXPECT_EQ(text, "Europe v01.20(01/01/2024) Console 50%");

    // Regions and kinds from the ROMVER text; a file without RESET, an empty one and a
    // missing one describe nothing.
    std::vector<uint8_t> rom(guest_bootrom, guest_bootrom + guest_bootrom_size);
    // Four version digits come first, then the region letter, the kind letter and the date as
    // year, month, day; hence at + 4 and at + 5 below.
    const std::string romver = "0120EC20240101";
    const size_t at = std::string(rom.begin(), rom.end()).find(romver);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        char region, kind;
        const char* text;
    } cases[] = { { 'J', 'D', "Japan  v01.20(01/01/2024) Devel" }, { 'Q', 'Z', "Q v01.20(01/01/2024) " } };
    for (const Case& c : cases) {
        rom[at + 4] = uint8_t(c.region);
        rom[at + 5] = uint8_t(c.kind);
        bios.write("variant.bin", rom);
        ASSERT_EQ(biosDescribeFile("variant.bin", text), 1);
        EXPECT_EQ(text, c.text);
    }
    bios.write("noreset.bin", std::vector<uint8_t>(0x3000, 0x11));
    EXPECT_EQ(biosDescribeFile("noreset.bin", text), 0);
    bios.write("empty.bin", std::vector<uint8_t>());
    EXPECT_EQ(biosDescribeFile("empty.bin", text), 0);
    EXPECT_EQ(biosDescribeFile("missing.bin", text), 0);
}

// The version read from the ROM in memory: RESET found anywhere in the first 512 KB, ROMVER's
// text at the sum of the padded sizes before it, its two pairs decimal ("09" is 9).
class BiosVersion : public BootMachine {};

TEST_F(BiosVersion, ReadFromTheRomDirectoryInMemory)
{
    coldReset();
    // One byte per pair: 01 is 0x01 and decimal 20 is 0x14.
    EXPECT_EQ(biosReadVersion(), 0x0114) << "the boot ROM's 01.20";

    const std::vector<uint8_t> saved(memRom, memRom + kMemRomSize);
    // An entry is 16 bytes, the name zero-filled from 0 and the size at 12. Names here have at
    // most six letters, so they stay clear of the size.
    auto entry = [](uint32_t at, const char* name, uint32_t size) {
        std::memset(memRom + at, 0, 16);
        std::memcpy(memRom + at, name, std::strlen(name));
        std::memcpy(memRom + at + 12, &size, 4);
    };
    struct Case {
        uint32_t dir; // where RESET lies
        bool romver;
        int version;
    };
    // RESET may start at any byte, aligned or not, and only its start must lie below 0x80000; the
    // entries after it may cross that limit. Without a ROMVER entry the result is -1, although the
    // text is still in the ROM.
    const Case cases[] = {
        { 0x7fff0, true, 0x0209 },
        { 0x7ffff, true, 0x0209 }, // the last byte the scan looks at
        { 0x80000, true, -1 },
        { 0x10000, false, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        std::memset(memRom, 0, kMemRomSize);
        entry(c.dir, "RESET", 0x0ff1); // padded to 0x1000
        entry(c.dir + 16, "ROMDIR", 0x30);
        if (c.romver)
            entry(c.dir + 32, "ROMVER", 0x10);
        // 0x1000 for RESET plus 0x30 for ROMDIR gives 0x1030, counted from the start of the ROM
        // and not from the directory.
        std::memcpy(memRom + 0x1030, "0209EC20240101", 14);
        EXPECT_EQ(biosReadVersion(), c.version);
    }
    std::memcpy(memRom, saved.data(), saved.size());
}

TEST(ElfBoot, SystemCnfBootPath)
{
    struct Case {
        const char* text;
        int result;
        const char* path;
        const char* line; // error line expected, or null
    };
    // Must outlive cases, which keeps only the c_str() pointer.
    const std::string farLetter = "BOOT2" + std::string(300, ' ') + "cdrom0:\\LATE.ELF;1";
    // 2 means a BOOT2 path was found, 1 a BOOT line, which leaves path empty, and 0 no usable
    // path. The path stops before a space or line end, so the second case loses its trailing
    // space.
    const Case cases[] = {
        { "BOOT2 = cdrom0:\\MAIN.ELF;1\r\nVER = 1.00\r\n", 2, "cdrom0:\\MAIN.ELF;1", nullptr },
        { "BOOT2=cdrom0:\\SLUS_123.45;1 \nVMODE = NTSC", 2, "cdrom0:\\SLUS_123.45;1", nullptr },
        { "BOOT = cdrom:\\PSX.EXE;1\n", 1, "", nullptr },
        { "VER = 1.00\n", 0, "", "Boot Error > This is not a PS2 game!" },
        { "BOOT2 = 12345\n", 0, "", nullptr },
        { farLetter.c_str(), 0, "", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char path[264] = {};
        captureLogBegin();
        EXPECT_EQ(bootParseSystemCnf(c.text, path), c.result);
        const std::string log = captureLogEnd();
        EXPECT_STREQ(path, c.path);
        // A null line leaves the log unchecked; it does not demand an empty one.
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
}

TEST(ElfBoot, SystemMapSymbols)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kovra_system_map";
    std::filesystem::create_directories(folder);
    const std::string saved = pathCurrentDir();
    // bootLoadSystemMap takes no path and reads System.map from the current directory.
    ASSERT_TRUE(pathSetCurrentDir(folder.string()));

    // Only the last eight of the sixteen address characters count; the x's are not hex digits.
    std::string map = "xxxxxxxx00100008 T start\n"
                      "xxxxxxxx001000A0 T main\n";
    map += "xxxxxxxx00200000 T " + std::string(40, 'n') + "\n";
    // The zero is added as a char because a literal would be cut at it. Reading ends there, so
    // neither "cut" nor "never" becomes an entry.
    map += std::string("xxxxxxxx00300000 T cut") + '\0' + "\nxxxxxxxx00400000 T never\n";
    std::ofstream(folder / "System.map", std::ios::binary) << map;

    symbolMapClear();
    captureLogBegin();
    bootLoadSystemMap();
    const std::string log = captureLogEnd();
    // Done before the checks, since a failing ASSERT_EQ leaves the test at once.
    pathSetCurrentDir(saved);
    std::filesystem::remove_all(folder);

    EXPECT_NE(log.find("Loading System.map..."), std::string::npos);
    ASSERT_EQ(symbolMapCount, 3);
    EXPECT_EQ(symbolMapEntries[0].address, 0x00100008u);
    EXPECT_STREQ(symbolMapFind(0x00100008), "start");
    EXPECT_EQ(symbolMapEntries[1].address, 0x001000a0u);
    EXPECT_STREQ(symbolMapFind(0x001000a0), "main");
    EXPECT_EQ(std::string(symbolMapEntries[2].name, 32), std::string(32, 'n')) << "the table keeps 32 characters";
    symbolMapClear();
}
