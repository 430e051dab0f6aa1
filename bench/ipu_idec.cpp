// IDEC to RGB32 on a 720x480 intra stream of 300 pictures, fed slice by slice by IPU1 DMA
// and drained by IPU0 DMA as a guest would, beside ffmpeg decoding the same stream on one
// thread in the same run. The goal: at least a tenth of ffmpeg's macroblocks per second.
// Where no ffmpeg runs (the Windows build under Wine), the reference comes from the native
// build's figure: bench_ipu_idec [stream] [-reference macroblocks-per-second]; without one the
// IDEC figure is printed alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/ipu/ipu_mpeg_guest.h"
#include "ee/hw_page.h"
#include "ee/vtlb.h"
#include "system/memory_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void machineSetUp()
{
    vtlbSetup();
    vtlbMapHostRange(memRam, 0, kMemRamSize, 0);
    std::memset(memHw, 0, kMemHwSize);
    cpuRegs = {};
    hwReg(kHwDmacCtrl) = 1;
    ipuHwInit();
    ipuHwReset();
    ipuRegWrite32(0x10002010, kIpuCtrlRst);
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = "ipu_bench.m2v";
    double reference = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-reference" && i + 1 < argc)
            reference = std::atof(argv[++i]);
        else
            path = argv[i];
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (s.empty()) {
        std::printf("no stream %s\n", path.c_str());
        return 1;
    }
    if (!sysAllocMemory()) {
        std::printf("no machine memory\n");
        return 1;
    }
    machineSetUp();
    const ipuguest::Stream st = ipuguest::parseStream(s);

    std::vector<uint8_t> pixels;
    int macroblocks = 0;
    const Clock::time_point start = Clock::now();
    for (const ipuguest::Picture& p : st.pictures)
        if (!ipuguest::idecPicture(s, st, p, false, pixels, macroblocks)) {
            std::printf("IDEC did not finish a picture\n");
            return 1;
        }
    const double ours = macroblocks / seconds(start);

    double theirs = reference;
    if (theirs <= 0) {
        const std::string command = "ffmpeg -hide_banner -loglevel error -threads 1 -i " + path + " -f null -";
        const Clock::time_point ffStart = Clock::now();
        if (std::system(command.c_str()) == 0)
            theirs = macroblocks / seconds(ffStart);
    }

    std::printf("%zu pictures %dx%d, %d macroblocks\n", st.pictures.size(), st.width, st.height, macroblocks);
    std::printf("IDEC to RGB32 by IPU1/IPU0 DMA: %10.0f macroblocks/s\n", ours);
    if (theirs <= 0) {
        std::printf("no ffmpeg ran here: the figure stands alone (give the native build's ffmpeg figure with "
                    "-reference N for the ratio)\n");
        return 0;
    }
    std::printf("ffmpeg -threads 1 -f null:      %10.0f macroblocks/s%s\n", theirs,
                reference > 0 ? " (given with -reference)" : "");
    std::printf("ratio %.3f: %s\n", ours / theirs, ours * 10 >= theirs ? "goal met (>= 1/10 of ffmpeg)" : "goal missed");
    return 0;
}
