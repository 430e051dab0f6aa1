// Block copy throughput beside the C library's memcpy for blocks of 4 KB, 64 KB and 1 MB.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/blockcopy.h"

namespace {

using CopyFn = void (*)(void*, const void*, size_t);

// Gives memcpy the void return that CopyFn requires, so both routines are timed through the same
// kind of indirect call.
void libraryCopy(void* dst, const void* src, size_t n)
{
    std::memcpy(dst, src, n);
}

// MB/s over about 512 MB of copying, best of three runs.
double throughput(CopyFn copy, uint8_t* dst, const uint8_t* src, size_t size)
{
    // 131072 rounds at 4096 bytes, 8192 at 65536 and 512 at 1048576; a size of zero would divide
    // by zero.
    const size_t rounds = (size_t(512) << 20) / size;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < rounds; ++i)
            copy(dst, src, size);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const double mbs = double(rounds) * double(size) / (1024.0 * 1024.0) / elapsed.count();
        if (mbs > best)
            best = mbs;
    }
    return best;
}

} // namespace

int main()
{
    const size_t sizes[] = {4096, 65536, 1048576};
    // Both buffers must hold the largest entry of sizes, so a bigger block size means enlarging
    // them too.
    std::vector<uint8_t> src(1048576 + 64), dst(1048576 + 64);
    // The cast keeps the low byte: 7, 138, then 269 - 256 = 13. As 131 is odd, the pattern repeats
    // only after 256 bytes.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 131 + 7);

    std::printf("%-8s %14s %14s %8s\n", "size", "mmxCopyBlock", "memcpy", "ratio");
    for (size_t size : sizes) {
        const double ours = throughput(mmxCopyBlock, dst.data(), src.data(), size);
        const double lib = throughput(libraryCopy, dst.data(), src.data(), size);
        if (std::memcmp(dst.data(), src.data(), size) != 0) {
            std::printf("copy of %zu bytes differs\n", size);
            return 1;
        }
        // A ratio above 1 means mmxCopyBlock was faster.
        std::printf("%-8zu %9.0f MB/s %9.0f MB/s %8.2f\n", size, ours, lib, ours / lib);
    }
    return 0;
}
