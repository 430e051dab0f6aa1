// Every slice of the MPEG-1 and MPEG-2 streams that ffmpeg made at build time, walked with
// the IPU's bit reader (fed by IPU1 DMA from EE RAM) and its code tables: the macroblock
// layer down to each coefficient must end exactly at the next start code.
#include <array>
#include <fstream>
#include <map>
#include <string>

#include "dma/ipu_tables.h"
#include "foundation/coroutine.h"
#include "ipu_machine.h"

namespace {

// What the picture layer says about the slices that follow.
struct Picture {
    bool mpeg2 = false;
    int type = 0;
    // Indexed by direction (0 forward, 1 backward), then by component (0 horizontal, 1 vertical).
    // The default of 1 means no residual bits follow a motion code.
    int fcode[2][2] = {{1, 1}, {1, 1}};
    int dcPrecision = 0;
    // Stays 1 for MPEG-1, which has no such flag, so its macroblocks carry no motion type or DCT
    // type bits.
    int framePredFrameDct = 1;
    int concealment = 0;
    int quantScaleType = 0;
    int intraVlc = 0;
    int alternateScan = 0;
};

struct Stats {
    // Indexed by the picture type itself, 1 to 3; element 0 stays zero.
    int pictures[4] = {};
    int slices = 0;
    int macroblocks = 0;
    int skipped = 0;
    int mbaEscapes = 0;
    std::map<int, int> mbTypes[4]; // by picture type - 1
    int codedPatterns = 0;
    int motionCodes = 0;
    int residuals = 0;
    int dcSizes[12] = {};
    int intraBlocks = 0;
    int nonIntraBlocks = 0;
    int coefficients = 0;
    int longCodes = 0; // 13 to 16 bits
    int escapes = 0;
    int maxDcPrecision = 0;
    int rows = 0; // macroblock rows of a picture
    bool nonLinear = false, intraVlc = false, alternate = false;
};

// Header fields, read on the host side: the headers are not the IPU's business.
class HostBits {
public:
    HostBits(const std::vector<uint8_t>& s, size_t byte) : s_(s), pos_(byte * 8) {}
    uint32_t get(int n)
    {
        uint32_t v = 0;
        // Takes the most significant bit of each byte first, the order in which the headers are
        // written.
        for (int i = 0; i < n; ++i, ++pos_)
            v = v << 1 | ((s_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
        return v;
    }

private:
    const std::vector<uint8_t>& s_;
    size_t pos_;
};

// The slice walk, run as the decoders run: inside a coroutine, on the decoder window.
class SliceWalk {
public:
    // Keeps references only: the picture and the counters must outlive the walk.
    SliceWalk(const Picture& p, Stats& st) : pic_(p), st_(st) {}

    uint32_t consumed = 0; // bits from the slice start code
    std::string error;
    // Set after a failed walk too, so it says that the body has finished, not that the slice was
    // good; error tells the two apart.
    bool done = false;

    void run()
    {
        ipuBitstreamInit(d_);
        walk();
        // The window reads ahead of what the walk has used. The reader must be handed back at the
        // first unused bit before done is set, because walkSlice then compares its position with
        // consumed.
        ipuBitstreamReturn(d_);
        done = true;
    }

private:
    void fail(const std::string& what)
    {
        // Keeps the first failure only; later ones would merely follow from having lost the place
        // in the stream.
        if (error.empty())
            error = what + " at bit " + std::to_string(consumed);
    }
    uint32_t window()
    {
        winRefill(d_);
        return d_.bitWindow;
    }
    // Every bit the walk uses passes through here, which keeps consumed in step with the window.
    void skip(int n)
    {
        winSkip(d_, n);
        consumed += uint32_t(n);
    }
    uint32_t get(int n)
    {
        winRefill(d_);
        const uint32_t v = winTop(d_, n);
        skip(n);
        return v;
    }

    void walk()
    {
        const uint32_t code = get(16) << 16 | get(16);
        if (code < 0x101 || code > 0x1af)
            return fail("no slice start code");
        ++st_.slices;
        get(5);
        // In MPEG-2 a leading 1 here announces nine further bits, two flags and seven reserved.
        // The bit is only looked at, because a 0 belongs to the loop below.
        if (pic_.mpeg2 && (window() >> 31)) {
            get(1);
            get(1);
            get(7);
        }
        // Each 1 bit announces one more byte of extra information. The 0 that ends the list is
        // consumed by the same call that ends the loop.
        while (get(1))
            get(8);
        // Number of macroblocks covered so far in the row, counting skipped ones, so it is one
        // more than the column of the latest macroblock.
        int address = 0;
        bool first = true;
        do {
            int increment = 0;
            for (;;) {
                const IpuVlc e = ipuLookupMba(window());
                if (e.value == kMbaStuffing) {
                    skip(11);
                } else if (e.value == kMbaEscape) {
                    skip(11);
                    // An escape adds 33 and another code must follow. The table holds the
                    // increment less one: an escape and then value 4 give 33 + 5 = 38.
                    increment += 33;
                    ++st_.mbaEscapes;
                } else {
                    if (e.length == 0)
                        return fail("no address increment");
                    skip(e.length);
                    increment += e.value + 1;
                    break;
                }
            }
            // An increment of 3 means two macroblocks were skipped. The first increment of a slice
            // only gives its starting column, so it is left out.
            if (!first)
                st_.skipped += increment - 1;
            first = false;
            address += increment;
            macroblock();
            // A failure in the macroblock layer only sets error, so it has to be tested before the
            // window is read for the loop condition.
            if (!error.empty())
                return;
        } while (window() >> 16); // a macroblock never starts with eight zeros
        // The streams are 20 macroblocks wide and each slice covers a whole row, so a lost or
        // extra increment shows up here even when the codes themselves were valid.
        if (address != 20)
            fail("slice ends at macroblock " + std::to_string(address));
    }

    void macroblock()
    {
        ++st_.macroblocks;
        const IpuVlc t = ipuLookupMbType(window(), pic_.type);
        if (t.length == 0)
            return fail("no macroblock type");
        skip(t.length);
        // Needs a picture type of at least 1, so a picture header has to come before the slices.
        ++st_.mbTypes[pic_.type - 1][t.value];
        const int flags = t.value;
        const bool intra = flags & kMbIntra;
        if (pic_.mpeg2 && !pic_.framePredFrameDct) {
            if (flags & (kMbForward | kMbBackward))
                get(2);
            if (flags & (kMbIntra | kMbPattern))
                get(1);
        }
        if (flags & kMbQuant)
            get(5);
        // With concealment vectors an intra macroblock carries one forward vector although its
        // flags do not say so; the marker bit read further down follows it.
        if ((flags & kMbForward) || (intra && pic_.concealment))
            motionVector(0);
        if (flags & kMbBackward)
            motionVector(1);
        if (intra && pic_.concealment)
            get(1);
        // Six bits, one for each block: intra macroblocks code all of them, and others none unless
        // a pattern follows.
        int cbp = intra ? 63 : 0;
        if (!intra && (flags & kMbPattern)) {
            const IpuVlc e = ipuLookupCbp(window());
            if (e.length == 0)
                return fail("no coded block pattern");
            skip(e.length);
            cbp = e.value;
            ++st_.codedPatterns;
        }
        // Bit 32 is block 0 and bit 1 is block 5, so a pattern of 33 codes blocks 0 and 5 only.
        // Blocks 0 to 3 are luma, 4 and 5 chroma.
        for (int i = 0; i < 6 && error.empty(); ++i)
            if (cbp & (32 >> i))
                block(i, intra);
    }

    void motionVector(int s)
    {
        for (int t = 0; t < 2; ++t) {
            const IpuVlc e = ipuLookupMotion(window());
            if (e.length == 0)
                return fail("no motion code");
            skip(e.length);
            ++st_.motionCodes;
            // This value marks the zero motion code, which has neither a sign bit nor a residual.
            if (e.value == 0xff)
                continue;
            get(1);
            // An fcode of 3 gives two residual bits after the sign, and an fcode of 1 gives none.
            const int rSize = pic_.fcode[s][t] - 1;
            if (rSize > 0) {
                get(rSize);
                ++st_.residuals;
            }
        }
    }

    void block(int i, bool intra)
    {
        // Index of the last coefficient placed. Table runs already include the step to the
        // coefficient itself, so starting from -1 a step of 1 lands on index 0. Intra blocks start
        // at 0 because the DC term has filled it.
        int index = -1, table = 0;
        // The first coefficient of a non-intra block has its own short code, which elsewhere means
        // end of block. Intra blocks begin with DC, so they never use it.
        bool first = !intra;
        if (intra) {
            ++st_.intraBlocks;
            const IpuVlc e = i < 4 ? ipuLookupDcLuma(window()) : ipuLookupDcChroma(window());
            skip(e.length);
            // The size is the number of bits in the DC difference; size 0 means no difference and
            // no bits.
            if (e.value)
                get(e.value);
            ++st_.dcSizes[e.value];
            index = 0;
            table = pic_.mpeg2 ? pic_.intraVlc : 0;
        } else {
            ++st_.nonIntraBlocks;
        }
        for (;;) {
            const uint32_t w = window();
            const IpuDct c = ipuLookupDct(w, table, first);
            first = false;
            if (c.run == kIpuDctEob) {
                // No coefficient code begins with twelve zero bits, so an end of block reported
                // for such a window means that nothing matched.
                if (w < 0x00100000)
                    return fail("no coefficient code");
                skip(c.length);
                return;
            }
            if (c.run == kIpuDctEscape) {
                skip(6);
                // The six bits hold the number of zeros before the coefficient; the added 1 steps
                // onto it, as the table runs do. Run 5 after index 0 gives index 6.
                index += int(get(6)) + 1;
                if (pic_.mpeg2) {
                    const uint32_t level = get(12);
                    // The mask catches both 0 and 0x800, the two level values that MPEG-2 forbids.
                    if ((level & 0x7ff) == 0)
                        return fail("forbidden escape level");
                } else {
                    const uint32_t level = get(8);
                    // MPEG-1 levels take eight bits; 0 and 0x80 announce a second byte for
                    // magnitudes that do not fit.
                    if (level == 0 || level == 0x80)
                        get(8);
                }
                ++st_.escapes;
            } else {
                // Table lengths leave out the sign bit, which is read separately.
                skip(c.length);
                get(1);
                index += c.run;
                st_.longCodes += c.length >= 13;
            }
            ++st_.coefficients;
            if (index > 63)
                return fail("coefficient index " + std::to_string(index));
        }
    }

    const Picture& pic_;
    Stats& st_;
    IpuDecoder& d_ = g_decoder;
};

void walkBody(void* arg)
{
    // The loop after the walk keeps the body from returning. Once done is set walkSlice stops
    // entering the coroutine, so it just stays parked.
    static_cast<SliceWalk*>(arg)->run();
    for (;;)
        coroutineYield();
}

class IpuStreams : public IpuMachine {
protected:
    static constexpr uint32_t kBase = 0x100000;

    static std::vector<uint8_t> readStream(const std::string& name)
    {
        // A missing file yields an empty vector, which the size check in walkStream reports.
        std::ifstream in("ipu_streams/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The bit position the reader stands at, from what IPU1 moved and what is still in the
    // FIFO and the look-ahead buffer.
    static uint64_t readerPosition(uint32_t start)
    {
        // Quadwords moved less those still held are the ones used up; BP adds the bits used of the
        // current one. With 10 moved, 7 in the FIFO, 2 in look-ahead and BP at 40, the reader is
        // (10 - 9) * 128 + 40 = 168 bits past start.
        const uint64_t pulled = (ipu1().madr - start) / 16;
        return uint64_t(start - kBase) * 8 + (pulled - g_BP.IFC - g_BP.FP) * 128 + uint64_t(g_BP.BP);
    }

    // Walks one slice starting at byte s; next is the byte of the following start code.
    static void walkSlice(const std::vector<uint8_t>& stream, size_t s, size_t next, const Picture& pic,
                          Stats& st)
    {
        alignas(16) static uint8_t stack[65536];
        // DMA moves whole quadwords, so it starts at the one containing the slice and BCLR skips
        // the rest. A slice at byte 0x2b starts at offset 0x20 and skips 11 * 8 = 88 bits.
        const uint32_t start = kBase + uint32_t(s & ~size_t(15));
        ipu1().madr = start;
        // Two zero quadwords after the stream: the window looks ahead past the last slice.
        ipu1().qwc = std::min<uint32_t>(0xffff, uint32_t((stream.size() - (s & ~size_t(15)) + 15) / 16 + 2));
        ipu1().chcr = kChcrStr;
        cpuRegs.pendingEvents = 0;
        g_nDMATransfer = 0;
        ipuCommandWrite(uint32_t(s & 15) * 8); // BCLR at the slice's first bit

        SliceWalk walk(pic, st);
        CoroutineContext* co = coroutineCreate(walkBody, &walk, stack, sizeof(stack));
        // The limit turns a walk that never gets its data into a failed assertion instead of a
        // hang.
        for (int entries = 0; !walk.done && entries < 1000; ++entries)
            coroutineEnter(co);
        ASSERT_TRUE(walk.done) << "slice at byte " << s;
        ASSERT_EQ(walk.error, "") << "slice at byte " << s;
        const uint64_t end = uint64_t(s) * 8 + walk.consumed;
        // Zero bits pad the slice to a byte boundary: an end at bit 1001 rounds up to byte 126,
        // where the next start code must stand.
        EXPECT_EQ((end + 7) / 8, next) << "slice at byte " << s << " ends at bit " << end;
        EXPECT_EQ(readerPosition(start), end) << "slice at byte " << s;
    }

    static Stats walkStream(const std::string& name)
    {
        Stats st;
        const std::vector<uint8_t> stream = readStream(name);
        // Not an assertion, because those can only be used in functions returning void; the test
        // below leaves early instead.
        EXPECT_GT(stream.size(), 1000u) << name;
        if (stream.size() < 1000 || stream.size() > 0x300000)
            return st;
        std::memcpy(memRam + kBase, stream.data(), stream.size());
        // Rounding up to a quadword and adding two more makes the transfer reach at most 15 + 32 =
        // 47 bytes past the stream, within these 64.
        std::memset(memRam + kBase + stream.size(), 0, 64);
        std::vector<size_t> codes;
        for (size_t i = 0; i + 3 < stream.size(); ++i)
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
                codes.push_back(i);
        // The end of the stream acts as a final start code, giving the last slice something to end
        // at.
        codes.push_back(stream.size());

        Picture pic;
        int height = 0;
        for (size_t k = 0; k + 1 < codes.size(); ++k) {
            const size_t at = codes[k];
            const uint8_t id = stream[at + 3];
            HostBits h(stream, at + 4);
            if (id == 0xb3) {
                h.get(12);
                height = int(h.get(12));
                st.rows = (height + 15) / 16;
            } else if (id == 0xb5) {
                const uint32_t ext = h.get(4);
                if (ext == 1) {
                    pic.mpeg2 = true;
                    h.get(8);
                    // At 240 lines this gives 16 rows where the progressive formula gives 15.
                    if (h.get(1) == 0) // interlaced: frame pictures of 32-line pairs
                        st.rows = (height + 31) / 32 * 2;
                }
                if (ext == 8) {
                    // This extension follows the picture header, so its four codes replace the
                    // ones taken from there.
                    for (auto& f : pic.fcode)
                        for (int& c : f)
                            c = int(h.get(4));
                    pic.dcPrecision = int(h.get(2));
                    EXPECT_EQ(h.get(2), 3u) << "frame pictures";
                    h.get(1);
                    pic.framePredFrameDct = int(h.get(1));
                    pic.concealment = int(h.get(1));
                    pic.quantScaleType = int(h.get(1));
                    pic.intraVlc = int(h.get(1));
                    pic.alternateScan = int(h.get(1));
                    st.maxDcPrecision = std::max(st.maxDcPrecision, pic.dcPrecision);
                    st.nonLinear |= pic.quantScaleType != 0;
                    st.intraVlc |= pic.intraVlc != 0;
                    st.alternate |= pic.alternateScan != 0;
                }
            } else if (id == 0x00) {
                h.get(10);
                pic.type = int(h.get(3));
                h.get(16);
                if (pic.type == 2 || pic.type == 3) {
                    h.get(1);
                    // The header has one code for each direction, used for both components.
                    pic.fcode[0][0] = pic.fcode[0][1] = int(h.get(3));
                }
                if (pic.type == 3) {
                    h.get(1);
                    pic.fcode[1][0] = pic.fcode[1][1] = int(h.get(3));
                }
                if (pic.type >= 1 && pic.type <= 3)
                    ++st.pictures[pic.type];
            } else if (id >= 0x01 && id <= 0xaf) {
                walkSlice(stream, at, codes[k + 1], pic, st);
                // A fatal assertion leaves only walkSlice, so the walk over the stream has to be
                // stopped here.
                if (::testing::Test::HasFatalFailure())
                    return st;
            }
        }
        return st;
    }
};

TEST_F(IpuStreams, IntraPicturesOfEveryCodingChoice)
{
    struct Case {
        const char* name;
        int dcPrecision;
        bool intraVlc, alternate, nonLinear;
    };
    const Case cases[] = {
        {"intra_q2.m2v", 0, false, false, false},
        {"intra_q12_vlc1_dc1.m2v", 1, true, false, false},
        {"intra_dc2_alt.m2v", 2, true, true, false},
        {"intra_nonlinear.m2v", 0, false, false, true},
    };
    // Summed over the streams, since no single one is required to contain escapes or long codes.
    int escapes = 0, longCodes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stats st = walkStream(c.name);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(st.pictures[1], 2);
        EXPECT_GE(st.rows, 15);
        // Two pictures with one slice to each row.
        EXPECT_EQ(st.slices, 2 * st.rows);
        EXPECT_EQ(st.macroblocks, 20 * st.slices);
        EXPECT_EQ(st.intraBlocks, 6 * st.macroblocks);
        EXPECT_EQ(st.maxDcPrecision, c.dcPrecision);
        EXPECT_EQ(st.intraVlc, c.intraVlc);
        EXPECT_EQ(st.alternate, c.alternate);
        EXPECT_EQ(st.nonLinear, c.nonLinear);
        EXPECT_GT(st.coefficients, 0);
        escapes += st.escapes;
        longCodes += st.longCodes;
    }
    EXPECT_GT(escapes, 0);
    EXPECT_GT(longCodes, 0);
}

TEST_F(IpuStreams, PredictedAndBidirectionalPictures)
{
    for (const char* name : {"ipb.m2v", "ipb_mpeg1.m1v"}) {
        SCOPED_TRACE(name);
        const Stats st = walkStream(name);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(st.pictures[1], 1);
        EXPECT_EQ(st.pictures[2], 1);
        EXPECT_EQ(st.pictures[3], 2);
        // One I, one P and two B pictures make four, again with one slice to each row.
        EXPECT_EQ(st.slices, 4 * st.rows);
        EXPECT_GT(st.nonIntraBlocks, 0);
        EXPECT_GT(st.codedPatterns, 0);
        EXPECT_GT(st.motionCodes, 0);
        EXPECT_GT(st.residuals, 0);
        EXPECT_GT(st.skipped, 0);
        EXPECT_GE(st.mbTypes[1].size(), 3u) << "P macroblock types";
        EXPECT_GE(st.mbTypes[2].size(), 4u) << "B macroblock types";
        for (int size = 1; size <= 8; ++size)
            EXPECT_GT(st.dcSizes[size], 0) << "DC size " << size;
    }
}

} // namespace
