// The VU1 transform loop the VU benchmarks run: per vertex LQI, MULAx/MADDAy/MADDAz/MADDw,
// DIV, WAITQ, MULq, FTOI4, SQI, IBNE over 1000 vertices, loaded into VU1 micro memory with
// its matrix.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/vu/vu_encode.h"
#include "vu/vumicro.h"

namespace bench {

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

inline void setUpVu1()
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

// The vertices each run transforms.
inline std::vector<float> transformVertices()
{
    std::vector<float> vertices(4 * kVertices);
    for (uint32_t i = 0; i < kVertices; ++i) {
        vertices[4 * i + 0] = float(i % 97);
        vertices[4 * i + 1] = float(i % 89) - 40;
        vertices[4 * i + 2] = float(i % 83) + 1;
        vertices[4 * i + 3] = 1;
    }
    return vertices;
}

} // namespace bench
