#include "iop/hw.h"

#include <cstring>

#include "iop/cdrom.h"
#include "iop/cdvd.h"
#include "iop/counters.h"
#include "iop/memory.h"
#include "iop/sio.h"

void iopHwReset()
{
    if (iopHwRegs != nullptr)
        std::memset(iopHwRegs, 0, 0x10000);
    cdrReset();
    cdvdReset();
    iopCountersInit();
    sioReset();
}

namespace {

// Until the devices are attached every page is plain storage in the register image.
template <typename T>
T imageRead(uint32_t address)
{
    T v{};
    if (iopHwRegs != nullptr)
        std::memcpy(&v, iopHwRegs + (address & 0xffff & ~uint32_t(sizeof(T) - 1)), sizeof(T));
    return v;
}

template <typename T>
void imageWrite(uint32_t address, T value)
{
    if (iopHwRegs != nullptr)
        std::memcpy(iopHwRegs + (address & 0xffff & ~uint32_t(sizeof(T) - 1)), &value, sizeof(T));
}

} // namespace

#define IOP_HW_IMAGE(page)                                                                   \
    uint8_t iopHw##page##Read8(uint32_t a) { return imageRead<uint8_t>(a); }                 \
    uint16_t iopHw##page##Read16(uint32_t a) { return imageRead<uint16_t>(a); }              \
    uint32_t iopHw##page##Read32(uint32_t a) { return imageRead<uint32_t>(a); }              \
    void iopHw##page##Write8(uint32_t a, uint8_t v) { imageWrite(a, v); }                    \
    void iopHw##page##Write16(uint32_t a, uint16_t v) { imageWrite(a, v); }                  \
    void iopHw##page##Write32(uint32_t a, uint32_t v) { imageWrite(a, v); }
IOP_HW_IMAGE(Generic)
IOP_HW_IMAGE(Page1)
IOP_HW_IMAGE(Page3)
IOP_HW_IMAGE(Page8)
#undef IOP_HW_IMAGE
