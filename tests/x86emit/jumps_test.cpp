/*
 * Checks the emission of x86 jumps and the later patching of their displacements. A test sets the
 * shared output position, emits a jump, moves on to the intended target and patches; patching
 * measures from the jump's slot to the current position, so this order matters. Slots, positions
 * and bytes are compared directly. The last test also emits a whole function into a mapped page,
 * with its forward branch patched in one of four ways, and calls it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "emitbuffer.h"
#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "support/log_capture.h"
#include "x86emit/integer.h"
#include "x86emit/jumps.h"
#include "x86emit/modrm.h"

using namespace x86;
using Bytes = std::vector<uint8_t>;

// Short jumps take 2 bytes with the slot at +1, a long JMP takes 5 with the slot at +1, and a long
// Jcc takes 6 with the slot at +2, behind 0F 8x. The eight jumps therefore start at 0, 2, 4, 9,
// 15, 17, 23 and 25 and end at 31.
TEST(X86Jumps, EmitFunctionsReturnTheirDisplacementSlots)
{
    EmitBuffer buf;
    EXPECT_EQ(emitJump8(kJumpAlways, 0), buf.bytes + 1);
    EXPECT_EQ(emitJump8(kCondNE, 0), buf.bytes + 3);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(emitJump32(kJumpAlways, 0)), buf.bytes + 5);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(emitJump32(kCondE, 0)), buf.bytes + 11);
    EXPECT_EQ(emitJccByOpcode_rel8(0x72, 0), buf.bytes + 16);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(emitJccByOpcode_rel32(0x82, 0)), buf.bytes + 19);
    EXPECT_EQ(emitJNLE_rel8(0), buf.bytes + 24);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(emitJNG_rel32(0)), buf.bytes + 27);
    EXPECT_EQ(emitGetOutPtr(), buf.bytes + 31);
}

TEST(X86Jumps, ShortPatchOutOfRangeReportsAndStoresNothing)
{
    struct Case {
        int before; // bytes ahead of the jump
        int after; // bytes between the jump and the patch
        bool aligned;
    };
    // 128 bytes ahead does not fit; a position behind the slot comes out negative.
    for (Case c : { Case { 0, 128, false }, Case { 0, 128, true }, Case { 0, 200, true },
             Case { 16, -4, false }, Case { 16, -4, true }, Case { 16, -2, false } }) {
        alignas(16) static uint8_t code[512];
        std::memset(code, 0xAA, sizeof code);
        emitSetOutPtr(code + c.before);
        uint8_t* slot = emitJMP_rel8(0x33);
        // A short displacement counts from the byte behind the slot. With 16 bytes ahead, slot + 1
        // is code + 18, so -4 still lands inside the array, at code + 14.
        emitSetOutPtr(slot + 1 + c.after);
        uint8_t* const position = emitGetOutPtr();
        LogCapture log;
        EXPECT_THROW(c.aligned ? patchJump8Aligned(slot) : patchJump8(slot), Exception::LogicError)
            << c.after << (c.aligned ? " aligned" : "");
        EXPECT_NE(log.text().find("j8 greater than 0x7f!!"), std::string::npos);
        EXPECT_EQ(*slot, 0x33);
        // A refused patch must leave the output position alone, in the aligned form too.
        EXPECT_EQ(emitGetOutPtr(), position);
    }
}

TEST(X86Jumps, ShortPatchAtTheLimitsIsSilent)
{
    alignas(16) static uint8_t code[512];
    for (int after : { 0, 127 }) {
        emitSetOutPtr(code);
        uint8_t* slot = emitJMP_rel8(0);
        emitSetOutPtr(slot + 1 + after);
        LogCapture log;
        patchJump8(slot);
        EXPECT_EQ(*slot, after);
        EXPECT_EQ(log.text(), "");
    }
}

TEST(X86Jumps, ForwardJumpReservesTheLongFormAndPatchesOnce)
{
    EmitBuffer buf;
    {
        X86ForwardJump jmp;
        EXPECT_EQ(jmp.start, buf.bytes);
        EXPECT_EQ(jmp.cc, kJumpAlways);
        EXPECT_EQ(jmp.longSize(), 5);
        EXPECT_EQ(emitGetOutPtr(), buf.bytes + 5);
        X86ForwardJump jcc(kCondS);
        EXPECT_EQ(jcc.longSize(), 6);
        EXPECT_EQ(emitGetOutPtr(), buf.bytes + 11);
        // Nothing follows jcc, so it shrinks to the two bytes 78 00 and the position falls from 11
        // to 7. With start cleared, the end of the block does not patch it again.
        jcc.patchToHere();
        EXPECT_EQ(jcc.start, nullptr);
        EXPECT_EQ(emitGetOutPtr(), buf.bytes + 7);
    }
    // The outer jump lands behind the inner one, which the inner patch already moved down.
    EXPECT_EQ(buf.written(), (Bytes { 0xEB, 0x02, 0x78, 0x00 }));
    static_assert(sizeof(X86ForwardJump) == 12);
}

namespace {

extern "C" int tripleNegated(int x)
{
    return -3 * x;
}

using GeneratedFunction = int (*)(int);

enum class Patch { jump8, jump32, forwardShort, forwardLong };

void emitBytes(std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        emitWrite8(b);
}

void emitEpilogue()
{
    emitBytes({ 0x5F, 0x5E, 0x5B, 0x5D }); // pop edi, esi, ebx, ebp
    emitRET();
}

// int f(int x) { return x >= 0 ? x + 1000 : tripleNegated(x); } with the branch to the
// negative path written forward and patched in one of four ways. The code clobbers every
// callee-saved register between saving and restoring it.
void emitFunction(Patch patch, int padding)
{
    emitBytes({ 0x55, 0x53, 0x56, 0x57 }); // push ebp, ebx, esi, edi
    emitWrite8(0x8B); // mov eax, [esp + 20]
    // The argument lies above four pushed registers and the return address: 4 * 4 + 4 = 20.
    emitSibOperand(eax, X86MemOperand::fromRegister(esp).plusOffset(20));
    emitBytes({ 0x89, 0xC3, 0x89, 0xC6, 0x89, 0xC7, 0x89, 0xC5 }); // mov ebx/esi/edi/ebp, eax
    emitBytes({ 0x85, 0xDB }); // test ebx, ebx

    auto positivePath = [padding] {
        emitWrite8(0x8D); // lea eax, [esi + 1000]
        emitSibOperand(eax, X86MemOperand::fromRegister(esi).plusOffset(1000));
        emitEpilogue();
        emitINT3Fill(padding);
    };
    uint8_t* slot8 = nullptr;
    uint32_t* slot32 = nullptr;
    if (patch == Patch::jump8 || patch == Patch::jump32) {
        if (patch == Patch::jump8)
            slot8 = emitJL_rel8(0);
        else
            slot32 = emitJL_rel32(0);
        positivePath();
        if (slot8)
            patchJump8(slot8);
        else
            patchJump32(slot32);
    } else {
        // The jump gets its target where this block ends, so the positive path has to be emitted
        // inside it.
        X86ForwardJump toNegative(kCondL);
        positivePath();
    }
    emitBytes({ 0x57 }); // push edi
    // The call is relative to its own address, so it may be emitted only after the patch, which
    // can pull the output position down.
    emitCALL_rel32(reinterpret_cast<const void*>(&tripleNegated));
    emitBytes({ 0x83, 0xC4, 0x04 }); // add esp, 4
    emitEpilogue();
}

} // namespace

TEST(X86Jumps, GeneratedFunctionTakesBothBranches)
{
    constexpr size_t kPage = 4096;
    uint8_t* page = static_cast<uint8_t*>(hostPagesMap(nullptr, kPage));
    ASSERT_NE(page, nullptr);
    struct Case {
        Patch patch;
        int padding;
        Bytes jump; // the bytes of the branch as it ended up
    };
    // The branch skips a 6-byte LEA, a 5-byte epilogue and the padding: 11 + 116 = 127 still fits
    // the short form, 11 + 117 = 128 needs the long one, and 11 + 400 = 411 is 0x19B.
    const Case cases[] = {
        { Patch::jump8, 0, { 0x7C, 0x0B } },
        { Patch::jump32, 0, { 0x0F, 0x8C, 0x0B, 0, 0, 0 } },
        { Patch::forwardShort, 0, { 0x7C, 0x0B } },
        { Patch::forwardShort, 116, { 0x7C, 0x7F } },
        { Patch::forwardLong, 117, { 0x0F, 0x8C, 0x80, 0, 0, 0 } },
        { Patch::forwardLong, 400, { 0x0F, 0x8C, 0x9B, 0x01, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.patch) << " padding " << c.padding);
        std::memset(page, 0xCC, kPage);
        emitSetOutPtr(page);
        emitFunction(c.patch, c.padding);
        // The pushes, the load of x, the four copies and the TEST put the branch at offset 18.
        constexpr int kJumpAt = 4 + 4 + 8 + 2;
        EXPECT_EQ(Bytes(page + kJumpAt, page + kJumpAt + c.jump.size()), c.jump);
        auto f = reinterpret_cast<GeneratedFunction>(page);
        EXPECT_EQ(f(5), 1005);
        EXPECT_EQ(f(0), 1000);
        EXPECT_EQ(f(-1), 3);
        EXPECT_EQ(f(-7000), 21000);
    }
    hostPagesUnmap(page, kPage);
}
