// Stand-in IOP bus writes until the IOP memory map lands: RAM (mirrored through the first
// 8 MB), the parallel-port area, the hardware register image and the CDVD segment; other
// pages ignore the write.
#include <cstring>

#include "iop/memory.h"

namespace {

uint8_t* standinWritable(uint32_t address, uint32_t size)
{
    const uint32_t phys = address & 0x1fffffff;
    const uint32_t page = phys >> 16;
    const uint32_t offset = phys & 0xffff;
    if (iopMemBlock == nullptr || offset + size > 0x10000)
        return nullptr;
    if (page < 0x80)
        return iopRam + (phys & (kIopRamSize - 1));
    if (page == 0x1f00)
        return iopParallelPort + offset;
    if (page == 0x1f80)
        return iopHwRegs + offset;
    return nullptr;
}

template <typename T>
void standinWrite(uint32_t address, uint32_t value)
{
    if (uint8_t* host = standinWritable(address, sizeof(T))) {
        const T v = T(value);
        std::memcpy(host, &v, sizeof(T));
    }
}

} // namespace

void iopBusWrite8(uint32_t address, uint32_t value)
{
    if (((address & 0x1fffffff) >> 16) == 0x1f40)
        iopCdvdSegWrite8(address, uint8_t(value));
    else
        standinWrite<uint8_t>(address, value);
}
void iopBusWrite16(uint32_t address, uint32_t value) { standinWrite<uint16_t>(address, value); }
void iopBusWrite32(uint32_t address, uint32_t value) { standinWrite<uint32_t>(address, value); }
