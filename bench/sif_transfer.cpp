// A 1 MB SIF1 transfer from EE RAM into IOP RAM beside memcpy of the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ee/dmac.h"
#include "ee/memory.h"
#include "ee/vtlb.h"
#include "iop/cpu_provider.h"
#include "iop/dma.h"
#include "iop/memory.h"
#include "iop/sif.h"
#include "system/memory_setup.h"

namespace {

constexpr uint32_t kBytes = 1u << 20;
constexpr uint32_t kSource = 0x100000; // EE RAM
constexpr uint32_t kTags = 0x80000;
constexpr uint32_t kDest = 0x100000; // IOP RAM
constexpr uint32_t kBlockQwc = 4096; // 64 KB per REF tag

void putWords(uint32_t address, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        std::memcpy(memRam + address, &w, 4);
        address += 4;
    }
}

// A CNT tag carrying the IOP tag, then REF tags over the data, the last one REFE.
void buildChain()
{
    putWords(kTags, {0x10000001, 0, 0, 0, 0x40000000 | kDest, kBytes / 4, 0, 0});
    const uint32_t blocks = kBytes / (kBlockQwc * 16);
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t id = i + 1 == blocks ? 0u : 3u;
        putWords(kTags + 32 + 16 * i, {id << 28 | kBlockQwc, kSource + i * kBlockQwc * 16, 0, 0});
    }
}

void sifTransfer()
{
    DmaChannelRegs& r = dmaChannel(kDmaSif1);
    r.qwc = 0;
    r.tadr = kTags;
    r.chcr = 0x104;
    iopDma10(0, 0, 0x01000201);
    dmaSIF1();
}

void libraryCopy() { std::memcpy(iopRam + kDest, memRam + kSource, kBytes); }

// Seconds per call of run over rounds calls.
double timeOf(void (*run)(), int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / rounds;
}

} // namespace

int main()
{
    if (!sysAllocMemory()) {
        std::printf("memory allocation failed\n");
        return 1;
    }
    vtlbSetup();
    memBuildPhysMap();
    psxMemRebuild();
    iopActiveCpu = &iopInterpProvider;
    sifClearState();
    for (uint32_t i = 0; i < kBytes; i += 4) {
        const uint32_t v = i * 2654435761u;
        std::memcpy(memRam + kSource + i, &v, 4);
    }
    buildChain();

    sifTransfer();
    if (std::memcmp(iopRam + kDest, memRam + kSource, kBytes) != 0 || sifEeBusy[1] != 0 || sifIopBusy[1] != 0) {
        std::printf("SIF1 transfer differs or did not finish\n");
        return 1;
    }
    // The best of nine interleaved runs of each, so that both see the same machine load.
    const int rounds = 100;
    double sif = 1e9, copy = 1e9;
    for (int pass = 0; pass < 9; ++pass) {
        sif = std::min(sif, timeOf(sifTransfer, rounds));
        copy = std::min(copy, timeOf(libraryCopy, rounds));
    }
    std::printf("SIF1 1 MB: %8.1f us   memcpy 1 MB: %8.1f us   ratio (memcpy time / SIF1 time) %.2f\n", sif * 1e6,
                copy * 1e6, copy / sif);
    return 0;
}
