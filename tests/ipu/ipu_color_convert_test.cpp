// Colour conversion, thresholds, CSC, PACK and the macroblock picture dump.
#include <filesystem>
#include <fstream>
#include <random>

#include "dma/ipu_decoder.h"
#include "ipu_machine.h"

namespace {

// Saturates to the signed 16-bit range, as a 16-bit add would. With 8-bit input the largest sum in
// modelPixel is 511 + 556 = 1067, so the clamp keeps the arithmetic faithful without changing a
// result.
int sat16(int v) { return std::min(32767, std::max(-32768, v)); }

// The conversion's 16-bit fixed-point steps for one pixel.
void modelPixel(int y, int cb, int cr, uint8_t out[3])
{
    // Centred chroma is scaled by 256, so a product shifted right by 16 amounts to coefficient /
    // 256. That is twice the pixel value, which leaves one fraction bit for the rounding below.
    const int cbs = (cb - 128) * 256, crs = (cr - 128) * 256;
    const int rc = (crs * 816) >> 16;
    // Each product is shifted before the add, and merging the shifts would change results: Cb = Cr
    // = 127 gives 1 + 0 = 1, while shifting the summed products gives 2.
    const int gc = sat16(((crs * -416) >> 16) + ((cbs * -200) >> 16));
    const int bc = (cbs * 1032) >> 16;
    const int yt = (std::max(y - 16, 0) * 256 * 596) >> 16;
    const int terms[3] = {rc, gc, bc};
    for (int c = 0; c < 3; ++c) {
        // Adding 1 before the halving rounds to nearest. Y 235 with neutral chroma gives yt = 509
        // and (509 + 1) >> 1 = 255; Y 30 gives 32 and then 16.
        const int v = int16_t(sat16(terms[c] + yt) + 1) >> 1;
        out[c] = uint8_t(std::min(255, std::max(0, v)));
    }
}

class IpuColor : public IpuMachine {
protected:
    // The thresholds are globals that outlive a test. Left set, they would change the alpha of
    // later conversions that expect 0x80.
    void TearDown() override { s_thresh[0] = s_thresh[1] = 0; }

    // Macroblock layout is 256 luma bytes, then 64 Cb and 64 Cr, 384 bytes in all.
    static void fillMacroblock(uint8_t y, uint8_t cb, uint8_t cr)
    {
        std::memset(ipuMb8, y, 256);
        std::memset(ipuMb8 + 256, cb, 64);
        std::memset(ipuMb8 + 320, cr, 64);
    }
    // Command 9 sits in the top four bits, TH1 starts at bit 16 and TH0 at bit 0. Nothing is
    // masked, so an oversized th0 would spill into TH1.
    static void setThresholds(int th0, int th1) { ipuRegWrite32(0x10002000, 0x90000000 | uint32_t(th1) << 16 | uint32_t(th0)); }
    // Sets up IPU0 to receive output; qwc counts 16-byte quadwords. Address and count are in place
    // before the STR bit marks the channel as started.
    static void drainTo(uint32_t addr, uint32_t qwc)
    {
        ipu0().madr = addr;
        ipu0().qwc = qwc;
        ipu0().chcr = kChcrStr;
    }
    static void feedFrom(uint32_t addr, uint32_t qwc)
    {
        ipu1().madr = addr;
        ipu1().qwc = qwc;
        ipu1().chcr = kChcrStr;
    }
};

TEST_F(IpuColor, ConversionFollowsTheFixedPointSteps)
{
    fillMacroblock(16, 128, 128);
    ipuCscMacroblock(ipuMb8, ipuRgb32);
    // The OR is zero only if all three channels are zero; the AND further down is 255 only if all
    // three are 255.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ipuRgb32[i * 4] | ipuRgb32[i * 4 + 1] | ipuRgb32[i * 4 + 2], 0);
    fillMacroblock(235, 128, 128);
    ipuCscMacroblock(ipuMb8, ipuRgb32);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ipuRgb32[i * 4] & ipuRgb32[i * 4 + 1] & ipuRgb32[i * 4 + 2], 255);

    std::mt19937 rng(3);
    for (int n = 0; n < 50; ++n) {
        // Full-range random bytes also cover luma below 16 and chroma at both extremes, where the
        // clamps matter.
        for (uint8_t& b : ipuMb8)
            b = uint8_t(rng());
        ipuCscMacroblock(ipuMb8, ipuRgb32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // One chroma sample serves a 2x2 group of pixels: pixel (5, 3) uses index 1 * 8 +
                // 2 = 10.
                const int c = (y / 2) * 8 + x / 2;
                uint8_t want[3];
                modelPixel(ipuMb8[y * 16 + x], ipuMb8[256 + c], ipuMb8[320 + c], want);
                const uint8_t* px = ipuRgb32 + (y * 16 + x) * 4;
                ASSERT_EQ(px[0], want[0]) << "R at " << x << "," << y;
                ASSERT_EQ(px[1], want[1]) << "G at " << x << "," << y;
                ASSERT_EQ(px[2], want[2]) << "B at " << x << "," << y;
                ASSERT_EQ(px[3], 0x80);
            }
    }
}

TEST_F(IpuColor, ThresholdsDecideAlpha)
{
    struct Case {
        int th0, th1;
        uint8_t y; // grey level in: 16 gives black, 30 gives 16, 235 white
        uint8_t rgba[4];
        uint16_t rgb16;
    };
    // A grey below TH0 turns black with alpha 0, one below TH1 gets alpha 0x40, and the rest get
    // 0x80. Both comparisons are strict, so 16 against TH0 = 0x10 passes. Alpha 0x40 becomes bit
    // 15 in RGB16: grey 16 is 2 per channel, 0x0842, and with the bit 0x8842.
    const Case cases[] = {
        {0x10, 0, 16, {0, 0, 0, 0}, 0x0000},
        {0, 0x10, 16, {0, 0, 0, 0x40}, 0x8000},
        {0, 0, 16, {0, 0, 0, 0x80}, 0x0000},
        {0x10, 0x20, 30, {16, 16, 16, 0x40}, 0x8842},
        {0x10, 0x20, 235, {255, 255, 255, 0x80}, 0x7fff},
        {0x11, 0x20, 30, {0, 0, 0, 0}, 0x0000},
        // TH1 = 1: only black is under it (y 17 gives 1).
        {0, 1, 16, {0, 0, 0, 0x40}, 0x8000},
        {0, 1, 17, {1, 1, 1, 0x80}, 0x0000},
        {0, 2, 17, {1, 1, 1, 0x40}, 0x8000},
    };
    for (const Case& c : cases) {
        setThresholds(c.th0, c.th1);
        fillMacroblock(c.y, 128, 128);
        ipuCscMacroblock(ipuMb8, ipuRgb32);
        ipuRgb32To16(ipuRgb32, ipuRgb16, 1);
        // The input is flat, so pixel 100 can stand for the whole macroblock; bytes 200 and 201
        // are the same pixel in RGB16.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ipuRgb32[100 * 4 + k], c.rgba[k]) << c.th0 << "/" << c.th1 << " y " << int(c.y) << " byte " << k;
        EXPECT_EQ(ipuRgb16[200] | ipuRgb16[201] << 8, c.rgb16) << c.th0 << "/" << c.th1 << " y " << int(c.y);
    }
}

TEST_F(IpuColor, CscOfNoMacroblocksAndOfOneByDma)
{
    ipuRegWrite32(0x10002000, 0x70000000);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuCtrlOfc(), 0u);

    // Two macroblocks to RGB16 through both DMA channels.
    std::mt19937 rng(5);
    for (int i = 0; i < 2 * 384; ++i)
        memRam[0x10000 + i] = uint8_t(rng());
    // Two macroblocks of 384 bytes are 48 quadwords in, and two of 512 bytes are 64 out.
    feedFrom(0x10000, 48);
    drainTo(0x20000, 64);
    ipuRegWrite32(0x10002000, 0x78000002);
    // The bound turns a stalled transfer into a failed expectation instead of a hang. Each pass
    // fires a pending DMA event, then reads the control register to let the command go on.
    for (int n = 0; n < 10 && busy(); ++n) {
        if (pending(4))
            fire(4);
        ipuRegRead32(0x10002010);
    }
    EXPECT_FALSE(busy());
    for (int m = 0; m < 2; ++m) {
        // The expected picture is rebuilt in the shared buffers, which is possible only because
        // the command has finished with them.
        std::memcpy(ipuMb8, memRam + 0x10000 + m * 384, 384);
        ipuCscMacroblock(ipuMb8, ipuRgb32);
        ipuRgb32To16(ipuRgb32, ipuRgb16, 0);
        EXPECT_EQ(std::memcmp(memRam + 0x20000 + m * 512, ipuRgb16, 512), 0) << "macroblock " << m;
    }
}

// PACK takes RGB32 macroblocks from the FIFO, fed here eight quadwords per continuation.
TEST_F(IpuColor, PackToRgb16AndIndx4)
{
    const uint16_t clut[16] = {0x0000, 0x001f, 0x03e0, 0x7c00, 0x0c41, 0x4210, 0x4210, 0x7fff,
                               0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff, 0x7fff};
    ipuRegWrite32(0x10002000, 0x60000000);
    std::vector<uint8_t> table(reinterpret_cast<const uint8_t*>(clut), reinterpret_cast<const uint8_t*>(clut) + 32);
    feedFifo(table);
    ipuRegRead32(0x10002010);
    ASSERT_FALSE(busy());

    // Pixels: red with A 0x40, (8, 16, 24), a grey that ties entries 5 and 6, black, white.
    std::vector<uint8_t> rgb32(1024, 0);
    const uint8_t pixels[5][4] = {{255, 0, 0, 0x40}, {8, 16, 24, 0x80}, {130, 128, 128, 0x80}, {0, 0, 0, 0}, {255, 255, 255, 0x80}};
    std::memcpy(rgb32.data(), pixels, sizeof(pixels));
    struct Case {
        uint32_t command;
        int qwords;
        std::vector<uint8_t> head;
    };
    // Red 0x001f with alpha 0x40 becomes 0x801f, stored low byte first. INDX4 puts the first pixel
    // in the low nibble, so entries 1 and 4 make 0x41; the tied grey takes the lower entry 5, and
    // white takes 7, the first of its duplicates.
    const Case cases[] = {
        {0x88000001, 32, {0x1f, 0x80, 0x41, 0x0c, 0x10, 0x42, 0x00, 0x00, 0xff, 0x7f, 0x00, 0x00}},
        {0x80000001, 8, {0x41, 0x05, 0x07, 0x00}},
    };
    for (const Case& c : cases) {
        drainTo(0x20000, uint32_t(c.qwords));
        // The 0xee fill exposes any byte the drain leaves unwritten, since the expected tail is
        // zero.
        std::memset(memRam + 0x20000, 0xee, 512);
        ipuRegWrite32(0x10002000, c.command);
        for (int q = 0; q < 64; q += 8) {
            ASSERT_TRUE(busy()) << "quadword " << q;
            feedFifo(std::vector<uint8_t>(rgb32.begin() + q * 16, rgb32.begin() + q * 16 + 128));
            ipuRegRead32(0x10002010);
        }
        EXPECT_FALSE(busy());
        for (size_t i = 0; i < size_t(c.qwords) * 16; ++i)
            ASSERT_EQ(memRam[0x20000 + i], i < c.head.size() ? c.head[i] : 0) << std::hex << c.command << " byte " << i;
        // Events left by this case must not carry over into the next drain.
        cpuRegs.pendingEvents = 0;
    }
}

TEST_F(IpuColor, TgaDumpOfAMacroblock)
{
    std::filesystem::create_directories("frames");
    for (int i = 0; i < 1024; ++i)
        ipuRgb32[i] = uint8_t(i * 7);
    ipuDumpTga(ipuRgb32);
    std::ifstream in("frames/frame0000.tga", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(file.size(), 18u + 1024u);
    // Uncompressed true colour (type 2), 16 by 16, 32 bits a pixel; 0x28 means eight alpha bits
    // and a top-left origin.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 32, 0x28};
    EXPECT_EQ(std::memcmp(file.data(), header, 18), 0);
    EXPECT_EQ(std::memcmp(file.data() + 18, ipuRgb32, 1024), 0);
    in.close();
    std::filesystem::remove_all("frames");
}

} // namespace
