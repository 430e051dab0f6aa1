// The recording GS: draws nothing, and writes what it receives to the file named by
// KOVRA_GS_RECORD, one line per event: GIF packets per path with their tags, vsyncs with a
// digest of the first register page, CSR writes, resets and frame-skip/limit calls.
// GSreadFIFO and GSreadFIFO2 answer word n of a transfer with gsFifoPattern(n).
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

namespace {

const uint8_t* baseMem = nullptr;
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

// FNV-1a over the first 1 KB page of the register memory.
uint32_t registerDigest()
{
    uint32_t hash = 2166136261u;
    if (!baseMem)
        return 0;
    for (int i = 0; i < 0x400; ++i)
        hash = (hash ^ baseMem[i]) * 16777619u;
    return hash;
}

// Walks the GIF tags of qwc quadwords, never reading past them: one "tag" item per tag
// (nloop, flg, nreg, eop) and "cut" when a packet's data runs past the end. Path 1 stops at
// the tag with EOP, as XGKICK does.
std::string walkTags(const uint32_t* mem, uint32_t qwc, bool stopAtEop)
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
        char item[64];
        snprintf(item, sizeof item, " tag(%u,%u,%u,%u)", nloop, flg, nreg, eop);
        out += item;
        ++pos;
        if (data > qwc - pos) {
            out += " cut";
            break;
        }
        pos += data;
        if (eop && stopAtEop)
            break;
    }
    return out;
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
    record("path1 addr=%04x%s", addr, walkTags(mem + addr / 4, (0x4000 - addr) / 16, true).c_str());
}

void PS2E_CALL GSgifTransfer2(uint32_t* mem, uint32_t qwc)
{
    plugin::journal("GSgifTransfer2");
    record("path2 qwc=%u%s", qwc, walkTags(mem, qwc, false).c_str());
}

void PS2E_CALL GSgifTransfer3(uint32_t* mem, uint32_t qwc)
{
    plugin::journal("GSgifTransfer3");
    record("path3 qwc=%u%s", qwc, walkTags(mem, qwc, false).c_str());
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
    record("vsync field=%d regs=%08x", field ? 1 : 0, registerDigest());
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
#endif
