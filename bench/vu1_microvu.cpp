// VU1 recompiler throughput: the transform loop (per vertex LQI, MULAx/MADDAy/MADDAz/MADDw,
// DIV, WAITQ, MULq, FTOI4, SQI, IBNE) over 1000 vertices on the interpreter, superVU and
// microVU in one process, each through the unit's provider as the machine runs it. The
// first run after a reset, which compiles, is timed apart; the steady figure is the median
// of seven batches, the three back ends alternating batch by batch.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <xmmintrin.h>

#include "foundation/cpudetect.h"
#include "foundation/simdstate.h"
#include "microvu/microvu.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "system/memory_setup.h"
#include "vu/vumicro.h"
#include "integer_kernel.h"
#include "vu1_transform.h"

namespace {

using namespace bench;

constexpr int kBatches = 7;
constexpr int kRunsPerBatch = 100;

enum Backend { kInterp, kSuperVu, kMicroVu };
const char* const kNames[] = {"interpreter", "superVU", "microVU"};

void select(Backend b)
{
    uint32_t& o = emuSettings.Options;
    o &= ~(optVu1Rec | optVu1MicroVU);
    if (b != kInterp)
        o |= optVu1Rec;
    if (b == kMicroVu)
        o |= optVu1MicroVU;
    vu1ActiveProvider = b == kInterp ? vu1InterpProvider : vu1RecProvider;
}

// Seconds for runs runs of the program over fresh vertices on the selected back end.
double runVu1(int runs)
{
    VuUnitState& vu1 = *vu1State;
    const std::vector<float> vertices = transformVertices();
    double seconds = 0;
    for (int r = 0; r < runs; ++r) {
        std::memcpy(vu1.dataMem, vertices.data(), vertices.size() * 4);
        vu1.vi[1].u = 0;
        vu1.vi[2].u = 0;
        const uint32_t csr = _mm_getcsr();
        auto start = std::chrono::steady_clock::now();
        vu1ExecMicro(0);
        while ((vpuStat & 0x100) != 0)
            vu1ActiveProvider.runSlice();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        _mm_setcsr(csr);
    }
    return seconds;
}

} // namespace

int main()
{
    // The host's instruction sets, as the machine detects them at start-up: both
    // recompilers choose their SSE4.1 forms by them.
    x86DetectCpu();
    activeEeMxcsr = _mm_getcsr();
    activeVuMxcsr = 0x9fc0;
    if (!sysAllocMemory()) {
        std::printf("no memory for the machine\n");
        return 1;
    }
    // superVU's fixed area first, as the VU1 recompiler's reserve takes it.
    SuperVUAlloc(1);
    microVUInit(*vu1State, 1);
    setUpVu1();

    double first[3] = {};
    int32_t check[3][4] = {};
    for (int b = kInterp; b <= kMicroVu; ++b) {
        select(Backend(b));
        vu1ActiveProvider.resetState();
        vu1ActiveProvider.invalidateRange(0, 0x4000);
        first[b] = runVu1(1);
        std::memcpy(check[b], vu1State->dataMem + 16 * 5, 16);
    }
    std::vector<double> times[3], mvuOverSvu, mvuOverInterp;
    for (int i = 0; i < kBatches; ++i) {
        double t[3];
        for (int b = kInterp; b <= kMicroVu; ++b) {
            select(Backend(b));
            t[b] = runVu1(b == kInterp ? kRunsPerBatch / 10 : kRunsPerBatch) / (b == kInterp ? kRunsPerBatch / 10 : kRunsPerBatch);
            times[b].push_back(t[b]);
        }
        mvuOverSvu.push_back(t[kSuperVu] / t[kMicroVu]);
        mvuOverInterp.push_back(t[kInterp] / t[kMicroVu]);
    }
    for (int b = kInterp; b <= kMicroVu; ++b) {
        const double per = median(times[b]);
        std::printf("VU1 %-12s first run %.3f ms (%.2f million pairs per second), then median %.3f ms per run: "
                    "%.2f million pairs per second; vertex 5 out %d %d %d %d\n",
                    kNames[b], first[b] * 1e3, kPairsPerRun / first[b] / 1e6, per * 1e3, kPairsPerRun / per / 1e6,
                    check[b][0], check[b][1], check[b][2], check[b][3]);
    }
    std::printf("microVU / superVU pairs per second, median of the batches' ratios: %.2f (goal at least 1.0)\n",
                median(mvuOverSvu));
    std::printf("microVU / interpreter pairs per second, median of the batches' ratios: %.2f (goal at least 20)\n",
                median(mvuOverInterp));
    microVUClose(1);
    SuperVUFree(-1);
    return 0;
}
