// IOP hardware pages 1, 3 and 8 through the IOP bus: the interrupt controller, ICR/ICR2,
// the DMA start test, the counter dispatch, the SIO fields, the plugin ranges, SIO2 and
// FW, the STDOUT line, the EE's generic view and the trace names.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "foundation/trace.h"
#include "iop/counters.h"
#include "iop/hw.h"
#include "iop/sio.h"
#include "iop/sio2.h"
#include "iop_machine.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"
#include "support/terminal_capture.h"

namespace {

// Shared log of the plugin and DMA stubs below: each one appends a line through record(). SetUp
// empties it, and tests clear it again before a step whose calls they compare. Comparing the whole
// vector checks arguments, order and number of calls at once.
std::vector<std::string> calls;
void record(const std::string& s) { calls.push_back(s); }
// Lower case, no prefix and no padding, and the expected call strings are spelled to match: 0xbeef
// gives "beef". Sixteen bytes leave room for the eight digits and the terminator.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// The read stubs return fixed values that differ from each other, so a result shows which function
// and which width answered: 0x98 can only come from dev9Read8, 0x9916 from dev9Read16.
uint16_t spu2Read(uint32_t a) { record("spu2 r " + hex(a)); return 0x5151; }
void spu2Write(uint32_t a, uint16_t v) { record("spu2 w " + hex(a) + "=" + hex(v)); }
uint32_t spu2ReadMemAddr(int32_t core) { record("spu2 madr r " + hex(uint32_t(core))); return 0x12345678; }
void spu2WriteMemAddr(int32_t core, uint32_t v) { record("spu2 madr w " + hex(uint32_t(core)) + "=" + hex(v)); }
uint8_t dev9Read8(uint32_t a) { record("dev9 r8 " + hex(a)); return 0x98; }
uint16_t dev9Read16(uint32_t a) { record("dev9 r16 " + hex(a)); return 0x9916; }
void dev9Write8(uint32_t a, uint8_t v) { record("dev9 w8 " + hex(a) + "=" + hex(v)); }
void dev9Write16(uint32_t a, uint16_t v) { record("dev9 w16 " + hex(a) + "=" + hex(v)); }
uint8_t usbRead8(uint32_t a) { record("usb r8 " + hex(a)); return 0x18; }
uint16_t usbRead16(uint32_t a) { record("usb r16 " + hex(a)); return 0x1616; }
uint32_t usbRead32(uint32_t a) { record("usb r32 " + hex(a)); return 0x32323232; }
void usbWrite8(uint32_t a, uint8_t v) { record("usb w8 " + hex(a) + "=" + hex(v)); }
void usbWrite16(uint32_t a, uint16_t v) { record("usb w16 " + hex(a) + "=" + hex(v)); }
void usbWrite32(uint32_t a, uint32_t v) { record("usb w32 " + hex(a) + "=" + hex(v)); }
uint32_t fwRead32(uint32_t a) { record("fw r " + hex(a)); return 0xf00df00d; }
void fwWrite32(uint32_t a, uint32_t v) { record("fw w " + hex(a) + "=" + hex(v)); }

// A start routine receives MADR, BCR and CHCR but no channel number, so the number is baked in as
// N. Starting channel 3 with 0x1003, 0x20010 and 0x1000000 records "dma3 1003 20010 1000000".
template <int N>
void dmaStart(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    record("dma" + std::to_string(N) + " " + hex(madr) + " " + hex(bcr) + " " + hex(chcr));
}
// Indexed by channel, in step with iopDmaStartRoutines; a shifted entry would record the wrong
// channel number.
constexpr IopDmaStart kRecorders[14] = {
    dmaStart<0>, dmaStart<1>, dmaStart<2>, dmaStart<3>,   dmaStart<4>,   dmaStart<5>,   dmaStart<6>,
    dmaStart<7>, dmaStart<8>, dmaStart<9>, dmaStart<10>, dmaStart<11>, dmaStart<12>, dmaStart<13>,
};

// Puts recording stubs into the global plugin and DMA slots for one test. Each replacement leaves
// an undo step in restore_, so the next test finds the slots as they were.
class IopHw : public IopMachine {
protected:
    void SetUp() override
    {
        // The base runs first, so the values saved by swap() are those it leaves in the slots.
        IopMachine::SetUp();
        calls.clear();
        swap(SPU2read, spu2Read);
        swap(SPU2write, spu2Write);
        swap(SPU2ReadMemAddr, spu2ReadMemAddr);
        swap(SPU2WriteMemAddr, spu2WriteMemAddr);
        swap(DEV9read8, dev9Read8);
        swap(DEV9read16, dev9Read16);
        swap(DEV9write8, dev9Write8);
        swap(DEV9write16, dev9Write16);
        swap(USBread8, usbRead8);
        swap(USBread16, usbRead16);
        swap(USBread32, usbRead32);
        swap(USBwrite8, usbWrite8);
        swap(USBwrite16, usbWrite16);
        swap(USBwrite32, usbWrite32);
        swap(FWread32, fwRead32);
        swap(FWwrite32, fwWrite32);
        // Recorders only where a channel has a start routine: the others must stay stores.
        for (int n = 0; n < 14; ++n)
            if (iopDmaStartRoutines[n] != nullptr)
                swap(iopDmaStartRoutines[n], kRecorders[n]);
    }
    void TearDown() override
    {
        // Undone newest first: if a slot went from A to B to C, the saved values are A then B, and
        // only the reverse order ends at A. The slots are restored before the base tears down.
        for (auto it = restore_.rbegin(); it != restore_.rend(); ++it)
            (*it)();
        IopMachine::TearDown();
    }

    // F is deduced from both arguments, so a stub whose signature differs from its slot does not
    // compile. The undo step holds a reference to the slot, which must therefore outlive the test;
    // globals do. The old value is captured before the assignment overwrites it.
    template <typename F>
    void swap(F& slot, F with)
    {
        restore_.push_back([&slot, saved = slot] { slot = saved; });
        slot = with;
    }

    // The offset is the low 16 bits of the bus address. memcpy reads the half without any
    // alignment or aliasing requirement on the byte array.
    static uint16_t hwHalf(uint32_t offset)
    {
        uint16_t v;
        std::memcpy(&v, iopHwRegs + offset, 2);
        return v;
    }

private:
    std::vector<std::function<void()>> restore_;
};

// The values are widths in bits. Failure messages print them after std::hex, so 16 appears as 10
// and 32 as 20.
enum Width { k8 = 8, k16 = 16, k32 = 32 };

void busWrite(Width w, uint32_t address, uint32_t v)
{
    switch (w) {
    case k8: iopBusWrite8(address, v); break;
    case k16: iopBusWrite16(address, v); break;
    case k32: iopBusWrite32(address, v); break;
    }
}

// The default branch serves k32, so every path returns a value. Narrower results are widened to 32
// bits, which lets one expected column serve all widths.
uint32_t busRead(Width w, uint32_t address)
{
    switch (w) {
    case k8: return iopBusRead8(address);
    case k16: return iopBusRead16(address);
    default: return iopBusRead32(address);
    }
}

TEST_F(IopHw, InterruptRegisterWritesClearAndMaskWritesTestTheController)
{
    // For the 16- and 32-bit writes, ireg is the old word ANDed with the value over the written
    // bytes. With 0xffff000f before, a half write of 0xfff7 at 0x1070 gives 0x000f & 0xfff7 =
    // 0x0007 and leaves the upper 0xffff alone.
    struct Case {
        Width w;
        uint32_t address, value, ireg;
    } const cases[] = {
        {k16, 0x1f801070, 0xfff7, 0xffff0007},     // only bit 3, the high half and IMASK untouched
        {k16, 0x1f801072, 0x00ff, 0x00ff000f},     // the high half
        {k32, 0x1f801070, 0x0000fffe, 0x0000000e}, // the whole word
        {k8, 0x1f801070, 0x00000001, 0xffff0001},  // bytes are plain storage
    };
    for (const Case& c : cases) {
        // Both registers are set again for each case, because the previous write has cleared bits.
        setHwWord(kIopIreg, 0xffff000f);
        setHwWord(kIopImask, 0x1234);
        busWrite(c.w, c.address, c.value);
        EXPECT_EQ(hwWord(kIopIreg), c.ireg) << std::hex << c.address << " " << c.w;
        EXPECT_EQ(hwWord(kIopImask), 0x1234u);
    }

    // IMASK and ICTRL writes bring a pending interrupt to the EE's next check.
    setHwWord(kIopIreg, 0x10);
    // These are the low and high halves of IMASK and ICTRL. Both registers are preset to allow the
    // interrupt, and the flag is zeroed, so a 1 afterwards comes from this write.
    for (uint32_t address : {0x1f801074u, 0x1f801076u, 0x1f801078u, 0x1f80107au}) {
        setHwWord(kIopImask, 0x10);
        setHwWord(kIopIctrl, 1);
        iopEventRaised = 0;
        // The value must leave the interrupt pending: the low halves get back 0x10 or 1, the high
        // halves get 0. IREG & IMASK is then still 0x10 and ICTRL still nonzero when the
        // controller is tested.
        iopBusWrite16(address, address == 0x1f801074 ? 0x10 : (address == 0x1f801078 ? 1 : 0));
        EXPECT_EQ(iopEventRaised, 1) << std::hex << address;
    }
    // IREG and IMASK still share bit 4 from above, so ICTRL alone holds the interrupt back here.
    setHwWord(kIopIctrl, 0);
    iopEventRaised = 0;
    iopBusWrite32(0x1f801074, 0x10);
    EXPECT_EQ(iopEventRaised, 0) << "ICTRL off: nothing pending";
    EXPECT_EQ(hwWord(kIopImask), 0x10u);
}

TEST_F(IopHw, ControlReadsClearTheWholeWordAtBothWidths)
{
    // Both halves start as 1, so a read that cleared just its own half would leave 0x00010000 or
    // 0x00000001 instead of the 0 expected after a 16-bit access.
    struct Case {
        Width w;
        uint32_t address, value, after;
    } const cases[] = {
        {k32, 0x1f801078, 0x00010001, 0},
        {k16, 0x1f801078, 0x0001, 0},
        {k16, 0x1f80107a, 0x0001, 0},
        {k8, 0x1f801078, 0x01, 0x00010001}, // bytes are the image only
    };
    for (const Case& c : cases) {
        setHwWord(kIopIctrl, 0x00010001);
        EXPECT_EQ(busRead(c.w, c.address), c.value) << std::hex << c.address << " " << c.w;
        EXPECT_EQ(hwWord(kIopIctrl), c.after) << std::hex << c.address << " " << c.w;
    }
}

TEST_F(IopHw, DmaInterruptRegisterWritesKeepTheLowBitsAndClearFlags)
{
    // Bits 0 to 23 take the written value, while a 1 written to a flag in bits 24 to 30 clears it.
    // Writing 0x0300 to the upper half of 0x7f7f1234 turns 0x7f into 0x7f & ~0x03 = 0x7c and bits
    // 16 to 23 into 0, giving 0x7c001234. Bit 31 survives a write that has it clear, as 0x81000000
    // shows.
    struct Case {
        Width w;
        uint32_t reg, address, before, value, after;
        uint16_t above; // the two bytes above the register, 0xaaaa before
    } const cases[] = {
        {k32, 0x10f4, 0x1f8010f4, 0x01ff0000, 0x01000000, 0x00000000, 0xaaaa},
        {k32, 0x10f4, 0x1f8010f4, 0x81000000, 0x00ff0000, 0x81ff0000, 0xaaaa},
        {k16, 0x10f4, 0x1f8010f4, 0x7f7f1234, 0xabcd, 0x7f7fabcd, 0xaaaa},
        {k16, 0x10f4, 0x1f8010f6, 0x7f7f1234, 0x0300, 0x7c001234, 0xaaaa},
        {k32, 0x10f4, 0x1f8010f6, 0x7f7f1234, 0xffff0180, 0x7e801234, 0},
        {k32, 0x1574, 0x1f801574, 0x01ff0000, 0x01000000, 0x00000000, 0xaaaa},
        {k16, 0x1574, 0x1f801576, 0xff001234, 0x0f7f, 0xf07f1234, 0xaaaa},
        {k32, 0x1574, 0x1f801576, 0x00000000, 0x000000ff, 0x00ff0000, 0},
    };
    for (const Case& c : cases) {
        setHwWord(c.reg, c.before);
        // A pattern in the next word reveals writes that run past the register. A 32-bit write at
        // register + 2 covers two bytes of it, and those are expected to become 0 even when the
        // value's upper half is 0xffff.
        setHwWord(c.reg + 4, 0xaaaaaaaa);
        busWrite(c.w, c.address, c.value);
        EXPECT_EQ(hwWord(c.reg), c.after) << std::hex << c.address << " " << c.value;
        EXPECT_EQ(hwHalf(c.reg + 4), c.above) << std::hex << c.address << " " << c.value;
        // No access in the table reaches this half: the furthest one ends at register + 5.
        EXPECT_EQ(hwHalf(c.reg + 6), 0xaaaa);
    }
}

TEST_F(IopHw, DmaCompletionSetsFlagCauseAndLineThreeOnlyWhenEnabled)
{
    // Bit 19 is the enable of channel 3 (16 + 3). Completion adds the flag at bit 27 (24 + 3), so
    // 0x00080000 becomes 0x08080000.
    setHwWord(0x10f4, 0x00080000);
    iopDmaIrq(3);
    EXPECT_EQ(hwWord(0x10f4), 0x08080000u);
    EXPECT_EQ(iopCpuState.CP0[13], 1u << 12);
    EXPECT_EQ(hwWord(kIopIreg), 8u);

    // Flag register, IREG and Cause all start at zero, so anything set afterwards would come from
    // a channel whose enable bit is clear.
    setHwWord(0x10f4, 0);
    setHwWord(kIopIreg, 0);
    iopCpuState.CP0[13] = 0;
    iopDmaIrq(3);
    EXPECT_EQ(hwWord(0x10f4), 0u);
    EXPECT_EQ(iopCpuState.CP0[13], 0u);
    EXPECT_EQ(hwWord(kIopIreg), 0u);

    // The second register works the same way with its own channel index: 1 means enable bit 17 and
    // flag bit 25. IREG gets the same bit 3 as before, but Cause gets bit 17.
    setHwWord(0x1574, 0x00020000);
    iopDma2Irq(1);
    EXPECT_EQ(hwWord(0x1574), 0x02020000u);
    EXPECT_EQ(iopCpuState.CP0[13], 1u << 17);
    EXPECT_EQ(hwWord(kIopIreg), 8u);
    // Index 0 would need bit 16, which is clear, so the register must keep its value.
    iopDma2Irq(0);
    EXPECT_EQ(hwWord(0x1574), 0x02020000u);
}

TEST_F(IopHw, ChannelsStartOnBitTwentyFourWithTheirEnableBit)
{
    for (int n = 0; n < 14; ++n) {
        // Channels 0 to 6 sit at 0x1080 and 7 to 13 at 0x1500, 16 bytes apart, with MADR at +0,
        // BCR at +4 and CHCR at +8. Channel 9 has its base at 0x1520 and CHCR at 0x1528. Each MADR
        // differs, so a recorded call shows whose registers were passed.
        const uint32_t base = n < 7 ? 0x1080 + 16 * n : 0x1500 + 16 * (n - 7);
        setHwWord(base, 0x1000 + n);
        setHwWord(base + 4, 0x00020010);
    }
    // With every enable bit set, a channel that stays silent does so for another reason than its
    // enable.
    setHwWord(0x10f0, 0xffffffff);
    setHwWord(0x1570, 0xffffffff);
    for (int n = 0; n < 14; ++n) {
        const uint32_t chcr = 0x1f800000 + (n < 7 ? 0x1088 + 16 * n : 0x1508 + 16 * (n - 7));
        calls.clear();
        iopBusWrite32(chcr, 0x01000201);
        // The remaining channels, 0, 1, 2, 5 and 13, must just store CHCR. SetUp puts recorders
        // only into slots that are not null, so it cannot turn such a channel into one that
        // starts.
        const bool starts = n == 3 || n == 4 || (n >= 6 && n <= 12);
        if (starts) {
            EXPECT_EQ(calls, std::vector<std::string>{"dma" + std::to_string(n) + " " + hex(0x1000 + n) +
                                                      " 20010 1000201"});
        } else {
            EXPECT_TRUE(calls.empty()) << n;
        }
        // The recorder does not touch CHCR, so bit 24 is still set here. The half write that
        // follows relies on this to start the channel a second time.
        EXPECT_EQ(hwWord(chcr & 0xffff), 0x01000201u) << n;
        calls.clear();
        iopBusWrite16(chcr, 0x0201); // bit 24 stays as it was
        EXPECT_EQ(calls.size(), starts ? 1u : 0u) << n;
    }

    // Channel 7 only with PCR2 bit 3; a write without bit 24 starts nothing.
    setHwWord(0x1570, 0xfffffff7);
    calls.clear();
    iopBusWrite32(0x1f801508, 0x01000000);
    EXPECT_TRUE(calls.empty());
    // Only bit 3 is set now, the opposite of the mask above, which shows that this bit alone is
    // enough.
    setHwWord(0x1570, 0x00000008);
    iopBusWrite32(0x1f801508, 0x01000000);
    EXPECT_EQ(calls.size(), 1u);
    // calls is not cleared in between, so a size still at 1 means this write added nothing.
    iopBusWrite32(0x1f801508, 0x00000201);
    EXPECT_EQ(calls.size(), 1u);
    // Channel 3 on PCR bit 15 alone.
    setHwWord(0x10f0, 0x00008000);
    calls.clear();
    // 0x10c8 belongs to channel 4, whose enable is now clear, and 0x10b8 to channel 3. MADR and
    // BCR still hold what the first loop stored, hence 1003 and 20010.
    iopBusWrite32(0x1f8010c8, 0x01000000);
    iopBusWrite32(0x1f8010b8, 0x01000000);
    EXPECT_EQ(calls, std::vector<std::string>{"dma3 1003 20010 1000000"});
}

TEST_F(IopHw, CounterRegistersDispatchByOffsetAndWidth)
{
    // n is the counter written: 0 to 2 at 0x1100 and 3 to 5 at 0x1480, 16 bytes each, with count
    // at +0, mode at +4 and target at +8. The first three keep 16 bits, so 0xabcd1234 becomes
    // 0x1234. On the others a write at +2 sets the upper half: 1 at 0x149a makes the target
    // 0x10000.
    struct Write {
        Width w;
        uint32_t address, value;
        int n;
        uint64_t count, target;
        uint32_t mode, rate;
    } const writes[] = {
        {k16, 0x1f801100, 0x1234, 0, 0x1234, 0, 0x400, 1}, // a count write re-arms the target
        {k32, 0x1f801110, 0xabcd1234, 1, 0x1234, 0, 0x400, 1},
        {k16, 0x1f801114, 0x0100, 1, 0, 0, 0x500, kIopCounterNoCycles},
        {k16, 0x1f801128, 0x4321, 2, 0, 0x4321, 0x400, 1},
        {k16, 0x1f801124, 0x0200, 2, 0, 0, 0x600, 8},
        {k32, 0x1f801480, 0x12345678, 3, 0x12345678, 0, 0x400, 1},
        {k16, 0x1f801482, 0xabcd, 3, 0xabcd0000, 0, 0x400, 1},
        {k16, 0x1f801498, 0x0001, 4, 0, 1, 0x400, 1},
        {k16, 0x1f80149a, 0x0001, 4, 0, 0x10000, 0x400, 1},
        {k32, 0x1f8014a4, 0x2000, 5, 0, 0, 0x2400, 8},
        {k16, 0x1f8014a4, 0x6000, 5, 0, 0, 0x6400, 256},
    };
    for (const Write& c : writes) {
        // A fresh start for each case, so the columns a write does not affect hold reset values:
        // mode 0x400 and rate 1. A mode write comes back with bit 10 added, as in 0x6000 giving
        // 0x6400.
        iopCountersInit();
        busWrite(c.w, c.address, c.value);
        const IopCounter& k = iopCounters[c.n];
        EXPECT_EQ(k.count, c.count) << std::hex << c.address;
        EXPECT_EQ(k.target, c.target) << std::hex << c.address;
        EXPECT_EQ(k.mode, c.mode) << std::hex << c.address;
        EXPECT_EQ(k.rate, c.rate) << std::hex << c.address;
    }

    // Other offsets of the counter blocks are the image.
    iopCountersInit();
    iopBusWrite16(0x1f80110c, 0x7777);
    iopBusWrite32(0x1f8014ac, 0x88888888);
    EXPECT_EQ(hwHalf(0x110c), 0x7777);
    EXPECT_EQ(hwWord(0x14ac), 0x88888888u);
    EXPECT_EQ(iopBusRead16(0x1f80110c), 0x7777);
    EXPECT_EQ(iopCounters[0].count, 0u);

    // Reads: halves of 32-bit values, the target's low bits, mode flags cleared by the read.
    iopCounters[3].count = 0x12345678;
    iopCounters[3].target = 0x9abcdef0;
    iopCounters[3].rate = kIopCounterNoCycles;
    // The read returns the mode as it stood, then clears bits 11 and 12 and sets bit 10. So 0x1c19
    // leaves 0x0419, and on counter 4 below 0x1800 leaves 0x400.
    iopCounters[0].mode = 0x1c19;
    EXPECT_EQ(iopBusRead16(0x1f801482), 0x1234);
    EXPECT_EQ(iopBusRead32(0x1f801480), 0x12345678u);
    EXPECT_EQ(iopBusRead16(0x1f80148a), 0x9abc);
    EXPECT_EQ(iopBusRead32(0x1f801488), 0x9abcdef0u);
    EXPECT_EQ(iopBusRead32(0x1f801108), 0u) << "spent target, low bits";
    EXPECT_EQ(iopBusRead16(0x1f801104), 0x1c19);
    EXPECT_EQ(iopCounters[0].mode, 0x0419u);
    iopCounters[4].mode = 0x1800;
    EXPECT_EQ(iopBusRead32(0x1f801494), 0x1800u);
    EXPECT_EQ(iopCounters[4].mode, 0x400u);
}

TEST_F(IopHw, ByteAccessesToCountersOnlyWarnWithTheOldImageByte)
{
    LogCapture log;
    // The planted byte differs from the written one, so the warning shows which is logged: it
    // prints 0x5a, the byte before the write, although 0x10 is then stored. The counter's mode
    // does not change.
    iopHwRegs[0x1104] = 0x5a;
    iopBusWrite8(0x1f801104, 0x10);
    EXPECT_EQ(iopCounters[0].mode, 0x400u);
    EXPECT_EQ(iopHwRegs[0x1104], 0x10);
    iopHwRegs[0x1481] = 0x3c;
    EXPECT_EQ(iopBusRead8(0x1f801481), 0x3c);
    // A byte read of this counter also comes from the image, but unlike 0x1481 it gives no
    // warning.
    iopHwRegs[0x14a0] = 0x77;
    EXPECT_EQ(iopBusRead8(0x1f8014a0), 0x77);
    const std::string out = log.text();
    EXPECT_NE(out.find("HwWrite8 to Counter16 [ignored], addr 0x1f801104 = 0x5a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HwRead8 from Counter32 [ignored], addr 0x1f801481 = 0x3c\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("0x1f8014a0"), std::string::npos) << out;
}

TEST_F(IopHw, SioFieldsAndPluginRangesAnswerAtTheirWidths)
{
    EXPECT_EQ(iopBusRead16(0x1f801044), 5) << "status after reset";
    iopBusWrite16(0x1f801048, 0x1111);
    iopBusWrite16(0x1f80104a, 0x2222);
    // Only the low half, 0x4444, reaches the baud field.
    iopBusWrite32(0x1f80104e, 0x33334444);
    // A word at 0x1048 joins two fields, mode in the low half and control in the high half; the
    // word write below splits them the same way.
    EXPECT_EQ(iopBusRead32(0x1f801048), 0x22221111u);
    EXPECT_EQ(sio.baud, 0x4444);
    iopBusWrite32(0x1f801048, 0x66665555);
    EXPECT_EQ(sio.mode, 0x5555);
    EXPECT_EQ(sio.control, 0x6666);
    iopBusWrite32(0x1f801044, 0x12345678);
    EXPECT_EQ(sio.status, 5) << "status is read-only";
    EXPECT_EQ(hwWord(0x1044), 0u);
    EXPECT_EQ(iopBusRead32(0x1f801040), 0xffffffffu) << "no device: four 0xFF bytes";

    // The image column tells pure pass-through from pass-through with storage: SPU2 and USB writes
    // leave the image at 0, while the address registers at 0x10c0 and 0x1500 keep the value too.
    // DEV9 has no 32-bit function, so a word goes through the 16-bit one: the call gets 0x9876
    // while the image keeps 0x00019876. The cases share one image, so the reads come before the
    // writes that store at the same address.
    struct Case {
        Width w;
        bool write;
        uint32_t address, value;
        std::string call;
        uint32_t image; // the image word at the address afterwards
    } const cases[] = {
        {k16, false, 0x1f8010c0, 0x5678, "spu2 madr r 0", 0},
        {k32, false, 0x1f801500, 0x12345678, "spu2 madr r 1", 0},
        {k16, true, 0x1f8010c0, 0xbeef, "spu2 madr w 0=beef", 0xbeef},
        {k32, true, 0x1f801500, 0xcafe0001, "spu2 madr w 1=cafe0001", 0xcafe0001},
        {k16, false, 0x1f801c00, 0x5151, "spu2 r 1f801c00", 0},
        {k16, true, 0x1f801dfe, 0x4242, "spu2 w 1f801dfe=4242", 0},
        {k8, false, 0x1f80146e, 0x98, "dev9 r8 1f80146e", 0},
        {k32, false, 0x1f80146e, 0x9916, "dev9 r16 1f80146e", 0},
        {k8, true, 0x1f80146e, 0x12, "dev9 w8 1f80146e=12", 0},
        {k32, true, 0x1f80146c + 2, 0x00019876, "dev9 w16 1f80146e=9876", 0x00019876},
        {k8, false, 0x1f801601, 0x18, "usb r8 1f801601", 0},
        {k16, false, 0x1f8016fe, 0x1616, "usb r16 1f8016fe", 0},
        {k32, false, 0x1f801600, 0x32323232, "usb r32 1f801600", 0},
        {k8, true, 0x1f801602, 0x81, "usb w8 1f801602=81", 0},
        {k16, true, 0x1f801604, 0x8116, "usb w16 1f801604=8116", 0},
        {k32, true, 0x1f801608, 0x81323232, "usb w32 1f801608=81323232", 0},
    };
    for (const Case& c : cases) {
        calls.clear();
        if (c.write)
            busWrite(c.w, c.address, c.value);
        else
            EXPECT_EQ(busRead(c.w, c.address), c.value) << c.call;
        // Exactly one call per access; a word access split into two halves would fail here.
        EXPECT_EQ(calls, std::vector<std::string>{c.call});
        uint32_t img;
        // 0x146e is not word-aligned, so the word is copied out bytewise.
        std::memcpy(&img, iopHwRegs + (c.address & 0xffff), 4);
        EXPECT_EQ(img, c.image) << c.call;
    }

    // SPU2 at 8 bits is the image, at 32 bits a warning: a read gives the image, a write
    // stores nothing.
    LogCapture log;
    calls.clear();
    iopBusWrite8(0x1f801c00, 0x11);
    EXPECT_EQ(iopBusRead8(0x1f801c00), 0x11);
    iopBusWrite32(0x1f801c04, 0x22222222);
    EXPECT_EQ(hwWord(0x1c04), 0u);
    // The 0x11 is the byte stored by the 8-bit write above.
    EXPECT_EQ(iopBusRead32(0x1f801c00), 0x11u);
    EXPECT_TRUE(calls.empty());
    const std::string out = log.text();
    EXPECT_NE(out.find("HwWrite32 to SPU2? (addr=0x1F801C04) .. What manner of trickery is this?!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("HwRead32 from SPU2? (addr=0x1F801C00) .. What manner of trickery is this?!\n"),
              std::string::npos)
        << out;
}

TEST_F(IopHw, PageThreeAnswersTheConfigurationByteOverItsImage)
{
    // A byte that differs from the fixed answer 0x10 shows that the read does not come from the
    // image.
    iopHwRegs[0x3100] = 0x55;
    EXPECT_EQ(iopBusRead8(0x1f803100), 0x10);
    EXPECT_EQ(iopBusRead8(0x1f803101), 0);
    iopBusWrite32(0x1f803200, 0x11223344);
    iopBusWrite16(0x1f803204, 0x5566);
    iopBusWrite8(0x1f803206, 0x77);
    EXPECT_EQ(iopBusRead32(0x1f803200), 0x11223344u);
    EXPECT_EQ(iopBusRead16(0x1f803204), 0x5566);
    EXPECT_EQ(iopBusRead8(0x1f803206), 0x77);

    DevLogFlags = traceMask(kTraceIopHw);
    LogCapture log;
    iopBusRead8(0x1f803100);
    iopBusWrite8(0x1f803206, 0x99);
    const std::string out = log.text();
    // Both trace lines show the image byte from before the access: 0x55 although the read returned
    // 0x10, and 0x77 although 0x99 was written.
    EXPECT_NE(out.find("HwRead8 from Unknown, addr 0x1f803100 = 0x55\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HwWrite8 to Unknown, addr 0x1f803206 = 0x77\n"), std::string::npos) << out;
}

TEST_F(IopHw, PageEightReachesSio2AndFireWireByOffset)
{
    // The sixteen send3 words run from 0x200, so 0x23c is index 0x3c / 4 = 15. From 0x240 on,
    // send1 and send2 alternate in pairs of 8 bytes: 0x258 is send1 number 0x18 / 8 = 3 and 0x25c
    // its send2.
    struct Case {
        uint32_t address;
        std::function<uint32_t()> read; // what the unit holds after the write
    } const cases[] = {
        {0x1f808200, [] { return sio2GetSend3(0); }},  {0x1f80823c, [] { return sio2GetSend3(15); }},
        {0x1f808240, [] { return sio2GetSend1(0); }},  {0x1f808244, [] { return sio2GetSend2(0); }},
        {0x1f808258, [] { return sio2GetSend1(3); }},  {0x1f80825c, [] { return sio2GetSend2(3); }},
        {0x1f808268, [] { return sio2GetCtrl(); }},    {0x1f808278, [] { return sio2Get8278(); }},
        {0x1f80827c, [] { return sio2Get827C(); }},    {0x1f808280, [] { return sio2GetIntr(); }},
    };
    // Even values: bit 0 of the control register ends a transfer and is not kept.
    uint32_t v = 0x100;
    for (const Case& c : cases) {
        // Each register gets its own value, 0x102 up to 0x114, so a write that lands in a
        // neighbour is noticed.
        iopBusWrite32(c.address, v += 2);
        EXPECT_EQ(c.read(), v) << std::hex << c.address;
        EXPECT_EQ(iopBusRead32(c.address), v) << std::hex << c.address;
        // The unit itself holds the value; the image word stays at 0.
        EXPECT_EQ(hwWord(c.address & 0xffff), 0u) << std::hex << c.address;
    }

    // The receive registers read from SIO2 and write the image.
    iopBusWrite32(0x1f80826c, 0x55);
    EXPECT_EQ(hwWord(0x826c), 0x55u);
    EXPECT_EQ(iopBusRead32(0x1f80826c), sio2GetRecv1());
    EXPECT_EQ(iopBusRead32(0x1f808270), 0xfu);
    // Image below 0x200 and between the registers; nothing is stored past them.
    iopBusWrite32(0x1f808100, 0x66);
    // A word write here goes to the image, unlike the byte write to the same address further down.
    // That later check for 0x77 depends on this line.
    iopBusWrite32(0x1f808260, 0x77);
    iopBusWrite32(0x1f808300, 0x88);
    iopBusWrite32(0x1f808554, 0x99);
    EXPECT_EQ(iopBusRead32(0x1f808100), 0x66u);
    EXPECT_EQ(iopBusRead32(0x1f808260), 0x77u);
    iopHwRegs[0x8300] = 0x12;
    EXPECT_EQ(iopBusRead32(0x1f808300), 0x12u);
    EXPECT_EQ(hwWord(0x8554), 0u);

    calls.clear();
    // The two accesses lie near the ends of the FireWire range. The plugin gets the full bus
    // address, and the write leaves no copy in the image.
    iopBusWrite32(0x1f808400, 0xabc);
    EXPECT_EQ(iopBusRead32(0x1f808550), 0xf00df00du);
    EXPECT_EQ(calls, (std::vector<std::string>{"fw w 1f808400=abc", "fw r 1f808550"}));
    EXPECT_EQ(hwWord(0x8400), 0u);

    // The FIFO registers: out at 0x264, in at 0x260 (which stores nothing).
    iopHwRegs[0x8264] = 0x42;
    EXPECT_EQ(iopBusRead8(0x1f808264), sio2FifoOut());
    EXPECT_EQ(iopBusRead8(0x1f808265), 0);
    iopBusWrite8(0x1f808260, 0x33);
    EXPECT_EQ(iopHwRegs[0x8260], 0x77) << "unchanged";
    // Only the byte at 0x8260 itself feeds the FIFO; the next one is plain storage.
    iopBusWrite8(0x1f808261, 0x33);
    iopBusWrite16(0x1f808202, 0x4444);
    EXPECT_EQ(iopHwRegs[0x8261], 0x33);
    EXPECT_EQ(iopBusRead16(0x1f808202), 0x4444);
}

TEST_F(IopHw, StdoutGathersCyanLinesAndLosesNothingOfALongLine)
{
    // A newline on an empty line prints nothing, while a carriage return prints the line so far,
    // even an empty one. So "x\r\ny\n" gives no blank line between x and y. A line holds 1023
    // characters: 1500 come out as 1023 and 477, and exactly 1023 give one line with no empty one
    // after it.
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"AB\n", "AB\n"},
        {"\n", ""},
        {"\r", "\n"},
        {"x\r\ny\n", "x\ny\n"},
        {std::string(1500, 'k') + "\n", std::string(1023, 'k') + "\n" + std::string(477, 'k') + "\n"},
        {std::string(1023, 'm') + "\n", std::string(1023, 'm') + "\n"},
    };
    for (const Case& c : cases) {
        iopStdoutLength = 0;
        LogCapture log;
        for (char ch : c.in)
            iopBusWrite8(0x1f80380c, uint8_t(ch));
        EXPECT_EQ(log.text(), c.out) << c.in.size();
        // Each input ends its line, so no characters may be left waiting.
        EXPECT_EQ(iopStdoutLength, 0u);
    }
    // The port's image keeps the last byte; a reset leaves a started line alone.
    iopBusWrite8(0x1f80380c, 'q');
    EXPECT_EQ(iopHwRegs[0x380c], 'q');
    // The reset zeroes the register image but not the gathered line, so the newline sent
    // afterwards still prints the 'q'.
    iopHwReset();
    EXPECT_EQ(iopHwRegs[0x380c], 0);
    LogCapture log;
    iopBusWrite8(0x1f80380c, '\n');
    EXPECT_EQ(log.text(), "q\n");
}

#ifndef _WIN32
// On a terminal the console shows its colours: the line goes out in cyan.
TEST_F(IopHw, StdoutLinesAreCyanOnATerminal)
{
    const std::string shown = shownOnTerminal([] {
        iopStdoutLength = 0;
        for (char ch : std::string("AB\n"))
            iopBusWrite8(0x1f80380c, uint8_t(ch));
    });
    // Escape 36 selects cyan and 0 resets it before the line ends. The carriage return comes from
    // the terminal, which expands a newline on output.
    EXPECT_NE(shown.find("\x1b[36mAB\x1b[0m\r\n"), std::string::npos) << shown;
}
#endif

TEST_F(IopHw, GenericViewIsTheImageWithItsTraceLines)
{
    DevLogFlags = traceMask(kTraceIopHw);
    LogCapture log;
    iopStdoutLength = 0;
    // Through the bus, reading ICTRL would clear it and writing IREG would AND it. Here both must
    // act as plain memory.
    setHwWord(kIopIctrl, 1);
    iopHwGenericWrite32(0x1f801070, 0x12345678);
    iopHwGenericWrite16(0x1f801060, 0xabcd);
    iopHwGenericWrite8(0x1f80380c, 'Z');
    EXPECT_EQ(hwWord(kIopIreg), 0x12345678u) << "stored, not ANDed";
    EXPECT_EQ(iopHwGenericRead32(0x1f801078), 1u);
    EXPECT_EQ(hwWord(kIopIctrl), 1u) << "not cleared";
    EXPECT_EQ(iopHwGenericRead16(0x1f801060), 0xabcd);
    EXPECT_EQ(iopHwGenericRead8(0x1f80380c), 'Z');
    // The 'Z' reached the image of the STDOUT port but was not gathered into a line.
    EXPECT_EQ(iopStdoutLength, 0u);
    const std::string out = log.text();
    // In this view values are padded to eight digits at each width and followed by an empty line,
    // so the 16-bit 0xabcd appears as 0x0000abcd.
    EXPECT_NE(out.find("HwWrite32 to IREG, addr 0x1f801070 = 0x12345678\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HwWrite16 to RAM_SIZE, addr 0x1f801060 = 0x0000abcd\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HwRead32 from ICTRL, addr 0x1f801078 = 0x00000001\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HwRead8 from STDOUT, addr 0x1f80380c = 0x0000005a\n\n"), std::string::npos) << out;
}

TEST_F(IopHw, TraceLinesNameTheRegisterAtTheAccessWidth)
{
    DevLogFlags = traceMask(kTraceIopHw);
    LogCapture log;
    setHwWord(kIopIreg, 5);
    iopBusRead16(0x1f801070);
    // One address, two names: the word write covers the whole BCR, the half write only its size
    // part. The word value is printed without padding, as 0x10010, while halves have four digits.
    iopBusWrite32(0x1f8010a4, 0x00010010);
    iopBusWrite16(0x1f8010a4, 0x10);
    iopBusWrite8(0x1f801060, 0x7);
    iopBusRead8(0x1f801061);
    iopBusRead8(0x1f801040);
    // The 0x18 in the trace is the USB stub's return value, so the line is written with the
    // plugin's answer.
    iopBusRead8(0x1f801600);
    const std::string out = log.text();
    for (const char* line : {
             "HwRead16 from IREG, addr 0x1f801070 = 0x0005\n",
             "HwWrite32 to DMA2 BCR, addr 0x1f8010a4 = 0x10010\n",
             "HwWrite16 to DMA2 BCR_size, addr 0x1f8010a4 = 0x0010\n",
             "HwWrite8 to RAM_SIZE, addr 0x1f801060 = 0x07\n\n",
             "HwRead8 from Unknown, addr 0x1f801061 = 0x00\n",
             "HwRead8 from SIO, addr 0x1f801040 = 0xff\n",
             "HwRead8 from USB, addr 0x1f801600 = 0x18\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;

    DevLogFlags = 0;
    // The capture keeps growing, so silence is checked by comparing with the text gathered so far.
    const std::string before = log.text();
    iopBusRead16(0x1f801070);
    EXPECT_EQ(log.text(), before) << "no trace with the source off";
}

// A plain TEST without the fixture, since the lookups are called with nothing but an address.
TEST(IopHwNames, LookupsDifferOnlyWhereAWordCoversMore)
{
    // name32 differs in three of these rows, where a word access also covers the neighbouring
    // half: the word at 0x1048 spans mode and control. Upper halves such as 0x1506 keep one name
    // in both lookups.
    struct Case {
        uint32_t address;
        const char *name, *name32;
    } const cases[] = {
        {0x1f801048, "SIO MODE", "SIO_MODE+CTRL"},
        {0x1f8010c4, "DMA4 BCR_size", "DMA4 BCR"},
        {0x1f801534, "DMA10 BCR_size", "DMA10 BCR"},
        {0x1f8010c8, "[SPU]DMA4 CHCR", "[SPU]DMA4 CHCR"},
        {0x1f801506, "[SPU2]DMA7 BCR_count", "[SPU2]DMA7 BCR_count"},
        {0x1f801576, "DMA ICR2_hi", "DMA ICR2_hi"},
        {0x1f801124, "CNT16_MODE", "CNT16_MODE"},
        {0x1f801102, "Invalid Counter", "Invalid Counter"},
        {0x1f8014aa, "CNT32_TARGET_hi", "CNT32_TARGET_hi"},
        {0x1f801486, "Invalid Counter", "Invalid Counter"},
        {0x1f8016ff, "USB", "USB"},
        {0x1f801dfe, "SPU2", "SPU2"},
        {0x1f808550, "FW", "FW"},
        {0x1f808551, "Unknown", "Unknown"},
        {0x1f80823c, "SIO2 param", "SIO2 param"},
        {0x1f808248, "SIO2 send", "SIO2 send"},
        {0x1f808264, "SIO2 FIFO", "SIO2 FIFO"},
        {0x1f8014c0, "RTC_HOLDMODE", "RTC_HOLDMODE"},
        {0x1f801803, "CDROM DATA3", "CDROM DATA3"},
        {0x1f801090, "Unknown", "Unknown"},
    };
    int differing = 0;
    for (const Case& c : cases) {
        EXPECT_STREQ(iopHwRegName(c.address), c.name) << std::hex << c.address;
        EXPECT_STREQ(iopHwRegName32(c.address), c.name32) << std::hex << c.address;
    }
    // Steps through all 0x8000 byte addresses of pages 1 to 8, so both lookups must return a valid
    // string for each, mapped or not. Making one side a std::string compares the text; two char
    // pointers would compare addresses.
    for (uint32_t a = 0x1f801000; a < 0x1f809000; ++a)
        differing += std::string(iopHwRegName(a)) != iopHwRegName32(a);
    // The total catches a name that differs by accident at an address outside the table. It has to
    // change whenever a register gets a separate word name.
    EXPECT_EQ(differing, 7);
}

} // namespace
