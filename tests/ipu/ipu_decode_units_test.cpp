// The decoders' known answers: the inverse DCT, coefficient reconstruction, the VDEC words,
// IDEC on a start code and IDEC's RGB16 output through a full FIFO.
#include <cmath>
#include <random>
#include <string>

#include "dma/ipu_decoder.h"
#include "dma/ipu_tables.h"
#include "ipu_machine.h"

namespace {

// A string of '0'/'1' (blanks ignored) as stream bytes, zero-padded to whole quadwords.
std::vector<uint8_t> bits(const std::string& s, size_t minBytes = 32)
{
    std::vector<uint8_t> v;
    int n = 0;
    for (char c : s) {
        if (c != '0' && c != '1')
            continue;
        // A new byte opens at every eighth digit, and digits fill it from the top bit down as the
        // bitstream reader expects. Blanks don't advance n, so the grouping in a string is free.
        if (n % 8 == 0)
            v.push_back(0);
        if (c == '1')
            v.back() = uint8_t(v.back() | 0x80 >> (n % 8));
        ++n;
    }
    // Rounds up to 16 bytes, then applies the minimum: 5 bytes become 32 by default and 33 become
    // 48. A minBytes that is no multiple of 16 would break the whole-quadword rule.
    v.resize(std::max((v.size() + 15) / 16 * 16, minBytes), 0);
    return v;
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The standard's inverse DCT in double precision, natural order in and out.
void referenceIdct(const int in[64], double out[64])
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // The zero frequency is weighted by sqrt(1/2) in each direction, so a lone DC
                    // gives DC / 8 everywhere: 64 * 0.5 / 4 = 8.
                    const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    s += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                         std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = s / 4;
        }
}

class IpuIdct : public IpuMachine {};

TEST_F(IpuIdct, DcOnlyBlocksAndTheS16Shortcut)
{
    int16_t block[64] = {};
    uint8_t bytes[64];
    block[0] = 64;
    // A lone DC comes out as (DC + 4) >> 3, here 68 >> 3 = 8, in all 64 positions.
    ipuIdctToU8(block, bytes, 8);
    for (uint8_t b : bytes)
        ASSERT_EQ(b, 8);
    for (int16_t c : block)
        ASSERT_EQ(c, 0) << "the block is cleared";

    // DC 16 with a mismatch bit: the shortcut ignores coefficient 63 and clears it.
    int16_t samples[64];
    block[0] = 16;
    block[63] = 100;
    // 129 says that nothing follows coefficient 0; the IpuBlocks cases show the same numbering,
    // with scan index 0 passed on as 129 and index 2 as 131. A DC whose low three bits are not 4
    // can then skip the transform.
    ipuIdctToS16(129, block, samples, 8);
    for (int16_t s : samples)
        ASSERT_EQ(s, 2);
    EXPECT_EQ(block[63], 0);

    // DC 12 ((12 & 7) = 4): the full transform runs and coefficient 63 shows.
    block[0] = 12;
    block[63] = 100;
    // 12 / 8 = 1.5 lies exactly between two integers, so even a small coefficient can tip the
    // rounding and the shortcut would give wrong samples.
    ipuIdctToS16(129, block, samples, 8);
    bool varied = false;
    for (int16_t s : samples)
        varied |= s != samples[0];
    EXPECT_TRUE(varied);

    // Saturated DC clamps to the byte range.
    block[0] = -2048;
    // (-2048 + 4) >> 3 is -256, far below a byte. The maximum 2047 gives 2051 >> 3 = 256, just one
    // above the range. Both calls rely on the previous one having cleared the block.
    ipuIdctToU8(block, bytes, 8);
    EXPECT_EQ(bytes[0], 0);
    block[0] = 2047;
    ipuIdctToU8(block, bytes, 8);
    EXPECT_EQ(bytes[63], 255);
}

TEST_F(IpuIdct, AgreesWithTheExactTransformWithinOne)
{
    std::mt19937 rng(7);
    for (int range : {16, 256, 300}) {
        std::uniform_int_distribution<int> level(-range, range);
        for (int n = 0; n < 200; ++n) {
            int natural[64] = {};
            int16_t block[64] = {};
            for (int j = 0; j < 64; ++j) {
                // About a quarter of the coefficients get a value, and DC gets one in each block,
                // so sparse inputs like real ones are tested.
                natural[j] = (rng() % 4 == 0 || j == 0) ? level(rng) : 0;
                // The transform expects its input in a permuted order, while the reference takes
                // natural order. Both arrays must hold the same coefficients for the comparison to
                // mean anything.
                block[ipuScanPermute(uint8_t(j))] = int16_t(natural[j]);
            }
            double want[64];
            referenceIdct(natural, want);
            int16_t got[64];
            // Passing 0 instead of 129 rules out the DC shortcut, so the full transform runs for
            // each block.
            ipuIdctToS16(0, block, got, 8);
            for (int i = 0; i < 64; ++i)
                ASSERT_LE(std::fabs(got[i] - want[i]), 1.0) << "range " << range << " block " << n << " at " << i;
        }
    }
}

// Coefficient blocks decoded from bit strings, with the inverse DCT slots capturing them.
class IpuBlocks : public IpuMachine {
protected:
    // Static, because the slots hold plain function pointers with no object to reach. The copy is
    // taken before the block is cleared.
    static inline int16_t captured[64];
    static inline int capturedLast;
    static void captureU8(int16_t* b, uint8_t*, int)
    {
        std::memcpy(captured, b, sizeof(captured));
        std::memset(b, 0, 128);
    }
    static void captureS16(int last, int16_t* b, int16_t*, int)
    {
        // Written only for non-intra blocks. After an intra case it still holds an older value, so
        // the test checks it only when intra is false.
        capturedLast = last;
        std::memcpy(captured, b, sizeof(captured));
        std::memset(b, 0, 128);
    }

    struct Case {
        const char* what;
        bool mpeg1, intra;
        // dcPred is in units of the chosen precision: 128 at idp 0 and 512 at idp 2 both
        // reconstruct to 1024, a shift of 3 - idp.
        int idp, dcPred, scale, matrixByte;
        const char* stream;
        std::vector<std::pair<int, int>> coefficients; // scan index, value
        // MPEG-2 flips the lowest bit of coefficient 63 when the sum of the coefficients is even:
        // 1024 alone expects 1, while 1024 + 2047 is odd and expects 0. MPEG-1 has no such step.
        int coefficient63; // -1: not checked
        int last;          // non-intra: the index passed on
        bool ecd;
    };

    static void decode(const Case& c)
    {
        IpuDecoder& d = g_decoder;
        d.mpeg1 = c.mpeg1;
        d.intraVlcFormat = 0;
        d.intraDcPrecision = c.idp;
        d.dcPred[0] = int16_t(c.dcPred);
        d.quantScale = c.scale;
        d.scan = mpeg2_scan_norm.data();
        std::memset(iq, c.matrixByte, 64);
        std::memset(niq, c.matrixByte, 64);
        // Clears an error left by an earlier decode, so the flag read afterwards belongs to this
        // stream.
        ipuReg(kIpuCtrl) &= ~kIpuCtrlEcd;
        feedFifo(bits(c.stream));
        // The coroutine body must be a lambda without captures to convert to a function pointer,
        // so it reaches its input and result through statics.
        static bool intra;
        static bool done;
        intra = c.intra;
        done = false;
        // The coroutine is left suspended when decode returns, so its stack must not live in this
        // frame. Each case reuses it from the start.
        alignas(16) static uint8_t stack[16384];
        CoroutineContext* co = coroutineCreate(
            [](void*) {
                ipuBitstreamInit(g_decoder);
                if (intra)
                    ipuSliceIntraDct(g_decoder, 0, ipuMb8, 16);
                else
                    ipuSliceNonIntraDct(g_decoder, ipuMb16, 16);
                done = true;
                // The body must not return once the block is decoded, so it yields to
                // coroutineEnter forever. If the decoder itself yields for more input, control
                // comes back the same way but with done still false, and the assertion below
                // reports it.
                for (;;)
                    coroutineYield();
            },
            nullptr, stack, sizeof(stack));
        coroutineEnter(co);
        ASSERT_TRUE(done);
    }
};

TEST_F(IpuBlocks, ReconstructionOfTheStandardsExamples)
{
    // In "100 110 10" the 100 is DC size 0, 110 is level 1 with a positive sign, and 10 ends the
    // block. Intra values are 2 * level * matrix * scale / 32, so level 1 with 16 and 2 gives 2,
    // which MPEG-1 then makes odd as 1. Non-intra uses 2 * level + 1 and gives 3. With DC size 2,
    // bits 01 mean -2, so (128 - 2) * 8 = 1008.
    const Case cases[] = {
        {"DC size 0, precision 0", false, true, 0, 128, 2, 16, "100 10", {{0, 1024}}, 1, 0, false},
        {"DC size 0, precision 2", false, true, 2, 512, 2, 16, "100 10", {{0, 1024}}, 1, 0, false},
        {"DC size 2, bits 01", false, true, 0, 128, 2, 16, "01 01 10", {{0, 1008}}, 1, 0, false},
        {"MPEG-2 intra L1 m16 q2", false, true, 0, 128, 2, 16, "100 110 10", {{0, 1024}, {1, 2}}, 1, 0, false},
        {"MPEG-1 intra L1 m16 q2", true, true, 0, 128, 2, 16, "100 110 10", {{0, 1024}, {1, 1}}, 0, 0, false},
        {"intra escape saturates", false, true, 0, 128, 2, 16, "100 000001 000000 011111111111 10",
         {{0, 1024}, {1, 2047}}, 0, 0, false},
        {"non-intra escape E -1", false, false, 0, 0, 2, 16, "000001 000000 111111111111 10", {{0, -3}}, 0, 129, false},
        {"non-intra first 1s", false, false, 0, 0, 2, 16, "10 10", {{0, 3}}, 0, 129, false},
        {"MPEG-1 non-intra escape", true, false, 0, 0, 2, 16, "000001 000010 11111111 10", {{2, -3}}, -1, 131, false},
        // Saturation at exactly 2048 and -2048 (m 16, q 2: the value is 2E).
        {"escape 2E = 2046", false, true, 0, 128, 2, 16, "100 000001 000000 001111111111 10", {{0, 1024}, {1, 2046}},
         -1, 0, false},
        {"escape 2E = 2048 saturates", false, true, 0, 128, 2, 16, "100 000001 000000 010000000000 10",
         {{0, 1024}, {1, 2047}}, -1, 0, false},
        {"escape 2E = -2048 stays", false, true, 0, 128, 2, 16, "100 000001 000000 110000000000 10",
         {{0, 1024}, {1, -2048}}, -1, 0, false},
        {"escape 2E = -2050 saturates", false, true, 0, 128, 2, 16, "100 000001 000000 101111111111 10",
         {{0, 1024}, {1, -2048}}, -1, 0, false},
        // -38 / 16 truncates to -2, made odd toward zero: -1 (a floor would give -3).
        {"MPEG-1 intra escape E -1 m19", true, true, 0, 128, 2, 19, "100 000001 000000 11111111 10",
         {{0, 1024}, {1, -1}}, 0, 0, false},
        {"MPEG-1 intra escape E 1 m19", true, true, 0, 128, 2, 19, "100 000001 000000 00000001 10",
         {{0, 1024}, {1, 1}}, 0, 0, false},
        // A product below 16 reconstructs as 0 before the odd rule, and 0 stays 0.
        {"MPEG-1 intra L1 m1 q2", true, true, 0, 128, 2, 1, "100 110 10", {{0, 1024}, {1, 0}}, 0, 0, false},
        {"MPEG-1 intra L-1 m1 q2", true, true, 0, 128, 2, 1, "100 111 10", {{0, 1024}, {1, 0}}, 0, 0, false},
        {"MPEG-1 intra escape E 1 m1", true, true, 0, 128, 2, 1, "100 000001 000000 00000001 10", {{0, 1024}, {1, 0}},
         0, 0, false},
        {"MPEG-1 non-intra L1 m1 q2", true, false, 0, 0, 2, 1, "10 10", {{0, 0}}, 0, 129, false},
        {"no end of block", false, true, 0, 128, 2, 16, "100 110 0000 0000 0000 0000", {{0, 1024}, {1, 2}}, -1, 0,
         true},
    };
    ipuIdctU8Slot = captureU8;
    ipuIdctS16Slot = captureS16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Installed after SetUp, so the captures are in place whatever SetUp leaves in the slots.
        ipuIdctU8Slot = captureU8;
        ipuIdctS16Slot = captureS16;
        decode(c);
        // An assertion inside decode only leaves decode, so the loop has to check for it before
        // trusting the captured block.
        ASSERT_FALSE(HasFatalFailure());
        int16_t want[64] = {};
        // Expected values are listed by scan index and placed through the same scan table that
        // decode gives the decoder.
        for (auto [i, v] : c.coefficients)
            want[mpeg2_scan_norm[size_t(i)]] = int16_t(v);
        if (c.coefficient63 >= 0)
            want[63] = int16_t(c.coefficient63);
        else
            want[63] = captured[63];
        for (int j = 0; j < 64; ++j)
            EXPECT_EQ(captured[j], want[j]) << "position " << j;
        if (!c.intra) {
            EXPECT_EQ(capturedLast, c.last);
        }
        EXPECT_EQ((ipuReg(kIpuCtrl) & kIpuCtrlEcd) != 0, c.ecd);
    }
    // The slots are global and hold the capture functions up to here, so the tables are set up
    // again for later tests.
    ipuTablesInit();
}

class IpuCommands : public IpuMachine {};

TEST_F(IpuCommands, VdecWordsAndEcd)
{
    struct Case {
        int table;
        const char* stream;
        uint32_t data;
        bool ecd;
    };
    // The high half of each word is the code length and the low half the value: "11" is two bits
    // long with value -1, or 0xffff. An invalid code gives a zero word and sets ECD. 0x11 is the
    // intra bit plus the quantiser scale bit.
    const Case cases[] = {
        {0, "1", 0x00010001, false},
        {0, "0000 0001 000 1", 0x000b0023, false},
        {0, "0000 0000 001", 0, true},
        {2, "1", 0x00010000, false},
        {3, "11", 0x0002ffff, false},
        {1, "01", 0x00020011, false}, // I picture: intra with quantiser scale
    };
    for (const Case& c : cases) {
        SetUp();
        // Selects picture type 1 in the control register; the macroblock type table depends on it.
        ipuRegWrite32(0x10002010, 1u << 24);
        feedFifo(bits(c.stream));
        ipuRegWrite32(0x10002000, 0x30000000 | uint32_t(c.table) << 26);
        EXPECT_FALSE(busy());
        EXPECT_EQ(ipuReg(kIpuCmd), c.data) << c.stream;
        EXPECT_EQ((ctrl() & kIpuCtrlEcd) != 0, c.ecd) << c.stream;
        // The position advances by the code length alone, and after an invalid code, whose length
        // half is 0, it stays put.
        EXPECT_EQ(g_BP.BP, int(c.data >> 16)) << c.stream;
    }
}

TEST_F(IpuCommands, VdecRetriesOnlyTheTopWordWhenItRanOut)
{
    // Starting at bit 96 leaves 32 bits in the quadword. The one-bit code takes the first, and the
    // 32-bit top word then lacks one bit.
    ipuRegWrite32(0x10002000, 96); // BCLR at bit 96
    std::vector<uint8_t> q = bits(repeat("0", 96) + "1 0101", 16);
    feedFifo(q);
    ipuRegWrite32(0x10002000, 0x30000000); // MBAI: "1", then only 31 bits left
    EXPECT_TRUE(busy());
    // Position 1 records that the code is already decoded and consumed. Starting over on resume
    // would take a second code from bit 97.
    EXPECT_EQ(g_nCmdPos[0], 1);
    EXPECT_EQ(g_BP.BP, 97);
    feedFifo(bits("1111", 16));
    ipuRegRead32(0x10002010);
    EXPECT_FALSE(busy());
    // Still 97 after the resume, so only the top word was read again.
    EXPECT_EQ(g_BP.BP, 97);
    EXPECT_EQ(ipuReg(kIpuCmd), 0x00010001u);
    // The 31 bits after the code: 0101 then 27 zeros, then the new quadword's 1111.
    EXPECT_EQ(ipuReg(kIpuTop), 0x50000000u | 0x1u);
}

TEST_F(IpuCommands, FdecPeeksWithoutConsuming)
{
    feedFifo(bits("1010 1100 0000 0000 0000 0000 0000 0001 1111"));
    // The skip of 4 drops the leading 1010 for good; the 32 bits after it are only shown, so the
    // position ends at 4 and not 36.
    ipuRegWrite32(0x10002000, 0x40000000 | 4);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuReg(kIpuCmd), 0xc000001fu);
    EXPECT_EQ(ipuReg(kIpuTop), 0xc000001fu);
    EXPECT_EQ(g_BP.BP, 4);
}

TEST_F(IpuCommands, IdecOnAStartCodeFinishesAtOnce)
{
    // The bytes form a start code, 00 00 01 b3, where a macroblock should begin. IDEC reports it
    // through SCD and the top word and decodes nothing.
    feedFifo({0, 0, 1, 0xb3, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ipuRegWrite32(0x10002000, 0x10000000);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuCtrlOfc(), 0u);
    EXPECT_NE(ctrl() & kIpuCtrlScd, 0u);
    EXPECT_EQ(ipuReg(kIpuTop), 0x000001b3u);
    EXPECT_EQ(g_decoder.macroblockCount, 0);
}

// Pattern 0x21 (code 0010 100): Y0 and Cr, each one coefficient of level 1 at scan 0.
TEST_F(IpuCommands, NonIntraBdecDecodesOnlyThePatternsBlocks)
{
    std::memset(niq, 16, 64);
    // The ones after the two blocks keep the following bits from looking like the zeros of a start
    // code, as SCD is expected to stay clear.
    feedFifo(bits("0010 100" + repeat("10 10", 2) + "1111 1111", 32));
    DmaChannelRegs& out = ipu0();
    out.madr = 0x20000;
    out.qwc = 48;
    out.chcr = kChcrStr;
    ipuRegWrite32(0x10002000, 0x20000000 | 16u << 16); // non-intra, scale code 16: q 32
    EXPECT_FALSE(busy());
    EXPECT_EQ(ctrl() & (kIpuCtrlEcd | kIpuCtrlScd), 0u);
    EXPECT_EQ(coded_block_pattern, 0x21u);
    const int16_t* mb = reinterpret_cast<const int16_t*>(memRam + 0x20000);
    // Y0 is the top left 8x8 of a luma area 16 samples wide, Cr begins at sample 320, and the Cb
    // samples from 256 to 319 belong to the uncoded part that must be zero.
    for (int i = 0; i < 384; ++i) {
        const bool y0 = i < 256 && (i / 16) < 8 && (i % 16) < 8;
        const bool cr = i >= 320;
        // v = (3 * 16 * 32) >> 5 = 48; a DC-only block gives (48 + 4) >> 3 everywhere.
        ASSERT_EQ(mb[i], (y0 || cr) ? 6 : 0) << "sample " << i;
    }
}

TEST_F(IpuCommands, ANewDecoderAbandonsASuspendedOne)
{
    LogCapture log;
    // With the FIFO empty this IDEC suspends and keeps its coroutine, which is the state the
    // second command has to replace.
    ipuRegWrite32(0x10002000, 0x10000000); // IDEC waiting for data
    ASSERT_TRUE(busy());
    feedFifo({0, 0, 1, 0xb3, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Skipping 8 bits drops the first zero byte, so the top word reads 00 01 b3 14. The new
    // command finishes on the start code, which is why no coroutine remains.
    ipuCommandWrite(0x10000000 | 8); // a new IDEC, one byte further on, without a continuation
    EXPECT_NE(log.text().find("IPU BUSY!"), std::string::npos);
    EXPECT_EQ(ipuCoroutine, nullptr);
    EXPECT_EQ(g_BP.BP, 8);
    EXPECT_EQ(ipuReg(kIpuTop), 0x0001b314u);
    EXPECT_NE(ctrl() & kIpuCtrlScd, 0u);
}

// Two intra macroblocks of DC-only blocks with an address increment of 3 between them: the
// first raises the luma predictor by 16 (grey 144), the skip resets it (grey 128). RGB16
// output comes out 8 quadwords a FIFO; the skip adds two macroblocks to the count.
TEST_F(IpuCommands, IdecRgb16YieldsOncePerFullFifo)
{
    // Chroma codes DC size 0 as 00, where luma uses 100; 10 ends the block.
    const std::string chroma = repeat("00 10", 2);
    // The leading 1 is the intra macroblock type. 1110 announces a five-bit DC difference and
    // 10000 is +16, so the predictor goes from 128 to 144 and the three zero differences after it
    // keep that.
    const std::string first = "1" + std::string("1110 10000 10") + repeat("100 10", 3) + chroma;
    const std::string second = "1" + repeat("100 10", 4) + chroma;
    // 010 is the address increment of 3.
    feedFifo(bits(first + "010" + second, 32));
    ipuRegWrite32(0x10002000, 0x18000000); // IDEC RGB16
    int drains = 0;
    std::vector<uint8_t> out;
    // Each macroblock is 512 bytes of RGB16, four FIFOs of 128 bytes. The limit of 20 passes stops
    // a decoder that makes no progress.
    while (busy() && drains < 20) {
        ASSERT_EQ(ipuCtrlOfc(), 8u);
        uint8_t q[128];
        ipuOutFifoReadN(q, 8);
        out.insert(out.end(), q, q + 128);
        ++drains;
        // Emptying the FIFO only makes room; this read lets the suspended IDEC fill it again.
        ipuRegRead32(0x10002010);
    }
    EXPECT_FALSE(busy());
    // The last FIFO of the second macroblock is still there when IDEC finishes.
    EXPECT_EQ(drains, 7);
    EXPECT_EQ(g_decoder.macroblockCount, 4);
    ASSERT_EQ(out.size(), 7u * 128);
    // Luma 144 converts to 149, or 18 in five bits, and 18 in all three channels is 0x4a52. Luma
    // 128 converts to 130, or 16, which is 0x4210. The first 512 bytes are the first macroblock.
    for (size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i] | out[i + 1] << 8, i < 512 ? 0x4a52 : 0x4210) << i;
}

} // namespace
