#include "ee/units_pending.h"

#include <cstring>

#include "ee/exceptions.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/console.h"

EeSyncState eeHsyncState;
uint32_t eeCounterNextStart;
int32_t eeCounterNextDelta;

namespace {

// Without counters the next hsync edge and counter event are always a long way off.
constexpr uint32_t kIdlePeriod = 0x10000000;

void idleCounters()
{
    eeHsyncState.startCycle = cpuRegs.cycle;
    eeHsyncState.period = kIdlePeriod;
    eeCounterNextStart = cpuRegs.cycle;
    eeCounterNextDelta = int32_t(kIdlePeriod);
}

} // namespace

void eeCountersInit()
{
    eeHsyncState.phase = 0;
    idleCounters();
}

void eeHsyncUpdate() { idleCounters(); }
uint8_t eeCountersUpdate()
{
    idleCounters();
    return 0;
}
void UpdateVSyncRate() {}

namespace {

// Every register of the page is plain storage in the image until the page's handlers land.
template <typename T>
T imageRead(uint32_t address)
{
    T v;
    std::memcpy(&v, memHw + (address & 0xffff & ~uint32_t(sizeof(T) - 1)), sizeof(T));
    return v;
}

template <typename T>
void imageWrite(uint32_t address, T value)
{
    std::memcpy(memHw + (address & 0xffff & ~uint32_t(sizeof(T) - 1)), &value, sizeof(T));
}

uint8_t hwR8(uint32_t a) { return imageRead<uint8_t>(a); }
uint16_t hwR16(uint32_t a) { return imageRead<uint16_t>(a); }
uint32_t hwR32(uint32_t a) { return imageRead<uint32_t>(a); }
void hwR64(uint32_t a, uint64_t* d) { std::memcpy(d, memHw + (a & 0xfff8), 8); }
void hwR128(uint32_t a, uint64_t* d) { std::memcpy(d, memHw + (a & 0xfff0), 16); }
void hwW8(uint32_t a, uint8_t v) { imageWrite(a, v); }
void hwW16(uint32_t a, uint16_t v) { imageWrite(a, v); }
void hwW32(uint32_t a, uint32_t v) { imageWrite(a, v); }
void hwW64(uint32_t a, const uint64_t* s) { std::memcpy(memHw + (a & 0xfff8), s, 8); }
void hwW128(uint32_t a, const uint64_t* s) { std::memcpy(memHw + (a & 0xfff0), s, 16); }

constexpr HwPageSet kImageSet = {hwR8, hwR16, hwR32, hwR64, hwR128, hwW8, hwW16, hwW32, hwW64, hwW128};

} // namespace

const HwPageSet hwPageSets[kHwPageSetCount] = {
    kImageSet, kImageSet, kImageSet, kImageSet, kImageSet, kImageSet, kImageSet,
    kImageSet, kImageSet, kImageSet, kImageSet, kImageSet, kImageSet,
};

uint32_t hwImageRead32(uint32_t offset) { return imageRead<uint32_t>(offset); }

void hwUnitsReset()
{
    if (memHw != nullptr)
        std::memset(memHw, 0, 0x10000);
}

void hwUnitsShutdown() {}

void intcInterrupt()
{
    if ((cpuRegs.CP0[cop0Status] & kStatusIM0) == 0)
        return;
    uint32_t stat = hwImageRead32(kHwIntcStat);
    if (stat == 0) {
        conPutWarn("*KOVRA*: intcInterrupt already cleared");
        return;
    }
    if ((stat & hwImageRead32(kHwIntcMask)) == 0)
        return;
    cpuException(kCauseIntc, cpuRegs.branchPending);
}

void dmacInterrupt()
{
    if ((cpuRegs.CP0[cop0Status] & 0x10807) != 0x10801)
        return;
    uint32_t stat = hwImageRead32(kHwDmacStat);
    if ((stat & (stat >> 16) & 0xffff) == 0 && (stat & 0x8000) == 0)
        return;
    if ((hwImageRead32(kHwDmacCtrl) & 1) == 0)
        return;
    cpuException(kCauseDmac, cpuRegs.branchPending);
}
