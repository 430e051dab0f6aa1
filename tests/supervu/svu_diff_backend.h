// superVU as a back end of the VU differential.
#pragma once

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

} // namespace vudiff
