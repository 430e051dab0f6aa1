// Loading and reading the MMX and XMM register files around a call under test.
#pragma once

#include <cstdint>

// The MMX registers share storage with the x87 stack, so floating-point code must not run between
// this load and the emms in mmxStoreAll.
inline void mmxLoadAll(const uint64_t v[8])
{
    // The asm receives only a pointer, so the memory clobber makes the compiler write the array
    // out before the loads.
    asm volatile(
        "movq 0(%0), %%mm0\n\tmovq 8(%0), %%mm1\n\tmovq 16(%0), %%mm2\n\tmovq 24(%0), %%mm3\n\t"
        "movq 32(%0), %%mm4\n\tmovq 40(%0), %%mm5\n\tmovq 48(%0), %%mm6\n\tmovq 56(%0), %%mm7"
        :
        : "r"(v)
        : "memory");
}

inline void mmxStoreAll(uint64_t v[8])
{
    asm volatile(
        "movq %%mm0, 0(%0)\n\tmovq %%mm1, 8(%0)\n\tmovq %%mm2, 16(%0)\n\tmovq %%mm3, 24(%0)\n\t"
        "movq %%mm4, 32(%0)\n\tmovq %%mm5, 40(%0)\n\tmovq %%mm6, 48(%0)\n\tmovq %%mm7, 56(%0)\n\temms"
        :
        : "r"(v)
        : "memory");
}

// movaps faults on an address that is not a multiple of 16, hence the alignment. Eight rows of
// four words match the offsets 0 to 112.
struct alignas(16) XmmFile {
    uint32_t w[8][4];
};

inline void xmmLoadAll(const XmmFile& f)
{
    asm volatile(
        "movaps 0(%0), %%xmm0\n\tmovaps 16(%0), %%xmm1\n\tmovaps 32(%0), %%xmm2\n\tmovaps 48(%0), %%xmm3\n\t"
        "movaps 64(%0), %%xmm4\n\tmovaps 80(%0), %%xmm5\n\tmovaps 96(%0), %%xmm6\n\tmovaps 112(%0), %%xmm7"
        :
        : "r"(&f)
        : "memory");
}

inline void xmmStoreAll(XmmFile& f)
{
    asm volatile(
        "movaps %%xmm0, 0(%0)\n\tmovaps %%xmm1, 16(%0)\n\tmovaps %%xmm2, 32(%0)\n\tmovaps %%xmm3, 48(%0)\n\t"
        "movaps %%xmm4, 64(%0)\n\tmovaps %%xmm5, 80(%0)\n\tmovaps %%xmm6, 96(%0)\n\tmovaps %%xmm7, 112(%0)"
        :
        : "r"(&f)
        : "memory");
}

inline void mmxPattern(uint64_t v[8], uint64_t seed)
{
    for (int i = 0; i < 8; ++i)
        v[i] = seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(i) * 0x0101010101010101ull;
}

inline XmmFile xmmPattern(uint32_t seed)
{
    // Every lane differs within one pattern: with seed 0, register 3 lane 2 holds 3 * 16 + 2 = 50.
    XmmFile f;
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 4; ++j)
            f.w[r][j] = seed * 0x01000193u + static_cast<uint32_t>(r * 16 + j);
    return f;
}
