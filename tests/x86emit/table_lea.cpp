// The LEA lowering: every rule with the flags free and kept, at 32 and 16 bits, and the
// register-number LEA functions.
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86operands.h"
#include "x86ref_lea.h"
#include "x86table.h"

namespace {

using namespace x86;
using namespace x86test;

// Builds base plus unscaled index plus displacement. The argument order matters to the lowering.
// With EBX as base and ECX as index, a destination of EBX needs just ADD EBX, ECX, but a
// destination of ECX takes the full LEA even with the flags free, because copying EBX into ECX
// first would destroy the index before it is added. ESP cannot be encoded as an index, so
// pair(ecx, esp, 0) is expected to come out as [esp+ecx], with the two registers exchanged.
X86MemOperand pair(const X86Register32& base, const X86Register32& index, int32_t displacement)
{
    // The displacement decides between the two lowerings as well. With 0 and the flags free, EBX
    // plus ECX into EAX becomes MOV then ADD; with 8 it would take a third instruction, and the
    // row expects the single LEA EAX, [EBX+ECX+8] instead.
    return X86MemOperand::fromBaseIndex(base, index).plusOffset(displacement);
}

// Builds an operand with no register, so its address is a plain constant and LEA amounts to
// loading that number. absolute(0x1000) becomes MOV EAX, 0x1000 whether or not the flags are kept.
// absolute(0) is where the two settings part: XOR EDI, EDI is shorter but changes the flags, so
// with the flags kept the row expects MOV EDI, 0.
X86MemOperand absolute(uint32_t address)
{
    // The parameter is a uint32_t, so absolute(0) passes on a typed integer zero. A bare literal 0
    // in a direct call could also convert to a null pointer.
    return X86MemOperand::fromAddress(address);
}

// Last argument of the LEA emitters: the flags hold nothing the following code needs, so the
// lowering may use instructions that overwrite them. EAX = ECX + 8 then becomes MOV EAX, ECX and
// ADD EAX, 8, a scale of 4 becomes MOV and SHL by 2, and a constant 0 becomes XOR.
constexpr bool kFree = false;
// The flags must survive, which leaves MOV and LEA, neither of which touches them. EAX = ECX + 8
// is then LEA EAX, [ECX+8]. A plain copy gives the same MOV under both settings, and a register
// loaded with itself at offset 0 gives no code under either.
constexpr bool kKeep = true;

// clang-format off
const X86Case cases[] = {
    // No register: the move-immediate writer, XOR for 0 only with the flags free.
    X86_CASE("mov eax, 0x1000", emitLEA_r32_ri(eax, absolute(0x1000), kFree)),
    X86_CASE("mov eax, 0x1000", emitLEA_r32_ri(eax, absolute(0x1000), kKeep)),
    X86_CASE("xor edi, edi", emitLEA_r32_ri(edi, absolute(0), kFree)),
    X86_CASE("mov edi, 0", emitLEA_r32_ri(edi, absolute(0), kKeep)),
    // A lone register.
    X86_CASE("", emitLEA_r32_ri(eax, at(eax, 0), kFree)),
    X86_CASE("", emitLEA_r32_ri(eax, at(eax, 0), kKeep)),
    X86_CASE("mov eax, ecx", emitLEA_r32_ri(eax, at(ecx, 0), kFree)),
    X86_CASE("mov eax, ecx", emitLEA_r32_ri(eax, at(ecx, 0), kKeep)),
    X86_CASE("mov eax, ecx; add eax, 8", emitLEA_r32_ri(eax, at(ecx, 8), kFree)),
    X86_CASE("lea eax, [ecx+8]", emitLEA_r32_ri(eax, at(ecx, 8), kKeep)),
    X86_CASE("add eax, 0x1000", emitLEA_r32_ri(eax, at(eax, 0x1000), kFree)),
    X86_CASE("lea eax, [eax+0x1000]", emitLEA_r32_ri(eax, at(eax, 0x1000), kKeep)),
    X86_CASE("add ebp, 128", emitLEA_r32_ri(ebp, at(ebp, 128), kFree)),
    X86_CASE("mov esi, ebp; add esi, -128", emitLEA_r32_ri(esi, at(ebp, -128), kFree)),
    X86_CASE("lea esi, [ebp-128]", emitLEA_r32_ri(esi, at(ebp, -128), kKeep)),
    X86_CASE("mov esp, ebx; add esp, -129", emitLEA_r32_ri(esp, at(ebx, -129), kFree)),
    // A scaled index without base.
    X86_CASE("mov eax, ecx; shl eax, 2", emitLEA_r32_ri(eax, scaled(ecx, 4, 0), kFree)),
    X86_CASE("lea eax, [ecx*4]", emitLEA_r32_ri(eax, scaled(ecx, 4, 0), kKeep)),
    X86_CASE("shl eax, 1", emitLEA_r32_ri(eax, scaled(eax, 2, 0), kFree)),
    X86_CASE("mov edx, ebp; shl edx, 3", emitLEA_r32_ri(edx, scaled(ebp, 8, 0), kFree)),
    X86_CASE("lea eax, [ecx*8+0x10]", emitLEA_r32_ri(eax, scaled(ecx, 8, 0x10), kFree)),
    X86_CASE("lea eax, [ecx*8+0x10]", emitLEA_r32_ri(eax, scaled(ecx, 8, 0x10), kKeep)),
    // Base and index.
    X86_CASE("mov eax, ebx; add eax, ecx", emitLEA_r32_ri(eax, pair(ebx, ecx, 0), kFree)),
    X86_CASE("add ebx, ecx", emitLEA_r32_ri(ebx, pair(ebx, ecx, 0), kFree)),
    X86_CASE("lea ecx, [ebx+ecx]", emitLEA_r32_ri(ecx, pair(ebx, ecx, 0), kFree)),
    X86_CASE("lea eax, [ebx+ecx]", emitLEA_r32_ri(eax, pair(ebx, ecx, 0), kKeep)),
    X86_CASE("lea eax, [ebx+ecx+8]", emitLEA_r32_ri(eax, pair(ebx, ecx, 8), kFree)),
    X86_CASE("mov ecx, ebp; add ecx, eax", emitLEA_r32_ri(ecx, pair(ebp, eax, 0), kFree)),
    X86_CASE("lea ecx, [ebp+eax]", emitLEA_r32_ri(ecx, pair(ebp, eax, 0), kKeep)),
    X86_CASE("mov eax, esp; add eax, ecx", emitLEA_r32_ri(eax, pair(esp, ecx, 0), kFree)),
    X86_CASE("lea eax, [esp+ecx]", emitLEA_r32_ri(eax, pair(ecx, esp, 0), kKeep)),
    // A lone ESP sits in both base and index.
    X86_CASE("mov edx, esp; add edx, 4", emitLEA_r32_ri(edx, at(esp, 4), kFree)),
    X86_CASE("lea edx, [esp+4]", emitLEA_r32_ri(edx, at(esp, 4), kKeep)),
    X86_CASE("mov edx, esp", emitLEA_r32_ri(edx, at(esp, 0), kFree)),
    X86_CASE("mov edx, esp", emitLEA_r32_ri(edx, at(esp, 0), kKeep)),
    X86_CASE("", emitLEA_r32_ri(esp, at(esp, 0), kKeep)),
    X86_CASE("add esp, 0x1000", emitLEA_r32_ri(esp, at(esp, 0x1000), kFree)),
    // A scale beside a base, and the factors 3, 5, 9: always the full LEA.
    X86_CASE("lea ecx, [eax+ebx*4-128]", emitLEA_r32_ri(ecx, X86Address { eax.id, ebx.id, 4, -128 }.normalize(), kFree)),
    X86_CASE("lea eax, [ebx+ebx*2]", emitLEA_r32_ri(eax, scaled(ebx, 3, 0), kFree)),
    X86_CASE("lea ebp, [ebp+ebp*8+0x12345678]", emitLEA_r32_ri(ebp, scaled(ebp, 9, 0x12345678), kKeep)),

    // 16 bits: one 66 on every instruction written.
    X86_CASE("mov ax, 0x1000", emitLEA_r16_ri(ax, absolute(0x1000), kFree)),
    X86_CASE("xor si, si", emitLEA_r16_ri(si, absolute(0), kFree)),
    X86_CASE("mov si, 0", emitLEA_r16_ri(si, absolute(0), kKeep)),
    X86_CASE("", emitLEA_r16_ri(cx, at(ecx, 0), kFree)),
    X86_CASE("mov ax, cx", emitLEA_r16_ri(ax, at(ecx, 0), kKeep)),
    X86_CASE("mov ax, cx; add ax, 8", emitLEA_r16_ri(ax, at(ecx, 8), kFree)),
    X86_CASE("lea ax, [ecx+8]", emitLEA_r16_ri(ax, at(ecx, 8), kKeep)),
    X86_CASE("add ax, 0x1234", emitLEA_r16_ri(ax, at(eax, 0x1234), kFree)),
    X86_CASE("mov cx, di; add cx, 0x2345", emitLEA_r16_ri(cx, at(edi, 0x12345), kFree)),
    X86_CASE("mov ax, cx; shl ax, 2", emitLEA_r16_ri(ax, scaled(ecx, 4, 0), kFree)),
    X86_CASE("shl bx, 1", emitLEA_r16_ri(bx, scaled(ebx, 2, 0), kFree)),
    X86_CASE("lea ax, [ecx*4]", emitLEA_r16_ri(ax, scaled(ecx, 4, 0), kKeep)),
    X86_CASE("mov ax, bx; add ax, cx", emitLEA_r16_ri(ax, pair(ebx, ecx, 0), kFree)),
    X86_CASE("lea cx, [ebx+ecx]", emitLEA_r16_ri(cx, pair(ebx, ecx, 0), kFree)),
    X86_CASE("lea ax, [ebx+ecx+8]", emitLEA_r16_ri(ax, pair(ebx, ecx, 8), kKeep)),
    X86_CASE("mov dx, sp; add dx, 4", emitLEA_r16_ri(dx, at(esp, 4), kFree)),
    X86_CASE("mov dx, sp", emitLEA_r16_ri(dx, at(esp, 0), kKeep)),
    X86_CASE("lea dx, [esp+4]", emitLEA_r16_ri(dx, at(esp, 4), kKeep)),
    X86_CASE("lea dx, [esp+4]", emitLEA_r16_ri_body(dx, at(esp, 4), kKeep)),

    // The register-number LEAs leave the flags free.
    X86_CASE("mov eax, ecx; add eax, 8", emitLEA_r32_rm32(0, 1, 8)),
    X86_CASE("mov eax, esp; add eax, 4", emitLEA_r32_rm32(0, 4, 4)),
    X86_CASE("", emitLEA_r32_rm32(5, 5)),
    X86_CASE("mov eax, ebx; add eax, ecx", emitLEA_r32_rrm32(0, 3, 1)),
    X86_CASE("lea eax, [ebx+ecx+4]", emitLEA_r32_rrm32(0, 3, 1, 4)),
    X86_CASE("mov eax, esp; add eax, ecx", emitLEA_r32_rrm32(0, 1, 4)),
    X86_CASE("mov eax, ecx; shl eax, 2", emitLEA_r32_ri_scaled(0, 1, 2)),
    X86_CASE("lea eax, [ecx*4+4]", emitLEA_r32_ri_scaled(0, 1, 2, 4)),
    X86_CASE("mov eax, ecx", emitLEA_r32_ri_scaled(0, 1, 0)),
    X86_CASE("mov ax, sp; add ax, 4", emitLEA_r16_rm16(0, 4, 4)),
    X86_CASE("lea cx, [ebx+ecx]", emitLEA_r16_rrm16(1, 3, 1)),
    X86_CASE("mov dx, si; shl dx, 3", emitLEA_r16_sm16(2, 6, 3)),
    X86_CASE("lea dx, [esi*8-1]", emitLEA_r16_sm16(2, 6, 3, -1)),
};
// clang-format on

} // namespace

// Several rows sit on edges. Offset -128 is the last that fits a signed byte, while 128 and -129
// lie just outside it. At 16 bits just the low half of the sum counts, so offset 0x12345 becomes
// ADD CX, 0x2345. Factor 3 is EBX + EBX*2 and occupies both base and index, as 5 and 9 do. The
// register-number functions take a shift count where scaled takes a factor:
// emitLEA_r32_ri_scaled(0, 1, 2) means ECX*4, the same as scaled(ecx, 4, 0), and a count of 0
// leaves a plain MOV.
X86_TABLE_TEST(lea, cases)
