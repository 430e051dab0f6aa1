/*
 * Runs an 8x8 integer inverse DCT and stores the result either clamped to bytes or as signed
 * 16-bit values. The row pass works in place, the column pass goes through a temporary, and idct
 * then zeroes the coefficients. Blocks must arrive in the permuted order that the scan tables
 * produce. ipuTablesInit has to run first, as it fills the clip table, both function slots and the
 * scans.
 */
#include <cstring>

#include "dma/ipu.h"
#include "dma/ipu_decoder.h"
#include "dma/ipu_tables.h"

IpuIdctU8 ipuIdctU8Slot;
IpuIdctS16 ipuIdctS16Slot;
uint8_t ipuClip[1024];

namespace {

// One row in place: stored values in the order c0 c2 c4 c6 c1 c3 c5 c7, results natural.
inline void idctRow(int16_t* b)
{
    const int x0 = b[0], x1 = b[1], x2 = b[2], x3 = b[3], x4 = b[4], x5 = b[5], x6 = b[6], x7 = b[7];
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        // The full path agrees: (x0 * 2048 + 128) >> 8 is x0 * 8, so 5 gives 40 either way.
        const int16_t v = int16_t(x0 * 8);
        for (int k = 0; k < 8; ++k)
            b[k] = v;
        return;
    }
    // 128 is half of 256, so the final shifts by 8 round to nearest.
    const int t0 = (x0 << 11) + 128 + (x2 << 11);
    const int t1 = (x0 << 11) + 128 - (x2 << 11);
    const int b0 = x1 * 1568 + (x1 + x3) * 1108;
    const int b1 = (x1 + x3) * 1108 - x3 * 3784;
    const int a0 = t0 + b0, a1 = t1 + b1, a2 = t1 - b1, a3 = t0 - b0;
    const int p0 = x4 * 2276 + (x4 + x7) * 565;
    const int p1 = (x4 + x7) * 565 - x7 * 3406;
    const int p2 = (x5 + x6) * 2408 - x6 * 799;
    const int p3 = (x5 + x6) * 2408 - x5 * 4017;
    const int o0 = p0 + p2, o3 = p1 + p3;
    // Saturated coefficients can take these sums past 2^31 / 181: the product is 64-bit.
    const int e1 = int(int64_t((p0 - p2) + (p1 - p3)) * 181 >> 8);
    const int e2 = int(int64_t((p0 - p2) - (p1 - p3)) * 181 >> 8);
    b[0] = int16_t((a0 + o0) >> 8);
    b[1] = int16_t((a1 + e1) >> 8);
    b[2] = int16_t((a2 + e2) >> 8);
    b[3] = int16_t((a3 + o3) >> 8);
    b[4] = int16_t((a3 - o3) >> 8);
    b[5] = int16_t((a2 - e2) >> 8);
    b[6] = int16_t((a1 - e1) >> 8);
    b[7] = int16_t((a0 - o0) >> 8);
}

// One column c: natural row k sits in storage row 0, 4, 1, 5, 2, 6, 3, 7 for k = 0..7.
inline void idctColumn(const int16_t* b, int c, int out[8])
{
    const int r0 = b[c], r2 = b[8 + c], r4 = b[16 + c], r6 = b[24 + c];
    const int r1 = b[32 + c], r3 = b[40 + c], r5 = b[48 + c], r7 = b[56 + c];
    // Adding 32 before the shift by 11 adds 65536, half of 2^17, which rounds the final shift by
    // 17.
    const int t0 = ((r0 + 32) << 11) + (r4 << 11);
    const int t1 = ((r0 + 32) << 11) - (r4 << 11);
    const int b0 = r2 * 1568 + (r2 + r6) * 1108;
    const int b1 = (r2 + r6) * 1108 - r6 * 3784;
    const int a0 = t0 + b0, a1 = t1 + b1, a2 = t1 - b1, a3 = t0 - b0;
    const int p0 = r1 * 2276 + (r1 + r7) * 565;
    const int p1 = (r1 + r7) * 565 - r7 * 3406;
    const int p2 = (r3 + r5) * 2408 - r5 * 799;
    const int p3 = (r3 + r5) * 2408 - r3 * 4017;
    const int o0 = p0 + p2, o3 = p1 + p3;
    // Dropping eight bits first keeps the product within 32 bits. The row pass multiplies first,
    // so its rounding differs and the two formulas are not interchangeable.
    const int e1 = (((p0 - p2) >> 8) + ((p1 - p3) >> 8)) * 181;
    const int e2 = (((p0 - p2) >> 8) - ((p1 - p3) >> 8)) * 181;
    out[0] = (a0 + o0) >> 17;
    out[1] = (a1 + e1) >> 17;
    out[2] = (a2 + e2) >> 17;
    out[3] = (a3 + o3) >> 17;
    out[4] = (a3 - o3) >> 17;
    out[5] = (a2 - e2) >> 17;
    out[6] = (a1 - e1) >> 17;
    out[7] = (a0 - o0) >> 17;
}

inline uint8_t clip(int v)
{
    // Indexes v + 384 run from 0 to 1023; beyond them the sign decides.
    if (v >= -384 && v <= 639)
        return ipuClip[v + 384];
    return v < 0 ? 0 : 255;
}

} // namespace

namespace {

// Both passes; out[r * 8 + c] in natural order.
inline void idct(int16_t* block, int out[64])
{
    for (int r = 0; r < 8; ++r)
        idctRow(block + r * 8);
    for (int c = 0; c < 8; ++c) {
        int column[8];
        idctColumn(block, c, column);
        for (int r = 0; r < 8; ++r)
            out[r * 8 + c] = column[r];
    }
    std::memset(block, 0, 64 * sizeof(int16_t));
}

} // namespace

void ipuIdctToU8(int16_t* block, uint8_t* dest, int stride)
{
    int out[64];
    idct(block, out);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            dest[r * stride + c] = clip(out[r * 8 + c]);
}

void ipuIdctToS16(int last, int16_t* block, int16_t* dest, int stride)
{
    // This path reads just block[0]. A lone 21 gives (21 + 4) >> 3 = 3, as the full transform
    // does: 168 after the rows, then (168 + 32) * 2048 >> 17. When the low three bits are 4, the
    // sum is an exact multiple of 8 and a small negative share from block[63] would lower a sample
    // by one, so that case is transformed in full.
    if (last == 129 && (block[0] & 7) != 4) {
        const int16_t v = int16_t((block[0] + 4) >> 3);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                dest[r * stride + c] = v;
        // Two entries are cleared here, so the other 62 must already be zero for the block to end
        // up empty.
        block[0] = 0;
        block[63] = 0;
        return;
    }
    int out[64];
    idct(block, out);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            dest[r * stride + c] = int16_t(out[r * 8 + c]);
}

void ipuTablesInit()
{
    ipuIdctU8Slot = ipuIdctToU8;
    ipuIdctS16Slot = ipuIdctToS16;
    for (int i = -384; i < 640; ++i)
        ipuClip[i + 384] = uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
    ipuScanTablesBuild();
}
