// The recording GS: draws nothing, and writes what it receives to the file named by
// KOVRA_GS_RECORD, one line per event: GIF packets per path with their tags, vsyncs with a
// digest of the first register page, CSR writes, resets and frame-skip/limit calls.
// GSreadFIFO and GSreadFIFO2 answer word n of a transfer with gsFifoPattern(n).
//
// Its own state, which GSopen starts afresh and GSfreeze saves and loads: a vsync count and a
// running digest of the GIF data of paths 1-3. Vsync lines show both, so a GS that did not
// get its state back shows it; saves and loads are recorded as "freeze" lines.
//
// Built three more times for tests: GS_WRONG_VERSION reports interface version 5,
// GS_NO_READFIFO lacks GSreadFIFO, GS_MINIMAL lacks every optional export.
#include <cstring>

#include "common/plugin_common.h"

PS2E_GS_EXPORTS(PS2E_DECLARE_EXPORT)

#ifdef GS_WRONG_VERSION
PLUGIN_IDENTIFY(PS2E_LT_GS, 5, "KOVRA GS recorder", "GS")
#else
PLUGIN_IDENTIFY(PS2E_LT_GS, PS2E_GS_VERSION, "KOVRA GS recorder", "GS")
#endif
PLUGIN_UNLOAD_JOURNAL("GS")
PLUGIN_SETUP_EXPORTS(GS)

namespace {

const uint8_t* baseMem = nullptr;

// The state record of GSfreeze: a tag and version word, then the state.
constexpr uint32_t kStateMagic = 0x31435247; // "GRC1"
struct DeviceState {
    uint32_t frame;
    uint32_t stream;
};
struct StateRecord {
    uint32_t magic;
    DeviceState device;
};
constexpr uint32_t kDigestStart = 2166136261u;
DeviceState device = {0, kDigestStart};
#ifndef GS_MINIMAL
PluginIrqCallback irqCallback = nullptr;
#endif

void record(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    plugin::appendLineV("KOVRA_GS_RECORD", fmt, args);
    va_end(args);
}

uint64_t fifoPattern(uint32_t n)
{
    return 0xA5A5A5A500000000ull | n;
}

// Carried on from hash a quadword at a time (GIF data comes in whole quadwords), so that the
// digest of a stream does not depend on how it was cut into transfers: the four words are
// mixed apart from the running hash, which then takes one multiply per quadword. A tail
// shorter than a quadword goes in a byte at a time.
uint32_t digest(uint32_t hash, const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        uint32_t w[4];
        memcpy(w, bytes + i, 16);
        const uint32_t mixed = w[0] * 0x9e3779b1u + w[1] * 0x85ebca77u + w[2] * 0xc2b2ae3du + w[3] * 0x27d4eb2fu;
        hash = (((hash << 5) | (hash >> 27)) ^ mixed) * 16777619u;
    }
    for (; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// The first 1 KB page of the register memory.
uint32_t registerDigest()
{
    return baseMem ? digest(kDigestStart, baseMem, 0x400) : 0;
}

void takeData(const uint32_t* mem, uint32_t qwc)
{
    device.stream = digest(device.stream, mem, size_t(qwc) * 16);
}

// True while a record file is named: the tag lists are only worth writing then.
bool recording()
{
    return !plugin::envText("KOVRA_GS_RECORD").empty();
}

// Walks the GIF tags of qwc quadwords, never reading past them: one "tag" item per tag
// (nloop, flg, nreg, eop) and "cut" when a packet's data runs past the end, written only when
// listed is set. Path 1 stops at the tag with EOP, as XGKICK does. walked: the quadwords the
// packets cover.
std::string walkTags(const uint32_t* mem, uint32_t qwc, bool stopAtEop, uint32_t& walked, bool listed = true)
{
    std::string out;
    uint32_t pos = 0;
    while (pos < qwc) {
        const uint32_t* tag = mem + pos * 4;
        uint32_t nloop = tag[0] & 0x7FFF;
        uint32_t eop = (tag[0] >> 15) & 1;
        uint32_t flg = (tag[1] >> 26) & 3;
        uint32_t nreg = (tag[1] >> 28) & 0xF;
        if (nreg == 0)
            nreg = 16;
        uint32_t data = flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop;
        if (listed) {
            char item[64];
            snprintf(item, sizeof item, " tag(%u,%u,%u,%u)", nloop, flg, nreg, eop);
            out += item;
        }
        ++pos;
        if (data > qwc - pos) {
            if (listed)
                out += " cut";
            pos = qwc;
            break;
        }
        pos += data;
        if (eop && stopAtEop)
            break;
    }
    walked = pos;
    return out;
}

// A path-2 or path-3 packet: all of its data goes into the digest.
void pathTransfer(int path, const uint32_t* mem, uint32_t qwc)
{
    if (!recording()) {
        takeData(mem, qwc);
        return;
    }
    uint32_t walked = 0;
    const std::string tags = walkTags(mem, qwc, false, walked);
    takeData(mem, qwc);
    record("path%d qwc=%u%s", path, qwc, tags.c_str());
}

} // namespace

int32_t PS2E_CALL GSinit()
{
    plugin::journal("GSinit");
    return 0;
}

void PS2E_CALL GSshutdown()
{
    plugin::journal("GSshutdown");
}

int32_t PS2E_CALL GSopen(void* dsp, const char* title, int32_t multithread)
{
    plugin::journal("GSopen %s %d", title ? title : "", multithread);
    if (dsp)
        *static_cast<PluginWindowHandle*>(dsp) = nullptr;
    device = {0, kDigestStart};
    return 0;
}

void PS2E_CALL GSclose()
{
    plugin::journal("GSclose");
}

void PS2E_CALL GSgifTransfer1(uint32_t* mem, uint32_t addr)
{
    plugin::journal("GSgifTransfer1");
    // The packet runs from addr to the end of VU1's 16 KB; an address at the end (the GS thread's
    // size-0 packet) is an empty transfer with nothing to read.
    if (addr >= 0x4000) {
        record("path1 addr=4000");
        return;
    }
    addr &= 0x3FF0;
    uint32_t walked = 0;
    const bool listed = recording();
    const std::string tags = walkTags(mem + addr / 4, (0x4000 - addr) / 16, true, walked, listed);
    takeData(mem + addr / 4, walked);
    if (listed)
        record("path1 addr=%04x%s", addr, tags.c_str());
}

void PS2E_CALL GSgifTransfer2(uint32_t* mem, uint32_t qwc)
{
    plugin::journal("GSgifTransfer2");
    pathTransfer(2, mem, qwc);
}

void PS2E_CALL GSgifTransfer3(uint32_t* mem, uint32_t qwc)
{
    plugin::journal("GSgifTransfer3");
    pathTransfer(3, mem, qwc);
}

#ifndef GS_NO_READFIFO
void PS2E_CALL GSreadFIFO(uint64_t* mem)
{
    plugin::journal("GSreadFIFO");
    mem[0] = fifoPattern(0);
    mem[1] = fifoPattern(1);
}
#endif

#ifndef GS_MINIMAL
void PS2E_CALL GSreadFIFO2(uint64_t* mem, int32_t qwc)
{
    plugin::journal("GSreadFIFO2 %d", qwc);
    for (int32_t n = 0; n < qwc * 2; ++n)
        mem[n] = fifoPattern(uint32_t(n));
}
#endif

void PS2E_CALL GSvsync(int32_t field)
{
    plugin::journal("GSvsync %d", field);
    ++device.frame;
    record("vsync field=%d regs=%08x frame=%u stream=%08x", field ? 1 : 0, registerDigest(), device.frame,
           device.stream);
}

void PS2E_CALL GSsetBaseMem(void* mem)
{
    plugin::journal("GSsetBaseMem");
    baseMem = static_cast<const uint8_t*>(mem);
}

void PS2E_CALL GSreset()
{
    plugin::journal("GSreset");
    record("reset");
}

void PS2E_CALL GSwriteCSR(uint32_t csr)
{
    plugin::journal("GSwriteCSR %08x", csr);
    record("csr %08x", csr);
}

#ifndef GS_MINIMAL
void PS2E_CALL GSirqCallback(PluginIrqCallback callback)
{
    plugin::journal("GSirqCallback");
    irqCallback = callback;
}

void PS2E_CALL GSgifSoftReset(uint32_t mask)
{
    plugin::journal("GSgifSoftReset %x", mask);
    record("softreset %x", mask);
}

void PS2E_CALL GSsetGameCRC(int32_t crc, int32_t gameOptions)
{
    plugin::journal("GSsetGameCRC %08x %x", uint32_t(crc), uint32_t(gameOptions));
}

void PS2E_CALL GSkeyEvent(PluginKeyEvent* ev)
{
    plugin::journal("GSkeyEvent %u %u", ev->key, ev->evt);
}

void PS2E_CALL GSgetDriverInfo(GSdriverInfo* info)
{
    plugin::journal("GSgetDriverInfo");
    memset(info, 0, sizeof *info);
    memcpy(info->name, "record", 7);
}

void PS2E_CALL GSsetFrameSkip(int32_t skip)
{
    plugin::journal("GSsetFrameSkip %d", skip);
    record("frameskip %d", skip);
}

void PS2E_CALL GSsetFrameLimit(int32_t limit)
{
    plugin::journal("GSsetFrameLimit %d", limit);
    record("framelimit %d", limit);
}

// A load takes only a record of this GS's own size and tag, and otherwise changes nothing.
int32_t PS2E_CALL GSfreeze(int32_t mode, PluginFreezeData* data)
{
    plugin::journal("GSfreeze %d", mode);
    switch (mode) {
    case kFreezeSize: data->size = sizeof(StateRecord); return 0;
    case kFreezeSave: {
        if (!data->data || data->size < int32_t(sizeof(StateRecord)))
            return -1;
        const StateRecord out = {kStateMagic, device};
        memcpy(data->data, &out, sizeof out);
        data->size = sizeof out;
        record("freeze save frame=%u", device.frame);
        return 0;
    }
    case kFreezeLoad: {
        StateRecord in;
        if (!data->data || data->size != int32_t(sizeof in))
            return -1;
        memcpy(&in, data->data, sizeof in);
        if (in.magic != kStateMagic)
            return -1;
        device = in.device;
        record("freeze load frame=%u", device.frame);
        return 0;
    }
    default: return -1;
    }
}
#endif
