// A guest's use of the IPU on an MPEG-1/MPEG-2 elementary stream: the host reads the
// sequence, picture and slice headers, then each slice of an intra picture goes to the IPU
// as a guest would feed it: BCLR at the slice's first bit, IDEC skipping the slice header
// and the first address increment, IPU_CTRL from the picture header and its extension, the
// slice bytes by IPU1 DMA from EE RAM and the pixels back by IPU0 DMA. Shared by the tests
// and the benchmark, so it depends on no test framework.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dma/ipu.h"
#include "dma/ipu_dma.h"
#include "dma/ipu_tables.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/memory.h"
#include "ee/registers.h"

namespace ipuguest {

inline constexpr uint32_t kStreamBase = 0x100000; // a picture's bytes in EE RAM
inline constexpr uint32_t kOutBase = 0x1000000;    // IPU0's destination

// The intra matrix every stream here uses (ISO/IEC 13818-2 default), in raster order.
inline constexpr uint8_t kDefaultIntra[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Raster position of scan index i, from the permuted scans the IPU holds after its reset.
inline int rasterOf(uint8_t permuted) { return ((permuted & 0x24) >> 2) | ((permuted & 0x1b) << 1); }
inline int ipuScanNormRaster(int i) { return rasterOf(mpeg2_scan_norm[size_t(i)]); }
inline int ipuScanAltRaster(int i) { return rasterOf(mpeg2_scan_alt[size_t(i)]); }

class HostBits {
public:
    HostBits(const std::vector<uint8_t>& s, size_t byte) : s_(s), pos_(byte * 8) {}
    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            const size_t b = pos_ >> 3;
            v = v << 1 | (b < s_.size() ? (s_[b] >> (7 - (pos_ & 7))) & 1u : 0u);
        }
        return v;
    }
    uint32_t peek(int n)
    {
        const size_t at = pos_;
        const uint32_t v = get(n);
        pos_ = at;
        return v;
    }
    size_t pos() const { return pos_; }

private:
    const std::vector<uint8_t>& s_;
    size_t pos_;
};

struct Slice {
    size_t at = 0, next = 0; // start code byte, next start code byte
    int row = 0, column = 0; // of the first macroblock
    int qsc = 0;
    int skipBits = 0; // slice header and first address increment
};

struct Picture {
    int type = 0;
    int temporal = 0;
    uint32_t ctrl = 0; // IDP, AS, IVF, QST, MP1 as IPU_CTRL bits
    bool framePredFrameDct = true;
    uint8_t intraScan[64] = {}; // the matrix in the order the IPU reads it
    std::vector<Slice> slices;
};

struct Stream {
    int width = 0, height = 0;
    int rows = 0; // macroblock rows coded: interlaced sequences code pairs of rows
    bool mpeg1 = true;
    std::vector<Picture> pictures; // in stream order
};

inline Stream parseStream(const std::vector<uint8_t>& s)
{
    Stream st;
    uint8_t intra[64];
    std::memcpy(intra, kDefaultIntra, 64);
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            codes.push_back(i);
    codes.push_back(s.size());
    Picture* pic = nullptr;
    const auto finishMatrix = [&](Picture& p) {
        const bool alternate = (p.ctrl & kIpuCtrlAs) != 0;
        for (int i = 0; i < 64; ++i) {
            // The IPU reads the matrix at the scan index: a guest loads it in its scan's order.
            const int raster = alternate ? ipuScanAltRaster(i) : ipuScanNormRaster(i);
            p.intraScan[i] = intra[raster];
        }
    };
    for (size_t k = 0; k + 1 < codes.size(); ++k) {
        const size_t at = codes[k];
        const uint8_t id = s[at + 3];
        HostBits h(s, at + 4);
        if (id == 0xb3) {
            st.width = int(h.get(12));
            st.height = int(h.get(12));
            if (st.rows == 0)
                st.rows = (st.height + 15) / 16;
            h.get(4 + 4 + 18 + 1 + 10 + 1);
            if (h.get(1))
                for (int i = 0; i < 64; ++i)
                    intra[ipuScanNormRaster(i)] = uint8_t(h.get(8));
        } else if (id == 0xb5) {
            const uint32_t ext = h.get(4);
            if (ext == 1) {
                st.mpeg1 = false;
                h.get(8);
                if (h.get(1) == 0)
                    st.rows = (st.height + 31) / 32 * 2;
            } else if (ext == 8 && pic != nullptr) {
                h.get(16);
                pic->ctrl |= h.get(2) << 16; // IDP
                h.get(3);
                pic->framePredFrameDct = h.get(1) != 0;
                h.get(1);
                pic->ctrl |= h.get(1) ? kIpuCtrlQst : 0;
                pic->ctrl |= h.get(1) ? kIpuCtrlIvf : 0;
                pic->ctrl |= h.get(1) ? kIpuCtrlAs : 0;
            }
        } else if (id == 0x00) {
            st.pictures.emplace_back();
            pic = &st.pictures.back();
            pic->temporal = int(h.get(10));
            pic->type = int(h.get(3));
            pic->ctrl = st.mpeg1 ? kIpuCtrlMp1 : 0;
        } else if (id >= 0x01 && id <= 0xaf && pic != nullptr) {
            if (pic->slices.empty())
                finishMatrix(*pic);
            Slice sl;
            sl.at = at;
            sl.next = codes[k + 1];
            sl.row = id - 1;
            sl.qsc = int(h.get(5));
            while (h.get(1))
                h.get(8);
            int increment = 0;
            for (;;) {
                const IpuVlc e = ipuLookupMba(h.peek(32));
                h.get(e.length);
                if (e.value == kMbaEscape)
                    increment += 33;
                else if (e.value != kMbaStuffing) {
                    increment += e.value + 1;
                    break;
                }
                if (e.length == 0)
                    break;
            }
            sl.column = increment - 1;
            sl.skipBits = int(h.pos() - at * 8);
            pic->slices.push_back(sl);
        }
    }
    return st;
}

// Points IPU1 at the slice's bytes in EE RAM, BCLRs to its first bit and sets IPU_CTRL.
inline void startSlice(const Picture& p, const Slice& sl, size_t pictureStart)
{
    const size_t rel = sl.at - pictureStart;
    DmaChannelRegs& in = dmaChannel(kDmaIpu1);
    in.madr = kStreamBase + uint32_t(rel & ~size_t(15));
    in.qwc = uint32_t((sl.next - pictureStart - (rel & ~size_t(15)) + 15) / 16 + 2);
    in.chcr = kChcrStr;
    cpuRegs.pendingEvents = 0;
    g_nDMATransfer = 0;
    ipuRegWrite32(0x10002010, p.ctrl | (1u << 24));
    ipuRegWrite32(0x10002000, uint32_t(rel & 15) * 8);
}

// Runs a slot's routine when it is pending, as the scheduler does once it is due.
inline void runEvent(int slot)
{
    if (cpuRegs.pendingEvents & (1u << slot)) {
        cpuRegs.pendingEvents &= ~(1u << slot);
        eeEventRoutines[slot]();
    }
}

// Lets a busy command go on, as a guest polling IPU_CTRL does; false if it never finishes.
inline bool waitIdle()
{
    for (int n = 0; n < 100000; ++n)
        if (!(ipuRegRead32(0x10002010) & kIpuCtrlBusy))
            return true;
    return false;
}

// Copies the picture's bytes to EE RAM (with zeros after them) and loads the intra matrix.
inline size_t loadPicture(const std::vector<uint8_t>& s, const Picture& p)
{
    const size_t start = p.slices.front().at & ~size_t(15);
    const size_t end = p.slices.back().next;
    std::memcpy(memRam + kStreamBase, s.data() + start, end - start);
    std::memset(memRam + kStreamBase + (end - start), 0, 64);
    ipuRegWrite32(0x10002000, 0x90000000); // SETTH: no transparency
    ipuRegWrite32(0x10002000, 0);          // BCLR
    alignas(16) uint8_t m[64];
    std::memcpy(m, p.intraScan, 64);
    ipuInFifoWrite(m, 4);
    ipuRegWrite32(0x10002000, 0x50000000); // SETIQ intra
    return start;
}

// Decodes an intra picture with IDEC into pixels of 4 (RGB32) or 2 (RGB16) bytes; returns
// false when a slice does not finish or yields a different number of macroblocks.
inline bool idecPicture(const std::vector<uint8_t>& s, const Stream& st, const Picture& p, bool rgb16,
                        std::vector<uint8_t>& pixels, int& macroblocks)
{
    const int bpp = rgb16 ? 2 : 4;
    const int mbBytes = 256 * bpp;
    pixels.assign(size_t(st.width) * size_t(st.height) * size_t(bpp), 0);
    const size_t start = loadPicture(s, p);
    const int mbw = (st.width + 15) / 16;
    for (size_t k = 0; k < p.slices.size(); ++k) {
        const Slice& sl = p.slices[k];
        startSlice(p, sl, start);
        DmaChannelRegs& out = dmaChannel(kDmaIpu0);
        out.madr = kOutBase;
        out.qwc = 0xffff;
        out.chcr = kChcrStr;
        const uint32_t command = 0x10000000 | uint32_t(sl.qsc) << 16 | uint32_t(sl.skipBits) |
                                 (p.framePredFrameDct ? 0 : 0x01000000) | (rgb16 ? 0x08000000 : 0);
        ipuRegWrite32(0x10002000, command);
        if (!waitIdle())
            return false;
        const int produced = int(out.madr - kOutBase) / mbBytes;
        if (produced != g_decoder.macroblockCount)
            return false;
        const int limit = k + 1 < p.slices.size() && p.slices[k + 1].row == sl.row ? p.slices[k + 1].column : mbw;
        if (sl.column + produced != limit)
            return false;
        macroblocks += produced;
        for (int m = 0; m < produced; ++m) {
            const uint8_t* block = memRam + kOutBase + m * mbBytes;
            const int x0 = (sl.column + m) * 16, y0 = sl.row * 16;
            for (int y = 0; y < 16 && y0 + y < st.height; ++y)
                std::memcpy(&pixels[(size_t(y0 + y) * size_t(st.width) + size_t(x0)) * size_t(bpp)],
                            block + y * 16 * bpp, size_t(16 * bpp));
        }
    }
    return true;
}

} // namespace ipuguest
