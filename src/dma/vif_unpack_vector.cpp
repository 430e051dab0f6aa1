// The SSE2 vector routines of UNPACK: one routine per format, sign, mask variant and add
// mode, all instances of one template over a description of the format.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "dma/vif_unpack.h"

namespace {

// The format of unpack type T: bytes per element and elements per vector; V4-5 is one
// 16-bit value per vector.
constexpr bool isV45(int t) { return t == 0xf; }
constexpr bool isValid(int t) { return (t & 3) != 3 || isV45(t); }
constexpr int elemBytes(int t) { return isV45(t) ? 2 : 4 >> (t & 3); }
constexpr int elemCount(int t) { return isV45(t) ? 1 : (t >> 2) + 1; }
constexpr int vectorBytes(int t) { return elemBytes(t) * elemCount(t); }
// 16- and 8-bit formats have a signed and an unsigned routine; the others one for both.
constexpr bool hasSignedRow(int t) { return !isV45(t) && elemBytes(t) < 4; }

// Exactly Bytes bytes of source into the low bytes of a register: the routines never read
// past the data they were given.
template <int Bytes>
__m128i loadExact(const uint8_t* p)
{
    if constexpr (Bytes == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (Bytes == 12) {
        uint32_t z;
        std::memcpy(&z, p + 8, 4);
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(z)));
    } else if constexpr (Bytes == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (Bytes == 6) {
        uint32_t lo;
        uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return _mm_insert_epi16(_mm_cvtsi32_si128(int(lo)), hi, 2);
    } else if constexpr (Bytes == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    } else if constexpr (Bytes == 3) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(int(v | uint32_t(p[2]) << 16));
    } else if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    } else {
        return _mm_cvtsi32_si128(p[0]);
    }
}

// The low elements widened to 32-bit lanes.
template <int ElemBytes, bool Signed>
__m128i widenLanes(__m128i x)
{
    const __m128i zero = _mm_setzero_si128();
    if constexpr (ElemBytes == 4) {
        return x;
    } else if constexpr (ElemBytes == 2) {
        return Signed ? _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16) : _mm_unpacklo_epi16(x, zero);
    } else if constexpr (Signed) {
        const __m128i b = _mm_unpacklo_epi8(x, x);
        return _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 24);
    } else {
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero);
    }
}

template <int T, bool Signed>
__m128i loadVector(const uint8_t* p)
{
    if constexpr (isV45(T)) {
        // x = v << 3, y = v >> 2, z = v >> 7, w = v >> 8, each masked to its field: the
        // right shifts as high halves of 16-bit products, the left one as a low half.
        uint16_t v;
        std::memcpy(&v, p, 2);
        const __m128i vv = _mm_set1_epi32(v);
        const __m128i shifted = _mm_or_si128(_mm_mulhi_epu16(vv, _mm_setr_epi32(0, 1 << 14, 1 << 9, 1 << 8)),
                                             _mm_mullo_epi16(vv, _mm_setr_epi32(8, 0, 0, 0)));
        return _mm_and_si128(shifted, _mm_setr_epi32(0xf8, 0xf8, 0xf8, 0x80));
    } else {
        const __m128i x = widenLanes<elemBytes(T), Signed>(loadExact<vectorBytes(T)>(p));
        return elemCount(T) == 1 ? _mm_shuffle_epi32(x, 0) : x;
    }
}

struct MaskRegs {
    __m128i d, r, c, w, col;
};

inline __m128i loadAligned(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// Variant 0 no mask, 1 mask, 2 mask with write protection; Mode 0 none, 1 offset, 2 difference.
template <int T, bool Signed, int Variant, int Mode>
uint32_t unpackVectors(uint32_t* dest, const uint8_t* src, uint32_t bytes)
{
    constexpr uint32_t vb = vectorBytes(T);
    VifRegisterBlock& regs = *vifCurRegs;
    const uint32_t wl = regs.cycle.wl;
    const uint32_t stride = (regs.cycle.cl - wl) * 16;
    __m128i row = loadAligned(vifCurRow);
    MaskRegs m[4];
    if constexpr (Variant != 0) {
        // A column register fills every selected lane of the vector at its place in the cycle.
        const __m128i col = loadAligned(vifCurCol);
        const __m128i cols[4] = {_mm_shuffle_epi32(col, 0x00), _mm_shuffle_epi32(col, 0x55),
                                 _mm_shuffle_epi32(col, 0xaa), _mm_shuffle_epi32(col, 0xff)};
        for (int i = 0; i < 4; ++i) {
            const VifMaskRow& mr = vifCurMaskTable->row[i];
            m[i] = {loadAligned(mr.d), loadAligned(mr.r), loadAligned(mr.c), loadAligned(mr.w), cols[i]};
        }
    }
    uint8_t* d = reinterpret_cast<uint8_t*>(dest);
    const uint32_t count = bytes / vb;
    // The lanes of data t through the mask row, the add mode and the row; next is the row
    // after them.
    auto lanes = [&](__m128i t, const MaskRegs& mk, __m128i& next) {
        __m128i out;
        if constexpr (Variant == 0) {
            out = t;
            if constexpr (Mode != 0)
                out = _mm_add_epi32(out, row);
            next = Mode == 2 ? out : row;
        } else {
            out = _mm_or_si128(_mm_or_si128(_mm_and_si128(t, mk.d), _mm_and_si128(row, mk.r)),
                               _mm_and_si128(mk.col, mk.c));
            if constexpr (Mode != 0)
                out = _mm_add_epi32(out, _mm_and_si128(row, mk.d));
            next = Mode == 2 ? _mm_add_epi32(row, _mm_and_si128(t, mk.d)) : row;
            if constexpr (Variant == 2)
                out = _mm_or_si128(_mm_and_si128(out, mk.w),
                                   _mm_andnot_si128(mk.w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d))));
        }
        return out;
    };
    // One vector with the mask row of its place in the cycle.
    auto one = [&](const MaskRegs& mk) {
        __m128i t = loadVector<T, Signed>(src);
        src += vb;
        __m128i next;
        __m128i out;
        if constexpr (!isV45(T) && elemCount(T) == 2) {
            // V2 as the element path and the console fill it: w takes y, and z the value
            // lane x was written with, through z's own mask field and add mode.
            t = _mm_shuffle_epi32(t, 0x44);
            const __m128i x = _mm_shuffle_epi32(lanes(t, mk, next), 0x00);
            const __m128i zLane = _mm_setr_epi32(0, 0, -1, 0);
            t = _mm_or_si128(_mm_andnot_si128(zLane, t), _mm_and_si128(zLane, x));
        }
        out = lanes(t, mk, next);
        row = next;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
    };
    uint32_t k = 0;
    if (wl == 1) {
        // One vector per cycle (also every contiguous write): four at a time.
        const uint32_t step = 16 + stride;
        for (; k + 4 <= count; k += 4) {
            _mm_prefetch(reinterpret_cast<const char*>(src) + 64, _MM_HINT_NTA);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                one(m[0]);
                d += step;
            }
        }
        for (; k < count; ++k) {
            one(m[0]);
            d += step;
        }
    } else {
        uint32_t j = 0;
        for (; k < count; ++k) {
            if (j % 4 == 0)
                _mm_prefetch(reinterpret_cast<const char*>(src) + 64, _MM_HINT_NTA);
            one(m[j < 3 ? j : 3]);
            d += 16;
            if (++j == wl) {
                j = 0;
                d += stride;
            }
        }
    }
    if constexpr (Mode == 2) {
        _mm_store_si128(reinterpret_cast<__m128i*>(vifCurRow), row);
        for (int i = 0; i < 4; ++i)
            regs.r[i].v = vifCurRow->u[i];
    }
    return bytes - count * vb;
}

using Row = std::array<VifVectorFn, 9>;

template <int T, bool Signed, int... Index>
constexpr Row routineRow(std::integer_sequence<int, Index...>)
{
    return Row{unpackVectors<T, Signed, Index / 3, Index % 3>...};
}

template <int T>
constexpr std::array<Row, 2> typeRows()
{
    if constexpr (!isValid(T)) {
        return {};
    } else {
        constexpr auto index = std::make_integer_sequence<int, 9>{};
        return {routineRow<T, false>(index), routineRow<T, hasSignedRow(T)>(index)};
    }
}

template <int... T>
constexpr std::array<std::array<Row, 2>, 16> makeTable(std::integer_sequence<int, T...>)
{
    return {typeRows<T>()...};
}

} // namespace

const std::array<std::array<std::array<VifVectorFn, 9>, 2>, 16> vifUnpackVectorTable =
    makeTable(std::make_integer_sequence<int, 16>{});
