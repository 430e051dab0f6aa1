// IPU constant tables: the variable-length code tables of ISO/IEC 13818-2 Annex B in the
// lookup layout the decoders index with the top bits of their 32-bit bit window, the
// non-linear quantiser scale and the two coefficient scans.
#pragma once

#include <array>
#include <cstdint>

// A two-byte entry: the decoded value and the code length in bits.
struct IpuVlc {
    uint8_t value;
    uint8_t length;
};
static_assert(sizeof(IpuVlc) == 2);

// A coefficient entry: run + 1 (129 end of block, 65 escape), level, code length without
// the sign bit that follows every other code.
struct IpuDct {
    uint8_t run;
    uint8_t level;
    uint8_t length;
};
static_assert(sizeof(IpuDct) == 3);

inline constexpr uint8_t kIpuDctEob = 129;
inline constexpr uint8_t kIpuDctEscape = 65;

// Macroblock-type flags.
inline constexpr uint8_t kMbIntra = 1, kMbPattern = 2, kMbBackward = 4, kMbForward = 8, kMbQuant = 16;

// Special results of the address-increment lookup (escape: 33 to add; stuffing: skip).
inline constexpr uint8_t kMbaEscape = 0xfe;
inline constexpr uint8_t kMbaStuffing = 0xfd;
inline constexpr uint8_t kMbaInvalid = 0xff;

// B-1: by top 5 bits (entries 2-31), by top 11 bits (entries 24-127). Value increment - 1.
extern const std::array<IpuVlc, 32> ipuMbaShort;
extern const std::array<IpuVlc, 128> ipuMbaLong;
// B-2 by (top 2 bits) >> 1; B-3 by top 5 bits; B-4 by top 6 bits.
extern const std::array<IpuVlc, 2> ipuMbTypeI;
extern const std::array<IpuVlc, 32> ipuMbTypeP;
extern const std::array<IpuVlc, 64> ipuMbTypeB;
// B-9: by top 7 bits (entries 16-127), by top 9 bits (entries 0-63).
extern const std::array<IpuVlc, 128> ipuCbpShort;
extern const std::array<IpuVlc, 64> ipuCbpLong;
// B-10: by top 4 bits, by top 10 bits (entries 0-47). Value abs(code) - 1.
extern const std::array<IpuVlc, 16> ipuMotionShort;
extern const std::array<IpuVlc, 64> ipuMotionLong;
// B-11 by top 2 bits, the value as a signed byte.
extern const std::array<IpuVlc, 4> ipuDmv;
// B-12 and B-13 by top 5 bits; the shared long table (see ipuLookupDcChroma for its use).
extern const std::array<IpuVlc, 32> ipuDcLumaShort;
extern const std::array<IpuVlc, 32> ipuDcChromaShort;
extern const std::array<IpuVlc, 32> ipuDcLong;
// B-14: first coefficient of a non-intra block and the others by top 5 bits, by top 8 bits
// (entries 4-39) and by top 10 bits (entries 8-15); B-15 by top 8 and top 10 bits; both
// share the 13-bit and 15-bit tables (entries 16-63) and the 16-bit one (entries 0-31,
// lengths counted after the first 16 bits).
extern const std::array<IpuDct, 32> ipuDctB14First;
extern const std::array<IpuDct, 32> ipuDctB14Short;
extern const std::array<IpuDct, 40> ipuDctB14Mid;
extern const std::array<IpuDct, 16> ipuDctB14Long;
extern const std::array<IpuDct, 256> ipuDctB15Short;
extern const std::array<IpuDct, 16> ipuDctB15Long;
extern const std::array<IpuDct, 64> ipuDct13;
extern const std::array<IpuDct, 64> ipuDct15;
extern const std::array<IpuDct, 32> ipuDct16;

// ISO/IEC 13818-2 Table 7-6 (q_scale_type 1).
extern const std::array<uint8_t, 32> ipuNonLinearQuantScale;

// Scan position to coefficient position: the zigzag and alternate scans in the permuted
// order the inverse DCT reads, from program start (the tables are saved in states).
extern std::array<uint8_t, 64> mpeg2_scan_norm;
extern std::array<uint8_t, 64> mpeg2_scan_alt;
// Sets both scans from the standard's order, permuted: raster position j becomes
// ((j & 0x36) >> 1) | ((j & 0x09) << 2). Running it again gives the same tables.
void ipuScanTablesBuild();
uint8_t ipuScanPermute(uint8_t raster);

// The lookups on a 32-bit window (next bit in bit 31). Lengths are the whole code length;
// the value is the table's. A window without a valid code gives length 0 or the table's
// non-code entry.
IpuVlc ipuLookupMba(uint32_t window); // value kMbaEscape/kMbaStuffing/kMbaInvalid or increment - 1
IpuVlc ipuLookupMbType(uint32_t window, int codingType); // length 0: no valid code
IpuVlc ipuLookupCbp(uint32_t window);
IpuVlc ipuLookupMotion(uint32_t window); // value abs(code) - 1; code 0 gives value 0xff, length 1
IpuVlc ipuLookupDmv(uint32_t window);
IpuVlc ipuLookupDcLuma(uint32_t window);
IpuVlc ipuLookupDcChroma(uint32_t window);
// table 0 B-14, 1 B-15; first selects B-14's first-coefficient table of non-intra blocks.
IpuDct ipuLookupDct(uint32_t window, int table, bool first);
