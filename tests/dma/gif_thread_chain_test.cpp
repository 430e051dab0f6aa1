// GIF DMA with the GS thread on: the data goes through the ring, cut at every GS packet end,
// and the plugin gets the same stream as in direct mode with MADR, QWC and DMAC_STAT the
// same at every cycle where direct mode has an event; masked path 3 stops at a packet end.
#include <gtest/gtest.h>

#include "dma_machine.h"
#include "gs/gs_thread.h"
#include "settings/settings.h"

namespace {

constexpr uint32_t kFlgPacked = 0, kFlgReglist = 1, kFlgImage = 2;

int32_t PS2E_CALL openGs(void*, const char*, int32_t) { return 0; }
void PS2E_CALL closeGs() {}
void PS2E_CALL setBaseMem(void*) {}
void PS2E_CALL irqCallback(PluginIrqCallback) {}

// What a transfer left: every state after an event, led by the state after the start.
struct Transfer {
    uint32_t start;
    std::vector<EventRun> states;
    std::vector<size_t> packetSizes; // quadwords per plugin call
    std::vector<uint8_t> stream;
};

class GifThreadTest : public DmaMachine {
protected:
    void SetUp() override
    {
        DmaMachine::SetUp();
        saved_ = {GSopen, GSclose, GSsetBaseMem, GSirqCallback};
        GSopen = openGs;
        GSclose = closeGs;
        GSsetBaseMem = setBaseMem;
        GSirqCallback = irqCallback;
    }
    void TearDown() override
    {
        gsClose();
        GSopen = saved_.open;
        GSclose = saved_.close;
        GSsetBaseMem = saved_.baseMem;
        GSirqCallback = saved_.irq;
        DmaMachine::TearDown();
    }

    static void openGsLink(bool threaded)
    {
        emuSettings.Options = threaded ? emuSettings.Options | optMtgs : emuSettings.Options & ~optMtgs;
        ASSERT_EQ(gsOpen(), 0);
        ASSERT_EQ(gsRingThread != nullptr, threaded);
    }

    // A GIF tag in EE RAM followed by its data: quadwords named by seed, or for REGLIST
    // the 64-bit words rounded up to whole quadwords.
    static uint32_t gsPacket(uint32_t address, uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, uint32_t seed)
    {
        const uint32_t tag[4] = {nloop | (eop ? 0x8000u : 0), (flg << 26) | (nreg << 28), 0, 0};
        std::memcpy(memRam + address, tag, 16);
        const uint32_t n = nreg ? nreg : 16;
        const uint32_t data = flg == kFlgImage ? nloop : flg == kFlgReglist ? (nloop * n + 1) / 2 : nloop * n;
        fillQwords(memRam + address + 16, data, seed);
        return address + 16 * (1 + data);
    }

    static void clearStat() { hwReg(kHwDmacStat) &= ~0xffffu; }

    static EventRun state(int slot)
    {
        return {slot, cpuRegs.cycle, stat(), ch(kDmaGif).madr, dmaQwc(ch(kDmaGif))};
    }

    // Starts the channel, runs its events to the end and waits until the plugin has had all.
    Transfer transfer(uint32_t madr, uint32_t qwc, uint32_t tadr, uint32_t chcr)
    {
        clearStat();
        runs.clear();
        gsRecording = {};
        Transfer t;
        t.start = cpuRegs.cycle;
        program(kDmaGif, madr, qwc, tadr, chcr);
        t.states.push_back(state(-1));
        runEvents();
        mtgsWaitIdle();
        t.states.insert(t.states.end(), runs.begin(), runs.end());
        for (const auto& p : gsRecording.packets)
            t.packetSizes.push_back(p.size() / 16);
        t.stream = gsReceived();
        return t;
    }

    // Every event of direct mode has one at the same cycle through the GS thread, which
    // finds the channel as direct mode found it; the extra ones hand over further packets.
    static void expectSameAtDirectEvents(const Transfer& direct, const Transfer& threaded)
    {
        ASSERT_FALSE(threaded.states.empty());
        size_t j = 1;
        for (size_t k = 1; k < direct.states.size(); ++k) {
            const uint32_t at = direct.states[k].cycle - direct.start;
            while (j < threaded.states.size() && threaded.states[j].cycle - threaded.start < at)
                ++j;
            SCOPED_TRACE("cycle " + std::to_string(at));
            ASSERT_LT(j, threaded.states.size());
            ASSERT_EQ(threaded.states[j].cycle - threaded.start, at);
            const EventRun& d = direct.states[k - 1];
            const EventRun& t = threaded.states[j - 1];
            EXPECT_EQ(t.gifMadr, d.gifMadr);
            EXPECT_EQ(t.gifQwc, d.gifQwc);
            EXPECT_EQ(t.stat, d.stat);
        }
        const EventRun& d = direct.states.back();
        const EventRun& t = threaded.states.back();
        EXPECT_EQ(t.cycle - threaded.start, d.cycle - direct.start);
        EXPECT_EQ(t.gifMadr, d.gifMadr);
        EXPECT_EQ(t.gifQwc, d.gifQwc);
        EXPECT_EQ(t.stat, d.stat);
    }

private:
    struct {
        GSopenFn open;
        GScloseFn close;
        GSsetBaseMemFn baseMem;
        GSirqCallbackFn irq;
    } saved_{};
};

TEST_F(GifThreadTest, NormalAndChainTransfersGiveTheSameStreamBothWays)
{
    struct Case {
        const char* what;
        void (*place)();
        uint32_t madr, qwc, tadr, chcr;
        std::vector<size_t> direct, threaded; // quadwords per plugin call
        uint32_t endCycle;
    };
    const Case cases[] = {
        {"normal, three packets in one block",
         [] {
             uint32_t a = gsPacket(0x100000, 29, true, kFlgImage, 0, 0x100);
             a = gsPacket(a, 7, true, kFlgPacked, 7, 0x200);
             gsPacket(a, 19, true, kFlgReglist, 2, 0x300);
         },
         0x00100000, 100, 0, 0x100, {100}, {30, 50, 20}, 200},
        {"chain, a packet across two tags",
         [] {
             putRamTag(0x10000, 1, 30, 0); // CNT: packet 1 and the head of packet 2
             const uint32_t a = gsPacket(0x10010, 9, true, kFlgImage, 0, 0x100);
             gsPacket(a, 4, true, kFlgPacked, 8, 0x200);
             // Packet 2's tail (13 quadwords) and packet 3 behind a REF.
             std::memcpy(memRam + 0x30000, memRam + 0x101f0, 13 * 16);
             gsPacket(0x300d0, 6, true, kFlgImage, 0, 0x300);
             putRamTag(0x101f0, 3, 20, 0x30000);
             putRamTag(0x10200, 7, 2, 0);
             gsPacket(0x10210, 1, true, kFlgImage, 0, 0x400);
         },
         0, 0, 0x00010000, 0x105, {30, 20, 2}, {10, 20, 13, 7, 2}, 2 * 30 + 2 * (2 + 20) + 2 * (2 + 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.place();
        openGsLink(false);
        const Transfer direct = transfer(c.madr, c.qwc, c.tadr, c.chcr);
        gsClose();
        openGsLink(true);
        const Transfer threaded = transfer(c.madr, c.qwc, c.tadr, c.chcr);
        gsClose();

        EXPECT_EQ(direct.packetSizes, c.direct);
        EXPECT_EQ(threaded.packetSizes, c.threaded);
        EXPECT_EQ(threaded.stream, direct.stream);
        EXPECT_EQ(cycleOfStat(4, threaded.start), int32_t(c.endCycle));
        expectSameAtDirectEvents(direct, threaded);
        EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
    }
}

// VIF1 masks path 3 while a GS packet is open: direct mode stops at the next step, in the
// middle of the packet; through the GS thread the packet is finished first. VIF1's unmask
// then lets the rest go.
TEST_F(GifThreadTest, MaskedPath3StopsAtAPacketEndThroughTheGsThread)
{
    struct Case {
        bool threaded;
        size_t sentBeforeStop;
        uint32_t qwcLeft, madrAtStop;
    };
    const Case cases[] = {{false, 3, 5, 0x10050}, {true, 5, 3, 0x10070}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threaded ? "threaded" : "direct");
        putRamTag(0x10000, 1, 3, 0); // packet 1: an IMAGE tag and 2 of its 4 quadwords
        gsPacket(0x10010, 4, true, kFlgImage, 0, 0x100);
        putRamTag(0x10040, 1, 5, 0); // its last 2, then packet 2
        fillQwords(memRam + 0x10050, 2, 0x200);
        gsPacket(0x10070, 2, true, kFlgImage, 0, 0x300);
        putRamTag(0x100a0, 7, 1, 0);
        gsPacket(0x100b0, 0, true, kFlgImage, 0, 0x400);
        std::vector<uint8_t> all(memRam + 0x10010, memRam + 0x10040);
        all.insert(all.end(), memRam + 0x10050, memRam + 0x100a0);
        all.insert(all.end(), memRam + 0x100b0, memRam + 0x100c0);

        openGsLink(c.threaded);
        clearStat();
        runs.clear();
        gsRecording = {};
        program(kDmaGif, 0, 0, 0x00010000, 0x105);
        hwImageWrite<uint32_t>(kHwVif1Path3Mask, 1);
        hwReg(kHwVif1Stat) |= 8;
        runEvents();
        mtgsWaitIdle();
        EXPECT_EQ(gsReceived().size(), c.sentBeforeStop * 16);
        EXPECT_EQ(dmaQwc(ch(kDmaGif)), c.qwcLeft);
        EXPECT_EQ(ch(kDmaGif).madr, c.madrAtStop);
        EXPECT_EQ(gifPath3State, 2u);
        EXPECT_FALSE(pending(kEventGif));
        EXPECT_EQ(reg(kHwVif1Stat) & 8, 0u);
        EXPECT_EQ(stat() & 4, 0u);

        hwImageWrite<uint32_t>(kHwVif1Path3Mask, 0);
        gifPath3State = 1;
        eeScheduleEvent(kEventGif, 4);
        runEvents();
        mtgsWaitIdle();
        EXPECT_EQ(gsReceived(), all);
        EXPECT_EQ(stat() & 4, 4u);
        EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
        gsClose();
    }
}

} // namespace
