// The code tables: every lookup is a prefix code over all 16-bit windows and covers the
// code space the standard's table covers; spot entries; the scans and their permutation.
#include <algorithm>
#include <functional>
#include <numeric>
#include <string>

#include "dma/ipu_tables.h"
#include "ipu_machine.h"

namespace {

struct Decoded {
    int value;
    int length;
    bool operator==(const Decoded&) const = default;
};

using Lookup = std::function<Decoded(uint32_t window)>;

// A window holding the bits of s ("0000 11", blanks ignored) at the top, then zeros.
uint32_t win(const std::string& s)
{
    uint32_t w = 0;
    int n = 0;
    for (char c : s)
        if (c == '0' || c == '1')
            w |= uint32_t(c - '0') << (31 - n++);
    return w;
}

Decoded vlc(IpuVlc e) { return {e.value, e.length}; }
Decoded dct(IpuDct e) { return {e.run << 8 | e.level, e.length}; }

// Over all 16-bit windows (the rest zero and, separately, ones): the result depends only on
// the top length bits, so each code decodes to itself at its length and no code is the
// prefix of another. Returns the number of windows that decode to a code.
int checkPrefixCode(const Lookup& lookup, const std::function<bool(uint32_t, Decoded)>& isCode)
{
    int codes = 0;
    for (uint32_t w = 0; w < 0x10000; ++w) {
        const Decoded d = lookup(w << 16);
        EXPECT_EQ(lookup(w << 16 | 0xffff), d) << std::hex << w;
        if (!isCode(w, d))
            continue;
        ++codes;
        EXPECT_GT(d.length, 0) << std::hex << w;
        EXPECT_LE(d.length, 16) << std::hex << w;
        if (d.length <= 0 || d.length > 16)
            continue;
        const uint32_t canon = w & ~((1u << (16 - d.length)) - 1);
        EXPECT_EQ(lookup(canon << 16), d) << std::hex << w << " as " << canon;
    }
    return codes;
}

bool anyLength(uint32_t, Decoded d) { return d.length > 0; }

TEST(IpuTables, VariableLengthTablesArePrefixCodesOverTheirCodeSpace)
{
    struct Case {
        const char* name;
        Lookup lookup;
        int coded; // windows of 65536 that hold a code
    };
    const Case cases[] = {
        // Below 0000 0011 000 only escape (0000 0001 000) and stuffing (0000 0001 111).
        {"B-1", [](uint32_t w) { return vlc(ipuLookupMba(w)); }, 0x10000 - 0x300 + 2 * 32},
        {"B-2", [](uint32_t w) { return vlc(ipuLookupMbType(w, 1)); }, 0xc000},
        {"B-3", [](uint32_t w) { return vlc(ipuLookupMbType(w, 2)); }, 0x10000 - 0x400},
        {"B-4", [](uint32_t w) { return vlc(ipuLookupMbType(w, 3)); }, 0x10000 - 0x400},
        {"D", [](uint32_t w) { return vlc(ipuLookupMbType(w, 4)); }, 0x8000},
        {"B-9", [](uint32_t w) { return vlc(ipuLookupCbp(w)); }, 0x10000 - 0x80},
        {"B-10", [](uint32_t w) { return vlc(ipuLookupMotion(w)); }, 0x10000 - 12 * 64},
        {"B-11", [](uint32_t w) { return vlc(ipuLookupDmv(w)); }, 0x10000},
        {"B-12", [](uint32_t w) { return vlc(ipuLookupDcLuma(w)); }, 0x10000},
        {"B-13", [](uint32_t w) { return vlc(ipuLookupDcChroma(w)); }, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkPrefixCode(c.lookup, anyLength), c.coded);
    }

    // Coefficients: everything from 0000 0000 0001 0000 up is a code (or escape or end of
    // block); below it the 16-bit entries that hold no code.
    const auto coefficient = [](uint32_t w, Decoded d) { return !(w < 0x10 && d.length == 16); };
    for (int table = 0; table < 2; ++table)
        for (bool first : {false, true}) {
            if (table == 1 && first)
                continue;
            SCOPED_TRACE("B-" + std::to_string(14 + table) + (first ? " first" : ""));
            const Lookup l = [=](uint32_t w) { return dct(ipuLookupDct(w, table, first)); };
            EXPECT_EQ(checkPrefixCode(l, coefficient), 0x10000 - 0x10);
            for (uint32_t w = 0; w < 0x10; ++w)
                EXPECT_EQ(ipuLookupDct(w << 16, table, first).run, kIpuDctEob);
        }
}

TEST(IpuTables, EntriesOfTheStandard)
{
    struct Case {
        const char* bits;
        int table; // 0 MBA, 1-3 MB type I/P/B, 4 CBP, 5 MC, 6 DMV, 7 DC Y, 8 DC C, 9 B-14, 10 B-14 first, 11 B-15
        int value, length;
    };
    const Case cases[] = {
        {"1", 0, 0, 1}, {"0000 0001 000", 0, kMbaEscape, 11}, {"0000 0001 111", 0, kMbaStuffing, 11},
        {"0000 0011 000", 0, 32, 11}, {"0000 0000 001", 0, kMbaInvalid, 0}, {"0000 0101 11", 0, 15, 10},
        {"01", 1, kMbQuant | kMbIntra, 2}, {"1", 1, kMbIntra, 1},
        {"0000 01", 2, kMbQuant | kMbIntra, 6}, {"001", 2, kMbForward, 3}, {"0001 0", 2, 26, 5},
        {"0000 10", 3, kMbQuant | kMbBackward | kMbPattern, 6}, {"10", 3, 12, 2}, {"0001 1", 3, kMbIntra, 5},
        {"111", 4, 60, 3}, {"0000 0000 1", 4, 0, 9}, {"0000 0001 0", 4, 39, 9}, {"0011 00", 4, 63, 6},
        {"0001 1010", 4, 49, 8},
        {"1", 5, 0xff, 1}, {"0000 11", 5, 3, 6}, {"0000 0011 00", 5, 15, 10}, {"0000 0100 1", 5, 9, 9},
        {"0", 6, 0, 1}, {"10", 6, 1, 2}, {"11", 6, 0xff, 2},
        {"100", 7, 0, 3}, {"1111 1111 1", 7, 11, 9}, {"1111 1111 0", 7, 10, 9}, {"1111 0", 7, 6, 5},
        {"00", 8, 0, 2}, {"1111 1111 11", 8, 11, 10}, {"1111 10", 8, 6, 6}, {"1111 0", 8, 5, 5},
        {"10", 9, kIpuDctEob << 8, 2}, {"11", 9, 1 << 8 | 1, 2}, {"0000 01", 9, kIpuDctEscape << 8, 6},
        {"0000 0000 0001 0011", 9, 2 << 8 | 15, 16}, {"0000 0000 0111 11", 9, 1 << 8 | 16, 14},
        {"0000 0000 1101 0", 9, 1 << 8 | 12, 13}, {"0010 0000", 9, 14 << 8 | 1, 8},
        {"1", 10, 1 << 8 | 1, 1}, {"0100", 10, 1 << 8 | 2, 4},
        {"0110", 11, kIpuDctEob << 8, 4}, {"10", 11, 1 << 8 | 1, 2}, {"1111 1111", 11, 1 << 8 | 15, 8},
        {"0000 0011 01", 11, 17 << 8 | 1, 10}, {"0000 0000 0001 1011", 11, 32 << 8 | 1, 16},
    };
    for (const Case& c : cases) {
        const uint32_t w = win(c.bits);
        Decoded d{};
        switch (c.table) {
        case 0: d = vlc(ipuLookupMba(w)); break;
        case 1: case 2: case 3: d = vlc(ipuLookupMbType(w, c.table)); break;
        case 4: d = vlc(ipuLookupCbp(w)); break;
        case 5: d = vlc(ipuLookupMotion(w)); break;
        case 6: d = vlc(ipuLookupDmv(w)); break;
        case 7: d = vlc(ipuLookupDcLuma(w)); break;
        case 8: d = vlc(ipuLookupDcChroma(w)); break;
        case 9: d = dct(ipuLookupDct(w, 0, false)); break;
        case 10: d = dct(ipuLookupDct(w, 0, true)); break;
        case 11: d = dct(ipuLookupDct(w, 1, false)); break;
        }
        EXPECT_EQ(d, (Decoded{c.value, c.length})) << c.bits << " in table " << c.table;
    }
}

TEST(IpuTables, ScansArePermutationsAndPermuteRowAndColumnBits)
{
    ipuScanTablesBuild();
    const std::array<uint8_t, 64> norm = mpeg2_scan_norm, alt = mpeg2_scan_alt;
    ipuScanTablesBuild(); // from the constant order again, not in place
    EXPECT_EQ(mpeg2_scan_norm, norm);
    EXPECT_EQ(mpeg2_scan_alt, alt);
    for (const auto* scan : {&norm, &alt}) {
        std::array<uint8_t, 64> sorted = *scan;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(sorted[size_t(i)], i);
    }
    EXPECT_EQ(ipuScanPermute(1), 4);
    EXPECT_EQ(ipuScanPermute(8), 32);
    // Zigzag: scan positions 1 and 2 are raster 1 (row 0, column 1) and raster 8.
    EXPECT_EQ(norm[1], ipuScanPermute(1));
    EXPECT_EQ(norm[2], ipuScanPermute(8));
    EXPECT_EQ(norm[63], 63);
    // Alternate: down the first column first.
    EXPECT_EQ(alt[1], ipuScanPermute(8));
    EXPECT_EQ(alt[3], ipuScanPermute(24));
    EXPECT_EQ(ipuNonLinearQuantScale[17], 28);
    EXPECT_EQ(ipuNonLinearQuantScale[31], 112);
    EXPECT_TRUE(std::is_sorted(ipuNonLinearQuantScale.begin(), ipuNonLinearQuantScale.end()));
}

class IpuDmvWindow : public IpuMachine {};

// B-11 through the bit reader as VDEC reads it: 32 bits peeked, the code looked up, BP
// advanced by the bits used.
TEST_F(IpuDmvWindow, DmvCodesFromTheFifo)
{
    // 11 | 0 | 10 | 0 | 11, then padding.
    feedFifo({0xd3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const int expected[] = {-1, 0, 1, 0, -1};
    for (int e : expected) {
        uint8_t b[4];
        ASSERT_TRUE(ipuGetBits32(b, false));
        g_decoder.bitWindow = ipuBigEndian32(b);
        g_decoder.bitCount = -16;
        const IpuVlc d = ipuLookupDmv(g_decoder.bitWindow);
        winSkip(g_decoder, d.length);
        g_BP.BP += g_decoder.bitCount + 16;
        EXPECT_EQ(int8_t(d.value), e);
    }
    EXPECT_EQ(g_BP.BP, 8);
}

} // namespace
