// A cold-reset machine for the SIF and IOP DMA tests: EE channels are programmed through the
// hardware page as guest stores do, IOP channels through the IOP bus with their PCR enables.
#pragma once

#include <cstring>
#include <initializer_list>

#include "ee/events.h"
#include "ee/hw_machine.h"
#include "ee/registers.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop/sif.h"

// Puts the EE and IOP into a known state for a transfer test and gives short helpers to set one up
// and inspect it. A test fills EE and IOP RAM directly, writes a channel's registers on each side,
// then reads the moved words back along with the event slots left pending. RAM helpers take
// offsets into the memory arrays and go around the buses, while the channel helpers use register
// writes, so the hardware handlers run.
class SifMachine : public HwMachine {
protected:
    void SetUp() override
    {
        HwMachine::SetUp();
        // Cleared after the base reset, so a pending bit seen later comes from the test's own
        // transfers.
        cpuRegs.pendingEvents = 0;
        iopCpuState.pendingEvents = 0;
        vtlbWrite32(0x1000e000, 1); // DMAE
        iopBusWrite32(0x1f8010f0, 0xffffffff);
        iopBusWrite32(0x1f801570, 0xffffffff);
        // Bits 16 to 22 enable one channel each within a bank; channel 6, for example, uses bit 22
        // here and raises its flag in bit 30.
        iopBusWrite32(0x1f8010f4, 0x007f0000); // DMA interrupt enables
        iopBusWrite32(0x1f801574, 0x007f0000);
    }

    // CHCR goes last because its start bit sets the channel going with whatever the other
    // registers hold.
    static void eeProgram(int n, uint32_t madr, uint32_t qwc, uint32_t tadr, uint32_t chcr)
    {
        const uint32_t base = 0x10000000 + kDmaChannelBase[n];
        vtlbWrite32(base + 0x10, madr);
        vtlbWrite32(base + 0x20, qwc);
        vtlbWrite32(base + 0x30, tadr);
        vtlbWrite32(base, chcr);
    }
    // IOP channel 7-13 registers; CHCR last, which starts it.
    static void iopProgram(int n, uint32_t madr, uint32_t bcr, uint32_t tadr, uint32_t chcr)
    {
        // Two banks with 16 bytes for each channel: channel 6 lands at 0x1f8010e0, channel 10 at
        // 0x1f801530 with its CHCR at 0x1f801538.
        const uint32_t base = n < 7 ? 0x1f801080 + 16 * uint32_t(n) : 0x1f801500 + 16 * uint32_t(n - 7);
        iopBusWrite32(base, madr);
        iopBusWrite32(base + 4, bcr);
        iopBusWrite32(base + 12, tadr);
        iopBusWrite32(base + 8, chcr);
    }

    static void eeWords(uint32_t address, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            std::memcpy(memRam + address, &w, 4);
            address += 4;
        }
    }
    static uint32_t eeWord(uint32_t address)
    {
        uint32_t v;
        std::memcpy(&v, memRam + address, 4);
        return v;
    }
    static void iopWords(uint32_t address, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            std::memcpy(iopRam + address, &w, 4);
            address += 4;
        }
    }
    static uint32_t iopWord(uint32_t address)
    {
        uint32_t v;
        std::memcpy(&v, iopRam + address, 4);
        return v;
    }
    static uint32_t eeDelta(int slot) { return uint32_t(cpuRegs.eventDelta[slot]); }
    static bool eePending(int slot) { return (cpuRegs.pendingEvents >> slot) & 1; }
    static uint32_t iopDelta(int slot) { return uint32_t(iopCpuState.eventDelta[slot]); }
    static bool iopPending(int slot) { return (iopCpuState.pendingEvents >> slot) & 1; }
    static uint32_t control() { return hwReg(kSifControl); }
};
