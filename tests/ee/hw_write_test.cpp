// Write handlers of the EE hardware page: the bus registers, the GIF registers, VIF byte
// lanes, timer registers, dropped addresses and the character output port.
#include <gtest/gtest.h>

#include <string>

#include "ee/counters.h"
#include "ee/hw_write.h"
#include "hw_machine.h"
#include "support/log_capture.h"

namespace {

class HwWriteTest : public HwMachine {};

TEST_F(HwWriteTest, StoresFollowTheRegisterRules)
{
    struct Case {
        const char* what;
        int width;
        uint32_t address;
        uint32_t preset; // the word at check before the store
        uint64_t value;
        uint32_t check; // page offset of the word that is compared
        uint32_t after;
    };
    // The checked word may differ from the one stored to: F590 shows at F520, and GIF_MODE sets
    // bits of GIFSTAT at 0x3020, where 0x8 with mode 0xff becomes 0xd. Narrow stores land in their
    // own lane, so 0x55 at F592 turns 0x1201 into 0x551201. Bit 8 of F240 follows the stored
    // value; a byte cannot carry it, so the 8-bit store of 0xff clears it. F260 depends on the
    // width: a byte is stored as is, 16 bits zero the low half and 32 bits zero the word.
    const Case cases[] = {
        {"F230 16 clears", 16, 0x1000f230, 0x3, 0x0001, 0xf230, 0x2},
        {"F220 16 sets", 16, 0x1000f220, 0x1, 0x0100, 0xf220, 0x101},
        {"F240 16 sets bit 8", 16, 0x1000f240, 0x4000, 0x0100, 0xf240, 0x4100},
        {"F240 16 clears bit 8", 16, 0x1000f240, 0x4101, 0xfeff, 0xf240, 0x4001},
        {"F240 8 clears bit 8", 8, 0x1000f240, 0x0101, 0xff, 0xf240, 0x0001},
        {"F260 16 stores 0", 16, 0x1000f260, 0x1d000060, 0x1234, 0xf260, 0x1d000000},
        {"F260 8 stores raw", 8, 0x1000f260, 0, 0x55, 0xf260, 0x55},
        {"F200 16 stores", 16, 0x1000f200, 0xffff0000, 0x1234, 0xf200, 0xffff1234},
        {"F220 32 sets", 32, 0x1000f220, 0x1, 0x80000000, 0xf220, 0x80000001},
        {"F230 32 clears", 32, 0x1000f230, 0xff, 0x0f, 0xf230, 0xf0},
        {"F240 32 keeps bit 8 only", 32, 0x1000f240, 0x4000, 0xffffffff, 0xf240, 0x4100},
        {"F260 32 stores 0", 32, 0x1000f260, 0x1d000060, 0x1234, 0xf260, 0},
        {"F440 32 stores", 32, 0x1000f440, 0, 0x1234, 0xf440, 0x1234},
        {"F430 32 drops bit 31", 32, 0x1000f430, 0, 0xffffffff, 0xf430, 0x7fffffff},
        {"F590 32 mirrors", 32, 0x1000f590, 0x1201, 0x1281, 0xf520, 0x1281},
        {"F590 64 mirrors", 64, 0x1000f590, 0x1201, 0x1283, 0xf520, 0x1283},
        {"F590 128 mirrors", 128, 0x1000f590, 0x1201, 0x1285, 0xf520, 0x1285},
        {"F592 8 mirrors", 8, 0x1000f592, 0x1201, 0x55, 0xf520, 0x551201},
        {"F592 16 mirrors", 16, 0x1000f592, 0x1201, 0x6655, 0xf520, 0x66551201},
        {"GIF_CTRL keeps bit 3", 32, 0x10003000, 0, 0xfffffff8, 0x3000, 0x8},
        {"GIF_CTRL sets GIFSTAT bit 3", 32, 0x10003000, 0, 0x8, 0x3020, 0x8},
        {"GIF_MODE sets GIFSTAT bits 0 and 2", 32, 0x10003010, 0x8, 0xff, 0x3020, 0xd},
        {"GIF_MODE 64 stores both words", 64, 0x10003010, 0, 0x1234567800000005ull, 0x3014, 0x12345678},
        {"GIFSTAT 32 is read-only", 32, 0x10003020, 0x5, 0, 0x3020, 0x5},
        {"GIFSTAT 64 is dropped", 64, 0x10003020, 0x5, 0, 0x3020, 0x5},
        {"GIF page 64 elsewhere dropped", 64, 0x10003040, 0x5, 0, 0x3040, 0x5},
        {"VIF1 byte lane 1", 8, 0x10003c31, 0x11223344, 0x12, 0x3c30, 0x11221244},
        {"VIF0 byte lane 3", 8, 0x10003803, 0x11223344, 0xab, 0x3800, 0xab223344},
        {"VIF1 16 raw", 16, 0x10003c12, 0x11223344, 0xbeef, 0x3c10, 0xbeef3344},
        {"F130 8 dropped", 8, 0x1000f131, 0x11223344, 0, 0xf130, 0x11223344},
        {"F410 16 dropped", 16, 0x1000f412, 0x11223344, 0, 0xf410, 0x11223344},
        {"F430 16 dropped", 16, 0x1000f430, 0x11223344, 0, 0xf430, 0x11223344},
        {"C002 16 dropped", 16, 0x1000c002, 0x11223344, 0, 0xc000, 0x11223344},
        {"C802 16 dropped", 16, 0x1000c802, 0x11223344, 0, 0xc800, 0x11223344},
        {"F130 32 dropped", 32, 0x1000f130, 0x11223344, 0, 0xf130, 0x11223344},
        {"F410 64 dropped", 64, 0x1000f410, 0x11223344, 0, 0xf410, 0x11223344},
        {"F430 128 dropped", 128, 0x1000f430, 0x11223344, 0, 0xf430, 0x11223344},
        {"8 elsewhere raw", 8, 0x1000f502, 0x11223344, 0x99, 0xf500, 0x11993344},
        {"channel data 16", 16, 0x1000a010, 0x11223344, 0x5566, 0xa010, 0x11225566},
        {"channel data 32", 32, 0x1000b430, 0, 0x12345678, 0xb430, 0x12345678},
        {"64 raw", 64, 0x10008010, 0, 0x1122334455667788ull, 0x8014, 0x11223344},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the checked word is seeded. Other words keep what earlier rows left, so a row must
        // not depend on one it does not preset.
        setReg(c.check, c.preset);
        store(c.width, c.address, c.value);
        EXPECT_EQ(reg(c.check), c.after) << std::hex << reg(c.check);
    }
}

TEST_F(HwWriteTest, GifResetAndReadOnlyStatus)
{
    setReg(kHwGifStat, 0xffff);
    setReg(kHwGifMode, 0x5);
    // 0x9 holds the reset bit 0 and also bit 3, which alone would be stored. The reset wins, and
    // GIF_CTRL ends at 0 instead of 8.
    vtlbWrite32(0x10003000, 0x9); // reset: all three registers clear
    EXPECT_EQ(reg(kHwGifCtrl), 0u);
    EXPECT_EQ(reg(kHwGifMode), 0u);
    EXPECT_EQ(reg(kHwGifStat), 0u);

    {
        // The inner scope ends this capture before the next one starts, which keeps the message of
        // the 32-bit store out of the check for silence.
        LogCapture log;
        vtlbWrite32(0x10003020, 0x1);
        EXPECT_NE(log.text().find("*KOVRA* GIFSTAT write value = 0x1 (readonly, ignored)"), std::string::npos);
    }
    LogCapture log;
    const uint64_t v = 1;
    vtlbWrite64(0x10003020, &v); // dropped without a word
    EXPECT_EQ(log.text(), "");
}

TEST_F(HwWriteTest, TimerRegistersGoToTheCounters)
{
    eeCounters[1] = {};
    vtlbWrite8(0x10000810, 0x81);
    EXPECT_EQ(eeCounters[1].mode, 0x81u);
    // A byte store replaces its own half of the mode and keeps the other: 0x81 becomes 0x381.
    vtlbWrite8(0x10000811, 0x03);
    EXPECT_EQ(eeCounters[1].mode, 0x381u);
    // The high byte carries the flags: a 1 clears one, a 0 keeps it.
    eeCounters[1].mode |= 0xc00;
    // The mode is 0xf81 here. Of the 0x07 written, bits 8 and 9 are set again, the 1 in bit 10
    // clears that flag and the 0 in bit 11 keeps the other, which gives 0xb81.
    vtlbWrite8(0x10000811, 0x07);
    EXPECT_EQ(eeCounters[1].mode, 0xb81u);
    vtlbWrite8(0x10000800, 0x42);
    EXPECT_EQ(eeCounters[1].count, 0x42u);
    vtlbWrite16(0x10001820, 0x5678);
    EXPECT_EQ(eeCounters[3].target, 0x5678u);
    vtlbWrite32(0x10000030, 0x9abc);
    EXPECT_EQ(eeCounters[0].hold, 0x9abcu);
    vtlbWrite32(0x10001030, 0x77); // timers 2 and 3 have no hold
    EXPECT_EQ(eeCounters[2].hold, 0u);
    EXPECT_EQ(reg(0x1030), 0x77u);
}

TEST_F(HwWriteTest, CharacterPortPrintsLines)
{
    struct Case {
        std::string input;
        std::string lines; // console text, one line each
    };
    // Fills the line buffer exactly, so the next character decides: Y forces the line out and
    // begins a new one, while a carriage return only ends the full line and adds no empty one.
    // With nothing waiting, a carriage return prints an empty line and a newline prints nothing.
    const std::string full(1023, 'x');
    const Case cases[] = {
        {"AB\r", "AB\n"},
        {"\n", ""},
        {"A\nB\n", "A\nB\n"},
        {"\r", "\n"},
        // The character that finds 1023 waiting ends that line and starts the next.
        {full + "Y\r", full + "\nY\n"},
        {full + "\r", full + "\n"},
    };
    for (const Case& c : cases) {
        // A long input is shown by its last two characters, which are what tells the two full-line
        // rows apart.
        SCOPED_TRACE(c.input.size() > 20 ? c.input.substr(c.input.size() - 2) : c.input);
        // The buffer is global, so characters left by an earlier test would join the first line.
        eeTtyBuffer.length = 0;
        LogCapture log;
        for (char ch : c.input)
            vtlbWrite8(0x1000f180, uint8_t(ch));
        EXPECT_EQ(log.text(), c.lines);
        // Each input ends in a carriage return or newline, and both must leave nothing waiting.
        EXPECT_EQ(eeTtyBuffer.length, 0u);
    }
}

} // namespace
