// superVU as a back end of the VU differential.
#pragma once

#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "supervu/supervu.h"
#include "vu_diff.h"

namespace vudiff {

inline void svuPrepare(int vu)
{
    SuperVUClearAll(vu);
}
// superVU's entry, run after run while the unit stays on (bounded).
inline void svuRun(int vu, uint32_t start)
{
    unit(vu).vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    for (int n = 0; n < 20000 && (vpuStat & runBit(vu)) != 0; ++n)
        SuperVUExecuteProgram(unit(vu).vi[kVuRegTpc].u & (svuMicroSize[vu] - 1), vu);
}
inline constexpr VuDiffBackend kSvuBackend { "superVU", svuPrepare, svuRun };

// Both back ends from the same state: superVU's differences from the interpreter (a compile
// that throws is one), and where asked both results.
inline std::vector<std::string> svuDiff(const VuDiffProgram& prog, VuDiffResult* ref = nullptr,
    VuDiffResult* got = nullptr)
{
    const VuDiffResult r = runProgram(prog, kInterpBackend);
    VuDiffResult g;
    try {
        g = runProgram(prog, kSvuBackend);
    } catch (const Exception::BaseException& ex) {
        return { "superVU threw: " + ex.message };
    }
    if (ref != nullptr)
        *ref = r;
    if (got != nullptr)
        *got = g;
    std::vector<std::string> out = compare(r, g);
    if (g.running)
        out.push_back("superVU left the unit running");
    return out;
}

} // namespace vudiff
