// GIF packets per second to a GS plugin that reads every quadword, on the emulation thread
// and through the GS thread's ring, for packets of 1, 16 and 256 quadwords; beside it a
// memcpy of the same blocks into a ring-sized buffer. The GS thread's 256-quadword figure is
// to move at least half the memcpy's bytes per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <vector>

#include "foundation/alignedmem.h"
#include "foundation/timing.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"

namespace {

volatile uint64_t gsSink;

// Loads every quadword, as a GS reads its GIF data: one 16-byte load each.
void PS2E_CALL readAll(uint32_t* mem, uint32_t qwc)
{
    const __m128i* q = reinterpret_cast<const __m128i*>(mem);
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 1 < qwc; i += 2) {
        a = _mm_xor_si128(a, _mm_load_si128(q + i));
        b = _mm_xor_si128(b, _mm_load_si128(q + i + 1));
    }
    if (i < qwc)
        a = _mm_xor_si128(a, _mm_load_si128(q + i));
    gsSink = gsSink + uint32_t(_mm_cvtsi128_si32(_mm_xor_si128(a, b)));
}
void PS2E_CALL noBase(void*) {}
void PS2E_CALL noIrq(PluginIrqCallback) {}
int32_t PS2E_CALL openOk(void*, const char*, int32_t) { return 0; }
void PS2E_CALL closeGs() {}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One packet in a 16-byte aligned block, as the aligned loads of readAll need: neither
// operator new nor a vector of words gives more than 8-byte alignment on 32-bit Windows.
struct Packet {
    explicit Packet(uint32_t qwc) : block(static_cast<uint32_t*>(alignedMalloc(qwc * 16, 16)), alignedFree)
    {
        uint32_t* w = block.get();
        for (uint32_t i = 0; i < qwc * 4; ++i)
            w[i] = i * 2654435761u;
        // An IMAGE tag with EOP and qwc - 1 quadwords of data.
        w[0] = (qwc - 1) | 0x8000;
        w[1] = 2u << 26;
    }
    const uint32_t* data() const { return block.get(); }
    std::unique_ptr<uint32_t, void (*)(void*)> block;
};

// Packets per second, best of three runs of 4 GB or four million packets, whichever is less.
double packetsPerSecond(bool threaded, uint32_t qwc)
{
    const Packet data(qwc);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint64_t count = std::min<uint64_t>(uint64_t(4) << 20, (uint64_t(4) << 30) / (qwc * 16));
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < count; ++i) {
            if (threaded) {
                const uint32_t size = prepareGifPacket(1, bytes, qwc);
                std::memcpy(gsRingThread->writePointer(), bytes, size * 16);
                gsRingThread->commitWrite();
            } else {
                gsPath2Transfer(bytes, qwc);
            }
        }
        mtgsWaitIdle();
        const double rate = double(count) / seconds(start);
        if (rate > best)
            best = rate;
    }
    return best;
}

// memcpy of qwc-quadword blocks into successive places of an 8 MB buffer, in bytes per second.
double memcpyBytesPerSecond(uint32_t qwc)
{
    const Packet data(qwc);
    std::vector<uint8_t> ring(kGsRingSize * 16);
    const size_t block = qwc * 16;
    const uint64_t count = (uint64_t(4) << 30) / block;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        size_t at = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < count; ++i) {
            std::memcpy(ring.data() + at, data.data(), block);
            at += block;
            if (at + block > ring.size())
                at = 0;
        }
        const double rate = double(count * block) / seconds(start);
        if (rate > best)
            best = rate;
    }
    gsSink = gsSink + ring[12345];
    return best;
}

} // namespace

int main()
{
    hostTickRateInit();
    GSgifTransfer2 = readAll;
    GSsetBaseMem = noBase;
    GSirqCallback = noIrq;
    GSopen = openOk;
    GSclose = closeGs;

    const uint32_t sizes[] = {1, 16, 256};
    double direct[3], threaded[3];
    emuSettings.Options = 0;
    if (gsOpen() != 0)
        return 1;
    for (int i = 0; i < 3; ++i)
        direct[i] = packetsPerSecond(false, sizes[i]);
    gsClose();
    emuSettings.Options = optMtgs;
    if (gsOpen() != 0 || !gsRingThread)
        return 1;
    for (int i = 0; i < 3; ++i)
        threaded[i] = packetsPerSecond(true, sizes[i]);
    gsClose();

    std::printf("%-6s %16s %16s %14s\n", "qwc", "direct pkt/s", "threaded pkt/s", "threaded MB/s");
    for (int i = 0; i < 3; ++i)
        std::printf("%-6u %16.0f %16.0f %14.0f\n", sizes[i], direct[i], threaded[i],
                    threaded[i] * sizes[i] * 16 / (1024.0 * 1024.0));
    const double copy = memcpyBytesPerSecond(256);
    const double ratio = threaded[2] * 256 * 16 / copy;
    std::printf("memcpy of 256-quadword blocks into an 8 MB buffer: %.0f MB/s\n", copy / (1024.0 * 1024.0));
    std::printf("threaded 256-quadword packets / memcpy: %.2f (goal 0.50)\n", ratio);
    return ratio >= 0.5 ? 0 : 2;
}
