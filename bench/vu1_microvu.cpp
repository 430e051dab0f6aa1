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

#include "../tests/vu/vu_encode.h"
#include "foundation/simdstate.h"
#include "microvu/microvu.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "system/memory_setup.h"
#include "vu/vumicro.h"

namespace {

constexpr int kBatches = 7;
constexpr int kRunsPerBatch = 100;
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
constexpr double kPairsPerRun = 1 + 12.0 * kVertices + 2;

enum Backend { kInterp, kSuperVu, kMicroVu };
const char* const kNames[] = {"interpreter", "superVU", "microVU"};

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
    std::vector<float> vertices(4 * kVertices);
    for (uint32_t i = 0; i < kVertices; ++i) {
        vertices[4 * i + 0] = float(i % 97);
        vertices[4 * i + 1] = float(i % 89) - 40;
        vertices[4 * i + 2] = float(i % 83) + 1;
        vertices[4 * i + 3] = 1;
    }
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
    activeEeMxcsr = _mm_getcsr();
    activeVuMxcsr = 0x9fc0;
    if (!sysAllocMemory()) {
        std::printf("no memory for the machine\n");
        return 1;
    }
    microVUInit(*vu1State, 1);
    SuperVUAlloc(1);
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
