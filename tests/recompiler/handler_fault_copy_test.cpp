// A guest fault thrown by a memory handler in the middle of a block: the register copy the
// exception carries holds the values the block had computed, also those that sat in MMX, XMM
// and the constant state when the handler ran.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/exceptions.h"
#include "recompiler/cache_translators.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"

using namespace recdiff;
using namespace r5900;

namespace {

constexpr uint32_t kThrowPage = 0x70003000;
constexpr uint32_t kThrowPhys = 0x17003000;

// The destination comes first here, as in assembler order, while rType takes both sources before
// it.
constexpr uint32_t por(uint32_t d, uint32_t s, uint32_t t) { return rType(28, s, t, d, 18, 41); }

uint32_t throwRead32(uint32_t a)
{
    throw R5900Exception::BusError(a, false);
}
void throwWrite64(uint32_t a, const uint64_t*)
{
    throw R5900Exception::BusError(a, true);
}

// If no exception arrives, thrown stays false and copy stays zeroed, so two runs without a fault
// would compare equal. Check thrown before comparing copies.
struct Faulted {
    bool thrown = false;
    EeRegisterFile copy {};
};

Faulted runToFault(const StartState& s, bool recompiled)
{
    loadStart(s);
    // Only the 32-bit read and the 64-bit write have handlers, so programs may reach the page only
    // with LW and SD.
    const int set = vtlbAddHandlerSet(
        nullptr, nullptr, throwRead32, nullptr, nullptr, nullptr, nullptr, nullptr, throwWrite64, nullptr);
    vtlbMapHandlerRange(set, kThrowPhys, 0x1000);
    vtlbMapVirtToPhys(kThrowPage, kThrowPhys, 0x1000);
    useBackEnd(recompiled, true);
    Faulted f;
    try {
        runSlicesToStop(s, recompiled, 100);
    } catch (const R5900Exception::BaseExcept& ex) {
        f.thrown = true;
        // The exception object ends with this catch block, so its registers are copied out here.
        f.copy = ex.cpuState;
    }
    return f;
}

StartState program(std::vector<uint32_t> words)
{
    StartState s = seededProgram(std::move(words), 23);
    // Programs address the page through r22: lw(8, 22, 4) reads 0x70003004.
    s.gpr[22].SD[0] = int32_t(kThrowPage);
    return s;
}

// Returns the first mismatch, or an empty string when all match. Both doublewords are compared
// because POR writes all 128 bits.
std::string firstCopyDifference(const EeRegisterFile& a, const EeRegisterFile& b)
{
    for (int r = 0; r < 32; ++r)
        for (int w = 0; w < 2; ++w)
            if (a.GPR[r].UD[w] != b.GPR[r].UD[w])
                return "GPR " + std::to_string(r) + " doubleword " + std::to_string(w);
    if (a.pc != b.pc)
        return "pc";
    if (a.delaySlot != b.delaySlot)
        return "delay slot";
    return "";
}

} // namespace

TEST(RecHandlerFault, TheExceptionsCopyHoldsTheCachedResults)
{
    struct Case {
        const char* name;
        bool cached; // the cache-only translators keep results in MMX and XMM
        std::vector<uint32_t> code;
    };
    // The instructions after the access must leave no trace in the copy: r9 set to 9 would mean
    // the block ran past the fault. In the delay slot case the branch offset 1 counts from word 3,
    // so taken or not it leads to word 4.
    const std::vector<Case> cases = {
        { "MMX and XMM results before a throwing read", true,
            { daddu(1, 2, 3), por(4, 5, 6), daddu(7, 1, 4), lw(8, 22, 4), addiu(9, 0, 9) } },
        { "a throwing 64-bit write with cached results", true,
            { daddu(1, 2, 3), por(4, 5, 6), sd(7, 22, 8), daddu(10, 1, 1) } },
        { "a throwing read in a delay slot", true,
            { daddu(1, 2, 3), por(4, 5, 6), beq(0, 0, 1), lw(8, 22, 12), addiu(9, 0, 9), addiu(10, 0, 10) } },
        { "constants not yet stored", false,
            { ori(1, 0, 0x1234), lui(2, 0x5678), addiu(3, 1, 5), lw(8, 22, 4), addiu(9, 0, 9) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass, covering both runs, so the uncached case gets no translators from
        // the case before.
        std::optional<cachetx::TranslatorScope> scope;
        if (c.cached)
            scope.emplace();
        const StartState s = program(c.code);
        const Faulted a = runToFault(s, false);
        const Faulted b = runToFault(s, true);
        ASSERT_TRUE(a.thrown);
        ASSERT_TRUE(b.thrown);
        EXPECT_EQ(firstCopyDifference(a.copy, b.copy), "");
    }
}
