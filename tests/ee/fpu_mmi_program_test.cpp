// A guest program mixing COP1 and multimedia instructions, run by the interpreter from
// virtual-TLB memory.
#include <gtest/gtest.h>

#include <cstring>
#include <xmmintrin.h>

#include "ee/fpu.h"
#include "ee_fpu_mmi.h"
#include "ee_machine.h"

namespace {

constexpr uint32_t kBase = 0x00300000;
constexpr uint32_t kResults = 0x00030000;

uint32_t word(uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, testRam() + kResults + offset, 4);
    return v;
}

struct Quad {
    uint32_t offset;
    uint32_t w[4];
};

void runProgram()
{
    eeTestReset();
    eeTestLoad(kBase, guest_ee_fpu_mmi, guest_ee_fpu_mmi_size);
    cpuRegs.pc = kBase;
    ASSERT_TRUE(eeTestRunTo(kBase + 8)) << "the program never reached its spin loop";
}

class EeFpuMmiProgram : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EeFpuMmiProgram, LeavesTheExpectedResults)
{
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(GetParam());
    runProgram();
    _mm_setcsr(saved);

    const uint32_t floats[][2] = {
        {0x00, 0x40600000}, // 3.5
        {0x04, 0x40400000}, // 3.0
        {0x08, 0x3fc00000}, // 1.5
        {0x0c, 0x3fb504f3}, // sqrt 2
        {0x10, 0x40a80000}, // 5.25
        {0x14, 3},          // truncated 3.5
        {0x18, 0x40400000}, // 3.0
        {0x24, 0x7f7fffff}, // overflow clamps
    };
    for (const auto& f : floats)
        EXPECT_EQ(word(f[0]), f[1]) << "offset 0x" << std::hex << f[0];

    EXPECT_EQ(word(0x1c), 0u) << "BC1T must skip the marker";
    EXPECT_EQ(word(0x20), 1u) << "its delay slot must run";
    EXPECT_EQ(word(0x28), 0x01000001u | kFcrCondition | kFcrOverflow | kFcrStickyOverflow);

    const Quad quads[] = {
        {0x40, {11, 0x80008001, 27, 44}},                    // PADDW
        {0x50, {0x0000fff7, 0x7ffe8000, 0xffffffdf, 0x0000ffdc}}, // PSUBSH saturates at -32768
        {0x60, {10, 1, 0x00010001, 0x7fff8000}},             // PEXTLW
        {0x70, {10, 0x00010001, 1, 0x7fff8000}},             // PCPYLD
        {0x80, {10, 0, 0xffffffa6, 0xffffffff}},             // PMULTW
        {0x90, {10, 0, 0xffffffa6, 0xffffffff}},             // PMFHL.LW
        {0xa0, {0x00010001, 30, 40, 1}},                     // QFSRV by 4 bytes
        {0xb0, {30, 0, 0, 0}},                               // PLZCW (low doubleword stored)
    };
    for (const auto& q : quads)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(word(q.offset + 4 * i), q.w[i]) << "offset 0x" << std::hex << q.offset << " word " << i;
}

// The host's rounding and flush modes at the time of the run must not matter.
INSTANTIATE_TEST_SUITE_P(HostMxcsr, EeFpuMmiProgram, ::testing::Values(0x1f80u, 0xffc0u));

} // namespace
