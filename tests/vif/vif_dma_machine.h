// The VIF units on the whole EE machine: channels started by guest stores, both VUs on the
// interpreter with idle pipelines, and a recording GS double behind the export table for
// paths 1, 2 and 3 and for the download.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "dma/dma_machine.h"
#include "dma/vif_commands.h"
#include "dma/vif_dma.h"
#include "ee/intc.h"
#include "settings/settings.h"
#include "support/vu_state.h"
#include "vu/vumicro.h"

// What the GS double received besides path 3.
struct GsVifRecording {
    std::vector<std::vector<uint8_t>> path1; // one per XGKICK: the packet's PACKED quadwords
    std::vector<std::vector<uint8_t>> path2; // one per path-2 call
    uint32_t nextRead = 0;                   // download quadwords handed out so far
    std::vector<int32_t> read2Calls;
};
inline GsVifRecording gsVif;

inline void PS2E_CALL recordPath1(uint32_t* mem, uint32_t address)
{
    // A PACKED packet: the tag and NLOOP × NREG quadwords.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(mem) + address;
    uint64_t tag;
    std::memcpy(&tag, p, 8);
    const uint32_t nloop = tag & 0x7fff;
    const uint32_t nreg = (tag >> 60) ? uint32_t(tag >> 60) : 16;
    gsVif.path1.emplace_back(p, p + 16 * (1 + nloop * nreg));
}
inline void PS2E_CALL recordPath2(uint32_t* data, uint32_t qwc)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    gsVif.path2.emplace_back(p, p + qwc * 16);
}
// Download quadword i holds words 0xD0000000 + 4i + w.
inline void downloadQword(uint64_t* mem)
{
    uint32_t w[4];
    for (uint32_t i = 0; i < 4; ++i)
        w[i] = 0xd0000000 + 4 * gsVif.nextRead + i;
    std::memcpy(mem, w, 16);
    ++gsVif.nextRead;
}
inline void PS2E_CALL recordReadFifo(uint64_t* mem) { downloadQword(mem); }
inline void PS2E_CALL recordReadFifo2(uint64_t* mem, int32_t qwc)
{
    gsVif.read2Calls.push_back(qwc);
    for (int32_t i = 0; i < qwc; ++i)
        downloadQword(mem + 2 * i);
}

// VIF code words.
constexpr uint32_t vifCode(uint32_t cmd, uint32_t num = 0, uint32_t imm = 0, bool ibit = false)
{
    return (ibit ? 0x80000000u : 0) | cmd << 24 | num << 16 | (imm & 0xffff);
}
inline uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class VifDmaMachine : public DmaMachine {
protected:
    void SetUp() override
    {
        DmaMachine::SetUp();
        emuSettings.Options = 0;
        vuSelectMicroProviders();
        for (VuUnitState* u : {&vu0State, vu1State})
            vuClearRunState(*u);
        vpuStat = 0;
        vif0Unit = {};
        vif1Unit = {};
        vif0Unit.done = vif1Unit.done = 1;
        vifDirectWords = 0;
        vifPendingMskPath3 = 0;
        vifMfifoQwc = 0;
        vifCycleDebt = 0;
        gsVif = {};
        saved1_ = GSgifTransfer1;
        saved2_ = GSgifTransfer2;
        savedRead_ = GSreadFIFO;
        savedRead2_ = GSreadFIFO2;
        GSgifTransfer1 = recordPath1;
        GSgifTransfer2 = recordPath2;
        GSreadFIFO = recordReadFifo;
        GSreadFIFO2 = nullptr;
    }
    void TearDown() override
    {
        GSgifTransfer1 = saved1_;
        GSgifTransfer2 = saved2_;
        GSreadFIFO = savedRead_;
        GSreadFIFO2 = savedRead2_;
        vpuStat = 0;
        DmaMachine::TearDown();
    }

    // Words into EE RAM at a physical address.
    static void putWords(uint32_t address, std::initializer_list<uint32_t> words)
    {
        std::memcpy(memRam + address, words.begin(), words.size() * 4);
    }
    static void putWords(uint32_t address, const std::vector<uint32_t>& words)
    {
        std::memcpy(memRam + address, words.data(), words.size() * 4);
    }
    static uint8_t* vu1Micro() { return vuMemBlock + kVu1MicroOffset; }
    static uint8_t* vu1Data() { return vuMemBlock + kVu1DataOffset; }
    static uint32_t intcStat() { return reg(kHwIntcStat); }
    static uint32_t vifStat(int unit) { return unit == 0 ? vif0Regs().stat.v : vif1Regs().stat.v; }

private:
    GSgifTransfer1Fn saved1_ = nullptr;
    GSgifTransfer2Fn saved2_ = nullptr;
    GSreadFIFOFn savedRead_ = nullptr;
    GSreadFIFO2Fn savedRead2_ = nullptr;
};
