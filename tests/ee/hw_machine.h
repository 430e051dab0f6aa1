// A cold-reset EE machine for the hardware-page tests: the page's handler sets are
// registered and mapped, so vtlb accesses at 0x10000000 take the real handlers. The DMA
// start routines can be swapped for recorders and come back after each test.
#pragma once

#include <cstring>
#include <vector>

#include "boot_machine.h"
#include "ee/dmac.h"
#include "ee/hw_page.h"
#include "ee/vtlb.h"

// Channel numbers in the order their start routines ran.
inline std::vector<int> startsRun;

template <int N>
void recordStart() { startsRun.push_back(N); }

class HwMachine : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        std::memcpy(savedStarts_, dmaStartRoutines, sizeof(savedStarts_));
        savedSettings_ = emuSettings;
        coldReset();
        dmaPendingStarts = 0;
        startsRun.clear();
    }
    void TearDown() override
    {
        std::memcpy(dmaStartRoutines, savedStarts_, sizeof(savedStarts_));
        emuSettings = savedSettings_;
        dmaPendingStarts = 0;
    }

    static void recordAllStarts()
    {
        const DmaStartRoutine recorders[kDmaChannelCount] = {
            recordStart<0>, recordStart<1>, recordStart<2>, recordStart<3>, recordStart<4>,
            recordStart<5>, recordStart<6>, recordStart<7>, recordStart<8>, recordStart<9>,
        };
        std::memcpy(dmaStartRoutines, recorders, sizeof(recorders));
    }

    static uint32_t reg(uint32_t offset) { return hwImageRead<uint32_t>(offset); }
    static void setReg(uint32_t offset, uint32_t v) { hwImageWrite<uint32_t>(offset, v); }

    // Writes of each width through the virtual TLB, as guest stores make them.
    static void store(int width, uint32_t address, uint64_t value)
    {
        switch (width) {
        case 8: vtlbWrite8(address, uint8_t(value)); break;
        case 16: vtlbWrite16(address, uint16_t(value)); break;
        case 32: vtlbWrite32(address, uint32_t(value)); break;
        case 64: vtlbWrite64(address, &value); break;
        default: {
            const uint64_t q[2] = {value, 0};
            vtlbWrite128(address, q);
        }
        }
    }

private:
    DmaStartRoutine savedStarts_[kDmaChannelCount];
    EmuSettings savedSettings_;
};
