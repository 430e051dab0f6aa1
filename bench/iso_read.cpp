// A whole image read sector by sector through the internal ISO reader (mode 3) beside a
// plain sequential fread of the same file in 2048-byte pieces.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "iop/iso_reader.h"

namespace {

constexpr uint32_t kSectors = 65536; // 128 MB

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An image of 2048-byte sectors with a primary volume descriptor at 16 and a distinct
// word in every sector.
bool makeImage(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint8_t> sector(2048);
    for (uint32_t lsn = 0; lsn < kSectors; ++lsn) {
        std::memset(sector.data(), 0, sector.size());
        std::memcpy(sector.data() + 100, &lsn, 4);
        if (lsn == 16) {
            sector[0] = 1;
            std::memcpy(sector.data() + 1, "CD001", 5);
            const uint32_t rootLength = 2048;
            std::memcpy(sector.data() + 166, &rootLength, 4);
        }
        std::fwrite(sector.data(), 1, sector.size(), f);
    }
    return std::fclose(f) == 0;
}

uint64_t readerPass()
{
    uint8_t buffer[2048];
    uint64_t sum = 0;
    for (uint32_t lsn = 0; lsn < kSectors; ++lsn) {
        if (isoSrcReadSector(buffer, lsn, 3) != 0)
            return 0;
        uint32_t word;
        std::memcpy(&word, buffer + 100, 4);
        sum += word;
    }
    return sum;
}

uint64_t freadPass(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    uint8_t buffer[2048];
    uint64_t sum = 0;
    while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
        uint32_t word;
        std::memcpy(&word, buffer + 100, 4);
        sum += word;
    }
    std::fclose(f);
    return sum;
}

} // namespace

int main()
{
    const std::string path = (std::filesystem::temp_directory_path() / "kovra_bench_iso_read.iso").string();
    if (!makeImage(path)) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }
    // Both read from the page cache: one warm-up pass each, then the best of five. The
    // image is held without sharing, so fread's passes run while it is closed.
    const uint64_t expect = uint64_t(kSectors) * (kSectors - 1) / 2;
    double reader = 1e9, plain = 1e9;
    for (int run = 0; run <= 5; ++run) {
        if (isoSrcOpen(path.c_str()) != 0) {
            std::printf("cannot open %s\n", path.c_str());
            return 1;
        }
        auto start = Clock::now();
        const uint64_t a = readerPass();
        const double readerTime = seconds(start);
        isoSrcClose();
        start = Clock::now();
        const uint64_t b = freadPass(path);
        const double plainTime = seconds(start);
        if (a != expect || b != expect) {
            std::printf("%s pass read wrong data\n", a != expect ? "reader" : "fread");
            return 1;
        }
        if (run > 0) {
            reader = std::min(reader, readerTime);
            plain = std::min(plain, plainTime);
        }
    }
    std::filesystem::remove(path);
    const double mb = kSectors * 2048.0 / (1024.0 * 1024.0);
    std::printf("%-22s %10.0f MB/s\n", "isoSrcReadSector", mb / reader);
    std::printf("%-22s %10.0f MB/s\n", "fread 2048", mb / plain);
    std::printf("%-22s %10.2f (goal 0.50)\n", "ratio", plain / reader);
    return 0;
}
