// UNPACK output rates: the vector routines and the element path on the same unpacks, for
// every format with the mask off and on, beside memcpy of the same output size (VU1's
// 16 KB of data memory) in the same run. Rates in MB of VU memory written per second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dma/vif.h"
#include "dma/vif_unpack.h"
#include "ee/memory.h"
#include "system/memory_setup.h"
#include "vu/vumicro.h"

namespace {

constexpr uint32_t kNum = 256; // vectors per UNPACK
constexpr uint32_t kUnpacks = kVu1MemSize / (16 * kNum);

const char* const kFormatNames[16] = {"S-32",  "S-16",  "S-8",   nullptr, "V2-32", "V2-16", "V2-8",  nullptr,
                                      "V3-32", "V3-16", "V3-8",  nullptr, "V4-32", "V4-16", "V4-8",  "V4-5"};

// Data fields and row fields only, so the mask-on case runs the plain mask variant.
constexpr uint32_t kMask = 0x44114411;

// Four UNPACKs of 256 vectors fill VU1's data memory once.
void fillOnce(uint32_t type, bool masked, const uint32_t* src)
{
    VifRegisterBlock& r = vif1Regs();
    const uint32_t cmd = 0x60 | (masked ? 0x10 : 0) | type;
    const uint32_t words = (kNum * vifUnpackTypes[type].vectorBytes + 3) / 4;
    for (uint32_t i = 0; i < kUnpacks; ++i) {
        r.num.v = kNum;
        r.code.v = cmd << 24;
        vif1Unit.addr = i * 16 * kNum;
        vif1Unit.cmd = vif1Unit.unpackCmd = cmd;
        vif1Unit.cl = 0;
        vif1Unit.size = words;
        vifUnpack(vif1Unit, src, words, 1);
    }
}

template <typename Fn>
double rate(Fn fn)
{
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        int reps = 0;
        const auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            for (int i = 0; i < 16; ++i)
                fn();
            reps += 16;
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < 0.1);
        const double mbs = double(reps) * kVu1MemSize / (1024.0 * 1024.0) / elapsed.count();
        if (mbs > best)
            best = mbs;
    }
    return best;
}

void* (*volatile copyFn)(void*, const void*, size_t) = std::memcpy;

} // namespace

int main()
{
    if (!sysAllocMemory()) {
        std::printf("no machine memory\n");
        return 1;
    }
    std::memset(memHw, 0, kMemHwSize);
    vif0HwInit();
    vif1HwInit();
    vif1ResetState();
    VifRegisterBlock& r = vif1Regs();
    r.cycle.cl = r.cycle.wl = 1;
    r.mode.v = 0;
    r.mask.v = kMask;
    vifMaskSetup(vifMaskTable1, vifMaskProtect1, kMask, ~kMask);

    std::vector<uint32_t> src(kVu1MemSize / 4);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint32_t(i * 2654435761u);
    uint8_t* vu1Data = vuMemBlock + kVu1DataOffset;

    const double copy = rate([&] { copyFn(vu1Data, src.data(), kVu1MemSize); });
    std::printf("memcpy of %u bytes: %.0f MB/s\n\n", kVu1MemSize, copy);
    std::printf("%-6s %-4s %12s %12s %8s %10s\n", "format", "mask", "vector MB/s", "element MB/s", "ratio",
                "vs memcpy");
    bool ok = true;
    for (uint32_t type = 0; type < 16; ++type) {
        if (!kFormatNames[type])
            continue;
        for (bool masked : {false, true}) {
            vifUnpackElementOnly = false;
            const double vec = rate([&] { fillOnce(type, masked, src.data()); });
            vifUnpackElementOnly = true;
            const double elem = rate([&] { fillOnce(type, masked, src.data()); });
            vifUnpackElementOnly = false;
            const double ratio = vec / elem;
            std::printf("%-6s %-4s %12.0f %12.0f %8.1f %10.2f\n", kFormatNames[type], masked ? "on" : "off", vec,
                        elem, ratio, vec / copy);
            ok = ok && ratio >= 4;
            if (type == 0xc && !masked)
                ok = ok && vec / copy >= 1.0 / 3;
        }
    }
    std::printf("\n%s\n", ok ? "goals met: every vector routine >= 4x its element path, V4-32 >= 1/3 memcpy"
                               : "goals NOT met");
    return ok ? 0 : 1;
}
