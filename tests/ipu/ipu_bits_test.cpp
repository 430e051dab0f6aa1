// The IPU bit reader against a plain reference reader, the look-ahead slots, and the
// decoder window with its waiting reads.
#include "foundation/coroutine.h"
#include "ipu_machine.h"

namespace {

class IpuBits : public IpuMachine {};

std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

// n bits (n <= 32) of the stream from bit position pos, most significant bit first.
uint32_t refBits(const std::vector<uint8_t>& s, size_t pos, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const size_t b = pos + size_t(i);
        v = v << 1 | ((s[b >> 3] >> (7 - (b & 7))) & 1u);
    }
    return v;
}

void feedQword(const std::vector<uint8_t>& s, size_t q)
{
    ASSERT_EQ(ipuInFifoWrite(s.data() + q * 16, 1), 1);
}

TEST_F(IpuBits, ReadFailsShortOfDataThenJoinsTwoQuadwords)
{
    const std::vector<uint8_t> s = noise(32, 7);
    feedQword(s, 0);
    uint8_t b = 0;
    ASSERT_TRUE(ipuGetBits8(&b, true));
    EXPECT_EQ(g_BP.FP, 1);
    g_BP.BP = 124;
    b = 0x5a;
    EXPECT_FALSE(ipuGetBits8(&b, true));
    EXPECT_EQ(b, 0x5a);
    EXPECT_EQ(g_BP.BP, 124);

    feedQword(s, 1);
    ASSERT_TRUE(ipuGetBits8(&b, true));
    EXPECT_EQ(b, uint8_t(s[15] << 4 | s[16] >> 4));
    EXPECT_EQ(g_BP.BP, 132);
    EXPECT_EQ(g_BP.FP, 2);
}

// Mixed reads at every alignment, with the FIFO fed one quadword whenever a read comes up
// short, give the reference bits; a failed read changes neither BP nor the destination.
TEST_F(IpuBits, MixedReadsMatchTheReferenceReader)
{
    const std::vector<uint8_t> s = noise(16 * 40, 99);
    size_t fed = 0, pos = 0;
    const int pattern[] = {8, 32, 3, 16, 40, 5, 32, 8, 24, 7, 16, 72, 1, 32};
    for (int step = 0; pos + 128 < s.size() * 8; ++step) {
        const int kind = pattern[step % 14];
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 4);
            const int32_t bpBefore = g_BP.BP;
            uint8_t out[16];
            std::memset(out, 0xcc, sizeof(out));
            bool ok;
            int bits = kind;
            if (kind == 32 || kind == 16 || kind == 8) {
                ok = kind == 32 ? ipuGetBits32(out, true) : kind == 16 ? ipuGetBits16(out, true) : ipuGetBits8(out, true);
                for (int k = 0; ok && k < kind / 8; ++k)
                    EXPECT_EQ(out[k], refBits(s, pos + size_t(8 * k), 8)) << "pos " << pos << " byte " << k;
            } else if (kind % 8 == 0) {
                const int got = ipuGetBytes(out, kind, true);
                ok = got == kind / 8;
                for (int k = 0; k < got; ++k)
                    EXPECT_EQ(out[k], refBits(s, pos + size_t(8 * k), 8)) << "pos " << pos << " byte " << k;
                if (!ok) // a partial run still advanced by what it produced
                    pos += size_t(got) * 8, bits = kind - got * 8;
                if (!ok && got > 0) {
                    feedQword(s, fed++);
                    const int more = ipuGetBytes(out, bits, true);
                    ASSERT_EQ(more, bits / 8);
                    for (int k = 0; k < more; ++k)
                        EXPECT_EQ(out[k], refBits(s, pos + size_t(8 * k), 8));
                    ok = true;
                }
            } else {
                // An odd skip, as a command's skip field adds to BP.
                ok = true;
                g_BP.BP += kind;
            }
            if (ok) {
                pos += size_t(bits);
                break;
            }
            // Only the normalising fill may have moved BP into the next quadword.
            EXPECT_TRUE(g_BP.BP == bpBefore || g_BP.BP == bpBefore - 128) << g_BP.BP << " " << bpBefore;
            EXPECT_EQ(out[0], 0xcc);
            ASSERT_LT(fed, s.size() / 16);
            feedQword(s, fed++);
        }
    }
}

TEST_F(IpuBits, SlotsWrapThroughSixtyFourAndStepBack)
{
    const std::vector<uint8_t> s = noise(16 * 6, 3);
    for (size_t q = 0; q < 6; ++q)
        feedQword(s, q);
    std::vector<int> cursors;
    uint8_t b;
    for (int i = 0; i < 16 * 5 + 1; ++i) {
        ASSERT_TRUE(ipuGetBits8(&b, true));
        ASSERT_EQ(b, s[size_t(i)]) << i;
        if (i % 16 == 0)
            cursors.push_back(int(readbitsCursor - _readbits));
    }
    // Quadword 0 lands at 16, then 32, 48, 64 -> 0, 16.
    EXPECT_EQ(cursors, (std::vector<int>{16, 32, 48, 0, 16, 32}));

    // Back from slot 32 to 16 and 0, then from 0 to 48, the older quadwords intact.
    const int back[][2] = {{16, 4}, {0, 3}, {48, 2}};
    for (const auto& b : back) {
        ipuRewindQword();
        ASSERT_EQ(readbitsCursor, _readbits + b[0]);
        EXPECT_EQ(g_BP.FP, 2);
        EXPECT_EQ(std::memcmp(readbitsCursor, s.data() + 16 * b[1], 16), 0) << b[0];
    }
}

TEST_F(IpuBits, ReturnWithNegativePositionStepsBack)
{
    const std::vector<uint8_t> s = noise(32, 5);
    feedQword(s, 0);
    feedQword(s, 1);
    uint8_t b[4];
    ASSERT_TRUE(ipuGetBits32(b, true));
    g_BP.BP = 124;
    ASSERT_TRUE(ipuGetBits16(b, true));
    ipuBitFill(&g_BP.BP, 0); // the first quadword is used up: the cursor moves on
    g_BP.BP = 10;
    ASSERT_EQ(g_BP.FP, 1);
    uint8_t* const second = readbitsCursor;
    g_decoder.bitCount = -12;
    ipuBitstreamReturn(g_decoder);
    EXPECT_EQ(g_BP.BP, 110);
    EXPECT_EQ(g_BP.FP, 2);
    EXPECT_EQ(readbitsCursor, second - 16);
    ASSERT_TRUE(ipuGetBits16(b, true));
    EXPECT_EQ(ipuBigEndian16(b), refBits(s, 110, 16));
}

// The window, run in a coroutine as the decoders run: it waits while the FIFO is empty and
// goes on where it was once data arrives.
struct WindowRun {
    uint32_t windows[3];
    int32_t bp;
    bool done;
};

void windowBody(void* arg)
{
    WindowRun& r = *static_cast<WindowRun*>(arg);
    ipuBitstreamInit(g_decoder);
    r.windows[0] = g_decoder.bitWindow;
    winSkip(g_decoder, 20);
    winRefill(g_decoder);
    r.windows[1] = g_decoder.bitWindow;
    winSkip(g_decoder, 9);
    winRefill(g_decoder); // bitCount -3: nothing to do
    r.windows[2] = g_decoder.bitWindow;
    ipuBitstreamReturn(g_decoder);
    r.bp = g_BP.BP;
    r.done = true;
    for (;;)
        coroutineYield();
}

TEST_F(IpuBits, WindowWaitsForDataAndGivesBackUnusedBits)
{
    alignas(16) static uint8_t stack[16384];
    const std::vector<uint8_t> s = noise(64, 11);
    g_BP.BP = 100;
    WindowRun run{};
    CoroutineContext* co = coroutineCreate(windowBody, &run, stack, sizeof(stack));
    ASSERT_NE(co, nullptr);
    coroutineEnter(co);
    EXPECT_FALSE(run.done);
    size_t fed = 0;
    while (!run.done && fed < 4) {
        feedQword(s, fed++);
        coroutineEnter(co);
    }
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.windows[0], refBits(s, 100, 32));
    // 16 - bitCount valid bits: 28 after the refill, 19 after the last skip.
    EXPECT_EQ(run.windows[1], refBits(s, 120, 28) << 4);
    EXPECT_EQ(run.windows[2], refBits(s, 129, 19) << 13);
    // 29 bits used from 100: the position is bit 1 of the second quadword.
    EXPECT_EQ(run.bp, 1);
    uint8_t b[2];
    ASSERT_TRUE(ipuGetBits16(b, true));
    EXPECT_EQ(ipuBigEndian16(b), refBits(s, 129, 16));
}

TEST_F(IpuBits, WindowTopAndSkip)
{
    g_decoder.bitWindow = 0x80000001;
    g_decoder.bitCount = -16;
    EXPECT_EQ(winTop(g_decoder, 4), 8u);
    EXPECT_EQ(winTopSigned(g_decoder, 4), -8);
    winSkip(g_decoder, 31);
    EXPECT_EQ(g_decoder.bitWindow, 0x80000000u);
    EXPECT_EQ(g_decoder.bitCount, 15);
}

} // namespace
