// A cold-reset EE machine for the DMA units: the channel registers are written and started
// through the hardware page as guest stores make them, path-3 data lands in a recording GS
// double behind the GS export table, and the DMA event slots run in cycle order with a log
// of what ran when.
#pragma once

#include <cstring>
#include <vector>

#include "dma/dma_translate.h"
#include "dma/gif.h"
#include "dma/spr.h"
#include "dma/vif.h"
#include "ee/events.h"
#include "ee/hw_machine.h"
#include "ee/registers.h"
#include "foundation/simdstate.h"
#include "foundation/state_archive.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"

// What the GS double received.
struct GsRecording {
    std::vector<std::vector<uint8_t>> packets; // one per path-3 call
    std::vector<uint32_t> softResets;
    bool unstashedCall = false; // a call came while recompiled code's registers were not saved
};
inline GsRecording gsRecording;

inline void PS2E_CALL recordPath3(uint32_t* data, uint32_t qwords)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    gsRecording.packets.emplace_back(p, p + qwords * 16);
    if (eeRecCodeActive && (g_globalXMMSaved == 0 || g_globalMMXSaved == 0))
        gsRecording.unstashedCall = true;
}
inline void PS2E_CALL recordSoftReset(uint32_t mask) { gsRecording.softResets.push_back(mask); }

// Saves a section through freeze and checks it is the name, then the words in order; clears
// the state, loads it back, and checks that a damaged name fails the load.
inline void checkSectionRoundTrip(void (*freeze)(StateArchive&), const char* name,
                                  const std::vector<int32_t>& words, void (*clear)())
{
    SafeArray<uint8_t> memory("section");
    const size_t nameLength = std::strlen(name);
    {
        StateArchiveMemWriter writer(memory);
        freeze(writer);
        EXPECT_EQ(size_t(writer.position), nameLength + words.size() * 4);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.block), nameLength), name);
    EXPECT_EQ(std::memcmp(memory.block + nameLength, words.data(), words.size() * 4), 0);
    clear();
    {
        StateArchiveMemReader reader(memory);
        freeze(reader);
    }
    memory.block[nameLength - 1] ^= 0x20;
    StateArchiveMemReader reader(memory);
    EXPECT_THROW(freeze(reader), Exception::BadSavedState);
}

// One event that ran: slot, EE cycle, DMAC_STAT and the GIF channel's MADR and QWC afterwards.
struct EventRun {
    int slot;
    uint32_t cycle;
    uint32_t stat;
    uint32_t gifMadr;
    uint32_t gifQwc;
};

class DmaMachine : public HwMachine {
protected:
    void SetUp() override
    {
        HwMachine::SetUp();
        sprDmaState = {};
        gifDmaState = {};
        gifPath3State = 2;
        vif1Unit = {};
        gsRecording = {};
        savedTransfer3_ = GSgifTransfer3;
        savedSoftReset_ = GSgifSoftReset;
        GSgifTransfer3 = recordPath3;
        GSgifSoftReset = recordSoftReset;
        cpuRegs.pendingEvents = 0;
        vtlbWrite32(0x1000e000, 1); // DMAE
    }
    void TearDown() override
    {
        GSgifTransfer3 = savedTransfer3_;
        GSgifSoftReset = savedSoftReset_;
        eeRecCodeActive = 0;
        HwMachine::TearDown();
    }

    static DmaChannelRegs& ch(int n) { return dmaChannel(n); }
    static uint32_t stat() { return reg(kHwDmacStat); }
    static bool pending(int slot) { return (cpuRegs.pendingEvents & (1u << slot)) != 0; }

    // The channel's registers as guest stores set them; CHCR last, which starts it.
    static void program(int n, uint32_t madr, uint32_t qwc, uint32_t tadr, uint32_t chcr, uint32_t sadr = 0)
    {
        const uint32_t base = 0x10000000 + kDmaChannelBase[n];
        vtlbWrite32(base + 0x10, madr);
        vtlbWrite32(base + 0x20, qwc);
        vtlbWrite32(base + 0x30, tadr);
        vtlbWrite32(base + 0x80, sadr);
        vtlbWrite32(base, chcr);
    }

    static void putTag(uint8_t* at, uint32_t id, uint32_t qwc, uint32_t addr, bool irq = false, uint32_t w2 = 0,
                       uint32_t w3 = 0)
    {
        const uint32_t t[4] = {qwc | id << 28 | (irq ? 0x80000000u : 0), addr, w2, w3};
        std::memcpy(at, t, 16);
    }
    static void putRamTag(uint32_t address, uint32_t id, uint32_t qwc, uint32_t addr, bool irq = false)
    {
        putTag(memRam + address, id, qwc, addr, irq);
    }

    // qwc quadwords whose every word names its quadword: seed + index.
    static void fillQwords(uint8_t* at, uint32_t qwc, uint32_t seed)
    {
        for (uint32_t q = 0; q < qwc; ++q)
            for (uint32_t w = 0; w < 4; ++w) {
                const uint32_t v = (seed + q) << 8 | w;
                std::memcpy(at + q * 16 + w * 4, &v, 4);
            }
    }
    static std::vector<uint8_t> qwords(uint32_t qwc, uint32_t seed)
    {
        std::vector<uint8_t> v(qwc * 16);
        fillQwords(v.data(), qwc, seed);
        return v;
    }
    // Everything the GS received, in order.
    static std::vector<uint8_t> gsReceived()
    {
        std::vector<uint8_t> all;
        for (const auto& p : gsRecording.packets)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // Runs the DMA event slots (0-11) in the order they fall due until none is due within
    // span cycles from now; the clock stops at the last event run.
    void runEvents(uint32_t span = 100000)
    {
        const uint32_t limit = cpuRegs.cycle + span;
        for (int guard = 0; guard < 100000; ++guard) {
            int best = -1;
            uint32_t bestAt = 0;
            for (int slot = 0; slot <= kEventGifMfifo; ++slot) {
                if (!pending(slot))
                    continue;
                int32_t in = int32_t(cpuRegs.eventStart[slot] + uint32_t(cpuRegs.eventDelta[slot]) - cpuRegs.cycle);
                const uint32_t at = cpuRegs.cycle + uint32_t(in > 0 ? in : 0);
                if (best < 0 || int32_t(at - bestAt) < 0) {
                    best = slot;
                    bestAt = at;
                }
            }
            if (best < 0 || int32_t(bestAt - limit) > 0)
                return;
            cpuRegs.cycle = bestAt;
            cpuRegs.pendingEvents &= ~(1u << best);
            eeEventRoutines[best]();
            runs.push_back({best, cpuRegs.cycle, stat(), ch(kDmaGif).madr, dmaQwc(ch(kDmaGif))});
        }
        FAIL() << "events never settled";
    }

    // The cycle, relative to start, of the first run of slot after which stat has bits.
    int32_t cycleOfStat(uint32_t bits, uint32_t start) const
    {
        for (const EventRun& r : runs)
            if ((r.stat & bits) == bits)
                return int32_t(r.cycle - start);
        return -1;
    }

    std::vector<EventRun> runs;

private:
    GSgifTransfer3Fn savedTransfer3_ = nullptr;
    GSgifSoftResetFn savedSoftReset_ = nullptr;
};
