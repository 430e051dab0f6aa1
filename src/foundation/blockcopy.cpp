/*
 * Copies, compares and XORs memory blocks, picking a method by size. A copy uses plain string
 * moves when short, a cached MMX loop for medium sizes and streaming stores for large ones, with
 * string moves for the odd bytes at either end. The copy loops park the registers they borrow in
 * thread-local save areas, so copies on different threads do not mix. The compare and the XOR are
 * built on intrinsics and end by clearing the MMX state.
 */
#include "foundation/blockcopy.h"

#include <mmintrin.h>

#include <cstdint>
#include <cstring>

#include "foundation/simdstate.h"

namespace {

constexpr size_t kSmallCopy = 64;          // below this, plain moves
constexpr size_t kStreamBlocks = 32;       // from 2048 bytes on, streaming stores
constexpr size_t kNoAlignLow = 32768;      // counts in (32 KB, 64 KB] skip destination alignment
constexpr size_t kNoAlignHigh = 65536;

// MM0-MM3 of the calling thread while the block loop borrows them.
thread_local uint64_t mmxCopySave[4];
// XMM0 of the calling thread while sseCopyBlock16 borrows it.
alignas(16) thread_local uint8_t sseCopySave[16];

// Both pointers are references that rep movs advances, so the byte pass starts where the dword
// pass stopped: 23 bytes go as 5 dwords and 3 bytes.
inline void copyWordsAndBytes(uint8_t*& dst, const uint8_t*& src, size_t count)
{
    size_t words = count / 4;
    size_t bytes = count % 4;
    asm volatile("rep movsl" : "+D"(dst), "+S"(src), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
}

// 64-byte blocks through four MMX registers, for data the caller will read again soon.
void copyBlocksCached(uint8_t* dst, const uint8_t* src, size_t blocks)
{
    uint64_t* save = mmxCopySave;
    // The counter is tested after the body, so blocks must be at least 1; zero would wrap and run
    // on. MM0 to MM3 are absent from the clobber list because the asm reloads them before it ends.
    asm volatile(
        "movq %%mm0, 0(%3)\n\t"
        "movq %%mm1, 8(%3)\n\t"
        "movq %%mm2, 16(%3)\n\t"
        "movq %%mm3, 24(%3)\n"
        "1:\n\t"
        "prefetchnta 568(%1)\n\t"
        "movq 0(%1), %%mm0\n\t"
        "movq 8(%1), %%mm1\n\t"
        "movq 16(%1), %%mm2\n\t"
        "movq 24(%1), %%mm3\n\t"
        "movq %%mm0, 0(%0)\n\t"
        "movq %%mm1, 8(%0)\n\t"
        "movq %%mm2, 16(%0)\n\t"
        "movq %%mm3, 24(%0)\n\t"
        "movq 32(%1), %%mm0\n\t"
        "movq 40(%1), %%mm1\n\t"
        "movq 48(%1), %%mm2\n\t"
        "movq 56(%1), %%mm3\n\t"
        "movq %%mm0, 32(%0)\n\t"
        "movq %%mm1, 40(%0)\n\t"
        "movq %%mm2, 48(%0)\n\t"
        "movq %%mm3, 56(%0)\n\t"
        "add $64, %1\n\t"
        "add $64, %0\n\t"
        "dec %2\n\t"
        "jnz 1b\n\t"
        "movq 0(%3), %%mm0\n\t"
        "movq 8(%3), %%mm1\n\t"
        "movq 16(%3), %%mm2\n\t"
        "movq 24(%3), %%mm3\n\t"
        : "+r"(dst), "+r"(src), "+r"(blocks)
        : "r"(save)
        : "memory", "cc");
}

// 64-byte blocks through three MMX registers with stores that bypass the cache.
void copyBlocksStreaming(uint8_t* dst, const uint8_t* src, size_t blocks)
{
    // The eight words of a block pass as 3 + 3 + 2, so three saved registers are enough. The
    // streaming stores are weakly ordered until the sfence in mmxCopyBlock.
    uint64_t* save = mmxCopySave;
    asm volatile(
        "movq %%mm0, 0(%3)\n\t"
        "movq %%mm1, 8(%3)\n\t"
        "movq %%mm2, 16(%3)\n"
        "1:\n\t"
        "prefetchnta 568(%1)\n\t"
        "movq 0(%1), %%mm0\n\t"
        "movq 8(%1), %%mm1\n\t"
        "movq 16(%1), %%mm2\n\t"
        "movntq %%mm0, 0(%0)\n\t"
        "movntq %%mm1, 8(%0)\n\t"
        "movntq %%mm2, 16(%0)\n\t"
        "movq 24(%1), %%mm0\n\t"
        "movq 32(%1), %%mm1\n\t"
        "movq 40(%1), %%mm2\n\t"
        "movntq %%mm0, 24(%0)\n\t"
        "movntq %%mm1, 32(%0)\n\t"
        "movntq %%mm2, 40(%0)\n\t"
        "movq 48(%1), %%mm0\n\t"
        "movq 56(%1), %%mm1\n\t"
        "movntq %%mm0, 48(%0)\n\t"
        "movntq %%mm1, 56(%0)\n\t"
        "add $64, %1\n\t"
        "add $64, %0\n\t"
        "dec %2\n\t"
        "jnz 1b\n\t"
        "movq 0(%3), %%mm0\n\t"
        "movq 8(%3), %%mm1\n\t"
        "movq 16(%3), %%mm2\n\t"
        : "+r"(dst), "+r"(src), "+r"(blocks)
        : "r"(save)
        : "memory", "cc");
}

inline __m64 loadWord(const uint8_t* p)
{
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// All-ones dwords where the n words of a and b agree.
inline bool wordsEqual(const uint8_t* a, const uint8_t* b, size_t n)
{
    __m64 acc = _mm_cmpeq_pi32(loadWord(a), loadWord(b));
    for (size_t i = 1; i < n; ++i)
        acc = _mm_and_si64(acc, _mm_cmpeq_pi32(loadWord(a + 8 * i), loadWord(b + 8 * i)));
    // Packing narrows the two dwords to 16 bits each with signed saturation, so -1 stays -1 and 0
    // stays 0; the low 32 bits are -1 just when both dwords matched in all n words.
    return _mm_cvtsi64_si32(_mm_packs_pi32(acc, acc)) == -1;
}

// Works down from large steps to small ones: 109 bytes are compared as 32, 64, one 8-byte word and
// 5 single bytes. It returns at the first step that differs and leaves clearing the MMX state to
// mmxCompareBlock.
int compareBlocks(const uint8_t* a, const uint8_t* b, size_t count)
{
    if (count >= 32) {
        if (!wordsEqual(a, b, 2) || !wordsEqual(a + 16, b + 16, 2))
            return 1;
        a += 32;
        b += 32;
        count -= 32;
        for (; count >= 64; a += 64, b += 64, count -= 64)
            if (!wordsEqual(a, b, 8))
                return 1;
        if (count >= 32) {
            if (!wordsEqual(a, b, 4))
                return 1;
            a += 32;
            b += 32;
            count -= 32;
        }
    }
    size_t words = count / 8;
    if (words && !wordsEqual(a, b, words))
        return 1;
    // The bytes past the last whole word count too.
    for (size_t i = words * 8; i < count; ++i)
        if (a[i] != b[i])
            return 1;
    return 0;
}

} // namespace

void mmxCopyBlock(void* dstBlock, const void* srcBlock, size_t count)
{
    uint8_t* dst = static_cast<uint8_t*>(dstBlock);
    const uint8_t* src = static_cast<const uint8_t*>(srcBlock);
    if (count < kSmallCopy) {
        copyWordsAndBytes(dst, src, count);
        return;
    }
    // A destination address ending in 5 gets a lead of 3 bytes, an aligned one 0. For 100 bytes
    // that leaves 97: one 64-byte block and a tail of 33.
    if (count <= kNoAlignLow || count > kNoAlignHigh) {
        size_t lead = (8 - reinterpret_cast<uintptr_t>(dst)) & 7;
        count -= lead;
        asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(lead) : : "memory");
    }
    size_t blocks = count / 64;
    // The lead can use up the one block there was: 64 bytes with a lead of 1 leave 63, and the
    // loops cannot take zero.
    if (blocks) {
        if (blocks < kStreamBlocks)
            copyBlocksCached(dst, src, blocks);
        else
            copyBlocksStreaming(dst, src, blocks);
        dst += blocks * 64;
        src += blocks * 64;
    }
    copyWordsAndBytes(dst, src, count % 64);
    // emms frees the x87 registers for floating-point code that follows; sfence orders the
    // streamed data before later stores.
    asm volatile("emms\n\tsfence" : : : "memory");
}

int mmxCompareBlock(const void* first, const void* second, size_t count)
{
    int result = compareBlocks(static_cast<const uint8_t*>(first), static_cast<const uint8_t*>(second), count);
    _mm_empty();
    return result;
}

// movaps faults on an address that is not 16-byte aligned, which is why the save slot is aligned
// too. 304 bytes go as 2 blocks of 128 and 3 units of 16; both counts are tested before their
// loops because a zero would wrap.
void sseCopyBlock16(void* dstBlock, const void* srcBlock, size_t count)
{
    uint8_t* dst = static_cast<uint8_t*>(dstBlock);
    const uint8_t* src = static_cast<const uint8_t*>(srcBlock);
    size_t blocks = count / 128;
    size_t units = (count % 128) / 16;
    uint8_t* save = sseCopySave;
    asm volatile(
        "movaps %%xmm0, (%4)\n\t"
        "test %2, %2\n\t"
        "jz 2f\n"
        "1:\n\t"
        "movaps 0(%1), %%xmm0\n\t"
        "movaps %%xmm0, 0(%0)\n\t"
        "movaps 16(%1), %%xmm0\n\t"
        "movaps %%xmm0, 16(%0)\n\t"
        "movaps 32(%1), %%xmm0\n\t"
        "movaps %%xmm0, 32(%0)\n\t"
        "movaps 48(%1), %%xmm0\n\t"
        "movaps %%xmm0, 48(%0)\n\t"
        "movaps 64(%1), %%xmm0\n\t"
        "movaps %%xmm0, 64(%0)\n\t"
        "movaps 80(%1), %%xmm0\n\t"
        "movaps %%xmm0, 80(%0)\n\t"
        "movaps 96(%1), %%xmm0\n\t"
        "movaps %%xmm0, 96(%0)\n\t"
        "movaps 112(%1), %%xmm0\n\t"
        "movaps %%xmm0, 112(%0)\n\t"
        "add $128, %1\n\t"
        "add $128, %0\n\t"
        "dec %2\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "test %3, %3\n\t"
        "jz 4f\n"
        "3:\n\t"
        "movaps (%1), %%xmm0\n\t"
        "movaps %%xmm0, (%0)\n\t"
        "add $16, %1\n\t"
        "add $16, %0\n\t"
        "dec %3\n\t"
        "jnz 3b\n"
        "4:\n\t"
        "movaps (%4), %%xmm0\n\t"
        : "+r"(dst), "+r"(src), "+r"(blocks), "+r"(units)
        : "r"(save)
        : "memory", "cc");
}

void mmxXorBlock(void* result, const void* srcBlock, size_t count)
{
    // Read once, so that the two stash calls stay paired even if the flag changes meanwhile.
    const bool stash = eeRecCodeActive != 0;
    if (stash)
        stashMmxRegs(true);

    const uint8_t* src = static_cast<const uint8_t*>(srcBlock);
    size_t live = count >= 64 ? 8 : count >= 32 ? 4 : count >= 16 ? 2 : 1;
    __m64 acc[8];
    for (size_t i = 0; i < live; ++i)
        acc[i] = loadWord(src + 8 * i);
    src += 8 * live;
    count -= 8 * live;
    if (live == 8) {
        for (; count >= 64; src += 64, count -= 64)
            for (size_t i = 0; i < 8; ++i)
                acc[i] = _mm_xor_si64(acc[i], loadWord(src + 8 * i));
    }
    // Folds the upper half of the accumulators into the lower, then takes one more run of that
    // width if enough bytes remain. Fewer than 8 * live bytes are left at the top of each turn, so
    // one run is enough: 120 bytes go as 64, 32, 16 and 8.
    while (live > 1) {
        live /= 2;
        for (size_t i = 0; i < live; ++i)
            acc[i] = _mm_xor_si64(acc[i], acc[i + live]);
        if (count >= 8 * live) {
            for (size_t i = 0; i < live; ++i)
                acc[i] = _mm_xor_si64(acc[i], loadWord(src + 8 * i));
            src += 8 * live;
            count -= 8 * live;
        }
    }
    // Stored after the last read, so result may lie inside the source block.
    std::memcpy(result, &acc[0], 8);
    _mm_empty();

    if (stash)
        stashMmxRegs(false);
}
