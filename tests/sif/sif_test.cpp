// SIF transfers between the two machines' memories, and the IOP DMA channels of the
// sound processor, the network adapter and the ordering table.
#include <string>
#include <vector>

#include "ee/intc.h"
#include "foundation/simdstate.h"
#include "foundation/state_archive.h"
#include "iop/counters.h"
#include "iop/cpu_provider.h"
#include "iop/dma.h"
#include "iop/plugin_callbacks.h"
#include "plugin_host/plugins.h"
#include "sif_machine.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kEeChain = 0x104; // chain mode, STR
constexpr uint32_t kEeNormal = 0x100;
constexpr uint32_t kIopStart = 0x01000201;

class Sif : public SifMachine {
protected:
    // EE: one END tag of 5 quadwords at 0x2000, the first the IOP tag (16 words to 0x3000,
    // end), then 4 quadwords of data.
    void loadSif1Chain()
    {
        eeWords(0x2000, {0x70000005, 0, 0, 0, 0x40003000, 16, 0, 0});
        for (uint32_t i = 0; i < 16; ++i)
            eeWords(0x2020 + 4 * i, {0xa0000000 + i});
    }
    void startSif1(bool eeFirst)
    {
        if (eeFirst)
            eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain);
        else
            iopProgram(10, 0, 0, 0, kIopStart);
        EXPECT_EQ(control() & kSifCtrlSif1Mark, kSifCtrlSif1Mark);
        if (eeFirst)
            iopProgram(10, 0, 0, 0, kIopStart);
        else
            eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain);
    }
    // IOP: one tag at 0x1000 of 5 words from 0x2000 with the interrupt bit, the EE tag
    // behind it (2 quadwords to EE 0x4000, end).
    void loadSif0Chain()
    {
        iopWords(0x1000, {0x80002000, 5, 0x70000002, 0x4000, 0, 0});
        for (uint32_t i = 0; i < 8; ++i)
            iopWords(0x2000 + 4 * i, {0xb0000000 + i});
    }
    void startSif0(bool eeFirst)
    {
        if (eeFirst)
            eeProgram(kDmaSif0, 0, 0, 0, kEeChain);
        else
            iopProgram(9, 0, 0, 0x1000, kIopStart);
        EXPECT_EQ(control() & kSifCtrlSif0Mark, kSifCtrlSif0Mark);
        EXPECT_EQ(sif0.fifoSize, 0) << "nothing moves before the second start";
        if (eeFirst)
            iopProgram(9, 0, 0, 0x1000, kIopStart);
        else
            eeProgram(kDmaSif0, 0, 0, 0, kEeChain);
    }
    static uint32_t intcStat() { return hwReg(0xf000); }
};

TEST_F(Sif, Sif1ChainCarriesTheIopTagAndDataInEitherStartOrder)
{
    for (bool eeFirst : {true, false}) {
        SCOPED_TRACE(eeFirst ? "EE first" : "IOP first");
        SetUp();
        loadSif1Chain();
        startSif1(eeFirst);
        for (uint32_t i = 0; i < 16; ++i)
            ASSERT_EQ(iopWord(0x3000 + 4 * i), 0xa0000000 + i) << i;
        EXPECT_EQ(iopWord(0x3040), 0u);
        EXPECT_EQ(sifEeBusy[1], 0u);
        EXPECT_EQ(sifIopBusy[1], 0u);
        EXPECT_EQ(control() & 0x4140, 0u);
        EXPECT_EQ(intcStat() & 2, 0u);
        ASSERT_TRUE(eePending(kEventSif1));
        EXPECT_EQ(eeDelta(kEventSif1), 10u); // 5 quadwords
        ASSERT_TRUE(iopPending(kIopEventSif1));
        EXPECT_EQ(iopDelta(kIopEventSif1), 4u); // 16 words
        EXPECT_EQ(sif1.fifoSize, 0);

        sif1EeDmaEnd();
        EXPECT_EQ(hwReg(kHwDmacStat) & 0x40, 0x40u);
        EXPECT_EQ(dmaChannel(kDmaSif1).chcr & kChcrStr, 0u);
        sif1IopDmaEnd();
        EXPECT_EQ(iopHwWord(0x1538) & 0x01000000, 0u);
        EXPECT_EQ(iopHwWord(kIopIreg) & 8, 8u);
    }
}

TEST_F(Sif, Sif0RoundsTheIopBlockUpAndRaisesIntcOnlyWhenTheEeStartsSecond)
{
    for (bool eeFirst : {true, false}) {
        SCOPED_TRACE(eeFirst ? "EE first" : "IOP first");
        SetUp();
        loadSif0Chain();
        startSif0(eeFirst);
        for (uint32_t i = 0; i < 8; ++i)
            ASSERT_EQ(eeWord(0x4000 + 4 * i), 0xb0000000 + i) << i;
        EXPECT_EQ(eeWord(0x4020), 0u);
        EXPECT_EQ(intcStat() & 2, eeFirst ? 0u : 2u);
        EXPECT_EQ(control() & 0x2020, 0u);
        EXPECT_EQ(sifEeBusy[0], 0u);
        EXPECT_EQ(sifIopBusy[0], 0u) << "the IOP end sees its end once its block has crossed";
        EXPECT_EQ(eeDelta(kEventSif0), 4u);
        EXPECT_EQ(iopDelta(kIopEventSif0), 4u); // 8 words, 2 per 4
        EXPECT_EQ(iopHwWord(0x152c), 0x1010u);
        EXPECT_EQ(sif0.chainEnd, 0);
    }
}

// What the IOP back end was told to drop, and whether the vector registers were saved then.
struct Invalidation {
    uint32_t address, words;
    uint8_t xmmSaved;
};
std::vector<Invalidation> invalidations;
void recordInvalidate(uint32_t address, uint32_t words) { invalidations.push_back({address, words, g_globalXMMSaved}); }

TEST_F(Sif, IopWritesDropRecompiledCodeAndRecompiledEeStateIsSaved)
{
    IopCpuProvider spy = iopInterpProvider;
    spy.invalidateRange = recordInvalidate;
    iopActiveCpu = &spy;
    invalidations.clear();
    loadSif1Chain();
    for (bool eeFirst : {true, false}) {
        SCOPED_TRACE(eeFirst);
        eeRecCodeActive = 1;
        startSif1(eeFirst);
        eeRecCodeActive = 0;
        ASSERT_EQ(invalidations.size(), 1u);
        EXPECT_EQ(invalidations[0].address, 0x3000u);
        EXPECT_EQ(invalidations[0].words, 16u);
        EXPECT_EQ(invalidations[0].xmmSaved, 1u);
        EXPECT_EQ(g_globalXMMSaved, 0u) << "restored after the loop";
        invalidations.clear();
    }
    iopActiveCpu = &iopInterpProvider;
}

TEST_F(Sif, Sif1NormalModeEndsAfterOneBlock)
{
    eeWords(0x5000, {0x40003000, 12, 0, 0});
    for (uint32_t i = 0; i < 12; ++i)
        eeWords(0x5010 + 4 * i, {0xc0 + i});
    iopProgram(10, 0, 0, 0, kIopStart);
    eeProgram(kDmaSif1, 0x5000, 4, 0, kEeNormal);
    EXPECT_EQ(iopWord(0x3000 + 44), 0xc0u + 11);
    EXPECT_EQ(eeDelta(kEventSif1), 8u);
    EXPECT_EQ(sifEeBusy[1], 0u);
    EXPECT_EQ(sifIopBusy[1], 0u);
}

TEST_F(Sif, Sif1TagTransferCallTagsAndInterruptTags)
{
    // TTE: the tag's words 2-3 go first, here the first half of the IOP tag.
    {
        LogCapture log;
        eeWords(0x2000, {0x70000001, 0, 0x40003000, 2, 0, 0, 0xaa, 0xbb});
        iopProgram(10, 0, 0, 0, kIopStart);
        eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain | kChcrTte);
        EXPECT_EQ(iopWord(0x3000), 0xaau);
        EXPECT_EQ(iopWord(0x3004), 0xbbu);
        EXPECT_EQ(sifEeBusy[1] | sifIopBusy[1], 0u);
        EXPECT_NE(log.text().find("SIF1 TTE"), std::string::npos);
    }
    // CALL has no place here: the chain stays at the tag and the EE end waits.
    SetUp();
    {
        LogCapture log;
        eeWords(0x2000, {0x50000000, 0x4000, 0, 0});
        iopProgram(10, 0, 0, 0, kIopStart);
        eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain);
        EXPECT_NE(log.text().find("Bad addr1 source chain"), std::string::npos);
        EXPECT_EQ(dmaChannel(kDmaSif1).tadr, 0x2000u);
        EXPECT_EQ(sifEeBusy[1], 1u);
    }
    // TIE with the tag's IRQ bit ends the chain after a CNT tag.
    SetUp();
    {
        LogCapture log;
        eeWords(0x2000, {0x90000001, 0, 0, 0, 0x40003000, 0, 0, 0});
        iopProgram(10, 0, 0, 0, kIopStart);
        eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain | kChcrTie);
        EXPECT_NE(log.text().find("SIF1 TIE"), std::string::npos);
        EXPECT_EQ(dmaChannel(kDmaSif1).tadr, 0x2020u);
        EXPECT_EQ(sifEeBusy[1] | sifIopBusy[1], 0u);
        EXPECT_EQ(dmaChannel(kDmaSif1).chcr >> 16, 0x9000u);
    }
}

TEST_F(Sif, AnEndStillShortOfWordsWaitsForTheNextStart)
{
    // A first IOP block of 4 words, then an IOP tag that asks 16 words after the EE block
    // has ended: the loop stops instead of spinning.
    eeWords(0x5000, {0x00003000, 4, 0, 0, 1, 2, 3, 4, 0x40003010, 12, 0, 0});
    iopProgram(10, 0, 0, 0, kIopStart);
    eeProgram(kDmaSif1, 0x5000, 3, 0, kEeNormal);
    EXPECT_EQ(sifEeBusy[1], 0u);
    EXPECT_TRUE(eePending(kEventSif1));
    EXPECT_EQ(sifIopBusy[1], 1u);
    EXPECT_EQ(sif1.iopWordsLeft, 12);
    EXPECT_EQ(iopWord(0x300c), 4u);
    EXPECT_FALSE(iopPending(kIopEventSif1));

    // The next EE block completes it.
    eeWords(0x6000, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    eeProgram(kDmaSif1, 0x6000, 3, 0, kEeNormal);
    EXPECT_EQ(iopWord(0x303c), 16u);
    EXPECT_EQ(iopWord(0x3040), 0u);
    EXPECT_EQ(sifIopBusy[1], 0u);
    EXPECT_TRUE(iopPending(kIopEventSif1));
}

TEST_F(Sif, Sif1EeEndThatSentItsLastBlockEndsWithTheIop)
{
    // CNT with the IOP tag, then END with the data: the IOP end finishes in the pass that
    // carries the data, and the EE end with it.
    eeWords(0x2000, {0x10000001, 0, 0, 0, 0x40003000, 4, 0, 0, 0x70000001, 0, 0, 0, 9, 8, 7, 6});
    iopProgram(10, 0, 0, 0, kIopStart);
    eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain);
    EXPECT_EQ(iopWord(0x300c), 6u);
    EXPECT_EQ(sifIopBusy[1], 0u);
    EXPECT_EQ(sifEeBusy[1], 0u);
    EXPECT_TRUE(eePending(kEventSif1));
    EXPECT_EQ(eeDelta(kEventSif1), 4u);
}

TEST_F(Sif, Sif0IopTagWaitsForRoomInAFullFifo)
{
    // The ring is full: an EE tag of 31 quadwords, then their 124 words.
    sif0.fifoData[0] = 0x7000001f;
    sif0.fifoData[1] = 0x6000;
    for (uint32_t i = 4; i < 128; ++i)
        sif0.fifoData[i] = 0xd0 + i;
    sif0.fifoSize = 128;
    iopWords(0x1000, {0x80002000, 4, 0x70000001, 0x7000, 0, 0});
    iopWords(0x2000, {0xe0, 0xe1, 0xe2, 0xe3});
    eeProgram(kDmaSif0, 0, 0, 0, kEeChain);
    iopProgram(9, 0, 0, 0x1000, kIopStart);
    EXPECT_EQ(eeWord(0x6000), 0xd4u);
    EXPECT_EQ(eeWord(0x6000 + 123 * 4), 0xd0u + 127);
    EXPECT_LE(sif0.fifoSize, 128);
    EXPECT_EQ(sif0.fifoData[0], 0x70000001u) << "the IOP's EE tag went in behind the data";
}

TEST_F(Sif, FifoWritesAndReadsWrapAtTheRingEnd)
{
    sif1.fifoWritePos = 120;
    sif1.fifoReadPos = 120;
    uint32_t in[16], out[16] = {};
    for (uint32_t i = 0; i < 16; ++i)
        in[i] = 0x100 + i;
    sif1FifoWrite(in, 16);
    EXPECT_EQ(sif1.fifoWritePos, 8);
    EXPECT_EQ(sif1.fifoSize, 16);
    EXPECT_EQ(sif1.fifoData[127], 0x107u);
    EXPECT_EQ(sif1.fifoData[0], 0x108u);
    sif1FifoRead(out, 16);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 16), std::vector<uint32_t>(in, in + 16));
    EXPECT_EQ(sif1.fifoReadPos, 8);
}

TEST_F(Sif, ScratchpadAddressesAndTheDmaErrorPath)
{
    struct Case {
        uint32_t madr;
        uint32_t spr; // scratchpad offset of the source
    } cases[] = {{0x70000000, 0}, {0x80001000, 0x1000}, {0x70003ff0, 0x3ff0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.madr);
        SetUp();
        const uint32_t block[4] = {0x40003000, 4, 0, 0};
        std::memcpy(memScratchpad + c.spr, block, 16);
        const uint32_t data[4] = {1, 2, 3, c.madr};
        std::memcpy(memScratchpad + ((c.spr + 16) & 0x3fff), data, 16);
        iopProgram(10, 0, 0, 0, kIopStart);
        eeProgram(kDmaSif1, c.madr, 2, 0, kEeNormal);
        EXPECT_EQ(iopWord(0x300c), c.madr) << "the scratchpad wraps inside itself";
    }

    // No memory behind the address: the EE end stops, the bus error reaches DMAC_STAT and
    // the DMAC line.
    SetUp();
    cpuRegs.CP0[cop0Status] = 0x10801;
    LogCapture log;
    iopProgram(10, 0, 0, 0, kIopStart);
    eeProgram(kDmaSif1, 0x0a000000, 2, 0, kEeNormal);
    EXPECT_NE(log.text().find("*KOVRA*: DMA error: 0a000000"), std::string::npos) << log.text();
    EXPECT_EQ(hwReg(kHwDmacStat) & 0x8040, 0x8040u);
    EXPECT_EQ(dmaChannel(kDmaSif1).chcr & kChcrStr, 0u);
    EXPECT_EQ(sifEeBusy[1], 0u);
    EXPECT_FALSE(eePending(kEventSif1));
    EXPECT_TRUE(eePending(kEventDmac));
    EXPECT_EQ(sifIopBusy[1], 1u);

    // A block that runs past EE RAM moves what lies inside it into the FIFO, then stops the
    // same way at the first address past it.
    SetUp();
    LogCapture log2;
    eeWords(0x01ffffe0, {0x40003000, 8, 0, 0, 5, 6, 7, 8});
    iopProgram(10, 0, 0, 0, kIopStart);
    eeProgram(kDmaSif1, 0x01ffffe0, 4, 0, kEeNormal);
    EXPECT_EQ(sif1.fifoSize, 8);
    EXPECT_EQ(sif1.fifoData[7], 8u);
    EXPECT_EQ(dmaChannel(kDmaSif1).madr, 0x02000000u);
    EXPECT_NE(log2.text().find("*KOVRA*: DMA error: 02000000"), std::string::npos) << log2.text();
    EXPECT_EQ(hwReg(kHwDmacStat) & 0x8040, 0x8040u);
    EXPECT_EQ(sifEeBusy[1], 0u);
}

TEST_F(Sif, TagsAtTheEndOfIopRamFoldIntoIt)
{
    // The tag's words wrap to offset 0; a count of 0xFFFFFF rounds up to an empty block.
    iopWords(0x1ffff0, {0x401ffff8, 0xffffff, 0x70000001, 0x4000});
    iopWords(0, {0, 0});
    eeProgram(kDmaSif0, 0, 0, 0, kEeChain);
    iopProgram(9, 0, 0, 0x1ffff0, kIopStart);
    EXPECT_EQ(sifIopBusy[0], 0u);
    EXPECT_LE(sif0.fifoSize, 128);
    EXPECT_EQ(iopHwWord(0x152c), 0x200000u);
}

TEST_F(Sif, SavedWithOneEndStartedTheTransferCompletesAfterLoading)
{
    loadSif1Chain();
    eeProgram(kDmaSif1, 0, 0, 0x2000, kEeChain);
    SafeArray<uint8_t> memory("sif");
    {
        StateArchiveMemWriter writer(memory);
        freezeSifDma(writer);
        EXPECT_EQ(writer.position, int32_t(6 + 556 + 540 + 16));
    }
    sifClearState();
    {
        StateArchiveMemReader reader(memory);
        freezeSifDma(reader);
    }
    EXPECT_EQ(sifEeBusy[1], 1u);
    iopProgram(10, 0, 0, 0, kIopStart);
    EXPECT_EQ(iopWord(0x303c), 0xa000000fu);
    EXPECT_EQ(sifEeBusy[1], 0u);
    EXPECT_EQ(sifIopBusy[1], 0u);

    // Ring positions or sizes out of range are refused.
    struct Damage {
        size_t offset;
        int32_t value;
    } damages[] = {{6 + 0x200, 128}, {6 + 0x204, -1}, {6 + 0x208, 129}, {6 + 556 + 0x208, -4}};
    for (const Damage& d : damages) {
        SafeArray<uint8_t> copy("sif");
        {
            StateArchiveMemWriter writer(copy);
            freezeSifDma(writer);
        }
        std::memcpy(copy.block + d.offset, &d.value, 4);
        StateArchiveMemReader reader(copy);
        EXPECT_THROW(freezeSifDma(reader), Exception::BadSavedState) << d.offset;
    }
}

// Recording doubles behind the SPU2 and DEV9 exports.
struct PluginCalls {
    std::vector<std::string> calls;
    std::vector<int32_t> sizes;
    std::vector<uintptr_t> memory;
    int32_t handlerAnswer = 1;
};
PluginCalls pluginCalls;

void PS2E_CALL spuWrite4(uint16_t* mem, int32_t size)
{
    pluginCalls.calls.push_back("write4");
    pluginCalls.sizes.push_back(size);
    pluginCalls.memory.push_back(uintptr_t(mem));
}
void PS2E_CALL spuAsync(uint32_t) { pluginCalls.calls.push_back("async"); }
void PS2E_CALL dev9Read(uint32_t* mem, int32_t size)
{
    pluginCalls.calls.push_back("dev9read");
    pluginCalls.sizes.push_back(size);
    pluginCalls.memory.push_back(uintptr_t(mem));
}
int32_t PS2E_CALL dev9Handler() { return pluginCalls.handlerAnswer; }
void PS2E_CALL spuInterrupt4() { pluginCalls.calls.push_back("interrupt4"); }
void PS2E_CALL spuInterrupt7() { pluginCalls.calls.push_back("interrupt7"); }

class IopDma : public SifMachine {
protected:
    void SetUp() override
    {
        SifMachine::SetUp();
        pluginCalls = {};
        saved4_ = SPU2writeDMA4Mem;
        savedAsync_ = SPU2async;
        savedDev9_ = DEV9readDMA8Mem;
        savedHandler_ = dev9IrqHandler;
        savedInterrupt4_ = SPU2interruptDMA4;
        savedInterrupt7_ = SPU2interruptDMA7;
        SPU2interruptDMA4 = spuInterrupt4;
        SPU2interruptDMA7 = spuInterrupt7;
        SPU2writeDMA4Mem = spuWrite4;
        SPU2async = spuAsync;
        DEV9readDMA8Mem = dev9Read;
    }
    void TearDown() override
    {
        SPU2writeDMA4Mem = saved4_;
        SPU2async = savedAsync_;
        DEV9readDMA8Mem = savedDev9_;
        dev9IrqHandler = savedHandler_;
        SPU2interruptDMA4 = savedInterrupt4_;
        SPU2interruptDMA7 = savedInterrupt7_;
        SifMachine::TearDown();
    }
    SPU2writeDMA4MemFn saved4_ = nullptr;
    SPU2asyncFn savedAsync_ = nullptr;
    DEV9readDMA8MemFn savedDev9_ = nullptr;
    PluginIrqHandler savedHandler_ = nullptr;
    SPU2interruptDMA4Fn savedInterrupt4_ = nullptr;
    SPU2interruptDMA7Fn savedInterrupt7_ = nullptr;
};

TEST_F(IopDma, OrderingTableLinksDownwardAndFoldsBelowRamStart)
{
    iopProgram(6, 0x1000, 3, 0, 0x11000002);
    EXPECT_EQ(iopWord(0x1000), 0xffcu);
    EXPECT_EQ(iopWord(0xffc), 0xff8u);
    EXPECT_EQ(iopWord(0xff8), 0xffffffu);
    EXPECT_EQ(iopHwWord(0x10e8) & 0x01000000, 0u);
    EXPECT_EQ(iopHwWord(0x10f4) & (1u << 30), 1u << 30) << "channel 6 flag with its enable";

    // Longer than the RAM below madr: the entries go on at the top of RAM.
    iopProgram(6, 0x4, 3, 0, 0x11000002);
    EXPECT_EQ(iopWord(0x4), 0u);
    EXPECT_EQ(iopWord(0x0), 0xfffffcu);
    EXPECT_EQ(iopWord(0x1ffffc), 0xffffffu);
}

TEST_F(IopDma, SoundAndNetworkTransfersGetThePluginSizes)
{
    iopCpuState.cycle = 1000;
    iopNextEventCycle = 1000 + 5000;
    iopCounterNextStart = 1000;
    iopCounterNextDelta = 5000;
    iopDma4(0x2000, 0x00020010, 0x01000201);
    ASSERT_EQ(pluginCalls.calls, (std::vector<std::string>{"async", "write4"}));
    EXPECT_EQ(pluginCalls.sizes[0], 64);
    EXPECT_EQ(pluginCalls.memory[0], uintptr_t(iopRam + 0x2000));
    EXPECT_EQ(iopCounters[6].asyncPeriod, 96);
    EXPECT_EQ(iopCounters[6].startCycle, 1000u);
    EXPECT_LE(iopCounterNextDelta, 96);
    EXPECT_EQ(iopNextEventCycle, 1000u + uint32_t(iopCounterNextDelta));

    pluginCalls = {};
    iopProgram(8, 0x3000, 0x00010004, 0, 0x01000200);
    ASSERT_EQ(pluginCalls.sizes, (std::vector<int32_t>{32}));
    EXPECT_EQ(iopHwWord(0x1518) & 0x01000000, 0u);

    // A transfer that would pass the end of IOP RAM stops there.
    pluginCalls = {};
    LogCapture log;
    iopDma8(0x1ffff0, 0x00010004, 0x01000200);
    ASSERT_EQ(pluginCalls.sizes, (std::vector<int32_t>{16}));
    EXPECT_NE(log.text().find("cut at the end of IOP RAM"), std::string::npos);

    // The same for the sound processor: 0x20 bytes left are 16 units.
    pluginCalls = {};
    SPU2async = nullptr;
    iopDma4(0x1fffe0, 0x00010010, 0x01000201);
    ASSERT_EQ(pluginCalls.sizes, (std::vector<int32_t>{16}));
}

TEST_F(IopDma, SoundCompletionsEndTheirChannels)
{
    iopHwSetWord(0x10c8, 0x01000201);
    iopHwSetWord(0x1508, 0x01000201);
    spu2Dma4Done();
    spu2Dma7Done();
    EXPECT_EQ(pluginCalls.calls, (std::vector<std::string>{"interrupt4", "interrupt7"}));
    EXPECT_EQ(iopHwWord(0x10c8), 0x201u);
    EXPECT_EQ(iopHwWord(0x1508), 0x201u);
    EXPECT_EQ(iopHwWord(0x10f4) & (1u << 28), 1u << 28);
    EXPECT_EQ(iopHwWord(0x1574) & (1u << 24), 1u << 24);

    // The sound processor's own line reaches both processors.
    hwReg(0xf000) = 0;
    spu2IrqCallback();
    EXPECT_EQ(iopHwWord(kIopIreg) & (1u << 9), 1u << 9);
    EXPECT_EQ(hwReg(0xf000) & 2, 2u);
}

TEST_F(IopDma, Dev9InterruptEventAsksTheHandler)
{
    struct Case {
        bool handler;
        int32_t answer;
        bool raised;
    } cases[] = {{true, 0, false}, {true, 1, true}, {false, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler ? c.answer : -1);
        iopHwSetWord(kIopIreg, 0);
        hwReg(0xf000) = 0;
        dev9IrqHandler = c.handler ? dev9Handler : nullptr;
        pluginCalls.handlerAnswer = c.answer;
        dev9IrqEvent();
        EXPECT_EQ(iopHwWord(kIopIreg) & (1u << 13), c.raised ? 1u << 13 : 0u);
        EXPECT_EQ(hwReg(0xf000) & 2, c.raised ? 2u : 0u);
    }
}

} // namespace
