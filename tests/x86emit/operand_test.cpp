/*
 * Checks how registers and address expressions turn into memory operands. An X86Address holds
 * base, index, factor and displacement as written; normalize() returns an X86MemOperand whose
 * scale is a shift count and whose registers sit where the encoding allows them, or throws
 * Exception::LogicError. The builders of X86MemOperand give such operands directly, while register
 * arithmetic gives an X86Address that still has to be normalised. In both types -1 stands for no
 * register.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "x86emit/modrm.h"

using namespace x86;

namespace {

void expectOperand(const X86MemOperand& op, int32_t base, int32_t index, int32_t scale, int32_t displacement)
{
    EXPECT_EQ(op.base(), base);
    EXPECT_EQ(op.index(), index);
    EXPECT_EQ(op.scale(), scale);
    EXPECT_EQ(op.displacement(), displacement);
}

} // namespace

TEST(X86Register, ObjectsHoldTheirNumbers)
{
    EXPECT_EQ(X86Register32::fromNumber(6).id, esi.id);
    EXPECT_TRUE(X86Register32::fromNumber(3).equals(ebx));
    EXPECT_TRUE(eax.differs(ecx));
    EXPECT_FALSE(edx.differs(X86Register32::fromNumber(2)));
    EXPECT_EQ(emptyReg.id, -1);
    EXPECT_EQ(X86RegisterSSE().id, -1);
    EXPECT_EQ(X86RegisterCL().id, 1);
    const X86Register8& asByte = cl;
    EXPECT_EQ(asByte.id, 1);
    // The high-byte registers take the numbers 4 to 7, so BH shares 7 with EDI.
    EXPECT_EQ(bh.id, 7);
    EXPECT_EQ(xmm7.id, 7);
    EXPECT_EQ(mm3.id, 3);
    EXPECT_EQ(sp.id, 4);
}

TEST(X86MemOperand, NormalizeTurnsFactorsIntoShifts)
{
    struct Case {
        X86Address in;
        X86Address out; // base, index, shift, displacement
    };
    // A factor of 3, 5 or 9 uses the index as base too: 5 * ESI becomes ESI + (ESI << 2). A lone
    // base moves to the index slot. ESP cannot be an index, since index 4 means none in a SIB
    // byte, so a lone ESP becomes base 4 with index 4; the scale beside it has no effect on the
    // address.
    const Case cases[] = {
        { { -1, 0, 1, 0 }, { -1, 0, 0, 0 } },
        { { -1, 0, 0, 0 }, { -1, 0, 0, 0 } },
        { { -1, 0, 2, 0 }, { -1, 0, 1, 0 } },
        { { -1, 0, 4, 0 }, { -1, 0, 2, 0 } },
        { { -1, 0, 8, 0 }, { -1, 0, 3, 0 } },
        { { -1, 3, 3, 4 }, { 3, 3, 1, 4 } },
        { { -1, 6, 5, 0 }, { 6, 6, 2, 0 } },
        { { -1, 7, 9, -8 }, { 7, 7, 3, -8 } },
        { { 2, 1, 8, 0 }, { 2, 1, 3, 0 } },
        { { 4, 5, 2, 0 }, { 4, 5, 1, 0 } },
        { { 3, -1, 0, 8 }, { -1, 3, 0, 8 } },
        { { 4, -1, 0, 0 }, { 4, 4, 0, 0 } },
        { { -1, -1, 0, 0x1000 }, { -1, -1, 0, 0x1000 } },
        { { -1, 4, 0, 0 }, { 4, 4, 0, 0 } },
        { { -1, 4, 1, 12 }, { 4, 4, 1, 12 } },
        { { 4, 4, 0, 0 }, { 4, 4, 0, 0 } },
        // ESP as index beside another base at factor 1 trades places with it.
        { { 0, 4, 1, 0 }, { 4, 0, 0, 0 } },
        { { 5, 4, 0, 16 }, { 4, 5, 0, 16 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.base << " " << c.in.index << " " << c.in.factor);
        expectOperand(c.in.normalize(), c.out.base, c.out.index, c.out.factor, c.out.displacement);
    }
}

// The address keeps its factor: normalising it again gives the same operand, and an
// operand cannot be normalised a second time at all.
TEST(X86MemOperand, NormalizingAnAddressAgainGivesTheSameOperand)
{
    const X86Address address { -1, 0, 2, 0 };
    expectOperand(address.normalize(), -1, 0, 1, 0);
    expectOperand(address.normalize(), -1, 0, 1, 0);
    EXPECT_EQ(address.factor, 2);
}

TEST(X86MemOperand, BuildersGiveNormalisedOperandsExceptRegisterArithmetic)
{
    expectOperand(X86MemOperand::fromAddress(0x1234u), -1, -1, 0, 0x1234);
    expectOperand(X86MemOperand::fromRegister(ecx), -1, 1, 0, 0);
    expectOperand(X86MemOperand::fromRegister(esp), 4, 4, 0, 0);
    expectOperand(X86MemOperand::fromBaseIndex(ebx, esi), 3, 6, 0, 0);
    expectOperand(X86MemOperand::fromBaseIndex(ebp, esp), 4, 5, 0, 0);
    expectOperand(X86MemOperand::fromBaseIndex(emptyReg, esp), 4, 4, 0, 0);
    expectOperand(X86MemOperand::fromBaseIndex(edi, emptyReg), -1, 7, 0, 0);
    // Register arithmetic does not normalise: base, index and factor stand as written.
    const X86Address sum = ebx.plusRegister(ecx);
    EXPECT_EQ(sum.base, 3);
    EXPECT_EQ(sum.index, 1);
    EXPECT_EQ(sum.factor, 1);
    // timesScale takes a shift count, so 3 is stored as the factor 8.
    const X86Address scaled = edx.timesScale(3);
    EXPECT_EQ(scaled.base, -1);
    EXPECT_EQ(scaled.index, 2);
    EXPECT_EQ(scaled.factor, 8);
    expectOperand(eax.timesScale(0).normalize(), -1, 0, 0, 0);

    const X86Address raw { -1, 1, 4, 8 };
    expectOperand(raw.normalize(), -1, 1, 2, 8);
    const X86MemOperand copy = raw.normalize();
    expectOperand(copy, -1, 1, 2, 8);

    // plusOffset returns a changed copy and leaves op alone, while addOffset changes op itself and
    // returns it.
    X86MemOperand op = X86MemOperand::fromRegister(eax);
    expectOperand(op.plusOffset(-4), -1, 0, 0, -4);
    EXPECT_EQ(op.displacement(), 0);
    EXPECT_EQ(&op.addOffset(0x7F), &op);
    EXPECT_EQ(op.displacement(), 0x7F);
    // 0x7F + 0x80000000 is 0x8000007F, so an address in the upper 2 GB is held as a negative
    // displacement.
    op.addOffset(static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(static_cast<uint32_t>(op.displacement()), 0x8000007Fu);
}

TEST(X86MemOperand, DisplacementAndSibQueries)
{
    // A one-byte displacement is sign-extended by the processor, so it covers -128 to 127.
    EXPECT_TRUE(X86MemOperand::fromRegister(eax).plusOffset(127).hasByteDisplacement());
    EXPECT_TRUE(X86MemOperand::fromRegister(eax).plusOffset(-128).hasByteDisplacement());
    EXPECT_FALSE(X86MemOperand::fromRegister(eax).plusOffset(128).hasByteDisplacement());
    EXPECT_FALSE(X86MemOperand::fromRegister(eax).plusOffset(-129).hasByteDisplacement());

    // A SIB byte is needed for a base with an index, for a scaled index, and for ESP, because rm =
    // 100 in ModRM means that a SIB byte follows.
    EXPECT_FALSE(X86MemOperand::fromAddress(0x10u).needsSib());
    EXPECT_FALSE(X86MemOperand::fromRegister(ebp).needsSib());
    EXPECT_TRUE(X86MemOperand::fromRegister(esp).needsSib());
    EXPECT_TRUE(ecx.timesScale(1).normalize().needsSib());
    EXPECT_TRUE(X86MemOperand::fromBaseIndex(eax, ecx).needsSib());
}

// Before the bad register numbers come ESP as a scaled index or beside itself, the factors 3, 5
// and 9 beside a base, where the base slot is already taken, and factors that neither a shift nor
// index plus shifted index can make.
TEST(X86MemOperand, ShapesWithoutAnEncodingThrow)
{
    // Each of these would otherwise lose a register or a factor, or emit the wrong bytes.
    const X86Address shapes[] = {
        { -1, 4, 2, 0 },
        { -1, 4, 8, 0 },
        { -1, 4, 3, 0 },
        { 0, 4, 4, 0 },
        { 4, 4, 1, 0 },
        { 0, 1, 3, 0 },
        { 4, 2, 5, 8 },
        { 7, 6, 9, 0 },
        { -1, 0, 6, 0 },
        { -1, 0, 7, 0 },
        { -1, 0, 10, 0 },
        { 2, 0, 16, 0 },
        { -1, 0, -1, 0 },
        // Register numbers outside 0..7.
        { 8, 0, 1, 0 },
        { -1, 12, 1, 0 },
        { 0, 8, 0, 0 },
        { -2, 0, 1, 0 },
    };
    for (const X86Address& shape : shapes) {
        EXPECT_THROW(shape.normalize(), Exception::LogicError)
            << shape.base << " " << shape.index << " " << shape.factor;
    }
    // timesScale(1) asks for ESP * 2. The builders normalise by themselves, so they throw without
    // a call to normalize().
    EXPECT_THROW(esp.timesScale(1).normalize(), Exception::LogicError);
    EXPECT_THROW(esp.plusRegister(esp).normalize(), Exception::LogicError);
    EXPECT_THROW(X86MemOperand::fromBaseIndex(esp, esp), Exception::LogicError);
    EXPECT_THROW(X86MemOperand::fromRegister(X86Register32::fromNumber(12)), Exception::LogicError);
    EXPECT_THROW(X86MemOperand::fromBaseIndex(eax, X86Register32::fromNumber(9)), Exception::LogicError);
}
