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
#include "vu1_transform.h"
#include "supervu/supervu.h"
#include "vu/vumicro.h"

namespace {

using namespace bench;

constexpr uint64_t kEeRounds = 20000;
constexpr int kRuns = 7;
constexpr int kProgramRuns = 200;
// Seconds for kProgramRuns runs of the program over fresh vertices, on the interpreter or
// on superVU's compiled code.
double runVu1(bool compiled = false)
{
    VuUnitState& vu1 = *vu1State;
    const std::vector<float> vertices = transformVertices();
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
