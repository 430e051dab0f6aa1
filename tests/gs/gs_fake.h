// A GS plugin made of routines bound straight to the GS export pointers: it notes each call,
// sums the words of the GIF data it gets, and can hold the GS thread inside a vsync.
#pragma once

#include <atomic>
#include <cstdio>

#include "gs_fixture.h"

struct FakeGs {
    std::vector<std::string> calls;
    void* baseMem = nullptr;
    int32_t openResult = 0;
    // The last path-1 transfer: where the plugin was told its data starts.
    const uint8_t* path1Data = nullptr;
    uint32_t path1Addr = 0;
    uint8_t path1Head[32] = {}; // its first two quadwords, copied at the call
    uint64_t wordSum = 0;
    std::atomic<bool> holdVsync{false};
    std::atomic<bool> inVsync{false};
    std::atomic<bool> releaseVsync{false};
};
inline FakeGs* fake = nullptr;

inline void note(const char* fmt, uint32_t a = 0, uint32_t b = 0)
{
    char line[96];
    snprintf(line, sizeof line, fmt, a, b);
    fake->calls.push_back(line);
}

inline uint64_t sumWords(const uint32_t* mem, uint32_t qwc)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < qwc * 4; ++i)
        sum += mem[i];
    return sum;
}

inline void PS2E_CALL fakeSetBaseMem(void* mem) { fake->baseMem = mem; }
inline void PS2E_CALL fakeIrqCallback(PluginIrqCallback cb) { note(cb ? "irq set" : "irq null"); }
inline int32_t PS2E_CALL fakeOpen(void*, const char* title, int32_t multithread)
{
    fake->calls.push_back(std::string("open ") + title + " " + std::to_string(multithread));
    return fake->openResult;
}
inline void PS2E_CALL fakeClose() { note("close"); }
inline void PS2E_CALL fakeTransfer1(uint32_t* mem, uint32_t addr)
{
    fake->path1Data = reinterpret_cast<const uint8_t*>(mem) + addr;
    fake->path1Addr = addr;
    std::memcpy(fake->path1Head, fake->path1Data, sizeof fake->path1Head);
    note("path1 %x", addr);
}
inline void PS2E_CALL fakeTransfer2(uint32_t* mem, uint32_t qwc)
{
    fake->wordSum += sumWords(mem, qwc);
    note("path2 %x", qwc);
}
inline void PS2E_CALL fakeTransfer3(uint32_t* mem, uint32_t qwc)
{
    fake->wordSum += sumWords(mem, qwc);
    note("path3 %x", qwc);
}
inline void PS2E_CALL fakeVsync(int32_t field)
{
    if (fake->holdVsync.exchange(false)) {
        fake->inVsync = true;
        waitUntil([] { return fake->releaseVsync.load(); });
        fake->releaseVsync = false;
        fake->inVsync = false;
    }
    note("vsync %x", uint32_t(field));
}
inline void PS2E_CALL fakeReset() { note("reset"); }
inline void PS2E_CALL fakeWriteCsr(uint32_t csr) { note("csr %x", csr); }
inline void PS2E_CALL fakeSoftReset(uint32_t mask) { note("softreset %x", mask); }
inline void PS2E_CALL fakeSetFrameSkip(int32_t skip) { note("frameskip %x", uint32_t(skip)); }

inline void fakeGsBind(FakeGs& f)
{
    fake = &f;
    GsExportSet::clear();
    GSsetBaseMem = fakeSetBaseMem;
    GSirqCallback = fakeIrqCallback;
    GSopen = fakeOpen;
    GSclose = fakeClose;
    GSgifTransfer1 = fakeTransfer1;
    GSgifTransfer2 = fakeTransfer2;
    GSgifTransfer3 = fakeTransfer3;
    GSvsync = fakeVsync;
    GSreset = fakeReset;
    GSwriteCSR = fakeWriteCsr;
    GSgifSoftReset = fakeSoftReset;
    GSsetFrameSkip = fakeSetFrameSkip;
}

// Stops the GS thread (or closes the plugin) opened over the double, puts back the exports
// saved before fakeGsBind and lets go of the double.
inline void fakeGsUnbind(const GsExportSet& saved)
{
    gsClose();
    delete gsRingThread;
    gsRingThread = nullptr;
    gsOpened = false;
    saved.install();
    fake = nullptr;
}
