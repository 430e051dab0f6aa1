// Jumps to known targets, the named jump forms, calls, the patch routines and the
// forward-jump object. Targets are written relative to the case's start (".+n").
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86ref_jumps.h"
#include "x86table.h"

namespace {

using namespace x86;

// Turns an offset from the current output position into a jump target. The argument is evaluated
// before the emitter that receives it writes a byte, so the position is still the start of the
// case, which is what "." means in the text. This holds as long as the call using it is the first
// to emit in its case, as it is in every row here. For jmp, here(129) leaves 129 - 2 = 127 after
// the two-byte short form and still fits, while here(130) leaves 128 and needs the five-byte form
// with displacement 125.
uint8_t* here(int32_t offset)
{
    // The offset counts bytes and may be negative: here(-126) gives a short displacement of -128,
    // the lowest that fits, and here(-127) would need -129 and so goes long with -132. The result
    // serves as an address to measure against and nothing is read or written through it, so a
    // target such as 0x40000000 bytes ahead needs no memory behind it. The long Jcc is six bytes,
    // which makes that displacement 0x3FFFFFFA.
    return emitGetOutPtr() + offset;
}

// clang-format off
const X86Case cases[] = {
    // Known targets: short when the displacement fits, else long and exact.
    X86_CASE("jmp .+2", emitJumpTo(kJumpAlways, here(2))),
    X86_CASE("jmp .+129", emitJumpTo(kJumpAlways, here(129))),
    X86_CASE("jmp .+130", emitJumpTo(kJumpAlways, here(130))),
    X86_CASE("jmp .-126", emitJumpTo(kJumpAlways, here(-126))),
    X86_CASE("jmp .-127", emitJumpTo(kJumpAlways, here(-127))),
    X86_CASE("je .-200", emitJumpTo(kCondE, here(-200))),
    X86_CASE("jne .", emitJumpTo(kCondNE, here(0))),
    X86_CASE("jg .+129", emitJumpTo(kCondG, here(129))),
    X86_CASE("jg .+130", emitJumpTo(kCondG, here(130))),
    X86_CASE("jl .+0x40000000", emitJumpTo(kCondL, here(0x40000000))),
    X86_CASE("jp .+2", emitJumpToEx(kCondP, here(2), false)),
    // Compaction reckons the short displacement 3 (JMP) or 4 (Jcc) bytes shorter.
    X86_CASE("jmp .+97", emitJumpToEx(kJumpAlways, here(100), true)),
    X86_CASE("jmp .+129", emitJumpToEx(kJumpAlways, here(132), true)),
    X86_CASE("jmp .+133", emitJumpToEx(kJumpAlways, here(133), true)),
    X86_CASE("je .+6", emitJumpToEx(kCondE, here(10), true)),
    X86_CASE("je .+129", emitJumpToEx(kCondE, here(133), true)),
    X86_CASE("je .+134", emitJumpToEx(kCondE, here(134), true)),
    X86_CASE("je .-126", emitJumpToEx(kCondE, here(-122), true)),
    X86_CASE("{disp32} je .-123", emitJumpToEx(kCondE, here(-123), true)),
    // Both forms of every condition.
    X86_CASE("jo .+2", emitJump8(0, 0)),
    X86_CASE("{disp32} jo .+6", emitJump32(0, 0)),
    X86_CASE("jno .+2", emitJump8(1, 0)),
    X86_CASE("{disp32} jno .+6", emitJump32(1, 0)),
    X86_CASE("jb .+2", emitJump8(2, 0)),
    X86_CASE("{disp32} jb .+6", emitJump32(2, 0)),
    X86_CASE("jae .+2", emitJump8(3, 0)),
    X86_CASE("{disp32} jae .+6", emitJump32(3, 0)),
    X86_CASE("je .+2", emitJump8(4, 0)),
    X86_CASE("{disp32} je .+6", emitJump32(4, 0)),
    X86_CASE("jne .+2", emitJump8(5, 0)),
    X86_CASE("{disp32} jne .+6", emitJump32(5, 0)),
    X86_CASE("jbe .+2", emitJump8(6, 0)),
    X86_CASE("{disp32} jbe .+6", emitJump32(6, 0)),
    X86_CASE("ja .+2", emitJump8(7, 0)),
    X86_CASE("{disp32} ja .+6", emitJump32(7, 0)),
    X86_CASE("js .+2", emitJump8(8, 0)),
    X86_CASE("{disp32} js .+6", emitJump32(8, 0)),
    X86_CASE("jns .+2", emitJump8(9, 0)),
    X86_CASE("{disp32} jns .+6", emitJump32(9, 0)),
    X86_CASE("jp .+2", emitJump8(10, 0)),
    X86_CASE("{disp32} jp .+6", emitJump32(10, 0)),
    X86_CASE("jnp .+2", emitJump8(11, 0)),
    X86_CASE("{disp32} jnp .+6", emitJump32(11, 0)),
    X86_CASE("jl .+2", emitJump8(12, 0)),
    X86_CASE("{disp32} jl .+6", emitJump32(12, 0)),
    X86_CASE("jge .+2", emitJump8(13, 0)),
    X86_CASE("{disp32} jge .+6", emitJump32(13, 0)),
    X86_CASE("jle .+2", emitJump8(14, 0)),
    X86_CASE("{disp32} jle .+6", emitJump32(14, 0)),
    X86_CASE("jg .+2", emitJump8(15, 0)),
    X86_CASE("{disp32} jg .+6", emitJump32(15, 0)),
    X86_CASE("jmp .-126", emitJump8(kJumpAlways, -128)),
    X86_CASE("{disp32} jmp .+0x12345683", emitJump32(kJumpAlways, 0x1234567E)),
    // The named forms of the register-number interface, with provisional displacements.
    X86_CASE("jo .+0x12", emitJO_rel8(0x10)),
    X86_CASE("jno .+0x12", emitJNO_rel8(0x10)),
    X86_CASE("jb .+0x12", emitJB_rel8(0x10)),
    X86_CASE("jae .+0x12", emitJAE_rel8(0x10)),
    X86_CASE("je .+0x12", emitJE_rel8(0x10)),
    X86_CASE("jz .+0x12", emitJZ_rel8(0x10)),
    X86_CASE("jne .+0x12", emitJNE_rel8(0x10)),
    X86_CASE("jnz .+0x12", emitJNZ_rel8(0x10)),
    X86_CASE("jbe .+0x12", emitJBE_rel8(0x10)),
    X86_CASE("ja .+0x12", emitJA_rel8(0x10)),
    X86_CASE("js .+0x12", emitJS_rel8(0x10)),
    X86_CASE("jns .+0x12", emitJNS_rel8(0x10)),
    X86_CASE("jp .+0x12", emitJP_rel8(0x10)),
    X86_CASE("jnp .+0x12", emitJNP_rel8(0x10)),
    X86_CASE("jl .+0x12", emitJL_rel8(0x10)),
    X86_CASE("jnge .+0x12", emitJNGE_rel8(0x10)),
    X86_CASE("jge .+0x12", emitJGE_rel8(0x10)),
    X86_CASE("jnl .+0x12", emitJNL_rel8(0x10)),
    X86_CASE("jle .+0x12", emitJLE_rel8(0x10)),
    X86_CASE("jng .+0x12", emitJNG_rel8(0x10)),
    X86_CASE("jg .+0x12", emitJG_rel8(0x10)),
    X86_CASE("jnle .+0x12", emitJNLE_rel8(0x10)),
    X86_CASE("{disp32} jo .-0x100", emitJO_rel32(-0x106)),
    X86_CASE("{disp32} jno .-0x100", emitJNO_rel32(-0x106)),
    X86_CASE("{disp32} jb .-0x100", emitJB_rel32(-0x106)),
    X86_CASE("{disp32} jae .-0x100", emitJAE_rel32(-0x106)),
    X86_CASE("{disp32} je .-0x100", emitJE_rel32(-0x106)),
    X86_CASE("{disp32} jz .-0x100", emitJZ_rel32(-0x106)),
    X86_CASE("{disp32} jne .-0x100", emitJNE_rel32(-0x106)),
    X86_CASE("{disp32} jnz .-0x100", emitJNZ_rel32(-0x106)),
    X86_CASE("{disp32} js .-0x100", emitJS_rel32(-0x106)),
    X86_CASE("{disp32} jns .-0x100", emitJNS_rel32(-0x106)),
    X86_CASE("{disp32} jl .-0x100", emitJL_rel32(-0x106)),
    X86_CASE("{disp32} jnge .-0x100", emitJNGE_rel32(-0x106)),
    X86_CASE("{disp32} jge .-0x100", emitJGE_rel32(-0x106)),
    X86_CASE("{disp32} jnl .-0x100", emitJNL_rel32(-0x106)),
    X86_CASE("{disp32} jle .-0x100", emitJLE_rel32(-0x106)),
    X86_CASE("{disp32} jng .-0x100", emitJNG_rel32(-0x106)),
    X86_CASE("{disp32} jg .-0x100", emitJG_rel32(-0x106)),
    X86_CASE("{disp32} jnle .-0x100", emitJNLE_rel32(-0x106)),
    X86_CASE("jmp .+0x7f", emitJMP_rel8(0x7D)),
    X86_CASE("{disp32} jmp .+5", emitJMP_rel32(0)),
    X86_CASE("jbe .+2", emitJccByOpcode_rel8(0x76, 0)),
    X86_CASE("jecxz .-126", emitJccByOpcode_rel8(0xE3, -128)),
    X86_CASE("{disp32} jbe .+6", emitJccByOpcode_rel32(0x86, 0)),
    X86_CASE("{disp32} ja .+0x1006", emitJccByOpcode_rel32(0x87, 0x1000)),
    X86_CASE("{disp32} jp .+6", emitJccByOpcode_rel32(0x8A, 0)),
    X86_CASE("{disp32} jnp .+6", emitJccByOpcode_rel32(0x8B, 0)),

    // Calls and indirect jumps.
    X86_CASE("call .+0x1234", emitCALL_rel32(here(0x1234))),
    X86_CASE("call .-100", emitCALL_rel32(here(-100))),
    X86_CASE("call .", emitCALL_rel32(here(0))),
    X86_CASE("call ecx", emitCALL_r32(ecx)),
    X86_CASE("call esp", emitCALL_r32(esp)),
    X86_CASE("call edi", emitCALL_r32_legacy(7)),
    X86_CASE("call eax", emitCALL_r32_legacy(0)),
    X86_CASE("jmp edx", emitJMP_r32(2)),
    X86_CASE("jmp ebp", emitJMP_r32(5)),
    X86_CASE("call dword ptr [0x1000]", emitCALL_m32(0x1000)),
    X86_CASE("jmp dword ptr [0x7ffffff0]", emitJMP_m32(0x7FFFFFF0)),
    X86_CASE("jmp dword ptr [eax+8]", emitJMP_ri(X86MemOperand::fromRegister(eax).plusOffset(8))),
    X86_CASE("jmp dword ptr [esp]", emitJMP_ri(X86MemOperand::fromRegister(esp))),
    X86_CASE("jmp dword ptr [ecx*4+0x400000]", emitJMP_ri(ecx.timesScale(2).normalize().addOffset(0x400000))),
    X86_CASE("jmp dword ptr [0x2000]", emitJMP_ri(X86MemOperand::fromAddress(0x2000u))),

    // Patches land the jump on the position.
    X86_CASE("jmp 1f; .fill 127,1,0xcc; 1:", uint8_t* s = emitJump8(kJumpAlways, 0); emitINT3Fill(127); patchJump8(s)),
    X86_CASE("jz 1f; 1:", patchJump8(emitJZ_rel8(0x55))),
    X86_CASE("{disp32} jmp 1f; .fill 300,1,0xcc; 1:", uint32_t* s = emitJMP_rel32(0); emitINT3Fill(300); patchJump32(s)),
    X86_CASE("{disp32} jne 1f; 1:", patchJump32(emitJNE_rel32(-1))),
    // Aligned 8-bit patch: no padding 4 or fewer bytes past a boundary or when the padded
    // jump would not fit, else NOPs up to the boundary.
    X86_CASE("jmp 1f; .fill 17,1,0xcc; 1:", uint8_t* s = emitJump8(kJumpAlways, 0); emitINT3Fill(17); patchJump8Aligned(s)),
    X86_CASE(".fill 14,1,0xcc; jmp 1f; 1:", emitINT3Fill(14); patchJump8Aligned(emitJump8(kJumpAlways, 0))),
    X86_CASE(".fill 13,1,0xcc; jl 1f; .fill 10,1,0xcc; .fill 7,1,0x90; 1:", emitINT3Fill(13); uint8_t* s = emitJL_rel8(0); emitINT3Fill(10); patchJump8Aligned(s)),
    X86_CASE(".fill 15,1,0xcc; jmp 1f; .fill 120,1,0xcc; .fill 7,1,0x90; 1:", emitINT3Fill(15); uint8_t* s = emitJMP_rel8(0); emitINT3Fill(120); patchJump8Aligned(s)),
    X86_CASE(".fill 14,1,0xcc; jmp 1f; .fill 121,1,0xcc; 1:", emitINT3Fill(14); uint8_t* s = emitJMP_rel8(0); emitINT3Fill(121); patchJump8Aligned(s)),
    X86_CASE(".fill 10,1,0xcc; jmp 1f; .fill 8,1,0xcc; 1:", emitINT3Fill(10); uint8_t* s = emitJMP_rel8(0); emitINT3Fill(8); patchJump8Aligned(s)),
    X86_CASE(".fill 10,1,0xcc; jmp 1f; .fill 9,1,0xcc; .fill 11,1,0x90; 1:", emitINT3Fill(10); uint8_t* s = emitJMP_rel8(0); emitINT3Fill(9); patchJump8Aligned(s)),
    X86_CASE(".fill 11,1,0xcc; jmp 1f; .fill 2,1,0xcc; .fill 1,1,0x90; 1:", emitINT3Fill(11); uint8_t* s = emitJMP_rel8(0); emitINT3Fill(2); patchJump8Aligned(s)),
    // Aligned 32-bit patch: NOPs up to the boundary, none when on it.
    X86_CASE("{disp32} jmp 1f; .fill 11,1,0xcc; 1:", uint32_t* s = emitJMP_rel32(0); emitINT3Fill(11); patchJump32Aligned(s)),
    X86_CASE("{disp32} jge 1f; .fill 2,1,0xcc; .fill 8,1,0x90; 1:", uint32_t* s = emitJGE_rel32(0); emitINT3Fill(2); patchJump32Aligned(s)),
    X86_CASE("{disp32} jmp 1f; .fill 11,1,0x90; 1:", patchJump32Aligned(emitJMP_rel32(0))),

    // The forward jump ends short with the code moved down, or long with it in place.
    X86_CASE("je 1f; .byte 1,2,3,4,5,6,7,8,9,10; 1:", { X86ForwardJump j(kCondE); for (uint8_t b = 1; b <= 10; ++b) emitWrite8(b); }),
    X86_CASE("je 1f; .fill 200,1,0xcc; 1:", { X86ForwardJump j(kCondE); emitINT3Fill(200); }),
    X86_CASE("jmp 1f; .byte 1,2,3,4,5; 1:", { X86ForwardJump j; for (uint8_t b = 1; b <= 5; ++b) emitWrite8(b); }),
    X86_CASE("jmp 1f; 1:", { X86ForwardJump j; }),
    X86_CASE("jne 1f; 1:", { X86ForwardJump j(kCondNE); }),
    X86_CASE("jmp 1f; .fill 127,1,0xcc; 1:", { X86ForwardJump j; emitINT3Fill(127); }),
    X86_CASE("jmp 1f; .fill 128,1,0xcc; 1:", { X86ForwardJump j; emitINT3Fill(128); }),
    X86_CASE("jbe 1f; .fill 127,1,0xcc; 1:", { X86ForwardJump j(kCondBE); emitINT3Fill(127); }),
    X86_CASE("jbe 1f; .fill 128,1,0xcc; 1:", { X86ForwardJump j(kCondBE); emitINT3Fill(128); }),
    X86_CASE("ja 1f; .fill 3,1,0xcc; 1:; nop", { X86ForwardJump j(kCondA); emitINT3Fill(3); j.patchToHere(); emitWrite8(0x90); }),
};
// clang-format on

} // namespace

// The compaction rows measure from the long form: here(132) for JMP becomes 132 - 2 - 3 = 127 and
// goes short, here(133) stays long. Backwards, here(-123) for JE gives -129, so it stays long
// although a plain short jump would reach. The aligned-patch rows count from a case start on a
// 16-byte boundary: 13 + 2 + 10 = 25 needs 7 NOPs to reach 32. With 14 + 2 + 121 = 137, the same 7
// would make the displacement 128, so none are written. The inner braces end the forward jump's
// lifetime, which lands it; after patchToHere the later NOP stays outside the jump.
X86_TABLE_TEST(jumps, cases)
