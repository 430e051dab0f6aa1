/*
 * Builds the lookup tables for variable-length codes and resolves the code at the head of a 32-bit
 * window. The code lists are text: codeLength and codeValue parse them, and expand copies a code's
 * entry to the indexes that share its prefix. A lookup compares the window with thresholds to
 * choose between a short and a long table, so thresholds, index widths and table sizes have to
 * change together. The coefficient scans are separate, writable tables, which ipuScanTablesBuild
 * can set again from the constant ones.
 */
#include "dma/ipu_tables.h"

#include <array>
#include <cstddef>

namespace {

// The tables are written as the standard lists the codes ("0000 11", blanks ignored) and
// expanded at compile time: a code of length l fills every index of an n-bit table whose
// top l bits are the code.
struct Code {
    const char* bits;
    uint8_t value;
};

struct DctCode {
    const char* bits;
    uint8_t run; // run + 1
    uint8_t level;
};

// Counts binary digits and skips the rest, so "0000 11" has length 6.
constexpr int codeLength(const char* s)
{
    int n = 0;
    for (; *s; ++s)
        n += (*s == '0' || *s == '1');
    return n;
}

// Leading zeros leave no trace in the value: "0000 11" and "11" both give 3, so expand needs
// codeLength as well to place a code.
constexpr uint32_t codeValue(const char* s)
{
    uint32_t v = 0;
    for (; *s; ++s)
        if (*s == '0' || *s == '1')
            v = v << 1 | uint32_t(*s - '0');
    return v;
}

// Fills every index of a table of the top indexBits bits that starts with the code.
template <typename Entry, size_t N, typename Fill>
constexpr void expand(std::array<Entry, N>& t, const char* bits, int indexBits, Fill fill)
{
    // A code too long for the index is skipped without an error and has to be covered by a wider
    // table or a hand-written entry, as mbTypeP does for its 6-bit code.
    const int len = codeLength(bits);
    if (len > indexBits)
        return;
    // In a 5-bit table "011" has base 3 << 2 = 12 and fills 12 to 15, so the two bits after the
    // code do not affect the result.
    const uint32_t base = codeValue(bits) << (indexBits - len);
    // The bound allows a table to hold just the low part of its index range. In the 16-bit table
    // the code "0000 0001 1101" would start at 29 << 4 = 464, far past the 32 entries, and is
    // dropped.
    for (uint32_t i = 0; i < (1u << (indexBits - len)); ++i)
        if (base + i < N)
            fill(t[base + i], uint8_t(len));
}

// Indexes that no code reaches stay {0, 0}. Since 0 is also a proper value in several code sets, a
// length of 0 is what marks such a gap.
template <size_t N, size_t M>
constexpr std::array<IpuVlc, N> vlcTable(const Code (&codes)[M], int indexBits, int lengthBias = 0)
{
    std::array<IpuVlc, N> t{};
    for (const Code& c : codes)
        expand(t, c.bits, indexBits, [&](IpuVlc& e, uint8_t len) { e = {c.value, uint8_t(len + lengthBias)}; });
    return t;
}

// A nonzero fillRun is written to the whole table first with length 0, so gaps between codes read
// as that run and not as {0, 0, 0}. lengthBias is added to the stored length: with -16, a 16-bit
// code stores 0 and the reader has to add the 16 back.
template <size_t N, size_t M>
constexpr std::array<IpuDct, N> dctTable(const DctCode (&codes)[M], int indexBits, int lengthBias = 0,
                                         uint8_t fillRun = 0)
{
    std::array<IpuDct, N> t{};
    if (fillRun)
        for (IpuDct& e : t)
            e = {fillRun, 0, 0};
    for (const DctCode& c : codes)
        expand(t, c.bits, indexBits, [&](IpuDct& e, uint8_t len) { e = {c.run, c.level, uint8_t(len + lengthBias)}; });
    return t;
}

// Escape and stuffing are not listed. As 11-bit numbers they lie below 24, the smallest index used
// here, and ipuLookupMba tests for them itself.
constexpr Code kMba[] = {
    {"1", 0}, {"011", 1}, {"010", 2}, {"0011", 3}, {"0010", 4}, {"0001 1", 5}, {"0001 0", 6},
    {"0000 111", 7}, {"0000 110", 8}, {"0000 1011", 9}, {"0000 1010", 10}, {"0000 1001", 11},
    {"0000 1000", 12}, {"0000 0111", 13}, {"0000 0110", 14}, {"0000 0101 11", 15},
    {"0000 0101 10", 16}, {"0000 0101 01", 17}, {"0000 0101 00", 18}, {"0000 0100 11", 19},
    {"0000 0100 10", 20}, {"0000 0100 011", 21}, {"0000 0100 010", 22}, {"0000 0100 001", 23},
    {"0000 0100 000", 24}, {"0000 0011 111", 25}, {"0000 0011 110", 26}, {"0000 0011 101", 27},
    {"0000 0011 100", 28}, {"0000 0011 011", 29}, {"0000 0011 010", 30}, {"0000 0011 001", 31},
    {"0000 0011 000", 32},
};

[[maybe_unused]] constexpr Code kMbTypeI[] = {{"1", kMbIntra}, {"01", kMbQuant | kMbIntra}};

constexpr Code kMbTypeP[] = {
    {"1", kMbForward | kMbPattern},
    {"01", kMbPattern},
    {"001", kMbForward},
    {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbPattern},
    {"0000 1", kMbQuant | kMbPattern},
    {"0000 01", kMbQuant | kMbIntra},
};

constexpr Code kMbTypeB[] = {
    {"10", kMbForward | kMbBackward},
    {"11", kMbForward | kMbBackward | kMbPattern},
    {"010", kMbBackward},
    {"011", kMbBackward | kMbPattern},
    {"0010", kMbForward},
    {"0011", kMbForward | kMbPattern},
    {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbBackward | kMbPattern},
    {"0000 11", kMbQuant | kMbForward | kMbPattern},
    {"0000 10", kMbQuant | kMbBackward | kMbPattern},
    {"0000 01", kMbQuant | kMbIntra},
};

// The last code is nine bits long and has the value 0, so a zero value alone does not mean that
// the lookup failed; the length tells the two apart.
constexpr Code kCbp[] = {
    {"111", 60},
    {"1101", 4}, {"1100", 8}, {"1011", 16}, {"1010", 32},
    {"1001 1", 12}, {"1001 0", 48}, {"1000 1", 20}, {"1000 0", 40}, {"0111 1", 28}, {"0111 0", 44},
    {"0110 1", 52}, {"0110 0", 56}, {"0101 1", 1}, {"0101 0", 61}, {"0100 1", 2}, {"0100 0", 62},
    {"0011 11", 24}, {"0011 10", 36}, {"0011 01", 3}, {"0011 00", 63},
    {"0010 111", 5}, {"0010 110", 9}, {"0010 101", 17}, {"0010 100", 33}, {"0010 011", 6},
    {"0010 010", 10}, {"0010 001", 18}, {"0010 000", 34},
    {"0001 1111", 7}, {"0001 1110", 11}, {"0001 1101", 19}, {"0001 1100", 35}, {"0001 1011", 13},
    {"0001 1010", 49}, {"0001 1001", 21}, {"0001 1000", 41}, {"0001 0111", 14}, {"0001 0110", 50},
    {"0001 0101", 22}, {"0001 0100", 42}, {"0001 0011", 15}, {"0001 0010", 51}, {"0001 0001", 23},
    {"0001 0000", 43}, {"0000 1111", 25}, {"0000 1110", 37}, {"0000 1101", 26}, {"0000 1100", 38},
    {"0000 1011", 29}, {"0000 1010", 45}, {"0000 1001", 53}, {"0000 1000", 57}, {"0000 0111", 30},
    {"0000 0110", 46}, {"0000 0101", 54}, {"0000 0100", 58},
    {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55}, {"0000 0010 0", 59},
    {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
};

// Without code 0 ("1"), which the lookup takes first.
constexpr Code kMotion[] = {
    {"01", 0}, {"001", 1}, {"0001", 2}, {"0000 11", 3}, {"0000 101", 4}, {"0000 100", 5},
    {"0000 011", 6}, {"0000 0101 1", 7}, {"0000 0101 0", 8}, {"0000 0100 1", 9}, {"0000 0100 01", 10},
    {"0000 0100 00", 11}, {"0000 0011 11", 12}, {"0000 0011 10", 13}, {"0000 0011 01", 14},
    {"0000 0011 00", 15},
};

// Codes up to 4 bits, and 0000 11 at index 0 of the 4-bit table.
constexpr std::array<IpuVlc, 16> motionShort()
{
    std::array<IpuVlc, 16> t = vlcTable<16>(kMotion, 4);
    // The 4-bit expansion skips "0000 11", whose first four bits are shared with longer codes.
    // Index 0 can stand for it because ipuLookupMotion checks six bits before it comes here.
    t[0] = {3, 6};
    return t;
}

// The -1 is stored as 255, so a reader must convert the byte to a signed type before adding it.
constexpr Code kDmv[] = {{"0", 0}, {"10", 1}, {"11", uint8_t(-1)}};

// Codes that begin with five ones are left out here and in kDcChroma. Entry 31 of both short
// tables therefore stays empty, and the lookups send such windows to dcLong.
constexpr Code kDcLuma[] = {
    {"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4}, {"1110", 5}, {"1111 0", 6},
};
constexpr Code kDcChroma[] = {
    {"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"1111 0", 5},
};

// Serves both DC code sets, because a chroma code here is the luma code of the same value with one
// more leading one. Luma reaches entries 16 to 31, chroma 0 to 31 with one more index bit. Entry
// 16 is value 7 and length 6 for luma "1111 10"; chroma reads it for "1111 110" and adds 1 to the
// length.
constexpr std::array<IpuVlc, 32> dcLong()
{
    std::array<IpuVlc, 32> t{};
    for (int i = 0; i < 32; ++i)
        t[i] = i < 16 ? IpuVlc{6, 5} : i < 24 ? IpuVlc{7, 6} : i < 28 ? IpuVlc{8, 7} : i < 30 ? IpuVlc{9, 8}
                                                                  : IpuVlc{uint8_t(i == 30 ? 10 : 11), 9};
    return t;
}

// DCT coefficients (ISO/IEC 13818-2 Table B-14), run + 1 and level, without the sign bit.
constexpr DctCode kB14[] = {
    {"10", kIpuDctEob, 0}, {"11", 1, 1}, {"011", 2, 1}, {"0100", 1, 2}, {"0101", 3, 1},
    {"0010 1", 1, 3}, {"0011 1", 4, 1}, {"0011 0", 5, 1},
    {"0001 10", 2, 2}, {"0001 11", 6, 1}, {"0001 01", 7, 1}, {"0001 00", 8, 1},
    {"0000 01", kIpuDctEscape, 0},
    {"0000 110", 1, 4}, {"0000 100", 3, 2}, {"0000 111", 9, 1}, {"0000 101", 10, 1},
    {"0010 0110", 1, 5}, {"0010 0001", 1, 6}, {"0010 0101", 2, 3}, {"0010 0100", 4, 2},
    {"0010 0111", 11, 1}, {"0010 0011", 12, 1}, {"0010 0010", 13, 1}, {"0010 0000", 14, 1},
    {"0000 0010 10", 1, 7}, {"0000 0011 00", 2, 4}, {"0000 0010 11", 3, 3}, {"0000 0011 11", 5, 2},
    {"0000 0010 01", 6, 2}, {"0000 0011 10", 15, 1}, {"0000 0011 01", 16, 1}, {"0000 0010 00", 17, 1},
};

constexpr DctCode kB15[] = {
    {"0110", kIpuDctEob, 0}, {"10", 1, 1}, {"010", 2, 1}, {"110", 1, 2}, {"0010 1", 3, 1},
    {"0111", 1, 3}, {"0011 1", 4, 1}, {"0001 10", 5, 1}, {"0011 0", 2, 2}, {"0001 11", 6, 1},
    {"0000 110", 7, 1}, {"0000 100", 8, 1}, {"1110 0", 1, 4}, {"0000 111", 3, 2}, {"0000 101", 9, 1},
    {"1111 000", 10, 1}, {"0000 01", kIpuDctEscape, 0}, {"1110 1", 1, 5}, {"0001 01", 1, 6},
    {"1111 001", 2, 3}, {"0010 0110", 4, 2}, {"1111 010", 11, 1}, {"0010 0001", 12, 1},
    {"0010 0101", 13, 1}, {"0010 0100", 14, 1}, {"0001 00", 1, 7}, {"0010 0111", 2, 4},
    {"1111 1100", 3, 3}, {"1111 1101", 5, 2}, {"0000 0010 0", 6, 2}, {"0000 0010 1", 15, 1},
    {"0000 0011 1", 16, 1}, {"0000 0011 01", 17, 1}, {"1111 011", 1, 8}, {"1111 100", 1, 9},
    {"0010 0011", 1, 10}, {"0010 0010", 1, 11}, {"0010 0000", 2, 5}, {"0000 0011 00", 3, 4},
    {"1111 1010", 1, 12}, {"1111 1011", 1, 13}, {"1111 1110", 1, 14}, {"1111 1111", 1, 15},
};

// The codes of twelve bits and more. Those of B-14 that B-15 codes differently lie where
// no B-15 code does, so both tables share these.
constexpr DctCode kDctLong[] = {
    {"0000 0001 1101", 1, 8}, {"0000 0001 1000", 1, 9}, {"0000 0001 0011", 1, 10},
    {"0000 0001 0000", 1, 11}, {"0000 0001 1011", 2, 5}, {"0000 0001 0100", 3, 4},
    {"0000 0001 1100", 4, 3}, {"0000 0001 0010", 5, 3}, {"0000 0001 1110", 7, 2},
    {"0000 0001 0101", 8, 2}, {"0000 0001 0001", 9, 2}, {"0000 0001 1111", 18, 1},
    {"0000 0001 1010", 19, 1}, {"0000 0001 1001", 20, 1}, {"0000 0001 0111", 21, 1},
    {"0000 0001 0110", 22, 1},
    {"0000 0000 1101 0", 1, 12}, {"0000 0000 1100 1", 1, 13}, {"0000 0000 1100 0", 1, 14},
    {"0000 0000 1011 1", 1, 15}, {"0000 0000 1011 0", 2, 6}, {"0000 0000 1010 1", 2, 7},
    {"0000 0000 1010 0", 3, 5}, {"0000 0000 1001 1", 4, 4}, {"0000 0000 1001 0", 6, 3},
    {"0000 0000 1000 1", 10, 2}, {"0000 0000 1000 0", 11, 2}, {"0000 0000 1111 1", 23, 1},
    {"0000 0000 1111 0", 24, 1}, {"0000 0000 1110 1", 25, 1}, {"0000 0000 1110 0", 26, 1},
    {"0000 0000 1101 1", 27, 1},
    {"0000 0000 0111 11", 1, 16}, {"0000 0000 0111 10", 1, 17}, {"0000 0000 0111 01", 1, 18},
    {"0000 0000 0111 00", 1, 19}, {"0000 0000 0110 11", 1, 20}, {"0000 0000 0110 10", 1, 21},
    {"0000 0000 0110 01", 1, 22}, {"0000 0000 0110 00", 1, 23}, {"0000 0000 0101 11", 1, 24},
    {"0000 0000 0101 10", 1, 25}, {"0000 0000 0101 01", 1, 26}, {"0000 0000 0101 00", 1, 27},
    {"0000 0000 0100 11", 1, 28}, {"0000 0000 0100 10", 1, 29}, {"0000 0000 0100 01", 1, 30},
    {"0000 0000 0100 00", 1, 31},
    {"0000 0000 0011 000", 1, 32}, {"0000 0000 0010 111", 1, 33}, {"0000 0000 0010 110", 1, 34},
    {"0000 0000 0010 101", 1, 35}, {"0000 0000 0010 100", 1, 36}, {"0000 0000 0010 011", 1, 37},
    {"0000 0000 0010 010", 1, 38}, {"0000 0000 0010 001", 1, 39}, {"0000 0000 0010 000", 1, 40},
    {"0000 0000 0011 111", 2, 8}, {"0000 0000 0011 110", 2, 9}, {"0000 0000 0011 101", 2, 10},
    {"0000 0000 0011 100", 2, 11}, {"0000 0000 0011 011", 2, 12}, {"0000 0000 0011 010", 2, 13},
    {"0000 0000 0011 001", 2, 14},
    {"0000 0000 0001 0011", 2, 15}, {"0000 0000 0001 0010", 2, 16}, {"0000 0000 0001 0001", 2, 17},
    {"0000 0000 0001 0000", 2, 18}, {"0000 0000 0001 0100", 7, 3}, {"0000 0000 0001 1010", 12, 2},
    {"0000 0000 0001 1001", 13, 2}, {"0000 0000 0001 1000", 14, 2}, {"0000 0000 0001 0111", 15, 2},
    {"0000 0000 0001 0110", 16, 2}, {"0000 0000 0001 0101", 17, 2}, {"0000 0000 0001 1111", 28, 1},
    {"0000 0000 0001 1110", 29, 1}, {"0000 0000 0001 1101", 30, 1}, {"0000 0000 0001 1100", 31, 1},
    {"0000 0000 0001 1011", 32, 1},
};

// For a first coefficient a single 1 bit already means run 0, level 1. Entries 16 to 31 are
// therefore overwritten, which replaces both "10" (end of block) and "11" of the normal table. The
// length of 1 matters: with 2, the sign bit would be skipped.
constexpr std::array<IpuDct, 32> b14First()
{
    std::array<IpuDct, 32> t = dctTable<32>(kB14, 5);
    for (int i = 16; i < 32; ++i)
        t[i] = {1, 1, 1};
    return t;
}

// Indexed by the first bit alone: entry 0 is "01", entry 1 is "1". The lookup must rule out "00"
// beforehand, since it would also land on entry 0.
constexpr std::array<IpuVlc, 2> mbTypeI()
{
    return {IpuVlc{kMbQuant | kMbIntra, 2}, IpuVlc{kMbIntra, 1}};
}

constexpr std::array<IpuVlc, 32> mbTypeP()
{
    std::array<IpuVlc, 32> t = vlcTable<32>(kMbTypeP, 5);
    // "0000 01" is a bit too long for this table. Index 0 can hold it because ipuLookupMbType has
    // already rejected windows whose first six bits are zero.
    t[0] = {kMbQuant | kMbIntra, 6};
    return t;
}

// Entries are raster positions, row * 8 + column, in coding order. They are not usable by the
// inverse DCT until permutedScan has converted them.
constexpr std::array<uint8_t, 64> kScanNorm = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr std::array<uint8_t, 64> kScanAlt = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

// n has to be 1 to 32: a shift by 32, which n = 0 would cause, is undefined for a 32-bit value.
inline uint32_t top(uint32_t w, int n) { return w >> (32 - n); }

inline IpuVlc withLength(IpuVlc e, int extra) { return {e.value, uint8_t(e.length + extra)}; }

} // namespace

extern const std::array<IpuVlc, 32> ipuMbaShort = vlcTable<32>(kMba, 5);
// 128 entries are enough for an 11-bit index, because windows below 0x10000000 have their top four
// bits clear.
extern const std::array<IpuVlc, 128> ipuMbaLong = vlcTable<128>(kMba, 11);
extern const std::array<IpuVlc, 2> ipuMbTypeI = mbTypeI();
extern const std::array<IpuVlc, 32> ipuMbTypeP = mbTypeP();
extern const std::array<IpuVlc, 64> ipuMbTypeB = vlcTable<64>(kMbTypeB, 6);
extern const std::array<IpuVlc, 128> ipuCbpShort = vlcTable<128>(kCbp, 7);
extern const std::array<IpuVlc, 64> ipuCbpLong = vlcTable<64>(kCbp, 9);
extern const std::array<IpuVlc, 16> ipuMotionShort = motionShort();
extern const std::array<IpuVlc, 64> ipuMotionLong = vlcTable<64>(kMotion, 10);
extern const std::array<IpuVlc, 4> ipuDmv = vlcTable<4>(kDmv, 2);
extern const std::array<IpuVlc, 32> ipuDcLumaShort = vlcTable<32>(kDcLuma, 5);
extern const std::array<IpuVlc, 32> ipuDcChromaShort = vlcTable<32>(kDcChroma, 5);
extern const std::array<IpuVlc, 32> ipuDcLong = dcLong();
extern const std::array<IpuDct, 32> ipuDctB14First = b14First();
extern const std::array<IpuDct, 32> ipuDctB14Short = dctTable<32>(kB14, 5);
extern const std::array<IpuDct, 40> ipuDctB14Mid = dctTable<40>(kB14, 8);
extern const std::array<IpuDct, 16> ipuDctB14Long = dctTable<16>(kB14, 10);
extern const std::array<IpuDct, 256> ipuDctB15Short = dctTable<256>(kB15, 8);
extern const std::array<IpuDct, 16> ipuDctB15Long = dctTable<16>(kB15, 10);
// The 13-bit codes fill entries 16 to 31; the 12-bit codes take two entries apiece in 32 to 63.
extern const std::array<IpuDct, 64> ipuDct13 = dctTable<64>(kDctLong, 13);
// Laid out like ipuDct13, with 15-bit codes in 16 to 31 and 14-bit codes in 32 to 63. The shorter
// codes of the list would start at 64 or above and are dropped by the bound in expand.
extern const std::array<IpuDct, 64> ipuDct15 = dctTable<64>(kDctLong, 15);
// Entries 0-15 (twelve or more leading zeros) hold no code: end of block, length 0.
extern const std::array<IpuDct, 32> ipuDct16 = dctTable<32>(kDctLong, 16, -16, kIpuDctEob);

// The step doubles along the table: 1 up to 8, 2 up to 24, 4 up to 56, then 8 up to 112.
extern const std::array<uint8_t, 32> ipuNonLinearQuantScale = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

// Within the row and within the column number, the lowest bit moves to the top and the other two
// move down, so even positions come before odd ones. Raster 1 becomes 4, 2 becomes 1 and 8 becomes
// 32, which is where idctRow and idctColumn read those coefficients.
constexpr uint8_t scanPermute(uint8_t raster) { return uint8_t(((raster & 0x36) >> 1) | ((raster & 0x09) << 2)); }

constexpr std::array<uint8_t, 64> permutedScan(const std::array<uint8_t, 64>& scan)
{
    std::array<uint8_t, 64> t{};
    for (int i = 0; i < 64; ++i)
        t[size_t(i)] = scanPermute(scan[size_t(i)]);
    return t;
}

// Permuted from the start: a machine that never resets the IPU saves the tables a loaded
// one holds.
std::array<uint8_t, 64> mpeg2_scan_norm = permutedScan(kScanNorm);
std::array<uint8_t, 64> mpeg2_scan_alt = permutedScan(kScanAlt);

uint8_t ipuScanPermute(uint8_t raster) { return scanPermute(raster); }

// Overwrites whatever the two tables hold. It starts from the constant scans and not from the
// current contents, as permuting twice would give a wrong order.
void ipuScanTablesBuild()
{
    mpeg2_scan_norm = permutedScan(kScanNorm);
    mpeg2_scan_alt = permutedScan(kScanAlt);
}

IpuVlc ipuLookupMba(uint32_t w)
{
    // From here up the top five bits are at least 2, so the empty entries 0 and 1 are not reached.
    if (w >= 0x10000000)
        return ipuMbaShort[top(w, 5)];
    // Here the 11-bit index lies between 24 and 127, and the codes fill that range without a gap.
    if (w >= 0x03000000)
        return ipuMbaLong[top(w, 11)];
    // 8 is "0000 0001 000" and 15 is "0000 0001 111". Other windows this low return length 0, so a
    // caller that advances by the length would stay in place.
    switch (top(w, 11)) {
    case 8: return {kMbaEscape, 11};
    case 15: return {kMbaStuffing, 11};
    }
    return {kMbaInvalid, 0};
}

IpuVlc ipuLookupMbType(uint32_t w, int codingType)
{
    switch (codingType) {
    case 1:
        return top(w, 2) ? ipuMbTypeI[top(w, 2) >> 1] : IpuVlc{0, 0};
    case 2:
        return top(w, 6) ? ipuMbTypeP[top(w, 5)] : IpuVlc{0, 0};
    case 3:
        return top(w, 6) ? ipuMbTypeB[top(w, 6)] : IpuVlc{0, 0};
    case 4:
        return top(w, 1) ? IpuVlc{kMbIntra, 1} : IpuVlc{0, 0};
    }
    return {0, 0};
}

// At 0x20000000 the 7-bit index is 16. Below that the 9-bit index stays under 64, and index 0,
// nine zero bits, is the one entry without a code.
IpuVlc ipuLookupCbp(uint32_t w) { return w >= 0x20000000 ? ipuCbpShort[top(w, 7)] : ipuCbpLong[top(w, 9)]; }

IpuVlc ipuLookupMotion(uint32_t w)
{
    // Code 0 is the single bit 1. As values are one less than the code's magnitude, it comes back
    // as 0xff, which the caller must test before adding 1.
    if (w & 0x80000000)
        return {0xff, 1};
    if (top(w, 4) != 0 || top(w, 6) == 3)
        return ipuMotionShort[top(w, 4)];
    // The index is at most 47 here, since the first six bits are 0, 1 or 2. Entries 0 to 11 hold
    // no code and return length 0.
    return ipuMotionLong[top(w, 10)];
}

IpuVlc ipuLookupDmv(uint32_t w) { return ipuDmv[top(w, 2)]; }

IpuVlc ipuLookupDcLuma(uint32_t w)
{
    // From 0xf8000000 the top nine bits are 496 to 511, so subtracting 480 gives entries 16 to 31
    // of the shared table.
    return w < 0xf8000000 ? ipuDcLumaShort[top(w, 5)] : ipuDcLong[top(w, 9) - 480];
}

IpuVlc ipuLookupDcChroma(uint32_t w)
{
    // Ten bits from 0xf8000000 up are 992 to 1023, which maps to entries 0 to 31. The added 1
    // makes up for the shared table storing luma lengths.
    return w < 0xf8000000 ? ipuDcChromaShort[top(w, 5)] : withLength(ipuDcLong[top(w, 10) - 992], 1);
}

IpuDct ipuLookupDct(uint32_t w, int table, bool first)
{
    // The tests run from large windows to small, and the later indexes depend on the earlier
    // returns. For table 0 a window of 0x26000000 fails this test, passes the next and reads entry
    // 38 of the 8-bit table: run + 1 = 1, level 5, length 8. Table 1 ignores first.
    if (table == 0 && w >= 0x28000000)
        return (first ? ipuDctB14First : ipuDctB14Short)[top(w, 5)];
    if (w >= 0x04000000)
        return table ? ipuDctB15Short[top(w, 8)] : ipuDctB14Mid[top(w, 8)];
    if (w >= 0x02000000)
        return table ? ipuDctB15Long[top(w, 10)] : ipuDctB14Long[top(w, 10)];
    // From here on both tables share their entries. The bounds give 13-bit and then 15-bit indexes
    // of 16 to 63.
    if (w >= 0x00800000)
        return ipuDct13[top(w, 13)];
    if (w >= 0x00200000)
        return ipuDct15[top(w, 15)];
    // Adds back the 16 that was taken off the stored length. The filler entries 0 to 15 get it
    // too, so a window without a code returns kIpuDctEob with length 16.
    const IpuDct e = ipuDct16[top(w, 16)];
    return {e.run, e.level, uint8_t(e.length + 16)};
}
