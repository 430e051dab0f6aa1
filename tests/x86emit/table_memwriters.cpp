// The move-immediate and memory-access writers.
#include "x86emit/memwriters.h"
#include "x86ref_memwriters.h"
#include "x86table.h"

namespace {

using namespace x86;

// Builds a register plus signed displacement. The rows use it to reach the two awkward base
// registers: ESP as a base needs an extra SIB byte, and EBP with offset 0 still needs a
// displacement byte of zero, because the encoding that would mean EBP without one is taken by the
// absolute address.
X86MemOperand at(const X86Register32& reg, int32_t offset)
{
    // The offset is applied to the operand made from the register, and the result is returned by
    // value, so each row gets its own operand. at(ebp, -2) gives [ebp-2], whose displacement fits
    // one signed byte; at(edx, 0x100) does not fit and takes four.
    return X86MemOperand::fromRegister(reg).plusOffset(offset);
}

// Operand without a register, shared by the ADD, store and load rows; being const, it cannot be
// altered by one row for the next. With AL or AX a store to it takes the short accumulator form,
// so AL gives A2 and the four address bytes 00 10 00 00. CL has no such form and gives 88 0D
// before the same address.
const X86MemOperand kAbsolute = X86MemOperand::fromAddress(0x1000u);

// clang-format off
const X86Case cases[] = {
    X86_CASE("mov eax, 5", emitMovRegImm32(eax, 5, false)),
    X86_CASE("mov edi, 0xffffffff", emitMovRegImm32(edi, 0xFFFFFFFF, false)),
    X86_CASE("xor ecx, ecx", emitMovRegImm32(ecx, 0, false)),
    X86_CASE("xor esp, esp", emitMovRegImm32(esp, 0, false)),
    X86_CASE("mov ecx, 0", emitMovRegImm32(ecx, 0, true)),
    X86_CASE("mov ebp, 0x80", emitMovRegImm32(ebp, 0x80, true)),

    // 83 for a zero-extended value that fits a signed byte, else 81 with a word.
    X86_CASE("add word ptr [eax], 5", emitAddMemImm16(at(eax, 0), 5)),
    X86_CASE("add word ptr [eax], 0", emitAddMemImm16(at(eax, 0), 0)),
    X86_CASE("add word ptr [esp+4], 127", emitAddMemImm16(at(esp, 4), 127)),
    X86_CASE("add word ptr [ebp], 128", emitAddMemImm16(at(ebp, 0), 128)),
    X86_CASE("add word ptr [0x1000], 0x1234", emitAddMemImm16(kAbsolute, 0x1234)),
    X86_CASE("add word ptr [ecx*4+8], 1", emitAddMemImm16(ecx.timesScale(2).normalize().addOffset(8), 1)),
    X86_RAW("add WORD PTR [eax],0xff80", "66 81 00 80 ff", emitAddMemImm16(at(eax, 0), 0xFF80)),
    X86_RAW("add WORD PTR [ebx+0x10],0xffff", "66 81 43 10 ff ff", emitAddMemImm16(at(ebx, 0x10), 0xFFFF)),

    // A2/A3 only for the accumulator with an absolute operand.
    X86_CASE("mov byte ptr [0x1000], al", emitStoreMem8(kAbsolute, al)),
    X86_CASE("mov byte ptr [0x1000], cl", emitStoreMem8(kAbsolute, cl)),
    X86_CASE("mov byte ptr [eax], al", emitStoreMem8(at(eax, 0), al)),
    X86_CASE("mov byte ptr [eax*2], al", emitStoreMem8(eax.timesScale(1).normalize(), al)),
    X86_CASE("mov byte ptr [esp+4], bl", emitStoreMem8(at(esp, 4), bl)),
    X86_CASE("mov byte ptr [ecx], ah", emitStoreMem8(at(ecx, 0), ah)),
    X86_CASE("mov byte ptr [edx+0x100], bh", emitStoreMem8(at(edx, 0x100), bh)),
    X86_CASE("mov word ptr [0x1000], ax", emitStoreMem16(kAbsolute, ax)),
    X86_CASE("mov word ptr [0x1000], dx", emitStoreMem16(kAbsolute, dx)),
    X86_CASE("mov word ptr [eax], ax", emitStoreMem16(at(eax, 0), ax)),
    X86_CASE("mov word ptr [ebp-2], si", emitStoreMem16(at(ebp, -2), si)),
    X86_CASE("mov word ptr [esi+edi], sp", emitStoreMem16(X86MemOperand::fromBaseIndex(esi, edi), sp)),

    X86_CASE("movzx eax, byte ptr [ecx]", emitLoadMemZx8(eax, at(ecx, 0))),
    X86_CASE("movzx edi, byte ptr [0x1000]", emitLoadMemZx8(edi, kAbsolute)),
    X86_CASE("movsx edx, word ptr [esp+8]", emitLoadMemSx16(edx, at(esp, 8))),
    X86_CASE("movsx eax, word ptr [0x1000]", emitLoadMemSx16(eax, kAbsolute)),
    X86_CASE("movsx ebx, byte ptr [ebp]", emitLoadMemSx8(ebx, at(ebp, 0))),
    X86_CASE("movsx esi, byte ptr [eax+ebx*8-128]", emitLoadMemSx8(esi, X86Address {eax.id, ebx.id, 8, -128}.normalize())),
};
// clang-format on

} // namespace

// In the ADD rows 127 takes the one-byte immediate and 128 the word 80 00. The value 0xFF80 equals
// -128 as a signed word, so a sign-extended byte could also express it; the writer looks at it as
// 65408 and emits the word. Both encodings add the same amount, so the text alone would not settle
// the form, and those two rows spell out their bytes. The last argument of emitMovRegImm32 matters
// for 0 alone: true keeps the flags and gives MOV, false gives XOR. The argument of timesScale is
// a shift count, so 2 means times 4.
X86_TABLE_TEST(memwriters, cases)
