// The EE memory block and physical map: regions and mirrors, BIOS and ROM module loading,
// and the device windows.
#include <gtest/gtest.h>

#include "boot_machine.h"
#include "ee/exceptions.h"
#include "ee/vtlb.h"
#include "foundation/exceptions.h"
#include "iop/memory.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"
#include "vu/vumicro.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The fixture adds no state of its own; it gives these tests a suite name on top of the machine
// that BootMachine sets up.
class MemoryMap : public BootMachine {};

TEST_F(MemoryMap, BlockRegionsFollowEachOtherInOrder)
{
    // Each offset is the sum of the region sizes before it, so growing one region moves all later
    // ones. RAM takes 32 MB, ROM 4 MB, ROM1 0x40000, ROM2 0x80000, EROM 0x1c0000 and the hardware
    // page 0x10000 bytes.
    EXPECT_EQ(memRam, memBlockBase);
    EXPECT_EQ(memRom - memBlockBase, 0x2000000);
    EXPECT_EQ(memRom1 - memBlockBase, 0x2400000);
    EXPECT_EQ(memRom2 - memBlockBase, 0x2440000);
    EXPECT_EQ(memErom - memBlockBase, 0x24c0000);
    EXPECT_EQ(memHw - memBlockBase, 0x2680000);
    EXPECT_EQ(memScratchpad - memBlockBase, 0x2690000);
    // Allocating again must keep the existing block, or host pointers into it held elsewhere would
    // go stale.
    uint8_t* base = memBlockBase;
    memAlloc();
    EXPECT_EQ(memBlockBase, base);
}

TEST_F(MemoryMap, PhysicalRegionsReachTheirHostMemory)
{
    // The modules must be on disk before coldReset, which loads them. Their names use three forms:
    // suffix added to the full BIOS name, suffix in place of its extension, and the plain module
    // name. Different seeds tell the three images apart.
    bios.write("kovra-boot.bin.rom1", patternBytes(kMemRom1Size, 1));
    bios.write("kovra-boot.rom2", patternBytes(kMemRom2Size, 2));
    bios.write("erom.bin", patternBytes(kMemEromSize, 3));
    coldReset();
    struct Case {
        uint32_t virt;
        const uint8_t* host;
    };
    // Several rows check mirrors. The 2 MB of IOP RAM repeat, so offset 0x7ffff0 lands on
    // 0x1ffff0, and VU0's 4 KB of data memory repeat, so 0x11004010 and 0x11007010 both reach byte
    // 0x10.
    const Case cases[] = {
        {0x00001234, memRam + 0x1234},          {0x81ffff00, memRam + 0x1ffff00},
        {0xbfc00010, memRom + 0x10},            {0x9fc00010, memRom + 0x10},
        {0xbe000020, memRom1 + 0x20},           {0xbe03fff0, memRom1 + 0x3fff0},
        {0xbe400030, memRom2 + 0x30},           {0xbe040040, memErom + 0x40},
        {0xbc000050, iopRam + 0x50},            {0xbc200050, iopRam + 0x50},
        {0xbc7ffff0, iopRam + 0x1ffff0},        {0xb1004010, vu0State.dataMem + 0x10},
        {0xb1007010, vu0State.dataMem + 0x10},      {0xb100f000, vu1State->dataMem + 0x3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.virt);
        // The mask drops the three segment bits, so 0xbfc00010 and 0x9fc00010 both become physical
        // 0x1fc00010.
        EXPECT_EQ(vtlbPhysToHost(c.virt & 0x1fffffff), c.host);
    }
    // These reads go through the guest address instead of the host pointer. Comparing with a much
    // shorter pattern relies on patternBytes giving the same leading bytes for any length.
    EXPECT_EQ(vtlbRead8(0xbe000005), patternBytes(6, 1)[5]);
    EXPECT_EQ(vtlbRead8(0xbe400007), patternBytes(8, 2)[7]);
    EXPECT_EQ(vtlbRead8(0xbe040009), patternBytes(10, 3)[9]);
    // One byte stored through the host pointer must show up in two mirrors: 0x200100 and 0x600100
    // both reduce to 0x100 modulo 2 MB.
    iopRam[0x100] = 0x5a;
    EXPECT_EQ(vtlbRead8(0xbc200100), 0x5a);
    EXPECT_EQ(vtlbRead8(0xbc600100), 0x5a);
}

TEST_F(MemoryMap, UserSegmentAboveLowAliasMissesTheTlb)
{
    coldReset();
    // 0x20000000 is the first address past the 512 MB low alias, and 0xc0000000 the first past the
    // unmapped kernel segments. The ROM address 0x1fc00000 still lies inside the alias and must
    // read without a TLB entry.
    EXPECT_THROW(vtlbRead32(0x20000000), R5900Exception::TLBMiss);
    EXPECT_THROW(vtlbRead32(0x7ffffff0), R5900Exception::TLBMiss);
    EXPECT_THROW(vtlbRead32(0xc0000000), R5900Exception::TLBMiss);
    EXPECT_NO_THROW(vtlbRead32(0x1fc00000));
}

TEST_F(MemoryMap, BiosIsCutAtFourMegabytesAndShortOneLeavesZeros)
{
    // 0x480000 bytes is 512 KB too many. Copied whole, the excess would fill all of ROM1 and the
    // first half of ROM2.
    auto big = patternBytes(0x480000, 7);
    bios.write("big.bin", big);
    BiosFolder::select(bios.dir(), "big.bin");
    coldReset();
    EXPECT_EQ(0, std::memcmp(memRom, big.data(), kMemRomSize));
    EXPECT_EQ(memRom1[0], 0) << "the bytes beyond 4 MB must not spill into ROM1";

    // The 4 MB image from the previous reset is still in ROM here, so the zeros checked below also
    // prove that a reset clears what a shorter file does not cover.
    auto small = patternBytes(0x100000, 9);
    bios.write("small.bin", small);
    BiosFolder::select(bios.dir(), "small.bin");
    coldReset();
    EXPECT_EQ(0, std::memcmp(memRom, small.data(), small.size()));
    std::vector<uint8_t> zeros(kMemRomSize - small.size(), 0);
    EXPECT_EQ(0, std::memcmp(memRom + small.size(), zeros.data(), zeros.size()));
    // With no version found in the image, biosVersion is -1 rather than a value left from an
    // earlier BIOS.
    EXPECT_EQ(biosVersion, -1);
}

// A ROM whose RESET directory lists RESET, ROMDIR and ROMVER, with the given version text.
std::vector<uint8_t> romWithVersion(const char* romver)
{
    // The buffer starts zeroed because entry() copies names without a terminator; the untouched 16
    // bytes at 0x130 are an empty entry that ends the directory.
    std::vector<uint8_t> rom(0x200, 0);
    auto entry = [&](uint32_t at, const char* name, uint32_t size) {
        std::memcpy(&rom[at], name, std::strlen(name));
        std::memcpy(&rom[at + 12], &size, 4);
    };
    // Entries carry sizes but no offsets, so a file's position is the sum of the sizes before it:
    // RESET fills 0 to 0x100, ROMDIR 0x100 to 0x140, and ROMVER therefore starts at 0x140, where
    // the text is copied.
    entry(0x100, "RESET", 0x100);
    entry(0x110, "ROMDIR", 0x40);
    entry(0x120, "ROMVER", 0x10);
    std::memcpy(&rom[0x140], romver, std::strlen(romver));
    return rom;
}

TEST_F(MemoryMap, BiosVersionDigitsAreDecimal)
{
    struct Case {
        const char* romver;
        int version;
    };
    // The first two digits become the high byte and the next two the low byte, each read as
    // decimal: "0160" gives 1 and 60, which is 0x13c, not 0x160. "0890" gives 8 and 90, or 0x85a.
    const Case cases[] = {{"0160EC20040101", 0x13c}, {"0209EC20040101", 0x209}, {"0890EC20040101", 0x85a}};
    for (const Case& c : cases) {
        bios.write("versioned.bin", romWithVersion(c.romver));
        BiosFolder::select(bios.dir(), "versioned.bin");
        coldReset();
        EXPECT_EQ(biosVersion, c.version) << c.romver;
    }
}

TEST_F(MemoryMap, MissingBiosThrowsFileNotFoundWithItsPath)
{
    const std::string text = "The specified Bios file was not found.  A bios is required for Kovra to run.\n\n"
                             "File not found";
    struct Case {
        std::string dir, file;
    };
    // A missing file in an existing folder and a missing folder must end in the same exception,
    // each naming the full path.
    const Case cases[] = {
        {bios.dir(), "absent.bin"},
        {bios.path("no_such_folder"), "kovra-boot.bin"},
    };
    for (const Case& c : cases) {
        BiosFolder::select(c.dir, c.file);
        try {
            eeCpuReset();
            ADD_FAILURE() << "no exception for " << c.file;
        } catch (const Exception::FileNotFound& ex) {
            EXPECT_EQ(ex.message, text + "\n\tFilename: " + memBiosPath());
            EXPECT_EQ(ex.streamName, memBiosPath());
        }
    }

    // A BIOS file that is there but empty is not reported as missing.
    bios.write("empty.bin", nullptr, 0);
    BiosFolder::select(bios.dir(), "empty.bin");
    try {
        eeCpuReset();
        ADD_FAILURE() << "no exception for an empty BIOS";
    } catch (const Exception::EndOfStream& ex) {
        EXPECT_EQ(ex.message, "The specified Bios file is empty.  A bios is required for Kovra to run."
                              "\n\tFilename: " + memBiosPath());
    }
}

// A BIOS that is there but cannot be opened stops the reset instead of running an empty ROM.
TEST_F(MemoryMap, UnreadableBiosThrowsAccessDenied)
{
    const std::string path = memBiosPath();
#ifdef _WIN32
    // An open handle that shares nothing keeps every other open out.
    HANDLE lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
#else
    // Root can open a file whose mode is 0, so the reset would succeed and the check would mean
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not stop root";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
#endif
    // The outcome is kept in a flag and checked last, after the handle is closed or the mode
    // restored, so that the BIOS file can be used and deleted again.
    bool thrown = false;
    try {
        eeCpuReset();
    } catch (const Exception::AccessDenied& ex) {
        thrown = true;
        EXPECT_EQ(ex.streamName, path);
    }
#ifdef _WIN32
    CloseHandle(lock);
#else
    chmod(path.c_str(), 0644);
#endif
    EXPECT_TRUE(thrown);
}

TEST_F(MemoryMap, RomModuleTakesTheFirstCandidateThatExists)
{
    struct Case {
        std::vector<std::string> files; // each holds its own index + 1 as first byte
        uint8_t expected;
    };
    // Each case drops the previous winner, so the next name in the search order moves to the
    // front. The tag is the position in the list, hence 1 is expected every time; picking rom1.bin
    // in the first case would read 3.
    const Case cases[] = {
        {{"kovra-boot.bin.rom1", "kovra-boot.rom1", "rom1.bin"}, 1},
        {{"kovra-boot.rom1", "rom1.bin"}, 1},
        {{"rom1.bin"}, 1},
    };
    for (const Case& c : cases) {
        // A new folder per case keeps a module written for an earlier case from being found first.
        BiosFolder folder;
        folder.writeBootRom();
        for (size_t i = 0; i < c.files.size(); ++i) {
            uint8_t tag[2] = {uint8_t(i + 1), 0xee};
            folder.write(c.files[i], tag, 2);
        }
        coldReset();
        SCOPED_TRACE(c.files.front());
        EXPECT_EQ(memRom1[0], c.expected);
        EXPECT_EQ(memRom1[1], 0xee);
    }
}

TEST_F(MemoryMap, MissingOrOversizedModules)
{
    // ROM2 is directly followed by EROM in the block, so the extra 0x1000 bytes would land at its
    // start if the load were not cut. No rom1 or erom is written, which brings out both warnings.
    bios.write("rom2.bin", patternBytes(kMemRom2Size + 0x1000, 4));
    LogCapture log;
    coldReset();
    std::string out = log.text();
    EXPECT_NE(out.find("Bios Warning > rom1 not found."), std::string::npos);
    EXPECT_NE(out.find("Bios Warning > erom not found."), std::string::npos);
    EXPECT_EQ(out.find("rom2 not found"), std::string::npos);
    EXPECT_EQ(memRom1[5], 0);
    EXPECT_EQ(memRom2[kMemRom2Size - 1], patternBytes(kMemRom2Size, 4)[kMemRom2Size - 1]);
    EXPECT_EQ(memErom[0], 0) << "ROM2's excess must not reach EROM";
}

TEST_F(MemoryMap, WindowOneAStepsThroughOneTwoZero)
{
    coldReset();
    // The starting value is not assumed; only the step from one read to the next is checked, as in
    // 1, 2, 0, 1.
    uint16_t first = vtlbRead16(0xba000006);
    uint16_t seq[6] = {first};
    for (int i = 1; i < 6; ++i)
        seq[i] = vtlbRead16(0xba000006);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(seq[i], (seq[i - 1] + 1) % 3);
    EXPECT_EQ(vtlbRead16(0xba000004), 0);
    EXPECT_EQ(vtlbRead16(0xb8000010), 0);
}

// Records the address the fake handler received, so the test can compare it with the guest
// address.
uint32_t dev9Address;
uint32_t fakeDev9Read32(uint32_t a)
{
    dev9Address = a;
    return 0xabcd1234;
}

TEST_F(MemoryMap, Dev9SeesItsWindowAtTheAdapterAddress)
{
    coldReset();
    auto saved = DEV9read32;
    DEV9read32 = fakeDev9Read32;
    LogCapture log;
    uint32_t v = vtlbRead32(0xb4000004);
    // The plug-in pointer is global, so it is put back before any check, and later tests do not
    // call the fake.
    DEV9read32 = saved;
    EXPECT_EQ(v, 0xabcd1234u);
    // Guest 0xb4000004 is physical 0x14000004, and the handler must see it moved down by 0x4000000
    // to 0x10000004.
    EXPECT_EQ(dev9Address, 0x10000004u);
    EXPECT_NE(log.text().find("DEV9 read32 10000004: abcd1234\n"), std::string::npos);
}

// Both fakes below write this variable, so it holds the address of whichever call came last.
uint32_t pluginAddress;
uint32_t pluginValue;
uint16_t fakeSpu2Read(uint32_t a)
{
    pluginAddress = a;
    return 0x5a5a;
}
void fakeDev9Write16(uint32_t a, uint16_t v)
{
    pluginAddress = a;
    pluginValue = v;
}

// Both SPU2 windows reach the plug-in with the physical address; a DEV9 16-bit write
// reaches it at the adapter address.
TEST_F(MemoryMap, SecondSpu2WindowAndDev9HalfwordWrites)
{
    coldReset();
    auto savedRead = SPU2read;
    auto savedWrite = DEV9write16;
    SPU2read = fakeSpu2Read;
    DEV9write16 = fakeDev9Write16;
    LogCapture log;
    for (uint32_t a : {0xbf000040u, 0xbf900040u, 0xbf90fffeu}) {
        // Clearing it on each pass keeps an address from the previous read from passing the check
        // when the handler is not called.
        pluginAddress = 0;
        EXPECT_EQ(vtlbRead16(a), 0x5a5a);
        EXPECT_EQ(pluginAddress, a & 0x1fffffff) << std::hex << a;
    }
    vtlbWrite16(0xb4000006, 0x1234);
    SPU2read = savedRead;
    DEV9write16 = savedWrite;
    EXPECT_EQ(pluginAddress, 0x10000006u);
    EXPECT_EQ(pluginValue, 0x1234u);
    EXPECT_NE(log.text().find("DEV9 write16 10000006: 1234\n"), std::string::npos);
}

TEST_F(MemoryMap, VuMicroMemoryWindows)
{
    coldReset();
    // Offsets 0x1005 and 0x3005 of the VU0 window both reduce to byte 5 of its 4 KB.
    vu0State.microMem[5] = 0x42;
    EXPECT_EQ(vtlbRead8(0xb1001005), 0x42);
    EXPECT_EQ(vtlbRead8(0xb1003005), 0x42);
    vtlbWrite32(0xb1008ff0, 0x11223344);
    uint32_t w;
    std::memcpy(&w, vu1State->microMem + 0xff0, 4);
    EXPECT_EQ(w, 0x11223344u);
    // VU0's 4 KB of microcode repeat through its 16 KB window, for writes too.
    vtlbWrite32(0xb1002ff0, 0x55667788);
    std::memcpy(&w, vu0State.microMem + 0xff0, 4);
    EXPECT_EQ(w, 0x55667788u);
    // The value written at window offset 0x2ff0 must also read back at 0xff0, its mirror in the
    // first 4 KB.
    EXPECT_EQ(vtlbRead32(0xb1000ff0), 0x55667788u);
}

// Widths a window does not serve raise the guest's TLB miss with the physical address.
TEST_F(MemoryMap, UnservedWidthsRaiseTheGuestTlbMiss)
{
    struct Case {
        bool store;
        uint32_t address;
        uint32_t cause;
    };
    const Case cases[] = {
        {true, 0xb8000010, kCauseTlbStore},
        {false, 0xb8000010, kCauseTlbLoad},
        {false, 0xb4000008, kCauseTlbLoad},  // DEV9 64-bit
        {true, 0xbf400000, kCauseTlbStore},  // CDVD byte set, 32-bit
    };
    for (const Case& c : cases) {
        coldReset();
        // Status is set anew for every case with EXL clear, so each miss is taken as a first
        // exception. The pc value is a marker: it must have changed once the exception is entered.
        cpuRegs.CP0[cop0Status] = 0x70400000;
        cpuRegs.pc = 0xbfc00100;
        SCOPED_TRACE(c.address);
        if (c.store) {
            // Unlike an access to an unmapped page, which throws a C++ exception, these calls
            // return normally and leave the miss in the COP0 registers.
            vtlbWrite32(c.address, 0x1234);
        } else if (c.address == 0xb4000008) {
            // A refused 64-bit read must leave the caller's buffer untouched, whereas a refused
            // 32-bit read returns 0.
            uint64_t d = 0x77;
            vtlbRead64(c.address, &d);
            EXPECT_EQ(d, 0x77u);
        } else {
            EXPECT_EQ(vtlbRead32(c.address), 0u);
        }
        EXPECT_EQ(cpuRegs.CP0[cop0BadVAddr], c.address & 0x1fffffff);
        // The mask 0x7c keeps only the exception code, bits 2 to 6 of Cause.
        EXPECT_EQ(cpuRegs.CP0[cop0Cause] & 0x7c, c.cause);
        EXPECT_NE(cpuRegs.pc, 0xbfc00100u);
    }
}

} // namespace
