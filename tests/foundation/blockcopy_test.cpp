/*
 * Checks the MMX and SSE block routines and the aligned allocator, using memcpy, memcmp and a
 * plain XOR loop as references. Repeatable pseudo-random data feeds the block tests, and filler
 * bytes around a destination reveal writes outside it. Register tests load a known pattern, run
 * one routine and store the registers back at once, so that nothing else can disturb them in
 * between. The allocator tests cover the header below each block, and who owns a block after a
 * resize succeeds or fails.
 */
#include "foundation/blockcopy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/alignedmem.h"
#include "foundation/simdstate.h"
#include "mmxregs.h"

namespace {

// Filler on each side of the destination. Offsets of up to 7 eat into the trailing side, which
// still leaves 9 bytes to catch an overrun.
constexpr size_t kGuard = 16;

// Sizes on both sides of every threshold of the copy: 64, 2048, 32 KB, 64 KB.
std::vector<size_t> copySizes()
{
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 140; ++n)
        sizes.push_back(n);
    // A step of 9 moves the size by one modulo 8 each time, so every tail length from 0 to 7
    // occurs near each threshold. The ninth step lands on the threshold itself.
    for (size_t base : {2048u, 32768u, 65536u})
        for (size_t n = base - 72; n <= base + 72; n += 9)
            sizes.push_back(n);
    for (size_t n : {2047u, 2049u, 32767u, 32769u, 32776u, 65535u, 65537u, 65544u, 40000u, 70000u, 1048576u + 13u})
        sizes.push_back(n);
    return sizes;
}

std::vector<uint8_t> patterned(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential generator, wrapping in 32 bits. Its low bits repeat quickly, so
        // the byte comes from bits 16 to 23: seed 1 becomes 1103527590, which yields 198. Equal
        // seeds give equal data, so a failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

} // namespace

TEST(MmxCopyBlock, MatchesMemcpyAroundEveryThresholdAndAlignment)
{
    const size_t maxSize = 1048576 + 64;
    std::vector<uint8_t> src = patterned(maxSize + 2 * kGuard, 1);
    std::vector<uint8_t> dst(maxSize + 2 * kGuard);
    std::vector<uint8_t> expect(maxSize + 2 * kGuard);
    for (size_t n : copySizes()) {
        // The size above 1 MB runs 9 offset pairs instead of 64 to keep the test short.
        const int offsets = n > 100000 ? 3 : 8;
        for (int so = 0; so < offsets; ++so) {
            for (int dof = 0; dof < offsets; ++dof) {
                std::memset(dst.data(), 0x5A, n + 2 * kGuard);
                std::memset(expect.data(), 0x5A, n + 2 * kGuard);
                std::memcpy(expect.data() + kGuard + dof, src.data() + kGuard + so, n);
                mmxCopyBlock(dst.data() + kGuard + dof, src.data() + kGuard + so, n);
                // The comparison spans the filler as well, so a stray write before or after the
                // copied bytes fails just like a wrong copy.
                ASSERT_EQ(std::memcmp(dst.data(), expect.data(), n + 2 * kGuard), 0)
                    << "size " << n << " src+" << so << " dst+" << dof;
            }
        }
    }
}

TEST(MmxCopyBlock, LeavesTheCallersMmxRegistersIntact)
{
    std::vector<uint8_t> src = patterned(80000, 2), dst(80000);
    for (size_t n : {0u, 63u, 64u, 200u, 2047u, 2048u, 4096u, 40000u, 70000u}) {
        uint64_t before[8], after[8];
        mmxPattern(before, n);
        mmxLoadAll(before);
        mmxCopyBlock(dst.data() + 3, src.data() + 1, n);
        // Must directly follow the copy: the MMX registers share storage with the x87
        // floating-point registers, so other code run in between could change them.
        mmxStoreAll(after);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(after[r], before[r]) << "mm" << r << " after " << n << " bytes";
    }
}

TEST(MmxCopyBlock, EachThreadHasItsOwnRegisterSaveArea)
{
    // With one shared save area a thread restores the other's registers sooner or later.
    std::atomic<int> failures{0};
    auto worker = [&](uint64_t seed) {
        std::vector<uint8_t> src = patterned(4096, static_cast<uint32_t>(seed)), dst(4096);
        uint64_t mine[8], after[8];
        mmxPattern(mine, seed);
        for (int i = 0; i < 20000; ++i) {
            mmxLoadAll(mine);
            // Alternates between sizes below and above the 2048-byte threshold, so the threads
            // overlap on different copy paths.
            mmxCopyBlock(dst.data(), src.data(), i % 2 ? 4096 : 1024);
            mmxStoreAll(after);
            if (std::memcmp(after, mine, sizeof mine) != 0)
                ++failures;
        }
    };
    // Different seeds give the threads different register patterns; with equal ones, a mix-up
    // between them would not show.
    std::thread a(worker, 11), b(worker, 22);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(MmxCompareBlock, AgreesWithMemcmpForEveryDifferingPosition)
{
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 200; ++n)
        sizes.push_back(n);
    for (size_t n : {1000u, 1001u, 1007u, 4096u, 4100u, 65536u + 5u})
        sizes.push_back(n);
    for (size_t n : sizes) {
        std::vector<uint8_t> a = patterned(n + 8, static_cast<uint32_t>(n));
        for (int off = 0; off < 3; ++off) {
            std::vector<uint8_t> b(a);
            // A length of 0 counts as equal, whatever the two pointers refer to.
            ASSERT_EQ(mmxCompareBlock(a.data() + off, b.data() + 5 - off, 0), 0);
            std::vector<uint8_t> c(n + 8);
            // The two sides start at offsets 0 and 5, 1 and 4, or 2 and 3, so they are never
            // aligned alike. The 8 spare bytes keep each offset plus n inside its vector.
            std::memcpy(c.data() + 5 - off, a.data() + off, n);
            ASSERT_EQ(mmxCompareBlock(a.data() + off, c.data() + 5 - off, n), 0) << "equal, size " << n;
            std::vector<size_t> positions;
            if (n <= 200) {
                for (size_t p = 0; p < n; ++p)
                    positions.push_back(p);
            } else {
                // Trying each position would be slow for large sizes, so these sit at the start,
                // around 8- and 32-byte boundaries, in the middle and in the tail. For 1001 bytes,
                // n - 1 is the single byte after the last whole word.
                positions = {0, 7, 8, 31, 32, n / 2, n - 9, n - 8, n - 5, n - 1};
            }
            for (size_t p : positions) {
                c[5 - off + p] ^= 0x10;
                ASSERT_EQ(mmxCompareBlock(a.data() + off, c.data() + 5 - off, n), 1)
                    << "size " << n << " differing at " << p;
                // Flips the same bit back, so each round has exactly one differing byte.
                c[5 - off + p] ^= 0x10;
            }
        }
    }
}

TEST(MmxCompareBlock, TailPastTheLastWholeWordIsCompared)
{
    uint8_t a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t b[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 99};
    EXPECT_EQ(mmxCompareBlock(a, b, 12), 1);
    // Eleven bytes stop just short of the differing one, so a compare that rounded the length up
    // to whole words would fail here.
    EXPECT_EQ(mmxCompareBlock(a, b, 11), 0);
    uint8_t c[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(mmxCompareBlock(a, c, 8), 1);
}

TEST(SseCopyBlock16, CopiesAlignedUnitsAndKeepsXmm0)
{
    // Both pointers are 16-byte aligned and each size is a multiple of 16. The extra 16 bytes keep
    // dst[n] valid when n is 4096.
    alignas(16) static uint8_t src[4096 + 16];
    alignas(16) static uint8_t dst[4096 + 16];
    std::vector<uint8_t> pattern = patterned(sizeof src, 5);
    std::memcpy(src, pattern.data(), sizeof src);
    for (size_t n = 0; n <= 4096; n += 16) {
        std::memset(dst, 0x5A, sizeof dst);
        XmmFile before = xmmPattern(static_cast<uint32_t>(n)), after;
        xmmLoadAll(before);
        sseCopyBlock16(dst, src, n);
        xmmStoreAll(after);
        ASSERT_EQ(std::memcmp(dst, src, n), 0) << n;
        ASSERT_EQ(dst[n], 0x5A) << n;
        // Only xmm0 is compared; the test promises nothing about the other registers.
        ASSERT_EQ(std::memcmp(after.w[0], before.w[0], 16), 0) << "xmm0 after " << n;
    }
}

TEST(MmxXorBlock, FoldsEveryWordOfTheSource)
{
    for (size_t n = 8; n <= 600; n += 8) {
        std::vector<uint8_t> src = patterned(n, static_cast<uint32_t>(n));
        uint64_t expect = 0;
        for (size_t i = 0; i < n; i += 8) {
            uint64_t w;
            std::memcpy(&w, src.data() + i, 8);
            expect ^= w;
        }
        uint8_t out[12];
        std::memset(out, 0xEE, sizeof out);
        // The result goes to an odd address and fills out[1] to out[8], leaving out[0] and out[9]
        // as guards.
        mmxXorBlock(out + 1, src.data(), n);
        uint64_t got;
        std::memcpy(&got, out + 1, 8);
        ASSERT_EQ(got, expect) << n;
        ASSERT_EQ(out[0], 0xEE);
        ASSERT_EQ(out[9], 0xEE);
    }
}

TEST(MmxXorBlock, SavesMmxRegistersWhileRecompiledCodeIsActive)
{
    std::vector<uint8_t> src = patterned(256, 9);
    uint64_t before[8], after[8], out;
    mmxPattern(before, 77);
    eeRecCodeActive = 1;
    mmxLoadAll(before);
    mmxXorBlock(&out, src.data(), 256);
    mmxStoreAll(after);
    // Cleared before the checks so that the global flag does not stay set for later tests.
    eeRecCodeActive = 0;
    EXPECT_EQ(std::memcmp(after, before, sizeof before), 0);
    EXPECT_EQ(g_globalMMXSaved, 0);
}

TEST(AlignedMemory, HeaderRecordsTheRawBlockAndSize)
{
    for (size_t align : {1u, 4u, 16u, 64u, 4096u}) {
        void* p = alignedMalloc(100, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        EXPECT_EQ(alignedBlockSize(p), 100u);
        // With 4-byte pointers the header takes 8 bytes: the size at p - 8 and the raw block's
        // address at p - 4.
        EXPECT_EQ(static_cast<uint32_t*>(p)[-2], 100u);
        uintptr_t raw = static_cast<uintptr_t*>(p)[-1];
        EXPECT_GE(reinterpret_cast<uintptr_t>(p), raw + 8);
        // Alignment adds less than align bytes after the header, so for 16 the block starts
        // between raw + 8 and raw + 23.
        EXPECT_LT(reinterpret_cast<uintptr_t>(p), raw + 8 + align);
        std::memset(p, 0xAB, 100);
        alignedFree(p);
    }
    alignedFree(nullptr);
    // Adding 8 header bytes and 16 for alignment would wrap in 32 bits to 8, so the request has to
    // fail instead of returning a tiny block.
    EXPECT_EQ(alignedMalloc(0xFFFFFFF0u, 16), nullptr);
}

TEST(AlignedMemory, ReallocKeepsTheSmallerSizeAndSurvivesFailure)
{
    // Unlike the standard realloc, a null block is not treated as a fresh allocation.
    EXPECT_EQ(alignedRealloc(nullptr, 64, 16), nullptr);

    auto* p = static_cast<uint8_t*>(alignedMalloc(100, 16));
    for (int i = 0; i < 100; ++i)
        p[i] = static_cast<uint8_t>(i);
    // Once this succeeds p is no longer valid and only q may be used or freed. The alignment may
    // change along with the size.
    auto* q = static_cast<uint8_t*>(alignedRealloc(p, 5000, 32));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 32, 0u);
    EXPECT_EQ(alignedBlockSize(q), 5000u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q[i], i);

    auto* r = static_cast<uint8_t*>(alignedRealloc(q, 10, 16));
    ASSERT_NE(r, nullptr);
    // Shrinking to 10 bytes keeps indexes 0 to 9, so this is the last byte that must survive.
    EXPECT_EQ(r[9], 9);

    // A block that cannot be had leaves the old one in place.
    EXPECT_EQ(alignedRealloc(r, 0xFFFFFF00u, 16), nullptr);
    EXPECT_EQ(r[9], 9);
    EXPECT_EQ(alignedBlockSize(r), 10u);
    // The failed resize left ownership with the caller, so r still has to be freed.
    alignedFree(r);
}
