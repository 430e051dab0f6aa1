#include <cstring>

#include "dma/ipu.h"
#include "dma/ipu_bits.h"
#include "dma/ipu_decoder.h"
#include "dma/ipu_tables.h"

namespace {

enum class Mode { Mpeg2Intra, Mpeg2NonIntra, Mpeg1Intra, Mpeg1NonIntra };

inline int saturate(int v)
{
    if (unsigned(v + 2048) > 4095u)
        return v < 0 ? -2048 : 2047;
    return v;
}

// MPEG-1 makes an even reconstruction odd, one step toward zero; zero stays zero.
inline int mpeg1Odd(int x)
{
    if (x > 0)
        return (x - 1) | 1;
    return x < 0 ? (x | 1) : 0;
}

// A table code of level L with sign s, matrix byte m and scale q.
inline int fromCode(Mode mode, int level, bool sign, int m, int q)
{
    int v;
    switch (mode) {
    case Mode::Mpeg2Intra: v = (level * m * q) >> 4; break;
    case Mode::Mpeg2NonIntra: v = ((2 * level + 1) * m * q) >> 5; break;
    case Mode::Mpeg1Intra: v = mpeg1Odd((level * m * q) >> 4); break;
    default: v = mpeg1Odd(((2 * level + 1) * m * q) >> 5); break;
    }
    return sign ? -v : v;
}

// An escape level E.
inline int fromEscape(Mode mode, int e, int m, int q)
{
    const int odd = e >= 0 ? 2 * e + 1 : 2 * e - 1;
    switch (mode) {
    case Mode::Mpeg2Intra: return (e * m * q) / 16;
    case Mode::Mpeg2NonIntra: return (odd * m * q) / 32;
    case Mode::Mpeg1Intra: return mpeg1Odd((e * m * q) / 16);
    default: return mpeg1Odd((odd * m * q) / 32);
    }
}

// The escape level after the escape code and run have been skipped and the window refilled.
inline int escapeLevel(IpuDecoder& d, bool mpeg1)
{
    if (!mpeg1) {
        const int e = winTopSigned(d, 12);
        winSkip(d, 12);
        return e;
    }
    const int first = winTopSigned(d, 8);
    winSkip(d, 8);
    if ((first & 0x7f) != 0)
        return first;
    const int second = int(winTop(d, 8));
    winSkip(d, 8);
    return 2 * first + second;
}

// The coefficient loop from scan index i; the block ends with the index that left it.
// eob is the end-of-block code (2 or 4 bits) the window must start with at the end.
int coefficientLoop(IpuDecoder& d, Mode mode, int table, bool first, int i, const uint8_t* matrix,
                    uint32_t eobCode, int eobBits, int mismatch)
{
    const bool mpeg1 = mode == Mode::Mpeg1Intra || mode == Mode::Mpeg1NonIntra;
    const int q = d.quantScale;
    const uint8_t* scan = d.scan;
    int16_t* block = d.coefficients;
    IpuDct e;
    for (;;) {
        winRefill(d);
        const uint32_t w = d.bitWindow;
        if (w < 0x00200000) {
            // Sixteen leading bits: dump them and look the rest up in the refilled window.
            e = ipuDct16[w >> 16];
            winSkip(d, 16);
            winRefill(d);
        } else {
            e = ipuLookupDct(w, table, first);
        }
        first = false;
        i += e.run;
        int v;
        if (i < 64) {
            winSkip(d, e.length);
            const bool sign = (d.bitWindow >> 31) != 0;
            v = fromCode(mode, e.level, sign, matrix[i], q);
            winSkip(d, 1);
        } else if (i < 128 && e.run == kIpuDctEscape) {
            i += int(winTop(d, 12) & 0x3f) - 64;
            if (i >= 64)
                break;
            winSkip(d, 12);
            winRefill(d);
            v = fromEscape(mode, escapeLevel(d, mpeg1), matrix[i], q);
        } else {
            break;
        }
        v = saturate(v);
        block[scan[i]] = int16_t(v);
        mismatch ^= v;
    }
    if (!mpeg1)
        block[63] = int16_t(block[63] ^ (mismatch & 1));
    if (winTop(d, eobBits) != eobCode)
        ipuReg(kIpuCtrl) |= kIpuCtrlEcd;
    winSkip(d, mpeg1 ? 2 : e.length);
    return i;
}

// DC difference of a size read after the size code.
inline int dcDifference(IpuDecoder& d, int size)
{
    if (size == 0)
        return 0;
    const uint32_t v = winTop(d, size);
    winSkip(d, size);
    return (v >> (size - 1)) ? int(v) : int(v) - ((1 << size) - 1);
}

} // namespace

void ipuSliceIntraDct(IpuDecoder& d, int cc, uint8_t* dest, int stride)
{
    winRefill(d);
    const uint32_t w = d.bitWindow;
    const IpuVlc size = cc == 0 ? ipuLookupDcLuma(w) : ipuLookupDcChroma(w);
    winSkip(d, size.length);
    if (w >= 0xf8000000)
        winRefill(d);
    d.dcPred[cc] = int16_t(d.dcPred[cc] + dcDifference(d, size.value));
    d.coefficients[0] = int16_t(d.dcPred[cc] << (3 - d.intraDcPrecision));

    if (d.mpeg1)
        coefficientLoop(d, Mode::Mpeg1Intra, 0, false, 0, d.intraQuantMatrix, 2, 2, 0);
    else if (d.intraVlcFormat)
        coefficientLoop(d, Mode::Mpeg2Intra, 1, false, 0, d.intraQuantMatrix, 6, 4, ~d.coefficients[0]);
    else
        coefficientLoop(d, Mode::Mpeg2Intra, 0, false, 0, d.intraQuantMatrix, 2, 2, ~d.coefficients[0]);
    ipuIdctU8Slot(d.coefficients, dest, stride);
}

void ipuSliceNonIntraDct(IpuDecoder& d, int16_t* dest, int stride)
{
    std::memset(d.coefficients, 0, sizeof(d.coefficients));
    const Mode mode = d.mpeg1 ? Mode::Mpeg1NonIntra : Mode::Mpeg2NonIntra;
    const int last = coefficientLoop(d, mode, 0, true, -1, d.nonIntraQuantMatrix, 2, 2, -1);
    ipuIdctS16Slot(last, d.coefficients, dest, stride);
}
