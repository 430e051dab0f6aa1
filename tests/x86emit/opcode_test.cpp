/*
 * Checks the bytes that the ModRM and SIMD opcode emitters write, without running them. A fresh
 * EmitBuffer points the emitter at its own array, and written() returns what lies between its
 * start and the current position, so several calls in a row are compared as one sequence.
 */
#include <gtest/gtest.h>

#include "emitbuffer.h"
#include "x86emit/modrm.h"
#include "x86emit/simd.h"

using Bytes = std::vector<uint8_t>;

// The byte is mod << 6 | reg << 3 | rm, so 3, 1, 0 gives 0xC0 + 0x08 = 0xC8.
TEST(EmitModRM, FieldsPackIntoOneByte)
{
    EmitBuffer buf;
    emitModRM(3, 1, 0);
    emitModRM(0, 7, 5);
    emitModRM(1, 0, 4);
    EXPECT_EQ(buf.written(), (Bytes{0xC8, 0x3D, 0x44}));
}

TEST(EmitModRM, AbsoluteFormIsMod00Rm101AndDisp32)
{
    struct Case {
        uint32_t reg;
        uint32_t address;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, 0x1000, {0x05, 0x00, 0x10, 0x00, 0x00}},
        {0, 0, {0x05, 0x00, 0x00, 0x00, 0x00}},
        {1, 0x12345678, {0x0D, 0x78, 0x56, 0x34, 0x12}},
        {7, 0x7FFFFFF0, {0x3D, 0xF0, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        EmitBuffer buf;
        emitModRMAbs(c.reg, c.address);
        EXPECT_EQ(buf.written(), c.bytes) << "reg " << c.reg;
    }
    EmitBuffer buf;
    emitModRMAbs(2, reinterpret_cast<const void*>(0x00402000));
    EXPECT_EQ(buf.written(), (Bytes{0x15, 0x00, 0x20, 0x40, 0x00}));
}

// When the low byte of the value is 0x38 or 0x3A it selects the map and the high byte is the
// opcode, so 0x1D38 becomes 0F 38 1D. A zero prefix writes no byte.
TEST(EmitSimd, OpcodeBytesForEveryMapAndPrefix)
{
    struct Case {
        uint8_t prefix;
        uint16_t opcode;
        Bytes bytes;
    };
    const Case cases[] = {
        {0x66, 0xDB, {0x66, 0x0F, 0xDB}},
        {0x00, 0x28, {0x0F, 0x28}},
        {0x66, 0x1D38, {0x66, 0x0F, 0x38, 0x1D}},
        {0x00, 0x0F3A, {0x0F, 0x3A, 0x0F}},
        {0xF3, 0x12, {0xF3, 0x0F, 0x12}},
        {0xF2, 0x58, {0xF2, 0x0F, 0x58}},
        {0x66, 0x0E3A, {0x66, 0x0F, 0x3A, 0x0E}},
        {0x00, 0x0038, {0x0F, 0x38, 0x00}},
        // A high byte alone does not make a three-byte opcode.
        {0x00, 0x3812, {0x0F, 0x12}},
    };
    for (const Case& c : cases) {
        EmitBuffer buf;
        emitSimdOpcode(c.prefix, c.opcode);
        EXPECT_EQ(buf.written(), c.bytes) << std::hex << int(c.prefix) << " " << c.opcode;
    }
}

TEST(EmitSimd, MapHelpersBuildThreeByteValues)
{
    EXPECT_EQ(simdOpcode0F38(0x1D), 0x1D38);
    EXPECT_EQ(simdOpcode0F3A(0x0F), 0x0F3A);
    EXPECT_TRUE(simdIsThreeByte(0x1538));
    EXPECT_FALSE(simdIsThreeByte(0x12));
}

TEST(EmitSimd, ProbeInstructionsEncodeAsTheProcessorExpects)
{
    EmitBuffer buf;
    // These are MOVSLDUP XMM1, XMM0, then PABSW XMM0, XMM1 and BLENDVPD XMM1, XMM0.
    emitSimdOpcode(kSimdPrefixF3, 0x12);
    emitModRM(3, 1, 0);
    emitSimdOpcode(kSimdPrefix66, simdOpcode0F38(0x1D));
    emitModRM(3, 0, 1);
    emitSimdOpcode(kSimdPrefix66, simdOpcode0F38(0x15));
    emitModRM(3, 1, 0);
    EXPECT_EQ(buf.written(), (Bytes{0xF3, 0x0F, 0x12, 0xC8, 0x66, 0x0F, 0x38, 0x1D, 0xC1, 0x66, 0x0F, 0x38, 0x15,
                                    0xC8}));
}
