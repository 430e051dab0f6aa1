// microVU on the VU differential: its back end, a run that leaves VU1's register window as it
// was, the compare lines of the flag registers microVU keeps its own, and hand-made programs.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "microvu/microvu.h"
#include "supervu/code_run.h"
#include "supervu/vu_diff.h"

namespace mvudiff {

using namespace vuenc;

inline void mvuPrepare(int vu)
{
    microVUResetState(vu);
}
// The unit's slices (VU0 768 cycles, VU1 3,000,000) until the program ends, bounded.
inline void mvuRun(int vu, uint32_t start)
{
    VuUnitState& u = vudiff::unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    for (int n = 0; n < 20000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n)
        microVURunProgram(u.vi[kVuRegTpc].u, vu == 0 ? 768 : 3000000, vu);
}
inline constexpr VuDiffBackend kMvuBackend { "microVU", mvuPrepare, mvuRun };

// One program on a back end; VU0's stores into the VU1 register window are undone after.
inline VuDiffResult runOn(const VuDiffProgram& prog, const VuDiffBackend& b)
{
    uint8_t window[0x400];
    std::memcpy(window, vu1State, sizeof window);
    VuDiffResult r = vudiff::runProgram(prog, b);
    std::memcpy(reinterpret_cast<uint8_t*>(vu1State), window, sizeof window);
    return r;
}

// A compare line of the flag registers a program leaves: microVU writes MAC only for its
// readers and the current status bits only where a reader needs them. The readers inside the
// programs compare them.
inline bool leftFlags(const std::string& line)
{
    return line.rfind("MAC 0-7", 0) == 0 || line.rfind("status 0-1", 0) == 0;
}

using vudiff::joined;

// The pairs, then an E bit and its delay slot; VF0 and R as after a reset, data memory zero.
inline VuDiffProgram hand(int vu, std::vector<VuPair> pairs)
{
    pairs.push_back({ kNopUpper | kE, kNopLower });
    pairs.push_back({ kNopUpper, kNopLower });
    VuDiffProgram p = vudiff::quietProgram(vu, std::move(pairs));
    p.r = 0x3f800000;
    return p;
}

// fn(vu) for each unit, without and (where the host has it) with SSE4.1.
template <class Fn>
void onEachUnitAndSse41(Fn&& fn)
{
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override sse(sse41);
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(sse41 ? "SSE4.1" : "no SSE4.1") + " on VU" + std::to_string(vu));
            fn(vu);
        }
    }
}

} // namespace mvudiff
