// The IOP bus: RAM mirrors, ROM, the isolate-cache bit, the decode order of the hardware
// page, the CDVD, DEV9 and SPU2 segments, every row of the SIF register page, and the
// trace lines of the unmapped cases.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/trace.h"
#include "iop_machine.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"

namespace {

// Drives the IOP bus functions with guest addresses and checks the returned values, the host
// arrays behind them and the log text. The fixture swaps the active processor and the DEV9 and
// SPU2 function pointers for stubs that append to two shared vectors, so a test can compare which
// calls arrived and in what order. Both vectors are emptied before each test. The table-driven SIF
// tests also reseed their registers for every row, which keeps the rows independent of each other.
struct Invalidation {
    uint32_t address, words;
    bool operator==(const Invalidation&) const = default;
};
std::vector<Invalidation> invalidations;
void recordInvalidate(uint32_t a, uint32_t w) { invalidations.push_back({a, w}); }
void nop() {}
int32_t noSlice(int32_t b) { return b; }
// The initialiser is positional: the invalidation hook is the fifth entry. noSlice hands its
// budget back unchanged, so no guest code runs through this provider.
const IopCpuProvider recordingCpu = {nop, nop, nop, noSlice, recordInvalidate, nop};

// What the plugin segments were asked.
std::vector<std::string> pluginCalls;
// Each width returns a different value, so an access sent to the handler of another width shows up
// in the result as well as in the call list. Addresses are logged in decimal: 0x10000001 appears
// as 268435457.
uint8_t dev9Read8(uint32_t a) { pluginCalls.push_back("r8 " + std::to_string(a)); return 0x81; }
uint16_t dev9Read16(uint32_t a) { pluginCalls.push_back("r16 " + std::to_string(a)); return 0x8216; }
uint32_t dev9Read32(uint32_t a) { pluginCalls.push_back("r32 " + std::to_string(a)); return 0x83323232; }
void dev9Write8(uint32_t a, uint8_t v) { pluginCalls.push_back("w8 " + std::to_string(a) + "=" + std::to_string(v)); }
void dev9Write16(uint32_t a, uint16_t v) { pluginCalls.push_back("w16 " + std::to_string(a) + "=" + std::to_string(v)); }
void dev9Write32(uint32_t a, uint32_t v) { pluginCalls.push_back("w32 " + std::to_string(a) + "=" + std::to_string(v)); }
uint16_t spu2Read(uint32_t a) { pluginCalls.push_back("spu r " + std::to_string(a)); return 0xbeef; }
void spu2Write(uint32_t a, uint16_t v) { pluginCalls.push_back("spu w " + std::to_string(a) + "=" + std::to_string(v)); }

class IopBus : public IopMachine {
protected:
    void SetUp() override
    {
        // The base goes first because it makes the interpreter the active processor; the recording
        // one must be installed after that or it would be overwritten.
        IopMachine::SetUp();
        invalidations.clear();
        pluginCalls.clear();
        iopActiveCpu = &recordingCpu;
        // The order must match the members of Plugins. r16 and spuRead have the same type, as do
        // w16 and spuWrite, so the compiler would accept a swap of either pair.
        saved_ = {DEV9read8, DEV9read16, DEV9read32, DEV9write8, DEV9write16, DEV9write32, SPU2read, SPU2write};
        DEV9read8 = dev9Read8;
        DEV9read16 = dev9Read16;
        DEV9read32 = dev9Read32;
        DEV9write8 = dev9Write8;
        DEV9write16 = dev9Write16;
        DEV9write32 = dev9Write32;
        SPU2read = spu2Read;
        SPU2write = spu2Write;
    }
    void TearDown() override
    {
        DEV9read8 = saved_.r8;
        DEV9read16 = saved_.r16;
        DEV9read32 = saved_.r32;
        DEV9write8 = saved_.w8;
        DEV9write16 = saved_.w16;
        DEV9write32 = saved_.w32;
        SPU2read = saved_.spuRead;
        SPU2write = saved_.spuWrite;
        // The base class makes the interpreter active again, so the recording provider does not
        // stay behind for the next test.
        IopMachine::TearDown();
    }

    struct Plugins {
        uint8_t (*r8)(uint32_t);
        uint16_t (*r16)(uint32_t);
        uint32_t (*r32)(uint32_t);
        void (*w8)(uint32_t, uint8_t);
        void (*w16)(uint32_t, uint16_t);
        void (*w32)(uint32_t, uint32_t);
        uint16_t (*spuRead)(uint32_t);
        void (*spuWrite)(uint32_t, uint16_t);
    } saved_{};
};

TEST_F(IopBus, RamRepeatsEveryTwoMegabytesBelowEightAndStoresInvalidateTheUnfoldedWord)
{
    iopRam[0] = 0xa5;
    iopRam[0x1ffffe] = 0x5a;
    // The top three address bits select an alias and drop out, then the offset folds at 2 MB:
    // 0xa0600000 becomes 0x00600000 and then RAM offset 0.
    for (uint32_t a : {0x00000000u, 0x00200000u, 0x00400000u, 0x00600000u, 0x80000000u, 0xa0600000u, 0x20200000u})
        EXPECT_EQ(iopBusRead8(a), 0xa5) << std::hex << a;
    EXPECT_EQ(iopBusRead8(0x007ffffe), 0x5a);
    // This is the first address past the last mirror; it reads as 0 instead of folding once more.
    EXPECT_EQ(iopBusRead8(0x00800000), 0);

    iopBusWrite32(0x00200000, 0x11223344);
    // Offset 6 is the upper half of the word at 4, hence 0x55660000 in the check below.
    iopBusWrite16(0x80600006, 0x5566);
    iopBusWrite8(0xa040000b, 0x77);
    EXPECT_EQ(ramWord(0), 0x11223344u);
    EXPECT_EQ(ramWord(4), 0x55660000u);
    EXPECT_EQ(iopRam[0xb], 0x77);
    // The recorded address loses its alias bits and its low two bits but keeps the mirror:
    // 0x80600006 gives 0x00600004, not 0x00000004. Each store reports one word, whatever its
    // width.
    EXPECT_EQ(invalidations, (std::vector<Invalidation>{{0x00200000, 1}, {0x00600004, 1}, {0x00400008, 1}}));
}

TEST_F(IopBus, RomsReadThroughEveryAliasAndIgnoreWrites)
{
    const uint32_t word = 0xc0de1234;
    std::memcpy(memRom, &word, 4);
    std::memcpy(memRom + 0x3ffffc, &word, 4);
    std::memcpy(memRom1 + 0x3fffc, &word, 4);
    // The first three are aliases of the first ROM word, 0xbffffffc is the last word of that ROM,
    // and 0xbe03fffc is offset 0x3fffc of the second one.
    for (uint32_t a : {0xbfc00000u, 0x9fc00000u, 0x1fc00000u, 0xbffffffcu, 0xbe03fffcu})
        EXPECT_EQ(iopBusRead32(a), word) << std::hex << a;
    EXPECT_EQ(iopBusRead16(0xbfc00002), 0xc0de);

    DevLogFlags = traceMask(kTraceIopUnknownMem);
    LogCapture log;
    iopBusWrite32(0xbfc00000, 0);
    // A 32-bit store to ROM is dropped silently, while the narrower ones below are traced, so this
    // check has to come before them.
    EXPECT_EQ(log.text(), "");
    iopBusWrite8(0xbfc00000, 0x5a);
    iopBusWrite16(0xbe000000, 0x1234);
    EXPECT_EQ(iopBusRead32(0xbfc00000), word);
    std::string out = log.text();
    // The trace shows the address without its alias bits: 0xbfc00000 is printed as 1fc00000.
    EXPECT_NE(out.find("err sb 1fc00000 = 5a"), std::string::npos) << out;
    EXPECT_NE(out.find("err sh 1e000000 = 1234"), std::string::npos) << out;
    EXPECT_TRUE(invalidations.empty());
}

TEST_F(IopBus, IsolatedCacheDropsRamAndParallelPortWritesOnly)
{
    // Bit 16 of the COP0 status register isolates the cache.
    iopCpuState.CP0[12] = 0x00010000;
    DevLogFlags = traceMask(kTraceIopUnknownMem);
    LogCapture log;
    iopBusWrite32(0x00001000, 0xffffffff);
    iopBusWrite16(0x1f000000, 0xffff);
    iopBusWrite8(0x00001000, 0xff);
    EXPECT_EQ(ramWord(0x1000), 0u);
    EXPECT_EQ(iopParallelPort[0], 0);
    EXPECT_TRUE(invalidations.empty());
    std::string out = log.text();
    // Only the 16-bit and 8-bit stores are looked for here; the dropped 32-bit store is judged by
    // the RAM word alone.
    EXPECT_NE(out.find("err sh 1f000000 = ffff"), std::string::npos) << out;
    EXPECT_NE(out.find("err sb 00001000 = ff"), std::string::npos) << out;

    // The bit is still set for these five stores. They go to the hardware page, the SIF page,
    // CDVD, SPU2 and DEV9, and the checks show that isolation does not hold them back.
    iopBusWrite32(0x1f801060, 0x5);
    iopBusWrite32(0x1d000010, 0x7);
    iopBusWrite8(0x1f400004, 0x1);
    iopBusWrite16(0x1f900000, 0x2);
    iopBusWrite32(0x10000000, 0x3);
    EXPECT_EQ(hwWord(0x1060), 5u);
    EXPECT_EQ(eeSifWord(0x10), 7u);
    // In hexadecimal the two addresses are 0x1f900000 and 0x10000000.
    EXPECT_EQ(pluginCalls, (std::vector<std::string>{"spu w 529530880=2", "w32 268435456=3"}));

    // With the bit clear the same port address accepts a store, which shows that the earlier drop
    // came from the bit and not from the address.
    iopCpuState.CP0[12] = 0;
    iopBusWrite8(0x1f000000, 0x42);
    EXPECT_EQ(iopBusRead8(0x1f000000), 0x42);
}

TEST_F(IopBus, SegmentsAnswerOnlyAtTheirWidths)
{
    DevLogFlags = traceMask(kTraceIopUnknownMem) | traceMask(kTraceIopHw);
    LogCapture log;
    // CDVD: 8 bits only.
    EXPECT_EQ(iopBusRead8(0x1f400004), 0);
    EXPECT_EQ(iopBusRead16(0x1f400004), 0);
    EXPECT_EQ(iopBusRead32(0x1f400004), 0u);
    iopBusWrite8(0x1f400017, 0x3c);
    iopBusWrite16(0x1f400018, 0x1234);
    // SPU2: 16 bits only; a 32-bit read is 0 without a trace.
    EXPECT_EQ(iopBusRead16(0x1f900000), 0xbeef);
    EXPECT_EQ(iopBusRead32(0x1f900000), 0u);
    EXPECT_EQ(iopBusRead8(0x1f900000), 0);
    // DEV9 at every width, after the table has missed.
    EXPECT_EQ(iopBusRead8(0x10000001), 0x81);
    EXPECT_EQ(iopBusRead16(0x10000002), 0x8216);
    EXPECT_EQ(iopBusRead32(0x10000004), 0x83323232u);
    iopBusWrite8(0x10000001, 1);
    iopBusWrite16(0x10000002, 2);
    iopBusWrite32(0x10000004, 3);
    // The list is exact, so it also proves that the 32-bit and 8-bit SPU2 reads above returned 0
    // without calling the plugin.
    EXPECT_EQ(pluginCalls, (std::vector<std::string>{"spu r 529530880", "r8 268435457", "r16 268435458",
                                                     "r32 268435460", "w8 268435457=1", "w16 268435458=2",
                                                     "w32 268435460=3"}));
    // Unmapped 32-bit reads and writes leave no trace.
    EXPECT_EQ(iopBusRead32(0x1f500000), 0u);
    iopBusWrite32(0x1f500000, 1);

    std::string out = log.text();
    EXPECT_NE(out.find("HwRead8 from Cdvd [segment 0x1f40], addr 0x04 = 0x00"), std::string::npos) << out;
    EXPECT_NE(out.find("HwWrite8 to Cdvd [segment 0x1f40], addr 0x17 = 0x3c"), std::string::npos) << out;
    EXPECT_NE(out.find("err lh 1f400004"), std::string::npos) << out;
    EXPECT_NE(out.find("err sh 1f400018 = 1234"), std::string::npos) << out;
    EXPECT_NE(out.find("err lb 1f900000"), std::string::npos) << out;
    EXPECT_EQ(out.find("1f500000"), std::string::npos) << out;
}

TEST_F(IopBus, HardwarePageComesFirstAndKeepsItsImage)
{
    iopBusWrite32(0x1f801060, 0x12345678);
    iopBusWrite16(0xbf800100, 0xabcd);
    iopBusWrite8(0x1f808268, 0x9a);
    EXPECT_EQ(hwWord(0x1060), 0x12345678u);
    // The image is little-endian: 0x12345678 is stored as 78 56 34 12, so offset 2 reads 0x1234
    // and offset 1 reads 0x56.
    EXPECT_EQ(iopBusRead16(0x1f801062), 0x1234);
    EXPECT_EQ(iopBusRead8(0x1f801061), 0x56);
    EXPECT_EQ(iopBusRead16(0x1f800100), 0xabcd);
    EXPECT_EQ(iopBusRead8(0x1f808268), 0x9a);
    // Stores to this page are not code changes, so the processor is not told about them.
    EXPECT_TRUE(invalidations.empty());
}

enum class Op { Read8, Read16, Read32, Write8, Write16, Write32 };

struct SifCase {
    const char* name;
    Op op;
    uint32_t address;
    uint32_t value;     // written, or the value a read must give
    uint32_t eeReg;     // the EE-side word to check after a write (0xff: none)
    uint32_t eeExpect;
    int imageOffset;    // the SIF image word to check after a write (-1: none)
    uint32_t imageExpect;
};

TEST_F(IopBus, SifRegisterPageRows)
{
    // A 16-bit and a 32-bit access to one address can reach different storage, so both are listed.
    // At 0x20 the narrow read takes the image (0xa0a0) and the wide one the EE-side word
    // (0x33333333). Wide stores combine with the old value at two registers: 0x33333333 with 5
    // cleared is 0x33333332, and 0x44444444 with 3 set is 0x44444447. Reading the control seed
    // 0x100 adds bit 1, and the wide read also sets the top four bits. Address 0x150 wraps to
    // image offset 0x50.
    const SifCase cases[] = {
        {"r16 F200", Op::Read16, 0x1d000000, 0x1111, 0xff, 0, -1, 0},
        {"r32 F200", Op::Read32, 0x1d000000, 0x11111111, 0xff, 0, -1, 0},
        {"r16 F210", Op::Read16, 0x1d000010, 0x2222, 0xff, 0, -1, 0},
        {"r32 F210", Op::Read32, 0x1d000010, 0x22222222, 0xff, 0, -1, 0},
        {"r16 image 20", Op::Read16, 0x1d000020, 0xa0a0, 0xff, 0, -1, 0},
        {"r32 F220", Op::Read32, 0x1d000020, 0x33333333, 0xff, 0, -1, 0},
        {"r16 image 30", Op::Read16, 0x1d000030, 0xb0b0, 0xff, 0, -1, 0},
        {"r32 F230", Op::Read32, 0x1d000030, 0x44444444, 0xff, 0, -1, 0},
        {"r16 F240", Op::Read16, 0x1d000040, 0x0102, 0xff, 0, -1, 0},
        {"r32 F240", Op::Read32, 0x1d000040, 0xf0000102, 0xff, 0, -1, 0},
        {"r16 60", Op::Read16, 0x1d000060, 0, 0xff, 0, -1, 0},
        {"r32 60", Op::Read32, 0x1d000060, 0, 0xff, 0, -1, 0},
        {"r16 image 50", Op::Read16, 0x1d000050, 0xc0c0, 0xff, 0, -1, 0},
        {"r32 image 50", Op::Read32, 0x1d000150, 0xc0c0c0c0, 0xff, 0, -1, 0},
        {"r8 image 10", Op::Read8, 0x1d000010, 0xe0, 0xff, 0, -1, 0},
        {"w16 00 image", Op::Write16, 0x1d000000, 0x1234, 0x00, 0x11111111, 0x00, 0xd0d01234},
        {"w32 00 ignored", Op::Write32, 0x1d000000, 0x1234, 0x00, 0x11111111, 0x00, 0xd0d0d0d0},
        {"w16 F210 low half", Op::Write16, 0x1d000010, 0x1234, 0x10, 0x22221234, -1, 0},
        {"w32 F210", Op::Write32, 0x1d000010, 0x1234, 0x10, 0x1234, -1, 0},
        {"w16 24 image", Op::Write16, 0x1d000024, 5, 0x20, 0x33333333, 0x24, 0xd0d00005},
        {"w32 F220 clears", Op::Write32, 0x1d000024, 5, 0x20, 0x33333332, -1, 0},
        {"w16 30 image", Op::Write16, 0x1d000030, 0x9, 0x30, 0x44444444, 0x30, 0xb0b00009},
        {"w32 F230 sets", Op::Write32, 0x1d000030, 0x3, 0x30, 0x44444447, -1, 0},
        {"w16 control", Op::Write16, 0x1d000040, 0x00a0, 0x40, 0x000021a0, -1, 0},
        {"w16 60 zeroes F260", Op::Write16, 0x1d000060, 0x1, 0x60, 0, -1, 0},
        {"w32 60 zeroes F260", Op::Write32, 0x1d000060, 0x1, 0x60, 0, -1, 0},
        {"w32 50 image", Op::Write32, 0x1d000050, 0x77, 0xff, 0, 0x50, 0x77},
    };
    for (const SifCase& c : cases) {
        // Stores change these words, so they are seeded again for every row. The repeated digits
        // tell which register a value came from.
        setEeSifWord(0x00, 0x11111111);
        setEeSifWord(0x10, 0x22222222);
        setEeSifWord(0x20, 0x33333333);
        setEeSifWord(0x30, 0x44444444);
        setEeSifWord(0x40, 0x00000100);
        setEeSifWord(0x60, 0x66666666);
        // The image gets fill bytes that differ from the EE-side seeds, with four words of their
        // own, so a result names both its source and its offset.
        std::memset(iopSifRegs, 0xd0, kIopSifRegsSize);
        std::memset(iopSifRegs + 0x10, 0xe0, 4);
        std::memset(iopSifRegs + 0x20, 0xa0, 4);
        std::memset(iopSifRegs + 0x30, 0xb0, 4);
        std::memset(iopSifRegs + 0x50, 0xc0, 4);
        switch (c.op) {
        case Op::Read8: EXPECT_EQ(iopBusRead8(c.address), c.value) << c.name; break;
        case Op::Read16: EXPECT_EQ(iopBusRead16(c.address), c.value) << c.name; break;
        case Op::Read32: EXPECT_EQ(iopBusRead32(c.address), c.value) << c.name; break;
        case Op::Write8: iopBusWrite8(c.address, c.value); break;
        case Op::Write16: iopBusWrite16(c.address, c.value); break;
        case Op::Write32: iopBusWrite32(c.address, c.value); break;
        }
        // Rows that expect an EE-side word to stay at its seed prove that a store went to the
        // image alone, or nowhere.
        if (c.eeReg != 0xff) {
            EXPECT_EQ(eeSifWord(c.eeReg), c.eeExpect) << c.name;
        }
        if (c.imageOffset >= 0) {
            uint32_t v;
            std::memcpy(&v, iopSifRegs + c.imageOffset, 4);
            EXPECT_EQ(v, c.imageExpect) << c.name;
        }
    }
}

// Accesses at the end of the SIF page's 256-byte image take the aligned unit that holds
// their address: nothing is read from or written to the memory behind the image.
TEST_F(IopBus, SifImageAccessesStayInsideTheImageAtEveryWidth)
{
    struct Case {
        Op op;
        uint32_t address;
        uint32_t value;     // written, or the value a read must give
        uint32_t imageWord; // the image word at 0xfc afterwards
    };
    // The low address bits are dropped to fit the width. A 32-bit access at 0xfd, 0xfe or 0xff
    // uses the word at 0xfc. A 16-bit store at 0xff uses the half at 0xfe, so 0x5566 lands in the
    // upper half and gives 0x5566d0d0. Address 0x1fe first wraps to 0xfe.
    const Case cases[] = {
        {Op::Write32, 0x1d0000fd, 0x11223344, 0x11223344}, {Op::Write32, 0x1d0000fe, 0x11223344, 0x11223344},
        {Op::Write32, 0x1d0000ff, 0x11223344, 0x11223344}, {Op::Write16, 0x1d0000ff, 0x5566, 0x5566d0d0},
        {Op::Read32, 0x1d0000fd, 0xd0d0d0d0, 0xd0d0d0d0},  {Op::Read32, 0x1d0000ff, 0xd0d0d0d0, 0xd0d0d0d0},
        {Op::Read16, 0x1d0000ff, 0xd0d0, 0xd0d0d0d0},      {Op::Read32, 0x1d0001fe, 0xd0d0d0d0, 0xd0d0d0d0},
    };
    // The four bytes after the image are not part of it, so their contents are kept and put back
    // once the loop has used them as a guard.
    uint8_t behind[4];
    std::memcpy(behind, iopSifRegs + kIopSifRegsSize, sizeof behind);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        std::memset(iopSifRegs, 0xd0, kIopSifRegsSize);
        // The guard pattern differs from the image fill, so a read that ran over the end would
        // return some 0xee bytes and a store would disturb them.
        std::memset(iopSifRegs + kIopSifRegsSize, 0xee, 4);
        switch (c.op) {
        case Op::Read16: EXPECT_EQ(iopBusRead16(c.address), c.value); break;
        case Op::Read32: EXPECT_EQ(iopBusRead32(c.address), c.value); break;
        case Op::Write16: iopBusWrite16(c.address, c.value); break;
        case Op::Write32: iopBusWrite32(c.address, c.value); break;
        default: break;
        }
        uint32_t word, past;
        std::memcpy(&word, iopSifRegs + 0xfc, 4);
        std::memcpy(&past, iopSifRegs + kIopSifRegsSize, 4);
        EXPECT_EQ(word, c.imageWord);
        EXPECT_EQ(past, 0xeeeeeeeeu);
    }
    std::memcpy(iopSifRegs + kIopSifRegsSize, behind, sizeof behind);
}

TEST_F(IopBus, SifControlWordToggles)
{
    struct Case {
        bool wide;
        uint32_t before, value, after;
    };
    // The new word is built in two steps. If the value has any bit of 0xA0, bits 12-15 become 0x2;
    // otherwise they stay. The value's bits 4-7 are then cleared if the result C already holds any
    // of them, and set if it holds none. In the last row C is 0x2123 and shares 0x20 with 0xA0, so
    // both bits go and 0x2103 remains; the upper half 0x1234 is untouched.
    const Case cases[] = {
        {true, 0x00000000, 0x0000ffff, 0x000020f0}, // 0xA0 set: C = 0x2000, then 0xF0 is set
        {true, 0x0000f0f0, 0x00000010, 0x0000f0e0}, // no 0xA0 bits: 0x10 is in C, so it is cleared
        {true, 0x0000f000, 0x00000020, 0x00002020}, // bits 12-15 cleared, 13 set, then 0x20 set
        {true, 0xffff0000, 0x00000000, 0xffff0000}, // nothing to do
        {false, 0x1234f123, 0x000000a0, 0x12342103}, // 16 bits: C = 0x2123, 0x20 present: 0xA0 cleared
    };
    for (const Case& c : cases) {
        setEeSifWord(0x40, c.before);
        if (c.wide)
            iopBusWrite32(0x1d000040, c.value);
        else
            iopBusWrite16(0x1d000040, c.value);
        EXPECT_EQ(eeSifWord(0x40), c.after) << std::hex << c.before << " " << c.value;
    }
}

TEST_F(IopBus, SifByteWriteIsAlwaysReportedAndTracesFollowTheirSources)
{
    LogCapture log;
    // SetUp has switched every trace source off, so the line found below does not depend on the
    // log flags.
    iopBusWrite8(0x1d000050, 0x5a);
    EXPECT_EQ(iopSifRegs[0x50], 0x5a);
    EXPECT_EQ(iopBusRead8(0x1d000050), 0x5a);
    EXPECT_NE(log.text().find("sw8 [0x1D000050]=0x0000005A\n"), std::string::npos) << log.text();

    iopBusRead32(0x1d000040);
    iopBusWrite32(0x1d000010, 7);
    // This must be checked before the flags are set, because the log keeps growing and the same
    // accesses are traced afterwards.
    EXPECT_EQ(log.text().find("Sif reg"), std::string::npos);
    DevLogFlags = traceMask(kTraceSif) | traceMask(kTraceEeUnknownMem);
    setEeSifWord(0x40, 0x100);
    iopBusRead16(0x1d000040);
    iopBusWrite32(0x1d000010, 7);
    // The traced read value is the one the guest gets, 0x102, and not the stored 0x100.
    std::string out = log.text();
    EXPECT_NE(out.find("Sif reg read 1d000040 value 102"), std::string::npos) << out;
    EXPECT_NE(out.find("iop Sif reg write 1d000010 value 7"), std::string::npos) << out;
}

TEST_F(IopBus, GuestCopiesStopAtTheEndOfWhatAPageHolds)
{
    // The SIF page has 256 bytes behind its entry; the RAM mirrors end at 8 MB.
    char text[64];
    // The span counts the bytes left: 0x100 - 0xf0 = 16. The next address lies in the same 64 KB
    // page but past the 256 bytes, so it has none.
    EXPECT_EQ(iopHostSpan(0x1d0000f0), 16u);
    EXPECT_EQ(iopHostSpan(0x1d00fff0), 0u);
    EXPECT_EQ(iopHostSpan(0x807ffff8), 8u);
    EXPECT_EQ(iopHostSpan(0x00800000), 0u);
    std::memset(iopRam + 0x1ffff8, 'Z', 8);
    // There is no terminator before the mapping ends at 8 MB. The eight characters read so far
    // still count as success, and the result is terminated in the host buffer.
    EXPECT_TRUE(iopReadGuestString(0x807ffff8, text, sizeof text));
    EXPECT_STREQ(text, "ZZZZZZZZ");
    // Crossing into the next page translates again: 0x1ffff8 onwards, then RAM offset 0.
    std::memcpy(iopRam, "ab", 3);
    EXPECT_TRUE(iopReadGuestString(0x805ffff8, text, sizeof text));
    EXPECT_STREQ(text, "ZZZZZZZZab");
    // A buffer of 5 takes four characters and the terminator; a shortened string is not a failure.
    EXPECT_TRUE(iopReadGuestString(0x805ffff8, text, 5));
    EXPECT_STREQ(text, "ZZZZ");
    // Failure means that not even the first byte could be read, and the buffer then holds an empty
    // string.
    EXPECT_FALSE(iopReadGuestString(0x1d00fff0, text, sizeof text));
    EXPECT_STREQ(text, "");

    uint8_t bytes[16];
    // The return value is the number of bytes copied, here 4 of the 16 asked for, because 0x7ffffc
    // is 4 bytes below the end.
    EXPECT_EQ(iopCopyFromGuest(bytes, 0x807ffffc, 16), 4u);
    // Only the first four bytes of the buffer were filled above, and only those four are taken,
    // since 0xfc is 4 bytes from the end of the image.
    EXPECT_EQ(iopCopyToGuest(0x1d0000fc, bytes, 16), 4u);
}

TEST_F(IopBus, RebuildZeroesTheBlockAndReleaseClearsThePointers)
{
    iopRam[5] = 1;
    iopHwRegs[5] = 2;
    iopSifRegs[5] = 3;
    iopParallelPort[5] = 4;
    psxMemRebuild();
    // The OR is 0 only if all four bytes are, so one check covers the four regions.
    EXPECT_EQ(iopRam[5] | iopHwRegs[5] | iopSifRegs[5] | iopParallelPort[5], 0);
    // The tables are indexed by the address without alias bits, shifted right by 16. The SIF page
    // can be read directly, but its write entry is null, as is that of the ROM, so a store there
    // finds no direct pointer.
    EXPECT_EQ(iopReadPages[0x1d00], iopSifRegs);
    EXPECT_EQ(iopWritePages[0x1d00], nullptr);
    EXPECT_EQ(iopWritePages[0x1fc0], nullptr);
    // Page 0x7f is the last one of the last mirror: 0x7f & 0x1f is 0x1f, which is RAM offset
    // 0x1f0000. Page 0x80 starts at 8 MB and is unmapped.
    EXPECT_EQ(iopReadPages[0x7f], iopRam + 0x1f0000);
    EXPECT_EQ(iopReadPages[0x80], nullptr);
}

} // namespace
