// The state a memory handler finds and leaves: called from compiled code it finds the x87
// stack empty whatever the block keeps in MMX, and a change it makes to MXCSR does not reach
// the rest of the block; the guest values cached in MMX and XMM survive it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/cache_translators.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/vtlb_codegen.h"

using namespace recdiff;
using namespace r5900;

namespace {

constexpr uint32_t kProbePage = 0x70005000;
constexpr uint32_t kProbePhys = 0x17005000;
constexpr uint32_t kHandlerMxcsr = 0x7f80 | 0x6000; // all masked, round toward zero

constexpr uint32_t por(uint32_t d, uint32_t s, uint32_t t) { return rType(28, s, t, d, 18, 41); }
constexpr uint32_t lwl(uint32_t t, uint32_t b, uint32_t o) { return iType(34, b, t, o); }
constexpr uint32_t sh(uint32_t t, uint32_t b, uint32_t o) { return iType(41, b, t, o); }

struct Probe {
    uint8_t x87Tags;
    uint32_t mxcsr;
};
std::vector<Probe> probes;

uint32_t readMxcsr()
{
    uint32_t m;
    asm volatile("stmxcsr %0" : "=m"(m));
    return m;
}

void note()
{
    probes.push_back({ x87TagByte(), readMxcsr() });
}

uint32_t probeRead32(uint32_t a)
{
    note();
    return a ^ 0x5a5a5a5a;
}
void probeWrite32(uint32_t, uint32_t)
{
    note();
    uint32_t m = kHandlerMxcsr;
    asm volatile("ldmxcsr %0" : : "m"(m));
}
void probeWrite64(uint32_t, const uint64_t*)
{
    note();
}
// A handler that returns with MMX in use, as code using MMX without EMMS would.
void probeWrite16(uint32_t, uint16_t)
{
    note();
    asm volatile("pxor %%mm3, %%mm3" : : : "mm3");
}

bool runProgram(const StartState& s, bool recompiled, RunResult& out)
{
    loadStart(s);
    const int set = vtlbAddHandlerSet(
        nullptr, nullptr, probeRead32, nullptr, nullptr, nullptr, probeWrite16, probeWrite32, probeWrite64, nullptr);
    vtlbMapHandlerRange(set, kProbePhys, 0x1000);
    vtlbMapVirtToPhys(kProbePage, kProbePhys, 0x1000);
    useBackEnd(recompiled, true);
    probes.clear();
    const uint32_t mxcsr = readMxcsr();
    runSlicesToStop(s, recompiled, 100);
    uint32_t m = mxcsr;
    asm volatile("ldmxcsr %0" : : "m"(m));
    out = capture();
    return cpuRegs.pc == s.stopPc;
}

StartState program(std::vector<uint32_t> words)
{
    StartState s = seededProgram(std::move(words), 21);
    s.gpr[20].SD[0] = int32_t(kDataBase);
    s.gpr[22].SD[0] = int32_t(kProbePage);
    return s;
}

} // namespace

TEST(RecHandlerSave, HandlersFindAnEmptyX87StackAndTheBlockKeepsItsMxcsr)
{
    struct Case {
        const char* name;
        bool cached;
        std::vector<uint32_t> code;
        size_t probes;
    };
    const std::vector<Case> cases = {
        { "MMX and XMM cached", true,
            { daddu(1, 2, 3), por(4, 5, 6), sw(1, 22, 0), lw(7, 22, 4), daddu(8, 1, 4), por(9, 4, 1) }, 2 },
        { "only XMM cached", true, { por(4, 5, 6), sw(4, 22, 0), lw(7, 22, 4), por(9, 4, 4) }, 2 },
        { "MMX cached, a 64-bit store", true,
            { daddu(1, 2, 3), sd(1, 22, 8), sw(1, 22, 0), lw(7, 22, 4), daddu(8, 1, 1) }, 3 },
        { "nothing cached", false, { sw(1, 22, 0), lw(7, 22, 4), addiu(8, 7, 1) }, 2 },
        // The merge load's interpreter call ends MMX use: the handler calls after it save
        // nothing, and the first one returns with MMX in use.
        { "a handler that leaves MMX in use", false,
            { lwl(2, 20, 5), sh(1, 22, 0), lw(7, 22, 4), addiu(8, 7, 1) }, 2 },
        // Blocks chain without EMMS: the second block's handler call comes before any MMX use
        // of its own, with MMX left in use by the block before.
        { "MMX left in use by the block chained from", true,
            { addiu(30, 0, 3), daddu(1, 2, 3), j(kCodeBase + 16), NOP, lw(7, 22, 4), addiu(30, 30, 0xffff),
                bne(30, 0, -6), NOP },
            3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<cachetx::TranslatorScope> scope;
        if (c.cached)
            scope.emplace();
        const StartState s = program(c.code);
        RunResult a, b;
        ASSERT_TRUE(runProgram(s, false, a));
        ASSERT_TRUE(runProgram(s, true, b));
        EXPECT_EQ(firstDifference(a, b), "");
        EXPECT_EQ(vtlbSimdSaveDepth(), 0u);
        ASSERT_EQ(probes.size(), c.probes);
        const uint32_t blockMxcsr = emuSettings.sseMXCSR;
        for (size_t k = 0; k < probes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(probes[k].x87Tags, 0) << "the x87 stack is not empty in the handler";
            // The read after the store that changed MXCSR sees the block's own value again.
            EXPECT_EQ(probes[k].mxcsr, blockMxcsr);
        }
    }
}
