/*
 * Converts 16x16 macroblocks from 4:2:0 YCbCr to RGB32, RGB16 or 4-bit palette indices, and runs
 * the CSC and PACK commands on top of that. Both commands share one loop that fills an input
 * buffer, converts it once full and drains the result to the output FIFO. The loop keeps its place
 * in g_nCmdIndex and g_nCmdPos, so a command that returned false goes on where it stopped when
 * called again. CSC applies the thresholds before RGB16 packing, because the packing reads the
 * alpha they set.
 */
#include <emmintrin.h>

#include <cstdio>
#include <cstring>

#include "dma/ipu.h"
#include "dma/ipu_bits.h"
#include "dma/ipu_decoder.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"

namespace {

inline bool ipuTrace() { return (DevLogFlags & traceMask(kTraceIpu)) != 0; }

alignas(16) const int16_t kSignFlip[8] = {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768};
alignas(16) const uint16_t kLumaBias[8] = {0x1010, 0x1010, 0x1010, 0x1010, 0x1010, 0x1010, 0x1010, 0x1010};
alignas(16) const uint16_t kOddBytes[8] = {0xff00, 0xff00, 0xff00, 0xff00, 0xff00, 0xff00, 0xff00, 0xff00};
alignas(16) const int16_t kRound[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// The coefficients are scaled by 512: the high-half multiply of a value times 256 divides by 256,
// and channel() halves the sum. Luma 235 gives 219 * 596 / 256 = 509, then (509 + 1) >> 1 = 255.
alignas(16) const int16_t kYCoef[8] = {596, 596, 596, 596, 596, 596, 596, 596};
alignas(16) const int16_t kGCr[8] = {-416, -416, -416, -416, -416, -416, -416, -416};
alignas(16) const int16_t kGCb[8] = {-200, -200, -200, -200, -200, -200, -200, -200};
alignas(16) const int16_t kRCr[8] = {816, 816, 816, 816, 816, 816, 816, 816};
alignas(16) const int16_t kBCb[8] = {1032, 1032, 1032, 1032, 1032, 1032, 1032, 1032};

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// (sat16(chroma + luma) + 1) >> 1 for the even and the odd pixels, clamped to bytes and
// put back in pixel order.
inline __m128i channel(__m128i chroma, __m128i yEven, __m128i yOdd)
{
    const __m128i one = load(kRound);
    const __m128i even = _mm_srai_epi16(_mm_add_epi16(_mm_adds_epi16(chroma, yEven), one), 1);
    const __m128i odd = _mm_srai_epi16(_mm_add_epi16(_mm_adds_epi16(chroma, yOdd), one), 1);
    // The pack puts the even pixels in the low half and the odd ones in the high half, and the
    // interleave restores their order. Its unsigned saturation does the clamping: -20 becomes 0,
    // 300 becomes 255.
    const __m128i bytes = _mm_packus_epi16(even, odd);
    return _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8));
}

// Sixteen luma samples of one row with the eight chroma terms of its chroma row.
inline void convertRow(const uint8_t* y, __m128i rc, __m128i gc, __m128i bc, uint8_t* out)
{
    const __m128i luma = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), load(kLumaBias));
    // Both lines put a luma byte in the high half of a word: the shift drops the odd byte, the
    // mask the even one. The multiply has to be unsigned since such a word can exceed 32767.
    const __m128i yEven = _mm_mulhi_epu16(_mm_slli_epi16(luma, 8), load(kYCoef));
    const __m128i yOdd = _mm_mulhi_epu16(_mm_and_si128(luma, load(kOddBytes)), load(kYCoef));
    const __m128i r = channel(rc, yEven, yOdd);
    const __m128i g = channel(gc, yEven, yOdd);
    const __m128i b = channel(bc, yEven, yOdd);
    const __m128i a = _mm_setzero_si128();
    const __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
    const __m128i baLo = _mm_unpacklo_epi8(b, a), baHi = _mm_unpackhi_epi8(b, a);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(rgLo, baLo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rgLo, baLo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rgHi, baHi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rgHi, baHi));
}

inline bool below(const uint8_t* p, uint8_t t) { return p[0] < t && p[1] < t && p[2] < t; }

void writeCscTrace(uint32_t command)
{
    traceIpu("IPU CSC(Colorspace conversion from YCbCr) command (%d).", command & 0x7ff);
    traceIpu((command & 0x08000000) ? "Output format is RGB16. " : "Output format is RGB32. ");
    if (command & 0x04000000)
        traceIpu("Dithering enabled.");
}

void writePackTrace(uint32_t command)
{
    traceIpu("IPU PACK (Colorspace conversion from RGB32) command.");
    traceIpu((command & 0x08000000) ? "Output format is RGB16. " : "Output format is INDX4. ");
    if (command & 0x04000000)
        traceIpu("Dithering enabled.");
    traceIpu("Number of macroblocks to be converted: %d", command & 0x7ff);
}

// Gathers the rest of a macroblock's input of size bytes at g_nCmdPos[0]; true when complete.
bool gatherInput(uint8_t* dest, int size)
{
    const int n = ipuGetBytes(dest + g_nCmdPos[0], (size - g_nCmdPos[0]) * 8, true);
    g_nCmdPos[0] += n;
    return g_nCmdPos[0] >= size;
}

// Writes the output block from quadword g_nCmdPos[1]; true when all qwords are out.
bool writeOutput(const uint8_t* block, int qwords)
{
    while (g_nCmdPos[1] < qwords) {
        const int n = ipuOutFifoWrite(block + g_nCmdPos[1] * 16, qwords - g_nCmdPos[1]);
        if (n == 0)
            return false;
        g_nCmdPos[1] += n;
    }
    return true;
}

// The per-macroblock loop shared by CSC and PACK: input of inSize bytes, converted once
// complete, output of outQwords from the block.
template <typename Convert>
bool convertMacroblocks(uint32_t command, uint8_t* in, int inSize, const uint8_t* out, int outQwords,
                        Convert convert)
{
    const int count = int(command & 0x7ff);
    while (g_nCmdIndex < count) {
        // When a call resumes during output, the position already equals inSize, so gathering and
        // conversion are skipped and just the remaining quadwords go out.
        if (g_nCmdPos[0] < inSize) {
            if (!gatherInput(in, inSize))
                return false;
            convert();
        }
        if (!writeOutput(out, outQwords))
            return false;
        g_nCmdIndex += 1;
        // The index stays at count when the loop ends, so a new command needs it and both
        // positions at zero beforehand.
        g_nCmdPos[0] = g_nCmdPos[1] = 0;
    }
    return true;
}

} // namespace

void ipuYuvToRgb32()
{
    // The loop uses XMM registers, so the two stashXmmRegs calls bracket it while eeRecCodeActive
    // is set; a return added between them would skip the second.
    if (eeRecCodeActive)
        stashXmmRegs(true);
    const uint8_t* mb = ipuMb8;
    for (int cy = 0; cy < 8; ++cy) {
        // (C - 128) * 256 as signed words: the byte in the high half, its top bit flipped.
        const __m128i zero = _mm_setzero_si128();
        const __m128i cb = _mm_xor_si128(
            _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mb + 256 + cy * 8))),
            load(kSignFlip));
        const __m128i cr = _mm_xor_si128(
            _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mb + 320 + cy * 8))),
            load(kSignFlip));
        const __m128i rc = _mm_mulhi_epi16(cr, load(kRCr));
        const __m128i gc = _mm_adds_epi16(_mm_mulhi_epi16(cr, load(kGCr)), _mm_mulhi_epi16(cb, load(kGCb)));
        const __m128i bc = _mm_mulhi_epi16(cb, load(kBCb));
        convertRow(mb + cy * 32, rc, gc, bc, ipuRgb32 + cy * 128);
        convertRow(mb + cy * 32 + 16, rc, gc, bc, ipuRgb32 + cy * 128 + 64);
    }
    if (eeRecCodeActive)
        stashXmmRegs(false);
}

void ipuThresholdPass(uint8_t* rgb32)
{
    const uint8_t th0 = s_thresh[0], th1 = s_thresh[1];
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = rgb32 + i * 4;
        // A zero threshold switches its test off. With thresholds 16 and 32, (10, 10, 10) becomes
        // all zero including alpha, (20, 20, 20) gets alpha 0x40 and (20, 40, 20) gets 0x80.
        if (th0 > 0 && below(p, th0))
            std::memset(p, 0, 4);
        else
            p[3] = (th1 > 0 && below(p, th1)) ? 0x40 : 0x80;
    }
}

void ipuCscMacroblock(const uint8_t* mb8, uint8_t* rgb32)
{
    // ipuYuvToRgb32 works on the fixed buffers, so data elsewhere is copied in and out. The checks
    // also avoid a memcpy of a buffer onto itself, which the language leaves undefined.
    if (mb8 != ipuMb8)
        std::memcpy(ipuMb8, mb8, sizeof(ipuMb8));
    ipuYuvToRgb32();
    if (rgb32 != ipuRgb32)
        std::memcpy(rgb32, ipuRgb32, sizeof(ipuRgb32));
    ipuThresholdPass(rgb32);
}

void ipuRgb32To16(const uint8_t* rgb32, uint8_t* rgb16, int)
{
    for (int i = 0; i < 256; ++i) {
        const uint8_t* p = rgb32 + i * 4;
        // Red lands in the low five bits and alpha 0x40 sets the top bit: (255, 128, 0) with alpha
        // 0x40 gives 31 + (16 << 5) + 0x8000 = 0x821f, stored low byte first.
        const uint16_t v = uint16_t((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10 | (p[3] == 0x40 ? 0x8000 : 0));
        rgb16[i * 2] = uint8_t(v);
        rgb16[i * 2 + 1] = uint8_t(v >> 8);
    }
}

// Each pixel becomes the index of the nearest CLUT colour (5-bit R, G, B as in RGB16) by
// squared distance, the lowest index on ties; two pixels a byte, the first in the low nibble.
void ipuRgb32ToIndx4(const uint8_t* rgb32, uint8_t* indx4)
{
    for (int i = 0; i < 256; ++i) {
        const uint8_t* p = rgb32 + i * 4;
        const int r = p[0] >> 3, g = p[1] >> 3, b = p[2] >> 3;
        int best = 0, bestDistance = 1 << 30;
        for (int k = 0; k < 16; ++k) {
            const int dr = r - (vqclut[k] & 0x1f), dg = g - ((vqclut[k] >> 5) & 0x1f),
                      db = b - ((vqclut[k] >> 10) & 0x1f);
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = k;
            }
        }
        // The even pixel assigns the whole byte and so clears what an earlier block left there;
        // the odd one then adds the high nibble, so pixels must be visited in order. Indices 3 and
        // 10 give 0xa3.
        if (i & 1)
            indx4[i >> 1] = uint8_t(indx4[i >> 1] | best << 4);
        else
            indx4[i >> 1] = uint8_t(best);
    }
}

void ipuMb8ToMb16(const uint8_t* mb8, int16_t* mb16)
{
    for (int i = 0; i < 384; ++i)
        mb16[i] = int16_t(mb8[i]);
}

bool ipuCmdCsc(uint32_t command)
{
    if (ipuTrace())
        writeCscTrace(command);
    const bool rgb16 = (command & 0x08000000) != 0;
    return convertMacroblocks(command, ipuMb8, 384, rgb16 ? ipuRgb16 : ipuRgb32, rgb16 ? 32 : 64, [&] {
        ipuCscMacroblock(ipuMb8, ipuRgb32);
        if (rgb16)
            ipuRgb32To16(ipuRgb32, ipuRgb16, int(command >> 26) & 1);
    });
}

bool ipuCmdPack(uint32_t command)
{
    if (ipuTrace())
        writePackTrace(command);
    const bool rgb16 = (command & 0x08000000) != 0;
    // No threshold pass runs here, so the top bit of RGB16 depends on the alpha bytes of the
    // input. Indices take 256 / 2 = 128 bytes, or 8 quadwords.
    return convertMacroblocks(command, ipuRgb32, 1024, rgb16 ? ipuRgb16 : ipuIndx4, rgb16 ? 32 : 8, [&] {
        if (rgb16)
            ipuRgb32To16(ipuRgb32, ipuRgb16, int(command >> 26) & 1);
        else
            ipuRgb32ToIndx4(ipuRgb32, ipuIndx4);
    });
}

void ipuDumpTga(const uint8_t* rgb32)
{
    static int counter = 0;
    char name[32];
    // The number advances even when the open fails, and fopen does not create the frames
    // directory, so without it no image is written.
    std::snprintf(name, sizeof(name), "frames/frame%.4d.tga", counter++);
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr)
        return;
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 32, 0x28};
    std::fwrite(header, 1, sizeof(header), f);
    std::fwrite(rgb32, 1, 16 * 16 * 4, f);
    std::fclose(f);
}
