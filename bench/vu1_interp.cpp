// VU1 interpreter throughput: a transform loop (per vertex LQI, MULAx/MADDAy/MADDAz/MADDw,
// DIV, WAITQ, MULq, FTOI4, SQI, IBNE) over 1000 vertices runs as a micro program from
// vu1ExecMicro to its end; the EE interpreter's integer kernel runs in the same process for
// the yardstick. The two alternate, so that each ratio compares runs made under the same
// load; each figure is the median of seven runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/vu/vu_encode.h"
#include "integer_kernel.h"
#include "supervu/supervu.h"
#include "vu/vumicro.h"

namespace {

constexpr uint64_t kEeRounds = 20000;
constexpr int kRuns = 7;
constexpr int kProgramRuns = 200;
constexpr uint32_t kVertices = 1000;

using namespace vuenc;

constexpr uint32_t kXyzw = 0xf;

// Upper word, lower word. VI01 reads, VI02 writes (in place behind it), VI03 counts.
constexpr uint32_t kProgram[][2] = {
    {kNopUpper, lo(0x08, 0, 3, 0, kVertices & 0x7ff) | ((kVertices >> 11) << 21)}, // IADDIU VI03 = count
    {kNopUpper, lox(0, 0x0d, kXyzw, 5, 1)}, // loop: LQI VF05, (VI01++)
    {upx(0, 0x06, kXyzw, 5, 1), lo(0x09, 0, 3, 3, 1)}, // MULAx ACC, VF01, VF05x | ISUBIU VI03, 1
    {upx(1, 0x02, kXyzw, 5, 2), kNopLower}, // MADDAy ACC, VF02, VF05y
    {upx(2, 0x02, kXyzw, 5, 3), kNopLower}, // MADDAz ACC, VF03, VF05z
    {up(0x0b, kXyzw, 5, 4, 6), kNopLower}, // MADDw VF06, VF04, VF05w
    {kNopUpper, lox(0, 0x0e, 0xf, 6, 0)}, // DIV Q, VF00w, VF06w
    {kNopUpper, lox(3, 0x0e, 0, 0, 0)}, // WAITQ
    {up(0x1c, kXyzw, 0, 6, 7), kNopLower}, // MULq VF07, VF06, Q
    {upx(1, 0x05, kXyzw, 8, 7), kNopLower}, // FTOI4 VF08, VF07
    {kNopUpper, lox(1, 0x0d, kXyzw, 2, 8)}, // SQI VF08, (VI02++)
    {kNopUpper, lo(0x29, 0, 0, 3, 0x7f5)}, // IBNE VI03, VI00, loop
    {kNopUpper, kNopLower}, // delay slot
    {kNopUpper | kE, kNopLower},
    {kNopUpper, kNopLower},
};
constexpr uint32_t kPairs = sizeof(kProgram) / sizeof(kProgram[0]);
// The set-up pair, 12 pairs per vertex and the end pair with its delay slot.
constexpr double kPairsPerRun = 1 + 12.0 * kVertices + 2;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void setUpVu1()
{
    vuMicroMemInit();
    VuUnitState& vu1 = *vu1State;
    vu1.maxMicroAddr = 0x3ffc;
    vu1.maxDataAddr = 0x3ffc;
    for (uint32_t i = 0; i < kPairs; ++i) {
        std::memcpy(vu1.microMem + 8 * i, &kProgram[i][1], 4);
        std::memcpy(vu1.microMem + 8 * i + 4, &kProgram[i][0], 4);
    }
    const float matrix[4][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 1, 1, 2}};
    for (int r = 0; r < 4; ++r)
        std::memcpy(vu1.vf[1 + r].f, matrix[r], 16);
    vu1.vf[0].f[3] = 1.0f;
}

// Seconds for kProgramRuns runs of the program over fresh vertices, on the interpreter or
// on superVU's compiled code.
double runVu1(bool compiled = false)
{
    VuUnitState& vu1 = *vu1State;
    std::vector<float> vertices(4 * kVertices);
    for (uint32_t i = 0; i < kVertices; ++i) {
        vertices[4 * i + 0] = float(i % 97);
        vertices[4 * i + 1] = float(i % 89) - 40;
        vertices[4 * i + 2] = float(i % 83) + 1;
        vertices[4 * i + 3] = 1;
    }
    double seconds = 0;
    for (int r = 0; r < kProgramRuns; ++r) {
        std::memcpy(vu1.dataMem, vertices.data(), vertices.size() * 4);
        vu1.vi[1].u = 0;
        vu1.vi[2].u = 0;
        auto start = std::chrono::steady_clock::now();
        if (compiled) {
            vu1.vi[kVuRegTpc].u = 0;
            vpuStat |= 0x100;
            while ((vpuStat & 0x100) != 0)
                SuperVUExecuteProgram(vu1.vi[kVuRegTpc].u & 0x3fff, 1);
        } else {
            vu1ExecMicro(0);
            while ((vpuStat & 0x100) != 0)
                vu1ActiveProvider.runSlice();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return seconds;
}

} // namespace

int main()
{
    std::vector<double> ee, vu, ratios;
    double instructions = 0;
    bool ready = false;
    for (int i = 0; i < kRuns; ++i) {
        const bench::KernelRun run = bench::runEeKernel(kEeRounds);
        instructions = run.instructions;
        ee.push_back(run.seconds);
        if (!ready) {
            setUpVu1();
            ready = true;
        }
        vu.push_back(runVu1());
        ratios.push_back((kPairsPerRun * kProgramRuns / vu.back()) / (instructions / ee.back()));
    }
    int32_t check[4];
    std::memcpy(check, vu1State->dataMem + 16 * 5, 16);
    const double te = median(ee), tv = median(vu);
    const double eeRate = instructions / te, vuRate = kPairsPerRun * kProgramRuns / tv;
    std::printf("EE interpreter:  %.0f guest instructions, median of %d runs %.3f s: %.2f million instructions per second\n",
                instructions, kRuns, te, eeRate / 1e6);
    std::printf("VU1 interpreter: %.0f instruction pairs (%d runs over %u vertices), median %.3f s: %.2f million pairs per second\n",
                kPairsPerRun * kProgramRuns, kProgramRuns, kVertices, tv, vuRate / 1e6);
    std::printf("vertex 5 out: %d %d %d %d\n", check[0], check[1], check[2], check[3]);
    std::printf("VU1 pairs / EE instructions per second, median of the runs' ratios: %.3f (goal at least 0.1)\n",
                median(ratios));

    // The same program on superVU, alternating with the interpreter.
    SuperVUAlloc(1);
    SuperVUClearAll(1);
    SuperVUClearAll(-1);
    std::vector<double> svu, interp, speedups;
    for (int i = 0; i < kRuns; ++i) {
        interp.push_back(runVu1());
        svu.push_back(runVu1(true));
        speedups.push_back(interp.back() / svu.back());
    }
    int32_t checkSvu[4];
    std::memcpy(checkSvu, vu1State->dataMem + 16 * 5, 16);
    const double ts = median(svu);
    std::printf("VU1 superVU:     %.0f instruction pairs, median %.3f s: %.2f million pairs per second\n",
                kPairsPerRun * kProgramRuns, ts, kPairsPerRun * kProgramRuns / ts / 1e6);
    std::printf("vertex 5 out on superVU: %d %d %d %d\n", checkSvu[0], checkSvu[1], checkSvu[2], checkSvu[3]);
    std::printf("superVU / VU1 interpreter pairs per second, median of the runs' ratios: %.2f (goal at least 10)\n",
                median(speedups));
    SuperVUFree(-1);
    return 0;
}
