#include "dma/ipu.h"

#include <cstring>

#include "ee/hw_page.h"
#include "system/state_archive.h"

// Stand-ins until the IPU lands: no command decodes and no channel transfers, so nothing
// drains the input FIFO or fills the output one. The registers are plain storage in the
// page image, except that IPU_CTRL reports the fill of both FIFOs.
IpuOutQueue ipuOutQueue;
uint32_t FOreadpos;

namespace {

constexpr uint32_t kIpuCtrl = 0x2010;

struct IpuFifos {
    uint32_t in[kIpuInFifoQwords][4];
    uint32_t inFill;
    uint32_t out[kIpuOutFifoWords];
    uint32_t outFill; // in qwords
};
IpuFifos fifos;

} // namespace

void ipu0Interrupt() {}
void ipu1Interrupt() {}
void ipu0DmaStart() {}
void ipu1DmaStart() {}

void ipuHwInit() { ipuHwReset(); }

void ipuHwReset()
{
    fifos = {};
    ipuOutQueue = {};
    FOreadpos = 0;
}

void ipuShutdown() {}

uint32_t ipuRegRead32(uint32_t address)
{
    uint32_t v = hwImageRead<uint32_t>(address);
    if ((address & 0xfff0) == kIpuCtrl)
        v = (v & ~0xffu) | fifos.inFill | (fifos.outFill << 4);
    return v;
}

uint64_t ipuRegRead64(uint32_t address)
{
    return uint64_t(ipuRegRead32(address)) | uint64_t(hwImageRead<uint32_t>(address + 4)) << 32;
}

void ipuRegWrite32(uint32_t address, uint32_t value) { hwImageWrite<uint32_t>(address, value); }

void ipuRegWrite64(uint32_t address, uint32_t low, uint32_t high)
{
    hwImageWrite<uint32_t>(address, low);
    hwImageWrite<uint32_t>(address + 4, high);
}

void ipuOutFifoRead(uint32_t* dest)
{
    if (fifos.outFill == 0)
        return;
    std::memcpy(dest, &fifos.out[FOreadpos], 16);
    FOreadpos = (FOreadpos + 4) & (kIpuOutFifoWords - 1);
    --fifos.outFill;
}

uint32_t ipuInFifoWrite(const uint32_t* src, uint32_t qwords)
{
    uint32_t take = qwords < kIpuInFifoQwords - fifos.inFill ? qwords : kIpuInFifoQwords - fifos.inFill;
    std::memcpy(fifos.in[fifos.inFill], src, take * 16);
    fifos.inFill += take;
    return take;
}

uint32_t ipuInFifoFill() { return fifos.inFill; }

// The FIFOs at their places in the 934-byte section: the input fill in FIwritepos, the
// input qwords in fifo_input, FOreadpos, the output fill in FOwritepos and fifo_output.
// Nothing decodes yet, so the rest travels as zeros.
void ipuFreeze(StateArchive& archive)
{
    archive.freezeSection("IPU");
    uint8_t section[934] = {};
    if (archive.isWriting()) {
        std::memcpy(section + 8, &fifos.inFill, 4);
        std::memcpy(section + 12, fifos.in, sizeof fifos.in);
        std::memcpy(section + 140, &FOreadpos, 4);
        std::memcpy(section + 144, &fifos.outFill, 4);
        std::memcpy(section + 148, fifos.out, sizeof fifos.out);
    }
    archive.freezeBytes(section, sizeof section);
    if (archive.isWriting())
        return;
    std::memcpy(&fifos.inFill, section + 8, 4);
    std::memcpy(fifos.in, section + 12, sizeof fifos.in);
    std::memcpy(&FOreadpos, section + 140, 4);
    std::memcpy(&fifos.outFill, section + 144, 4);
    std::memcpy(fifos.out, section + 148, sizeof fifos.out);
    // A damaged section must not index past the FIFOs.
    if (fifos.inFill > kIpuInFifoQwords || fifos.outFill > kIpuOutFifoWords / 4 || FOreadpos >= kIpuOutFifoWords)
        throw Exception::BadSavedState("IPU", "Savestate data is corrupted or incomplete");
}
