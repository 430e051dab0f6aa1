#include "gs/gs_link.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ee/counters.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "gs/frame_skip.h"
#include "gs/gs_thread.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"

alignas(16) uint8_t gsRegisterCopy[kGsRegisterCopySize];
uint32_t gsCsrWritten;
bool gsOpened = false;
int32_t gsRecordState = 0;
StateArchive* gsRecordStream = nullptr;

namespace {

constexpr uint32_t kGsCsrAddress = 0x12001000;
constexpr uint32_t kGsImrAddress = 0x12001010;
constexpr uint32_t kGsSmode1Address = 0x12000010;
constexpr uint32_t kGsSmode2Address = 0x12000020;
constexpr uint32_t kLimiterSkip = 0x800;
constexpr uint32_t kPalRate = 2500;
constexpr uint32_t kNtscRate = 2997;

inline uint32_t copyOffset(uint32_t address, uint32_t width)
{
    return address & 0x13FF & ~(width - 1);
}

template <typename T>
T copyRead(uint32_t address)
{
    T v;
    std::memcpy(&v, gsRegisterCopy + copyOffset(address, sizeof(T)), sizeof(T));
    return v;
}

template <typename T>
void copyWrite(uint32_t address, T value)
{
    std::memcpy(gsRegisterCopy + copyOffset(address, sizeof(T)), &value, sizeof(T));
}

inline bool gifTraceOn()
{
    return (DevLogFlags & traceMask(kTraceGif)) != 0;
}

void sendPacket(uint32_t command, uint32_t a, uint32_t b = 0, uint32_t c = 0)
{
    gsRingThread->sendSimplePacket(command, a, b, c);
}

// SMODE1 selects PAL or NTSC, SMODE2 bit 0 is the interlace flag.
void displayModeRules(uint32_t address, uint32_t value)
{
    if (address == kGsSmode1Address)
        gsSetVideoMode((value & 0x6000) == 0x6000);
    else if (address == kGsSmode2Address)
        emuSettings.videoModeFlags = (emuSettings.videoModeFlags & ~2u) | ((value & 1) << 1);
}

void storeWrite64(uint32_t address, uint32_t lo, uint32_t hi)
{
    copyWrite<uint64_t>(address, uint64_t(lo) | (uint64_t(hi) << 32));
    if (gsRingThread)
        sendPacket(kGsPacketWrite64, copyOffset(address, 8), lo, hi);
}

void traceWrite64(uint32_t address, const uint64_t* src)
{
    if (gifTraceOn())
        traceGif("GS Write64 at %8.8lx with data %8.8x_%8.8x", (unsigned long)address, uint32_t(*src >> 32),
                 uint32_t(*src));
}

void appendRecord(uint32_t type, uint32_t qwc, const void* data)
{
    gsRecordStream->freezeBytes(&type, sizeof type);
    gsRecordStream->freezeBytes(&qwc, sizeof qwc);
    gsRecordStream->freezeBytes(const_cast<void*>(data), int32_t(qwc * 16));
}

} // namespace

void PS2E_CALL gsRaiseIrq()
{
    intcRaise(0);
}

// ---- registers

uint8_t gsRegRead8(uint32_t a)
{
    const uint8_t v = copyRead<uint8_t>(a);
    if (gifTraceOn())
        traceGif("GS read 8 from %8.8lx  value: %8.8lx", (unsigned long)a, (unsigned long)v);
    return v;
}

uint16_t gsRegRead16(uint32_t a)
{
    const uint16_t v = copyRead<uint16_t>(a);
    if (gifTraceOn())
        traceGif("GS read 16 from %8.8lx  value: %8.8lx", (unsigned long)a, (unsigned long)v);
    return v;
}

uint32_t gsRegRead32(uint32_t a)
{
    const uint32_t v = copyRead<uint32_t>(a);
    if (gifTraceOn())
        traceGif("GS read 32 from %8.8lx  value: %8.8lx", (unsigned long)a, (unsigned long)v);
    return v;
}

void gsRegRead64(uint32_t a, uint64_t* dest)
{
    *dest = copyRead<uint64_t>(a);
    if (gifTraceOn())
        traceGif("GS read 64 from %8.8lx  value: %8.8lx_%8.8lx", (unsigned long)a, (unsigned long)(*dest >> 32),
                 (unsigned long)uint32_t(*dest));
}

void gsImrWrite(uint32_t value)
{
    const uint32_t imr = (value & 0x1F00) | 0x6000;
    gsRegCopy32(kGsImr) = imr;
    if (gsRegCopy32(kGsCsr) & ~(imr >> 8) & kGsCsrEvents)
        gsRaiseIrq();
}

void gsCsrWrite(uint32_t value)
{
    if (value & kGsCsrReset) {
        if (GSgifSoftReset) {
            if (gsRingThread)
                gsRingThread->softReset(7);
            else
                GSgifSoftReset(7);
        } else {
            conPutWarn("GIF Warning > Soft reset requested, but the GS plugin doesn't support it!");
            if (gsRingThread)
                sendPacket(kGsPacketReset, 0);
            else if (GSreset)
                GSreset();
        }
        gsCsrWritten |= kGsCsrEvents;
        gsRegCopy32(kGsCsr) = kGsCsrAfterReset;
        gsRegCopy32(kGsCsr + 4) = 0;
        gsRegCopy32(kGsImr) = kGsImrAfterReset;
        return;
    }
    if (value & kGsCsrFlush)
        return;
    gsCsrWritten |= value & kGsCsrEvents;
    if (gsRingThread)
        sendPacket(kGsPacketCsr, gsCsrWritten);
    else if (GSwriteCSR)
        GSwriteCSR(gsCsrWritten);
    gsRegCopy32(kGsCsr) &= ~(value & kGsCsrEvents);
}

void gsRegWrite8(uint32_t a, uint8_t v)
{
    if ((a & ~3u) == kGsCsrAddress) {
        const uint32_t shift = (a & 3) * 8;
        gsCsrWrite((gsCsrWritten & ~(0xFFu << shift)) | (uint32_t(v) << shift));
    } else {
        copyWrite(a, v);
        if (gsRingThread)
            sendPacket(kGsPacketWrite8, copyOffset(a, 1), v);
    }
    if (gifTraceOn())
        traceGif("GS write 8 at %8.8lx with data %8.8lx", (unsigned long)a, (unsigned long)v);
}

void gsRegWrite16(uint32_t a, uint16_t v)
{
    if (gifTraceOn())
        traceGif("GS write 16 at %8.8lx with data %8.8lx", (unsigned long)a, (unsigned long)v);
    displayModeRules(a, v);
    switch (a) {
    case kGsCsrAddress: gsCsrWrite((gsCsrWritten & 0xFFFF0000) | v); break;
    case kGsCsrAddress + 2: gsCsrWrite((uint32_t(v) << 16) | (gsCsrWritten & 0xFFFF)); break;
    case kGsImrAddress: gsImrWrite(v); break;
    default:
        copyWrite(a, v);
        if (gsRingThread)
            sendPacket(kGsPacketWrite16, copyOffset(a, 2), v);
    }
}

void gsRegWrite32(uint32_t a, uint32_t v)
{
    if (gifTraceOn())
        traceGif("GS write 32 at %8.8lx with data %8.8lx", (unsigned long)a, (unsigned long)v);
    displayModeRules(a, v);
    switch (a) {
    case kGsCsrAddress: gsCsrWrite(v); break;
    case kGsImrAddress: gsImrWrite(v); break;
    default:
        copyWrite(a, v);
        if (gsRingThread)
            sendPacket(kGsPacketWrite32, copyOffset(a, 4), v);
    }
}

void gsRegWrite64(uint32_t a, const uint64_t* src)
{
    traceWrite64(a, src);
    storeWrite64(a, uint32_t(*src), uint32_t(*src >> 32));
}

void gsRegWrite128(uint32_t a, const uint64_t* src)
{
    if (gifTraceOn())
        traceGif("GS Write128 at %8.8lx with data %8.8x_%8.8x_%8.8x_%8.8x", (unsigned long)a, uint32_t(src[1] >> 32),
                 uint32_t(src[1]), uint32_t(src[0] >> 32), uint32_t(src[0]));
    storeWrite64(a & ~15u, uint32_t(src[0]), uint32_t(src[0] >> 32));
    storeWrite64((a & ~15u) + 8, uint32_t(src[1]), uint32_t(src[1] >> 32));
}

void gsRegWrite64Page0(uint32_t a, const uint64_t* src)
{
    gsRegWrite64(a, src);
    displayModeRules(a, uint32_t(*src));
}

void gsRegWrite128Page0(uint32_t a, const uint64_t* src)
{
    gsRegWrite128(a, src);
    displayModeRules(a, uint32_t(src[0]));
}

void gsRegWrite64Page1(uint32_t a, const uint64_t* src)
{
    switch (a) {
    case kGsCsrAddress:
        traceWrite64(a, src);
        gsCsrWrite(uint32_t(*src));
        break;
    case kGsImrAddress:
        traceWrite64(a, src);
        gsImrWrite(uint32_t(*src));
        break;
    default: gsRegWrite64(a, src);
    }
}

void gsRegWrite128Page1(uint32_t a, const uint64_t* src)
{
    switch (a) {
    case kGsCsrAddress: gsCsrWrite(uint32_t(src[0])); break;
    case kGsImrAddress: gsImrWrite(uint32_t(src[0])); break;
    default: gsRegWrite128(a, src);
    }
}

void gsSetVideoMode(bool pal)
{
    const bool current = (emuSettings.videoModeFlags & 1) != 0;
    if (pal == current)
        return;
    if (pal) {
        conPutLine("PAL Display Mode Initialized.");
        emuSettings.videoModeFlags |= 1;
    } else {
        conPutLine("NTSC Display Mode Initialized.");
        emuSettings.videoModeFlags &= ~1u;
    }
    UpdateVSyncRate();
}

// ---- GIF paths

void gsPath1Transfer(uint8_t* vu1Memory, uint32_t address)
{
    if (gsRecordState == 2)
        appendRecord(kGsRecordPath1, (0x4000 - address) >> 4, vu1Memory + address);
    if (GSgifTransfer1)
        GSgifTransfer1(reinterpret_cast<uint32_t*>(vu1Memory), address);
}

void gsPath2Transfer(const void* data, uint32_t qwc)
{
    if (gsRecordState == 2)
        appendRecord(kGsRecordPath2, qwc, data);
    if (GSgifTransfer2)
        GSgifTransfer2(static_cast<uint32_t*>(const_cast<void*>(data)), qwc);
}

void gsPath3Transfer(const void* data, uint32_t qwc)
{
    if (gsRecordState == 2)
        appendRecord(kGsRecordPath3, qwc, data);
    if (GSgifTransfer3)
        GSgifTransfer3(static_cast<uint32_t*>(const_cast<void*>(data)), qwc);
}

void gsRecordVsync()
{
    if (gsRecordState == 1) {
        gsRecordBegin();
        return;
    }
    if (gsRecordState != 2)
        return;
    uint32_t type = kGsRecordVsync;
    gsRecordStream->freezeBytes(&type, sizeof type);
}

bool gsGifSoftReset(uint32_t mask)
{
    if (!GSgifSoftReset) {
        conPutWarn("GIF Warning > Soft reset requested, but the GS plugin doesn't support it!");
        return false;
    }
    if (gsRingThread)
        gsRingThread->softReset(mask);
    else
        GSgifSoftReset(mask);
    return true;
}

void gifSoftResetRegs()
{
    hwReg(kHwGifStat) = 0;
    hwReg(kHwGifCtrl) = 0;
    hwReg(kHwGifMode) = 0;
}

void gsResetState()
{
    if (!gsOpened)
        return;
    if (gsRingThread) {
        gsRingThread->reset();
    } else {
        conPutWarn("GIF reset");
        GSreset();
        if (GSsetFrameSkip)
            GSsetFrameSkip(0);
    }
    UpdateVSyncRate();
    const uint32_t ticks = uint32_t(vsyncTicksPerField);
    const uint32_t rate = (emuSettings.videoModeFlags & 1) ? kPalRate : kNtscRate;
    if (gsRingThread)
        sendPacket(kGsPacketVsyncRate, rate, ticks);
    else
        frameSkipSetRate(rate, ticks);
    std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
    gsRegCopy32(kGsCsr) = kGsCsrAfterReset;
    gsRegCopy32(kGsCsr + 4) = 0;
    gsRegCopy32(kGsImr) = kGsImrAfterReset;
    gifSoftResetRegs();
}

// ---- open, close, vsync, pacing

int gsOpen()
{
    if (gsOpened)
        return 0;
    if (mtgsOpen()) {
        gsOpened = true;
    } else {
        GSsetBaseMem(gsRegisterCopy);
        GSirqCallback(gsRaiseIrq);
        gsOpened = GSopen(&gsWindowHandle, "KOVRA", 0) == 0;
    }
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
    if (gsRingThread) {
        gsRingThread->close();
        delete gsRingThread;
        gsRingThread = nullptr;
    } else {
        GSclose();
    }
}

void gsVsyncEvent(int flag)
{
    gsRegCopy32(kGsCsr) ^= kGsCsrField;
    if (gsRingThread) {
        gsRingThread->queueVsync(flag);
        return;
    }
    if (GSvsync)
        GSvsync(int32_t(gsRegCopy32(kGsCsr) & kGsCsrField));
    // After the GS's vsync: a recording that begins here takes the GS state the records
    // that follow play on from, and a vsync record stands for a vsync the GS has had.
    gsRecordVsync();
    if (PAD1update)
        PAD1update(0);
    if (PAD2update)
        PAD2update(1);
    frameSkipStep();
}

void gsSetVsyncRate(uint32_t rate, uint32_t ticksPerVsync)
{
    if (gsRingThread)
        sendPacket(kGsPacketVsyncRate, rate, ticksPerVsync);
    else
        frameSkipSetRate(rate, ticksPerVsync);
}

void gsAddLimiterTicks(int32_t ticks)
{
    if (!frameSkipLocked)
        return;
    if (gsRingThread)
        sendPacket(kGsPacketLimiterTicks, uint32_t(ticks));
    else
        frameSkipBase += uint64_t(int64_t(ticks));
}

void gsCheckFrameskip()
{
    // Only a bound GS plugin can lack the export; without one there is nothing to tell.
    if ((emuSettings.Options & optFrameLimitMask) != kLimiterSkip || !GSvsync || GSsetFrameSkip)
        return;
    emuSettings.Options &= ~optFrameLimitMask;
    conPutLine("Notice: Disabling frameskip -- GS plugin does not support it.");
}

// ---- savestates and replay

void StateArchive::freezeGsState()
{
    freezeBytes(gsRegisterCopy, sizeof gsRegisterCopy);
    freezeBytes(&gsCsrWritten, sizeof gsCsrWritten);
    mtgsFreeze(*this);
}

namespace {

struct ReplayRecord {
    uint32_t type;
    uint32_t qwc;
    std::vector<uint32_t> data;
};

[[noreturn]] void badRecording(const StateArchive& archive, const char* what)
{
    throw Exception::BadSavedState(archive.streamName(), what);
}

// Exactly size bytes, or the recording is cut short.
void readExactly(StateArchive& archive, void* data, int32_t size)
{
    if (archive.readUpTo(data, size) != size)
        badRecording(archive, "GS recording is truncated");
}

// The data of a record, read in pieces so that a size from the file allocates no more than
// the file really holds. Path 1 is kept at least as large as VU1's 16 KB data memory, which
// the plugin may read from address 0 to its end.
void readRecordData(StateArchive& archive, ReplayRecord& r)
{
    constexpr uint64_t kPiece = 1 << 20;
    const uint64_t bytes = uint64_t(r.qwc) * 16;
    uint64_t done = 0;
    while (done < bytes) {
        const uint64_t piece = std::min(kPiece, bytes - done);
        r.data.resize(size_t((done + piece) / 4));
        readExactly(archive, reinterpret_cast<uint8_t*>(r.data.data()) + done, int32_t(piece));
        done += piece;
    }
    if (r.type == kGsRecordPath1 && r.data.size() < 0x4000 / 4)
        r.data.resize(0x4000 / 4);
}

std::vector<ReplayRecord> readRecording(StateArchive& archive)
{
    std::vector<ReplayRecord> records;
    for (;;) {
        ReplayRecord r{};
        const int32_t got = archive.readUpTo(&r.type, sizeof r.type);
        if (got == 0)
            return records;
        if (got != int32_t(sizeof r.type))
            badRecording(archive, "GS recording is truncated");
        if (r.type == 0 || r.type > kGsRecordVsync)
            badRecording(archive, "GS recording has a record of unknown type");
        if (r.type != kGsRecordVsync) {
            readExactly(archive, &r.qwc, sizeof r.qwc);
            readRecordData(archive, r);
        }
        records.push_back(std::move(r));
    }
}

} // namespace

void gsReplayRecording(StateArchive& archive)
{
    std::vector<ReplayRecord> records = readRecording(archive);
    gsRecordState = 3;
    if (records.empty())
        return;
    const bool hasVsync = std::any_of(records.begin(), records.end(),
                                      [](const ReplayRecord& r) { return r.type == kGsRecordVsync; });
    do {
        for (ReplayRecord& r : records) {
            switch (r.type) {
            case kGsRecordPath1: GSgifTransfer1(r.data.data(), 0); break;
            case kGsRecordPath2: GSgifTransfer2(r.data.data(), r.qwc); break;
            case kGsRecordPath3: GSgifTransfer3(r.data.data(), r.qwc); break;
            default:
                gsRegCopy32(kGsCsr) ^= kGsCsrField;
                GSvsync(int32_t(gsRegCopy32(kGsCsr) & kGsCsrField));
                if (gsReplayPollKeys)
                    gsReplayPollKeys();
                if (gsRecordState != 3)
                    return;
            }
        }
    } while (hasVsync);
}

namespace {

// A GS plugin without a freeze export keeps no state.
int32_t freezeNothingBound(int32_t mode, PluginFreezeData* data)
{
    if (mode == kFreezeSize)
        data->size = 0;
    return 0;
}

} // namespace

int32_t PS2E_CALL gsFreezeRouter(int32_t mode, PluginFreezeData* data)
{
    if (gsRingThread == nullptr)
        return GSfreeze != nullptr ? GSfreeze(mode, data) : freezeNothingBound(mode, data);
    gsRingThread->sendSimplePacket(kGsPacketFreeze, static_cast<uint32_t>(mode),
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)), 0);
    gsRingThread->waitIdle();
    return mtgsFreezeResult;
}

void gsRecordBegin()
{
    if (gsRecordState != 1 || gsRecordStream == nullptr)
        return;
    try {
        gsRecordStream->freezeGsState();
        gsRecordStream->freezePluginSection("GS", gsFreezeRouter);
    } catch (const Exception::BaseException& ex) {
        conPutErr(ex.message.c_str());
        gsRecordStop();
        return;
    }
    gsRecordState = 2;
}

void gsRecordStop()
{
    if (gsRecordState != 1 && gsRecordState != 2)
        return;
    std::unique_ptr<StateArchive> stream(gsRecordStream);
    gsRecordStream = nullptr;
    gsRecordState = 0;
    if (auto* writer = dynamic_cast<StateArchiveFileWriter*>(stream.get())) {
        try {
            writer->finish();
        } catch (const Exception::BaseException& ex) {
            conPutErr(ex.message.c_str());
        }
    }
}
