// The LEA lowerings run on this processor: for random operand shapes, register values and
// displacements the destination gets the address, every other register keeps its value
// and, where the flags are to be kept, EFLAGS come out as they went in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "foundation/hostmem.h"
#include "x86emit/integer.h"
#include "x86emit/output.h"

using namespace x86;

namespace {

// The arithmetic flags: CF, PF, AF, ZF, SF, OF.
constexpr uint32_t kArithmeticFlags = 0x8D5;

struct Machine {
    uint32_t in[8];
    uint32_t out[8];
    uint32_t flagsIn;
    uint32_t flagsOut;
    uint32_t espAtLea;
};
Machine machine;

uint32_t addressOf(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A cdecl function that loads every register but ESP from machine.in, sets EFLAGS, runs the
// code under test, and stores EFLAGS and every register (ESP included) to machine.
template <typename Body> void emitHarness(Body body)
{
    for (const X86Register32& reg : { ebp, ebx, esi, edi })
        emitPUSH_r32(reg);
    for (int r = 0; r < 8; ++r) {
        if (r != esp.id)
            emitMOV_r32_m32(X86Register32(r), addressOf(&machine.in[r]));
    }
    emitPUSH_m32(addressOf(&machine.flagsIn));
    emitPOPFD();
    emitMOV_m32_r32(addressOf(&machine.espAtLea), esp);
    body();
    emitPUSHFD();
    emitPOP_m32(addressOf(&machine.flagsOut));
    for (int r = 0; r < 8; ++r)
        emitMOV_m32_r32(addressOf(&machine.out[r]), X86Register32(r));
    for (const X86Register32& reg : { edi, esi, ebx, ebp })
        emitPOP_r32(reg);
    emitRET();
}

struct Shape {
    int base; // -1 for none
    int index; // -1 for none
    int factor; // 1, 2, 3, 4, 5, 8 or 9
    int32_t displacement;
};

Shape randomShape(std::mt19937& rng)
{
    auto reg = [&rng] { return static_cast<int>(rng() % 8); };
    auto nonEsp = [&rng] {
        int r = static_cast<int>(rng() % 7);
        return r >= 4 ? r + 1 : r;
    };
    Shape s { -1, -1, 1, 0 };
    switch (rng() % 5) {
    case 0: // absolute
        break;
    case 1: // a lone register
        s.index = reg();
        break;
    case 2: { // a scaled index, no base
        static const int factors[] = { 2, 3, 4, 5, 8, 9 };
        s.index = nonEsp();
        s.factor = factors[rng() % 6];
        break;
    }
    case 3: // base and index
        s.base = reg();
        s.index = s.base == esp.id ? nonEsp() : reg();
        break;
    default: { // base and scaled index
        static const int factors[] = { 2, 4, 8 };
        s.base = reg();
        s.index = nonEsp();
        s.factor = factors[rng() % 3];
        break;
    }
    }
    switch (rng() % 3) {
    case 0:
        s.displacement = 0;
        break;
    case 1:
        s.displacement = static_cast<int8_t>(rng());
        break;
    default:
        s.displacement = static_cast<int32_t>(rng());
        break;
    }
    return s;
}

uint32_t registerValue(int reg)
{
    return reg == esp.id ? machine.espAtLea : machine.in[reg];
}

uint32_t expectedAddress(const Shape& s)
{
    uint32_t address = static_cast<uint32_t>(s.displacement);
    if (s.base >= 0)
        address += registerValue(s.base);
    if (s.index >= 0)
        address += registerValue(s.index) * static_cast<uint32_t>(s.factor);
    return address;
}

void runLowerings(bool wide)
{
    constexpr size_t kPage = 4096;
    uint8_t* page = static_cast<uint8_t*>(hostPagesMap(nullptr, kPage));
    ASSERT_NE(page, nullptr);
    std::mt19937 rng(wide ? 0x1EA32u : 0x1EA16u);
    for (int iteration = 0; iteration < 6000; ++iteration) {
        const Shape s = randomShape(rng);
        int dst = static_cast<int>(rng() % 7);
        dst = dst >= 4 ? dst + 1 : dst;
        const bool keepFlags = rng() & 1;
        const X86MemOperand operand = X86Address { s.base, s.index, s.factor, s.displacement }.normalize();

        for (uint32_t& value : machine.in)
            value = rng();
        machine.flagsIn = (rng() & 1) ? (0x2 | kArithmeticFlags) : 0x2;
        std::memset(page, 0xCC, kPage);
        emitSetOutPtr(page);
        emitHarness([&] {
            if (wide)
                emitLEA_r32_ri(X86Register32(dst), operand, keepFlags);
            else
                emitLEA_r16_ri(X86Register16(dst), operand, keepFlags);
        });
        reinterpret_cast<void (*)()>(page)();

        SCOPED_TRACE(testing::Message()
            << (wide ? "r32" : "r16") << " dst " << dst << " base " << s.base << " index " << s.index
            << " factor " << s.factor << " disp " << s.displacement << (keepFlags ? " keep" : " free")
            << " flags " << machine.flagsIn);
        const uint32_t address = expectedAddress(s);
        const uint32_t expected = wide ? address : (machine.in[dst] & 0xFFFF0000u) | (address & 0xFFFFu);
        ASSERT_EQ(machine.out[dst], expected);
        for (int r = 0; r < 8; ++r) {
            if (r != dst) {
                ASSERT_EQ(machine.out[r], registerValue(r)) << "register " << r;
            }
        }
        if (keepFlags) {
            ASSERT_EQ(machine.flagsOut & kArithmeticFlags, machine.flagsIn & kArithmeticFlags);
        }
    }
    hostPagesUnmap(page, kPage);
}

} // namespace

TEST(X86Lea, LoweringsComputeTheAddressAndKeepWhatTheyMust32)
{
    runLowerings(true);
}

TEST(X86Lea, LoweringsComputeTheAddressAndKeepWhatTheyMust16)
{
    runLowerings(false);
}
