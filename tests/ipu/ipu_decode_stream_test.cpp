// The intra streams ffmpeg made at build time, decoded picture by picture as a guest would
// (slices fed by IPU1 DMA, results drained by IPU0 DMA) and checked against ffmpeg's own
// decode of the same stream.
#include <cmath>
#include <fstream>
#include <string>

#include "dma/ipu_decoder.h"
#include "ipu_machine.h"
#include "ipu_mpeg_guest.h"

namespace {

using namespace ipuguest;

// A missing file gives an empty vector, not an error here; the caller's size assertions catch it.
std::vector<uint8_t> readFile(const std::string& name)
{
    std::ifstream in("ipu_streams/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the summed squared error, not the mean. A mean error of 1 gives about 48.1 dB, and a
// perfect match returns 99 to avoid dividing by zero.
double psnr(double squaredError, size_t samples)
{
    if (squaredError == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(samples) / squaredError);
}

// One reference picture of ffmpeg's yuv420p output.
struct Yuv {
    // The plane pointers only borrow the reference buffer, which must outlive this struct. Both
    // accessors take full-resolution pixel coordinates, and chroma halves them itself.
    int w, h;
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    int luma(int x, int yy) const { return y[yy * w + x]; }
    int chroma(const uint8_t* p, int x, int yy) const { return p[(yy / 2) * (w / 2) + x / 2]; }
};

// The conversion's real-valued form, limited range, each chroma sample over its 2x2 pixels.
void referenceRgb(const Yuv& f, int x, int y, double rgb[3])
{
    // Nothing is rounded until the final step, unlike the decoder's shifted integers, so callers
    // compare by PSNR and not for equality. Luma 235 gives 219 * 596 / 512 = 254.9, which rounds
    // to 255.
    const double l = 596.0 / 512 * (f.luma(x, y) - 16);
    const double cb = f.chroma(f.cb, x, y) - 128, cr = f.chroma(f.cr, x, y) - 128;
    rgb[0] = l + 816.0 / 512 * cr;
    rgb[1] = l - 416.0 / 512 * cr - 200.0 / 512 * cb;
    rgb[2] = l + 1032.0 / 512 * cb;
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::round(std::min(255.0, std::max(0.0, rgb[c])));
}

class IpuDecodeStreams : public IpuMachine {
protected:
    // Number of the step that failed last in bdecPicture, shown in the assertion message; it means
    // something only after a false return.
    static inline int failedAt = 0;
    static bool fail(int where)
    {
        failedAt = where;
        return false;
    }

    // Walks an intra picture with VDEC (MBAI, MBT), FDEC and BDEC into Y, Cb and Cr planes.
    static bool bdecPicture(const std::vector<uint8_t>& s, const Stream& st, const Picture& p,
                            std::vector<uint8_t>& planes)
    {
        const int w = st.width, h = st.height;
        // Planes are packed as Y, Cb, Cr, the same order as the yuv420p reference, so the test can
        // compare both buffers with one running offset.
        planes.assign(size_t(w * h * 3 / 2), 0);
        uint8_t* const planeY = planes.data();
        uint8_t* const planeCb = planeY + w * h;
        uint8_t* const planeCr = planeCb + w * h / 4;
        const size_t start = loadPicture(s, p);
        const auto run = [](uint32_t command) {
            ipuRegWrite32(0x10002000, command);
            return waitIdle();
        };
        for (const Slice& sl : p.slices) {
            startSlice(p, sl, start);
            if (!run(0x40000000 | 32)) // FDEC past the start code
                return fail(1);
            // FDEC shows the next 32 bits without consuming them: the scale code is in the top
            // five and the extra bit follows. The VDEC after it therefore skips 6.
            uint32_t data = ipuReg(kIpuCmd);
            int qsc = int(data >> 27);
            if ((data >> 26) & 1)
                return fail(2); // no extra slice information in these streams
            if (!run(0x30000000 | 6)) // VDEC MBAI past the scale code and the extra bit
                return fail(3);
            // Counting starts one column left of the picture, so a first increment of 1 lands on
            // column 0.
            int column = int(ipuReg(kIpuCmd) & 0xffff) - 1;
            // Asks BDEC to reset the DC predictors, needed at the start of a slice and after
            // skipped macroblocks.
            bool reset = true;
            for (;;) {
                if (!run(0x34000000)) // VDEC MBT
                    return fail(4);
                const int modes = int(ipuReg(kIpuCmd) & 0xffff);
                // Bit 0 of the macroblock type means intra and bit 4 means that a new quantiser
                // scale follows.
                if (!(modes & 1))
                    return fail(5);
                int skip = 0;
                if (modes & 16) {
                    if (!run(0x40000000))
                        return fail(6);
                    qsc = int(ipuReg(kIpuCmd) >> 27);
                    // The scale code was only peeked at, so its five bits are left for the next
                    // command to skip. With a DCT type bit too, the second FDEC skips the 5 and
                    // shows that bit, and BDEC then skips just 1.
                    skip = 5;
                }
                uint32_t field = 0;
                // The DCT type bit is in the stream only when the picture doesn't fix frame
                // prediction and frame DCT.
                if (!p.framePredFrameDct) {
                    if (!run(0x40000000 | uint32_t(skip)))
                        return fail(7);
                    field = (ipuReg(kIpuCmd) >> 31) ? 0x02000000 : 0;
                    skip = 1;
                }
                runEvent(kEventIpu0); // the last macroblock's IPU0 end
                DmaChannelRegs& out = dmaChannel(kDmaIpu0);
                // Every macroblock lands at the same address, so its samples must be copied out
                // before the next BDEC. 48 quadwords hold 384 samples of 16 bits.
                out.madr = kOutBase;
                out.qwc = 48;
                out.chcr = kChcrStr;
                if (!run(0x28000000 | (reset ? 0x04000000 : 0) | field | uint32_t(qsc) << 16 | uint32_t(skip)))
                    return fail(8);
                if (ipuReg(kIpuCtrl) & kIpuCtrlEcd)
                    return fail(9);
                const int16_t* mb = reinterpret_cast<const int16_t*>(memRam + kOutBase);
                const int x0 = column * 16, y0 = sl.row * 16;
                // Rows below the picture are dropped when the height is no multiple of 16. Columns
                // are not clipped, so the width must be a multiple of 16.
                for (int y = 0; y < 16 && y0 + y < h; ++y)
                    for (int x = 0; x < 16; ++x)
                        planeY[(y0 + y) * w + x0 + x] = uint8_t(mb[y * 16 + x]);
                for (int y = 0; y < 8 && y0 / 2 + y < h / 2; ++y)
                    for (int x = 0; x < 8; ++x) {
                        planeCb[(y0 / 2 + y) * (w / 2) + x0 / 2 + x] = uint8_t(mb[256 + y * 8 + x]);
                        planeCr[(y0 / 2 + y) * (w / 2) + x0 / 2 + x] = uint8_t(mb[320 + y * 8 + x]);
                    }
                // A start code after the macroblock ends the slice; otherwise an address increment
                // must follow.
                if (ipuRegRead32(0x10002010) & kIpuCtrlScd)
                    break;
                if (!run(0x30000000)) // VDEC MBAI
                    return fail(10);
                const int increment = int(ipuReg(kIpuCmd) & 0xffff);
                // Only the plain increments 1 to 33 are accepted. An escape reads as 35 and an
                // undecodable code as 0, and both fail here.
                if (increment < 1 || increment > 33)
                    return fail(11);
                column += increment;
                reset = increment > 1;
            }
        }
        return true;
    }
};

TEST_F(IpuDecodeStreams, IntraPicturesAgreeWithFfmpeg)
{
    const char* const names[] = {"intra_q2.m2v", "intra_q12_vlc1_dc1.m2v", "intra_dc2_alt.m2v", "intra_nonlinear.m2v",
                                 "intra_mpeg1.m1v"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Begins each stream on a freshly set up machine, since one test body runs them all.
        SetUp();
        const std::vector<uint8_t> s = readFile(name);
        const std::vector<uint8_t> ref = readFile(std::string(name) + ".yuv");
        ASSERT_GT(s.size(), 1000u);
        const Stream st = parseStream(s);
        // The next to last character of the name tells the formats apart: '1' in .m1v, '2' in
        // .m2v.
        ASSERT_EQ(st.mpeg1, name[strlen(name) - 2] == '1');
        const size_t frameBytes = size_t(st.width * st.height * 3 / 2);
        ASSERT_EQ(st.pictures.size(), 2u);
        ASSERT_EQ(ref.size(), frameBytes * st.pictures.size());
        for (size_t n = 0; n < st.pictures.size(); ++n) {
            SCOPED_TRACE("picture " + std::to_string(n));
            const Picture& p = st.pictures[n];
            ASSERT_EQ(p.type, 1);
            const uint8_t* r = ref.data() + n * frameBytes;
            // Cb starts after the w * h luma bytes and Cr a quarter of that later, at 5/4 of w *
            // h.
            const Yuv f{st.width, st.height, r, r + st.width * st.height, r + st.width * st.height * 5 / 4};

            std::vector<uint8_t> rgb32, rgb16;
            int macroblocks = 0;
            ASSERT_TRUE(idecPicture(s, st, p, false, rgb32, macroblocks));
            EXPECT_EQ(macroblocks, (st.width / 16) * st.rows);
            double err = 0;
            for (int y = 0; y < st.height; ++y)
                for (int x = 0; x < st.width; ++x) {
                    double want[3];
                    referenceRgb(f, x, y, want);
                    const uint8_t* px = &rgb32[size_t(y * st.width + x) * 4];
                    for (int c = 0; c < 3; ++c)
                        err += (px[c] - want[c]) * (px[c] - want[c]);
                    ASSERT_EQ(px[3], 0x80);
                }
            // 40 dB allows a mean squared error of about 6.5, room for the fixed-point conversion
            // on top of the transform's rounding.
            EXPECT_GE(psnr(err, size_t(st.width * st.height * 3)), 40.0);

            ASSERT_TRUE(idecPicture(s, st, p, true, rgb16, macroblocks));
            for (size_t i = 0; i < rgb16.size() / 2; ++i) {
                const uint8_t* px = &rgb32[i * 4];
                // Compared with the decoder's own RGB32 output, so the match must be exact: each
                // channel loses its low three bits, and alpha 0x80 leaves bit 15 clear.
                const uint16_t want = uint16_t((px[0] >> 3) | (px[1] >> 3) << 5 | (px[2] >> 3) << 10);
                ASSERT_EQ(rgb16[i * 2] | rgb16[i * 2 + 1] << 8, want) << "pixel " << i;
            }

            std::vector<uint8_t> planes;
            ASSERT_TRUE(bdecPicture(s, st, p, planes)) << "step " << failedAt << " ctrl " << std::hex << ipuReg(kIpuCtrl) << " cmd " << ipuReg(kIpuCmd);
            const size_t lumaSize = size_t(st.width * st.height);
            const size_t sizes[3] = {lumaSize, lumaSize / 4, lumaSize / 4};
            size_t at = 0;
            for (int c = 0; c < 3; ++c) {
                double e = 0;
                for (size_t i = at; i < at + sizes[c]; ++i)
                    e += double(planes[i] - r[i]) * double(planes[i] - r[i]);
                // Without colour conversion the bound is tighter: 48 dB is a mean squared error of
                // about 1.03.
                EXPECT_GE(psnr(e, sizes[c]), 48.0) << "plane " << c;
                at += sizes[c];
            }
        }
    }
}

} // namespace
