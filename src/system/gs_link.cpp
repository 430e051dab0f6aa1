#include "system/gs_link.h"

#include <cstring>

#include "ee/counters.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "foundation/console.h"
#include "system/gs_record_pending.h"
#include "system/plugins.h"
#include "system/settings.h"
#include "system/state_archive.h"

alignas(16) uint8_t gsRegisterCopy[kGsRegisterCopySize];
uint32_t gsCsrWritten;

// There is no GS thread yet, so its ring is always drained.
void mtgsWaitIdle() {}

namespace {

// Paths 1-3: 16 tag bytes and a 4-byte register index each, then 16 descriptor bytes each.
constexpr int32_t kMtgsPathStateBytes = 108;

} // namespace

// Without the GS thread its three path states are saved as zeros and dropped on loading.
void mtgsFreeze(StateArchive& archive)
{
    archive.freezeSection("mtgs");
    uint8_t pathStates[kMtgsPathStateBytes] = {};
    archive.freezeBytes(pathStates, sizeof pathStates);
}

void StateArchive::freezeGsState()
{
    freezeBytes(gsRegisterCopy, sizeof gsRegisterCopy);
    freezeBytes(&gsCsrWritten, sizeof gsCsrWritten);
    mtgsFreeze(*this);
}

bool gsOpened = false;

int gsOpen()
{
    if (gsOpened)
        return 0;
    GSsetBaseMem(gsRegisterCopy);
    GSirqCallback(gsRaiseIrq);
    gsOpened = GSopen(&gsWindowHandle, "KOVRA", 0) == 0;
    if (GSsetFrameLimit)
        GSsetFrameLimit((emuSettings.Options & optFrameLimitMask) ? 1 : 0);
    else
        conPutWarn("Notice: GS Plugin does not implement GSsetFrameLimit.");
    return gsOpened ? 0 : 1;
}

void gsClose()
{
    if (!gsOpened)
        return;
    gsOpened = false;
    GSclose();
}

void PS2E_CALL gsRaiseIrq()
{
    intcRaise(0);
}

void gsSetVideoMode(bool pal)
{
    if (pal)
        emuSettings.videoModeFlags |= 1;
    else
        emuSettings.videoModeFlags &= ~1u;
    conPrintInfo("GS video mode: %s", 0, pal ? "PAL" : "NTSC");
    UpdateVSyncRate();
}

uint32_t gsLimiterRate;
uint32_t gsLimiterTicksPerVsync;
int64_t gsLimiterTicksAdded;

void gsVsyncEvent(int)
{
    gsRecordVsync();
    gsRegCopy32(kGsCsr) ^= kGsCsrField;
}

void gsSetVsyncRate(uint32_t rate, uint32_t ticksPerVsync)
{
    gsLimiterRate = rate;
    gsLimiterTicksPerVsync = ticksPerVsync;
}

void gsAddLimiterTicks(int32_t ticks) { gsLimiterTicksAdded += ticks; }

namespace {

template <typename T>
T copyRead(uint32_t address)
{
    T v;
    std::memcpy(&v, gsRegisterCopy + (address & 0x13ff & ~uint32_t(sizeof(T) - 1)), sizeof(T));
    return v;
}

template <typename T>
void copyWrite(uint32_t address, T value)
{
    std::memcpy(gsRegisterCopy + (address & 0x13ff & ~uint32_t(sizeof(T) - 1)), &value, sizeof(T));
}

} // namespace

// No GS plugin is attached yet: writes land in the register copy only.
uint8_t gsRegRead8(uint32_t a) { return copyRead<uint8_t>(a); }
uint16_t gsRegRead16(uint32_t a) { return copyRead<uint16_t>(a); }
uint32_t gsRegRead32(uint32_t a) { return copyRead<uint32_t>(a); }
void gsRegRead64(uint32_t a, uint64_t* dest) { *dest = copyRead<uint64_t>(a); }
void gsRegWrite8(uint32_t a, uint8_t v) { copyWrite(a, v); }
void gsRegWrite16(uint32_t a, uint16_t v) { copyWrite(a, v); }
void gsRegWrite32(uint32_t a, uint32_t v) { copyWrite(a, v); }
void gsRegWrite64(uint32_t a, const uint64_t* src) { copyWrite(a, *src); }

void gsRegWrite128(uint32_t a, const uint64_t* src)
{
    copyWrite(a, src[0]);
    copyWrite(a + 8, src[1]);
}

void gsPage0Write64(uint32_t a, const uint64_t* src) { gsRegWrite64(a, src); }
void gsPage0Write128(uint32_t a, const uint64_t* src) { gsRegWrite128(a, src); }
void gsPage1Write64(uint32_t a, const uint64_t* src) { gsRegWrite64(a, src); }
void gsPage1Write128(uint32_t a, const uint64_t* src) { gsRegWrite128(a, src); }

// Without a GS plugin there is no frame skipping to check and no GS state to reset.
void gsCheckFrameskip() {}
void gsResetState() {}

// With no GS library bound (a machine without plugins) path-3 data has nowhere to go.
void gsPath3Transfer(const void* data, uint32_t qwords)
{
    gsRecordTransfer(kGsRecordPath3, data, qwords);
    if (GSgifTransfer3 != nullptr)
        GSgifTransfer3(const_cast<uint32_t*>(static_cast<const uint32_t*>(data)), qwords);
}

bool gsGifSoftReset(uint32_t mask)
{
    if (GSgifSoftReset == nullptr) {
        conPutWarn("GIF Warning > Soft reset requested, but the GS plugin doesn't support it!");
        return false;
    }
    GSgifSoftReset(mask);
    return true;
}

// The plugin reads from address up to the end of VU1's 16 KB data memory. Machines run
// without a bound GS library (unit tests) drop the packet.
void gsPath1Transfer(uint8_t* vu1Mem, uint32_t address)
{
    if (address < 0x4000)
        gsRecordTransfer(kGsRecordPath1, vu1Mem + address, (0x4000 - address) >> 4);
    if (GSgifTransfer1 != nullptr)
        GSgifTransfer1(reinterpret_cast<uint32_t*>(vu1Mem), address);
}

void gifSoftResetRegs()
{
    hwReg(kHwGifStat) = 0;
    hwReg(kHwGifCtrl) = 0;
    hwReg(kHwGifMode) = 0;
}
