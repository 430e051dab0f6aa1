// Program variants of the VU differential that take out the MFPs where the two sides' timing
// rules put an EFU result on another cycle: a pair that reads two results in flight, and an
// EFU op that superVU makes wait for an FMAC operand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "svu_diff_filters.h"
#include "vu_diff.h"
#include "vu/optable.h"

namespace vudiff {

// A pair that reads two VF results in flight stalls for the one it tests first; on the
// interpreter the stall's end retires every entry then due, so a second result coming due
// just then costs nothing more, where superVU retires after a stall only the entries past
// their latency and stalls a cycle more for it. superVU's clock runs a cycle ahead after: an
// EFU result in flight across that pair lands a pair earlier there. The MFPs the interpreter
// runs in the cycles before that result lands become NOPs.
inline std::vector<uint32_t> pReadAfterTwoReadStallPcs;
inline void twoReadStallScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    struct Window {
        uint32_t efuStart, from, to;
    };
    std::vector<Window> windows;
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        const uint32_t c0 = u.cycle;
        const PairUsage pair = pairUsage(vu, pc);
        const uint32_t lower = pair.lower, upper = pair.upper;
        const auto& use = pair.use;
        // The longest stall one of the pair's FMAC reads asks for on its own: that of the
        // first entry in flight of each register read, as both sides find it.
        uint32_t longest = 0;
        for (const VuRegUsage& r : use) {
            if (r.pipe != kVuPipeFmac)
                continue;
            for (const auto& [reg, mask] : { std::pair { r.vfRead0, r.vfRead0Mask }, std::pair { r.vfRead1, r.vfRead1Mask } }) {
                if (reg <= 0 || mask == 0)
                    continue;
                for (const VuFmacPipe& e : u.fmac)
                    if (e.busy && e.target == reg && (e.compMask & mask) != 0) {
                        longest = std::max(longest, e.latency - (c0 - e.startCycle) + 1);
                        break;
                    }
            }
        }
        const bool efuBusy = u.efu.busy != 0;
        const uint32_t efuStart = u.efu.startCycle, lands = u.efu.startCycle + u.efu.latency;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const uint32_t stalled = u.cycle - c0 - 1, ran = u.cycle - 1;
        if ((upper & kI) == 0 && (lower & 0xfe0007ffu) == 0x8000067cu)
            for (const Window& w : windows)
                if (efuBusy && efuStart == w.efuStart && ran >= w.from && ran <= w.to)
                    pReadAfterTwoReadStallPcs.push_back(pc);
        const bool unitWait = use[1].pipe == kVuPipeFdiv || use[1].pipe == kVuPipeEfu;
        if (!unitWait && efuBusy && stalled < longest && lands >= c0 + stalled)
            windows.push_back({ efuStart, lands + 1 - (longest - stalled), lands });
    }
}
inline VuDiffProgram withoutPReadsAfterTwoReadStalls(VuDiffProgram p)
{
    pReadAfterTwoReadStallPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, twoReadStallScanRun });
    for (const uint32_t pc : pReadAfterTwoReadStallPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}

// superVU's EFU op waits for an FMAC result it reads, the interpreter's does not: its P
// lands by that wait later there. Where the interpreter then stalls on a result that superVU,
// issuing late, no longer waits for, the clocks come together again and the P lands up to
// the wait's cycles after the interpreter's. The MFPs the interpreter runs in the four cycles
// after such an op's P has landed become NOPs.
inline std::vector<uint32_t> pReadAfterOperandWaitPcs;
inline void operandWaitPScanRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    const VuRegUsageTable& usage = vu == 0 ? vu0RegUsageTable : vu1RegUsageTable;
    u.vi[kVuRegTpc].u = start;
    vpuStat |= runBit(vu);
    bool open = false;
    uint32_t opStart = 0, opLatency = 0;
    for (int n = 0; n < 400000 && (vpuStat & runBit(vu)) != 0; ++n) {
        const uint32_t pc = u.vi[kVuRegTpc].u;
        uint32_t lower, upper;
        std::memcpy(&lower, u.microMem + pc, 4);
        std::memcpy(&upper, u.microMem + pc + 4, 4);
        VuRegUsage use {};
        if ((upper & kI) == 0) {
            u.instrWord = lower;
            usage.slots[vuLowerSlot(lower)](&use);
        }
        bool waits = false;
        if (use.pipe == kVuPipeEfu && (use.viWrite & kVuUseP) != 0)
            for (const VuFmacPipe& e : u.fmac)
                waits |= e.busy && e.target != 0
                    && ((e.target == use.vfRead0 && (e.compMask & use.vfRead0Mask) != 0)
                        || (e.target == use.vfRead1 && (e.compMask & use.vfRead1Mask) != 0));
        const bool sameOp = open && u.efu.startCycle == opStart;
        (vu == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        const uint32_t ran = u.cycle - 1;
        if (sameOp && (upper & kI) == 0 && (lower & 0xfe0007ffu) == 0x8000067cu && ran - opStart > opLatency
            && ran - opStart <= opLatency + 4)
            pReadAfterOperandWaitPcs.push_back(pc);
        if (use.pipe == kVuPipeEfu && (use.viWrite & kVuUseP) != 0) {
            open = waits;
            opStart = u.efu.startCycle;
            opLatency = u.efu.latency;
        }
    }
}
inline VuDiffProgram withoutPReadsAfterOperandWaits(VuDiffProgram p)
{
    pReadAfterOperandWaitPcs.clear();
    runProgram(p, VuDiffBackend { "interpreter", interpPrepare, operandWaitPScanRun });
    for (const uint32_t pc : pReadAfterOperandWaitPcs)
        p.pairs[pc / 8].lower = kNopLower;
    return p;
}

} // namespace vudiff
