// The IPU with what it needs around it: EE RAM in the physical map (for the DMA channels),
// the hardware page image, the scheduler's event slots, and an IPU reset through RST.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dma/ipu.h"
#include "dma/ipu_bits.h"
#include "dma/ipu_dma.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "support/log_capture.h"
#include "system/memory_setup.h"

class IpuMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (memBlockBase == nullptr) {
            ASSERT_TRUE(sysAllocMemory());
        }
        vtlbSetup();
        vtlbMapHostRange(memRam, 0, kMemRamSize, 0);
        std::memset(memHw, 0, kMemHwSize);
        std::memset(memRam, 0, 0x400000);
        cpuRegs = {};
        hwReg(kHwDmacCtrl) = 1;
        ipuHwInit();
        ipuHwReset();
        ipuRegWrite32(0x10002010, kIpuCtrlRst);
        readbitsCursor = _readbits;
        ipuRegWrite32(0x10002000, 0); // BCLR: empty look-ahead, BP 0
        clearIntc();
    }

    static uint32_t intcStat() { return hwReg(kHwIntcStat); }
    static void clearIntc() { hwReg(kHwIntcStat) = 0; }
    static bool ipuIrq() { return (intcStat() & 0x100) != 0; }
    static uint32_t ctrl() { return ipuReg(kIpuCtrl); }
    static bool busy() { return (ctrl() & kIpuCtrlBusy) != 0; }
    static DmaChannelRegs& ipu0() { return dmaChannel(kDmaIpu0); }
    static DmaChannelRegs& ipu1() { return dmaChannel(kDmaIpu1); }
    static bool pending(int slot) { return (cpuRegs.pendingEvents & (1u << slot)) != 0; }

    // Runs the slot's routine as the scheduler would once it is due.
    static void fire(int slot)
    {
        ASSERT_TRUE(pending(slot));
        cpuRegs.pendingEvents &= ~(1u << slot);
        eeEventRoutines[slot]();
    }

    // Quadword q of a pattern: bytes 16q .. 16q + 15 of a byte counter (mod 256) plus seed.
    static void writePattern(uint32_t phys, int qwords, uint8_t seed = 0)
    {
        for (int i = 0; i < qwords * 16; ++i)
            memRam[phys + uint32_t(i)] = uint8_t(i + seed);
    }

    static void putTag(uint32_t phys, uint32_t id, uint32_t qwc, uint32_t addr, bool irq = false)
    {
        const uint32_t w[4] = {qwc | id << 28 | (irq ? 0x80000000u : 0u), addr, 0, 0};
        std::memcpy(memRam + phys, w, 16);
    }

    static void feedFifo(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> padded(bytes);
        padded.resize((bytes.size() + 15) / 16 * 16);
        ASSERT_EQ(ipuInFifoWrite(padded.data(), int(padded.size() / 16)), int(padded.size() / 16));
    }
};
