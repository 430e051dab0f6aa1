// The R3000A translators of the IOP recompiler. Guest registers live in iopCpuState; EAX,
// ECX and EDX are scratch within one instruction; operations on compile-time constants
// fold; memory goes through the bus routines behind guarded calls. IOP code uses no MMX or
// XMM register, so no SIMD state needs saving around its callees.
#include <array>
#include <cstdint>

#include "foundation/console.h"
#include "iop/events.h"
#include "iop/exceptions.h"
#include "iop/interpreter.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "recompiler/iop_rec.h"
#include "recompiler/rec_block_map.h"
#include "recompiler/rec_call.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"

namespace {

constexpr int EAX = 0, ECX = 1, EDX = 2;
// HI and LO sit behind the 32 registers in the GPR array, so G() and the EAX tracking work for
// them too.
constexpr int kHi = 32, kLo = 33;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}
uint32_t G(int r)
{
    return addr32(&iopCpuState.GPR[r]);
}
uint32_t CP0(int r)
{
    return addr32(&iopCpuState.CP0[r]);
}

// The field helpers below decode this word at the moment of the call. After iopRecCompileStep has
// run for a delay slot they describe that instruction, not the branch.
uint32_t code()
{
    return iopCpuState.code;
}
int rs()
{
    return int((code() >> 21) & 0x1f);
}
int rt()
{
    return int((code() >> 16) & 0x1f);
}
int rd()
{
    return int((code() >> 11) & 0x1f);
}
int sa()
{
    return int((code() >> 6) & 0x1f);
}
// Sign-extended and then held unsigned: 0xFFFC becomes 0xFFFFFFFC, so adding it subtracts 4 modulo
// 2^32.
uint32_t simm()
{
    return uint32_t(int32_t(int16_t(code() & 0xffff)));
}
uint32_t uimm()
{
    return code() & 0xffff;
}
uint32_t cv(int r)
{
    return iopConstGprValue[r];
}

// Called from emitted code, through which a C++ exception must not unwind. The exception is kept
// and the 0 returned is a filler; the pending test behind each call deals with it.
template <auto Fn> uint32_t guardedRead(uint32_t a)
{
    try {
        return Fn(a);
    } catch (...) {
        recCallKeepException();
        return 0;
    }
}

void emitGuarded(const void* thunk, int argBytes)
{
    emitCALL_rel32(thunk);
    // Register 4 is ESP: the caller removes the arguments. This comes before the pending test, so
    // the stack is level if that test leaves the block.
    if (argBytes != 0)
        emitADD_r32_i32_legacy(4, argBytes);
    iopRecEmitPendingTest();
}

void dropIop(int reg, int how)
{
    x86DropReg(kX86IopGpr, reg, how);
}

// Shared emitters of the immediate forms.
void addImm(int d, int s, uint32_t c)
{
    if (s == 0) {
        emitMOV_m32_i32(G(d), int32_t(c));
    } else if (s == d) {
        emitADD_m32_i32(G(d), int32_t(c));
    } else {
        iopRecLoadEax(s);
        if (c != 0)
            emitADD_r32_i32_legacy(EAX, int32_t(c));
        iopRecStoreEax(d);
    }
}
void andImm(int d, int s, uint32_t c)
{
    if (c == 0) {
        emitMOV_m32_i32(G(d), 0);
    } else if (s == d) {
        emitAND_m32_i32(G(d), int32_t(c));
    } else {
        iopRecLoadEax(s);
        emitAND_r32_i32_legacy(EAX, int32_t(c));
        iopRecStoreEax(d);
    }
}
void copyReg(int d, int s)
{
    if (s != d) {
        emitMOV_r32_m32_legacy(ECX, G(s));
        emitMOV_m32_r32_legacy(G(d), ECX);
    }
}
void orImm(int d, int s, uint32_t c)
{
    if (c == 0) {
        copyReg(d, s);
    } else if (s == d) {
        emitOR_m32_i32(G(d), int32_t(c));
    } else {
        iopRecLoadEax(s);
        emitOR_r32_i32_legacy(EAX, int32_t(c));
        iopRecStoreEax(d);
    }
}
void xorImm(int d, int s, uint32_t c)
{
    // Exclusive or with all ones is a NOT; with zero it is a plain copy, or nothing when d and s
    // are the same.
    if (c == 0xffffffff) {
        if (s == d) {
            emitNOT_m32(G(d));
        } else {
            emitMOV_r32_m32_legacy(ECX, G(s));
            emitNOT_r32_legacy(ECX);
            emitMOV_m32_r32_legacy(G(d), ECX);
        }
    } else if (c != 0) {
        if (s == d) {
            emitXOR_m32_i32(G(d), int32_t(c));
        } else {
            iopRecLoadEax(s);
            emitXOR_r32_i32_legacy(EAX, int32_t(c));
            iopRecStoreEax(d);
        }
    } else {
        copyReg(d, s);
    }
}
// Computes ~(s | c). With c zero only the NOT remains.
void norImm(int d, int s, uint32_t c)
{
    if (s == d) {
        if (c != 0)
            emitOR_m32_i32(G(d), int32_t(c));
        emitNOT_m32(G(d));
    } else {
        emitMOV_r32_m32_legacy(ECX, G(s));
        if (c != 0)
            emitOR_r32_i32_legacy(ECX, int32_t(c));
        emitNOT_r32_legacy(ECX);
        emitMOV_m32_r32_legacy(G(d), ECX);
    }
}

enum Logic { kAnd, kOr, kXor, kNor };
// When d is also a source, the other operand is combined into d in memory. That works for either
// side because the operations are commutative. NOR is built as OR followed by NOT in both shapes.
void logicRegs(Logic op, int d, int s, int t)
{
    auto opRM = [&](int reg, uint32_t a) {
        if (op == kAnd)
            emitAND_r32_m32_legacy(reg, a);
        else if (op == kXor)
            emitXOR_r32_m32_legacy(reg, a);
        else
            emitOR_r32_m32_legacy(reg, a);
    };
    auto opMR = [&](uint32_t a, int reg) {
        if (op == kAnd)
            emitAND_m32_r32_legacy(a, reg);
        else if (op == kXor)
            emitXOR_m32_r32_legacy(a, reg);
        else
            emitOR_m32_r32_legacy(a, reg);
    };
    if (d != s && d != t) {
        iopRecLoadEax(s);
        opRM(EAX, G(t));
        if (op == kNor)
            emitNOT_r32_legacy(EAX);
        iopRecStoreEax(d);
    } else {
        const int o = d == s ? t : s;
        emitMOV_r32_m32_legacy(ECX, G(o));
        opMR(G(d), ECX);
        if (op == kNor)
            emitNOT_m32(G(d));
    }
}

// Template 1: rd = rs op rt.
template <typename All, typename RsC, typename RtC, typename Plain>
void opRdRsRt(All all, RsC rsConst, RtC rtConst, Plain plain)
{
    const int d = rd(), s = rs(), t = rt();
    if (d == 0)
        return;
    dropIop(s, 1);
    dropIop(t, 1);
    dropIop(d, 0);
    if (iopConstIs(s) && iopConstIs(t)) {
        iopConstSet(d, all(cv(s), cv(t)));
        return;
    }
    if (iopConstIs(s))
        rsConst(d, s, t, cv(s));
    else if (iopConstIs(t))
        rtConst(d, s, t, cv(t));
    else
        plain(d, s, t);
    iopConstClear(d);
}

// Template 2: rt = rs op imm.
template <typename Const, typename Plain> void opRtRsImm(Const fold, Plain plain)
{
    const int t = rt(), s = rs();
    if (t == 0)
        return;
    dropIop(s, 1);
    dropIop(t, 0);
    if (iopConstIs(s)) {
        iopConstSet(t, fold(cv(s)));
        return;
    }
    plain(t, s);
    iopConstClear(t);
}

// Template 3: rd = rt op sa.
template <typename Const, typename Plain> void opRdRtSa(Const fold, Plain plain)
{
    const int d = rd(), t = rt();
    if (d == 0)
        return;
    dropIop(t, 1);
    dropIop(d, 0);
    if (iopConstIs(t)) {
        iopConstSet(d, fold(cv(t)));
        return;
    }
    plain(d, t);
    iopConstClear(d);
}

// Template 4: rs and rt read, no GPR written.
template <typename All, typename RsC, typename RtC, typename Plain>
void opRsRt(bool hilo, All all, RsC rsConst, RtC rtConst, Plain plain)
{
    const int s = rs(), t = rt();
    dropIop(s, 1);
    dropIop(t, 1);
    if (hilo) {
        dropIop(kHi, 1);
        dropIop(kLo, 1);
    }
    if (iopConstIs(s) && iopConstIs(t))
        all(cv(s), cv(t));
    else if (iopConstIs(s))
        rsConst(s, t, cv(s));
    else if (iopConstIs(t))
        rtConst(s, t, cv(t));
    else
        plain(s, t);
}

// Reports the word while compiling and emits nothing, so an unknown instruction has no effect at
// run time beyond its one cycle.
void psxUNK()
{
    conPrintLine("psxUNK: %8.8x", 0, code());
}

// Immediate arithmetic and logic.
void recADDIU()
{
    opRtRsImm([](uint32_t s) { return s + simm(); }, [](int t, int s) { addImm(t, s, simm()); });
}
void recSLTI()
{
    opRtRsImm([](uint32_t s) { return uint32_t(int32_t(s) < int32_t(simm()) ? 1 : 0); },
        [](int t, int s) {
            // XOR changes the flags, so EAX is cleared before the compare. SETL then writes only
            // the low byte and the upper bits are already zero.
            emitXOR_r32_r32_legacy(EAX, EAX);
            emitCMP_m32_i32(G(s), int32_t(simm()));
            emitSETL_r8(EAX);
            iopRecStoreEax(t);
        });
}
// The immediate is sign-extended first and compared unsigned afterwards: 0xFFFF stands for
// 0xFFFFFFFF, so every smaller value gives 1.
void recSLTIU()
{
    opRtRsImm([](uint32_t s) { return uint32_t(s < simm() ? 1 : 0); },
        [](int t, int s) {
            emitXOR_r32_r32_legacy(EAX, EAX);
            emitCMP_m32_i32(G(s), int32_t(simm()));
            emitSETB_r8(EAX);
            iopRecStoreEax(t);
        });
}
void recANDI()
{
    opRtRsImm([](uint32_t s) { return s & uimm(); }, [](int t, int s) { andImm(t, s, uimm()); });
}
void recORI()
{
    opRtRsImm([](uint32_t s) { return s | uimm(); }, [](int t, int s) { orImm(t, s, uimm()); });
}
void recXORI()
{
    opRtRsImm([](uint32_t s) { return s ^ uimm(); }, [](int t, int s) { xorImm(t, s, uimm()); });
}
// Emits no code. lui t0,0x8001 followed by ori t0,t0,0x10 folds in recORI to the single constant
// 0x80010010.
void recLUI()
{
    const int t = rt();
    if (t == 0)
        return;
    iopConstClear(t);
    iopRecDropGpr(t, false);
    iopConstSet(t, uimm() << 16);
}

// Register arithmetic and logic.
void recADDU()
{
    opRdRsRt([](uint32_t a, uint32_t b) { return a + b; },
        [](int d, int, int t, uint32_t c) { addImm(d, t, c); },
        [](int d, int s, int, uint32_t c) { addImm(d, s, c); },
        [](int d, int s, int t) {
            if (s != 0 && t != 0) {
                iopRecLoadEax(s);
                emitADD_r32_m32_legacy(EAX, G(t));
            } else if (s != 0) {
                iopRecLoadEax(s);
            } else if (t != 0) {
                iopRecLoadEax(t);
            } else {
                emitXOR_r32_r32_legacy(EAX, EAX);
            }
            iopRecStoreEax(d);
        });
}
void recSUBU()
{
    // A constant on the left has to be loaded, as c - t is not an addition. On the right it
    // becomes the addition of its negative: subtracting 5 adds 0xFFFFFFFB.
    opRdRsRt([](uint32_t a, uint32_t b) { return a - b; },
        [](int d, int, int t, uint32_t c) {
            emitMOV_r32_i32_legacy(EAX, c);
            emitSUB_r32_m32_legacy(EAX, G(t));
            iopRecStoreEax(d);
        },
        [](int d, int s, int, uint32_t c) { addImm(d, s, 0u - c); },
        [](int d, int s, int t) {
            if (d == s) {
                iopRecLoadEax(t);
                emitSUB_m32_r32_legacy(G(d), EAX);
            } else {
                iopRecLoadEax(s);
                emitSUB_r32_m32_legacy(EAX, G(t));
                iopRecStoreEax(d);
            }
        });
}
// The constant may stand on either side, so both one-constant handlers share the immediate
// emitters.
template <Logic op> void recLogic()
{
    opRdRsRt(
        [](uint32_t a, uint32_t b) {
            switch (op) {
            case kAnd:
                return a & b;
            case kOr:
                return a | b;
            case kXor:
                return a ^ b;
            default:
                return ~(a | b);
            }
        },
        [](int d, int, int t, uint32_t c) {
            if (op == kAnd)
                andImm(d, t, c);
            else if (op == kOr)
                orImm(d, t, c);
            else if (op == kXor)
                xorImm(d, t, c);
            else
                norImm(d, t, c);
        },
        [](int d, int s, int, uint32_t c) {
            if (op == kAnd)
                andImm(d, s, c);
            else if (op == kOr)
                orImm(d, s, c);
            else if (op == kXor)
                xorImm(d, s, c);
            else
                norImm(d, s, c);
        },
        [](int d, int s, int t) { logicRegs(op, d, s, t); });
}
void recSLT()
{
    opRdRsRt([](uint32_t a, uint32_t b) { return uint32_t(int32_t(a) < int32_t(b) ? 1 : 0); },
        [](int d, int, int t, uint32_t c) {
            emitXOR_r32_r32_legacy(EAX, EAX);
            // The operands are swapped in this compare: c < t is tested as t > c, hence SETG here
            // and SETL in the next handler.
            emitCMP_m32_i32(G(t), int32_t(c));
            emitSETG_r8(EAX);
            iopRecStoreEax(d);
        },
        [](int d, int s, int, uint32_t c) {
            emitXOR_r32_r32_legacy(EAX, EAX);
            emitCMP_m32_i32(G(s), int32_t(c));
            emitSETL_r8(EAX);
            iopRecStoreEax(d);
        },
        [](int d, int s, int t) {
            iopRecLoadEax(s);
            emitCMP_r32_m32_legacy(EAX, G(t));
            emitSETL_r8(EAX);
            // EAX held rs during the compare and could not be cleared beforehand, so the bits
            // above the byte written by SETL are masked off here.
            emitAND_r32_i32_legacy(EAX, 0xff);
            iopRecStoreEax(d);
        });
}
void recSLTU()
{
    opRdRsRt([](uint32_t a, uint32_t b) { return uint32_t(a < b ? 1 : 0); },
        [](int d, int, int t, uint32_t c) {
            emitXOR_r32_r32_legacy(EAX, EAX);
            // As in recSLT the test is turned round, c < t becoming t > c, but with the unsigned
            // condition.
            emitCMP_m32_i32(G(t), int32_t(c));
            emitSETNBE_r8(EAX);
            iopRecStoreEax(d);
        },
        [](int d, int s, int, uint32_t c) {
            emitXOR_r32_r32_legacy(EAX, EAX);
            emitCMP_m32_i32(G(s), int32_t(c));
            emitSETB_r8(EAX);
            iopRecStoreEax(d);
        },
        [](int d, int s, int t) {
            iopRecLoadEax(s);
            emitCMP_r32_m32_legacy(EAX, G(t));
            // The compare sets carry when rs is below rt. SBB turns that into 0xFFFFFFFF or 0, and
            // NEG makes it 1 or 0. For 3 and 5 carry is set and the result is 1.
            emitSBB_r32_r32_legacy(EAX, EAX);
            emitNEG_r32_legacy(EAX);
            iopRecStoreEax(d);
        });
}

// Shifts: 0 SHL, 1 SHR, 2 SAR.
uint32_t shiftValue(int kind, uint32_t v, int s)
{
    if (kind == 0)
        return v << s;
    if (kind == 1)
        return v >> s;
    return uint32_t(int32_t(v) >> s);
}
void shiftImmCode(int kind, int d, int t, int s)
{
    // A shift by zero is a copy, or nothing at all when source and destination match. sll r0,r0,0,
    // the usual NOP, already ends in opRdRtSa.
    if (s == 0) {
        if (d != t) {
            iopRecLoadEax(t);
            iopRecStoreEax(d);
        }
        return;
    }
    if (d == t) {
        if (kind == 0)
            emitSHL_m32_i8(G(d), s);
        else if (kind == 1)
            emitSHR_m32_i8(G(d), s);
        else
            emitSAR_m32_i8(G(d), s);
        return;
    }
    iopRecLoadEax(t);
    if (kind == 0)
        emitSHL_r32_i8_legacy(EAX, s);
    else if (kind == 1)
        emitSHR_r32_i8_legacy(EAX, s);
    else
        emitSAR_r32_i8_legacy(EAX, s);
    iopRecStoreEax(d);
}
template <int kind> void recShiftImm()
{
    opRdRtSa([](uint32_t t) { return shiftValue(kind, t, sa()); },
        [](int d, int t) { shiftImmCode(kind, d, t, sa()); });
}
// x86 takes the count from the low five bits of CL, just as the guest does with rs, so no mask is
// emitted.
void shiftCl(int kind)
{
    if (kind == 0)
        emitSHL_r32_cl_legacy(EAX);
    else if (kind == 1)
        emitSHR_r32_cl_legacy(EAX);
    else
        emitSAR_r32_cl_legacy(EAX);
}
template <int kind> void recShiftVar()
{
    // rs is the count and rt the value, so a constant rs becomes an immediate shift and a constant
    // rt still needs CL.
    opRdRsRt([](uint32_t s, uint32_t t) { return shiftValue(kind, t, int(s & 31)); },
        [](int d, int, int t, uint32_t c) { shiftImmCode(kind, d, t, int(c & 31)); },
        [](int d, int s, int, uint32_t c) {
            emitMOV_r32_i32_legacy(EAX, c);
            emitMOV_r32_m32_legacy(ECX, G(s));
            shiftCl(kind);
            iopRecStoreEax(d);
        },
        [](int d, int s, int t) {
            // The value is loaded before the count: iopRecLoadEax can skip its load only if
            // nothing has been emitted since the store.
            iopRecLoadEax(t);
            emitMOV_r32_m32_legacy(ECX, G(s));
            shiftCl(kind);
            iopRecStoreEax(d);
        });
}

// Multiply and divide.
void storeHiLo()
{
    iopRecStoreEax(kLo);
    emitMOV_m32_r32_legacy(G(kHi), EDX);
}
template <bool isSigned> void recMult()
{
    auto mul = [](uint32_t a) {
        if (isSigned)
            emitIMUL_m32(a);
        else
            emitMUL_m32(a);
    };
    opRsRt(
        true,
        [](uint32_t a, uint32_t b) {
            // Signed and unsigned products share LO but not HI. 0xFFFFFFFE times 3 is -6 when
            // signed, with HI 0xFFFFFFFF and LO 0xFFFFFFFA; unsigned it is 0x2FFFFFFFA, with HI 2
            // and the same LO.
            const uint64_t p = isSigned ? uint64_t(int64_t(int32_t(a)) * int32_t(b)) : uint64_t(a) * b;
            emitMOV_m32_i32(G(kHi), int32_t(uint32_t(p >> 32)));
            emitMOV_m32_i32(G(kLo), int32_t(uint32_t(p)));
        },
        [&](int, int t, uint32_t c) {
            emitMOV_r32_i32_legacy(EAX, c);
            mul(G(t));
            storeHiLo();
        },
        [&](int s, int, uint32_t c) {
            emitMOV_r32_i32_legacy(EAX, c);
            mul(G(s));
            storeHiLo();
        },
        [&](int s, int t) {
            iopRecLoadEax(s);
            mul(G(t));
            storeHiLo();
        });
    // With the one cycle each instruction counts, a multiply costs 8 in total. The constant case
    // is charged alike.
    iopRecCyclePenalty = 7;
}

// Divides EAX by ECX (not zero) into LO and HI. A signed divide by -1 negates, so that
// 0x80000000 / -1 gives 0x80000000 remainder 0 instead of a host trap.
void emitDivide(bool isSigned)
{
    uint8_t* general = nullptr;
    uint8_t* done = nullptr;
    if (isSigned) {
        emitCMP_r32_i32_legacy(ECX, -1);
        general = emitJNE_rel8(0);
        // The quotient of a division by -1 is the negated dividend and the remainder is 0. NEG
        // leaves 0x80000000 as it is, which is the result wanted for that dividend.
        emitNEG_r32_legacy(EAX);
        iopRecStoreEax(kLo);
        emitMOV_m32_i32(G(kHi), 0);
        done = emitJMP_rel8(0);
        patchJump8(general);
        // The host divides EDX:EAX, so the dividend is widened first: by its sign here, by zero in
        // the unsigned branch.
        emitCDQ_legacy();
        emitIDIV_r32_legacy(ECX);
    } else {
        emitXOR_r32_r32_legacy(EDX, EDX);
        emitDIV_r32_legacy(ECX);
    }
    // Only the general path stores here; the -1 path has written HI and LO itself and jumps past
    // this.
    storeHiLo();
    if (done != nullptr)
        patchJump8(done);
    iopRecForgetEax();
}
template <bool isSigned> void recDiv()
{
    opRsRt(
        true,
        [](uint32_t a, uint32_t b) {
            // No code at all, so HI and LO keep their old values, the same outcome as the run-time
            // test for a zero divisor below.
            if (b == 0)
                return;
            uint32_t q, r;
            if (!isSigned) {
                q = a / b;
                r = a % b;
            } else if (a == 0x80000000u && b == 0xffffffffu) {
                q = 0x80000000u;
                r = 0;
            } else {
                q = uint32_t(int32_t(a) / int32_t(b));
                r = uint32_t(int32_t(a) % int32_t(b));
            }
            emitMOV_m32_i32(G(kHi), int32_t(r));
            emitMOV_m32_i32(G(kLo), int32_t(q));
        },
        [](int, int t, uint32_t c) {
            // The divisor is tested first even for a 0 dividend: a zero divisor keeps HI, LO.
            emitMOV_r32_m32_legacy(ECX, G(t));
            emitTEST_r32_r32_legacy(ECX, ECX);
            uint8_t* over = emitJE_rel8(0);
            if (c == 0) {
                // Zero divided by anything but zero has quotient and remainder 0, so no divide is
                // needed.
                emitXOR_r32_r32_legacy(EAX, EAX);
                iopRecStoreEax(kHi);
                iopRecStoreEax(kLo);
            } else {
                emitMOV_r32_i32_legacy(EAX, c);
                emitDivide(isSigned);
            }
            patchJump8(over);
            iopRecForgetEax(); // the skip path leaves EAX alone
        },
        [](int s, int, uint32_t c) {
            if (c == 0)
                return;
            iopRecLoadEax(s);
            emitMOV_r32_i32_legacy(ECX, c);
            emitDivide(isSigned);
        },
        [](int s, int t) {
            // The divisor goes to ECX for the zero test. The dividend is loaded behind the jump,
            // so EAX is defined only on the path that divides.
            emitMOV_r32_m32_legacy(ECX, G(t));
            emitTEST_r32_r32_legacy(ECX, ECX);
            uint8_t* over = emitJE_rel8(0);
            iopRecLoadEax(s);
            emitDivide(isSigned);
            patchJump8(over);
            iopRecForgetEax(); // the skip path leaves EAX alone
        });
    // A divide costs 41 cycles with its own one, also when the divisor is zero or the result was
    // folded.
    iopRecCyclePenalty = 40;
}

// Leaves EAX tracked as rd, so an instruction that loads rd into EAX right afterwards needs no
// load.
template <int from> void recMoveFrom()
{
    const int d = rd();
    if (d == 0)
        return;
    iopConstClear(d);
    iopRecDropGpr(d, false);
    iopRecLoadEax(from);
    iopRecStoreEax(d);
}
template <int to> void recMoveTo()
{
    const int s = rs();
    if (iopConstIs(s)) {
        emitMOV_m32_i32(G(to), int32_t(cv(s)));
        return;
    }
    iopRecDropGpr(s, true);
    iopRecLoadEax(s);
    iopRecStoreEax(to);
}

// Loads and stores.
void loadAddress()
{
    emitMOV_r32_m32_legacy(EAX, G(rs()));
    if (simm() != 0)
        emitADD_r32_i32_legacy(EAX, int32_t(simm()));
}
// rs is flushed before rt is discarded, since they may be the same register, as in lb a0,4(a0):
// the address then still comes from memory. A load into r0 makes the bus read all the same and
// drops only the result, as the read itself may have effects.
template <int width, bool isSigned> void recLoad()
{
    const int t = rt();
    iopRecDropGpr(rs(), true);
    iopConstClear(t);
    iopRecDropGpr(t, false);
    loadAddress();
    emitPUSH_r32_legacy(EAX);
    if (width == 8)
        emitGuarded(reinterpret_cast<const void*>(&guardedRead<iopBusRead8>), 4);
    else
        emitGuarded(reinterpret_cast<const void*>(&guardedRead<iopBusRead16>), 4);
    if (t != 0) {
        // The result is widened from its low 8 or 16 bits: a byte 0x80 becomes 0xFFFFFF80 for the
        // signed load and 0x80 for the unsigned one.
        if (width == 8 && isSigned)
            emitMOVSX_r32_r8(EAX, EAX);
        else if (width == 8)
            emitMOVZX_r32_r8(EAX, EAX);
        else if (isSigned)
            emitMOVSX_r32_r16(EAX, EAX);
        else
            emitMOVZX_r32_r16(EAX, EAX);
        iopRecStoreEax(t);
    }
    iopConstClear(t);
}
void recLW()
{
    const int t = rt();
    iopRecFreeAll(1);
    iopRecDropGpr(rs(), true);
    iopConstClear(t);
    iopRecDropGpr(t, false);
    loadAddress();
    // Bit 28 separates the two paths. It is clear in 0x80012340, which reads iopRam at 0x12340
    // after the mask, and set in 0x1F801070 and 0xBFC00000, which go through the bus reader.
    emitTEST_r32_i32_legacy(EAX, 0x10000000);
    uint8_t* toRam = emitJZ_rel8(0);
    emitPUSH_r32_legacy(EAX);
    emitGuarded(reinterpret_cast<const void*>(&guardedRead<iopBusRead32>), 4);
    if (t != 0)
        iopRecStoreEax(t);
    uint8_t* toEnd = emitJMP_rel8(0);
    patchJump8(toRam);
    emitAND_r32_i32_legacy(EAX, 0x1fffff);
    emitADD_r32_i32_legacy(EAX, int32_t(addr32(iopRam)));
    emitMOV_r32_rm32(EAX, EAX, 0);
    if (t != 0)
        iopRecStoreEax(t);
    // Both paths arrive with EAX equal to rt and the join emits nothing, so the tracking left by
    // the last store stays valid here.
    patchJump8(toEnd);
    iopConstClear(t);
}
// LWL, LWR, SWL and SWR run the interpreter's routine on the registers in memory.
template <int op> void recByInterp()
{
    // The interpreter's routine decodes iopCpuState.code, which compiled code does not otherwise
    // keep up to date. The full flush that follows gives it current registers in memory.
    emitMOV_m32_i32(addr32(&iopCpuState.code), int32_t(code()));
    iopRecFreeAll(1);
    emitPUSH_i32(int32_t(addr32(reinterpret_cast<const void*>(iopOpTable[op]))));
    emitGuarded(reinterpret_cast<const void*>(&recGuardedCall), 4);
    // LWL and LWR change rt in memory, so a constant known for it would be out of date. For the
    // stores this only means a later read comes from memory, which is already flushed.
    iopConstClear(rt());
}
// A store to RAM (physical address below 8 MB, cache not isolated) writes iopRam at once
// and calls the invalidation only when compiled code may lie there: the bus writer's RAM
// path without the call. Everything else goes through the bus writer.
template <int width> void recStore()
{
    constexpr uint32_t kStatusIsolateCache = 0x10000;
    const int t = rt();
    iopRecDropGpr(rs(), true);
    // Both registers are read from memory below, the value even on two different paths, so a
    // pending constant has to be stored first.
    iopRecDropGpr(t, true);
    loadAddress();
    // EAX keeps the full guest address for the bus writer while EDX is cut down to an offset.
    // 0xA0210004 becomes 0x210004, passes the 8 MB test and is masked to offset 0x10004.
    emitMOV_r32_r32_legacy(EDX, EAX);
    emitAND_r32_i32_legacy(EDX, 0x1fffffff);
    emitCMP_r32_i32_legacy(EDX, 0x800000);
    uint8_t* notRam = emitJAE_rel8(0);
    // Tests the isolate-cache bit in the COP0 status register. While it is set the store must not
    // reach RAM directly, so the bus writer decides.
    emitTEST_m32_i32(CP0(12), int32_t(kStatusIsolateCache));
    uint8_t* isolated = emitJNZ_rel8(0);
    emitAND_r32_i32_legacy(EDX, 0x1fffff);
    emitMOV_r32_m32_legacy(ECX, G(t));
    const int32_t ram = int32_t(addr32(iopRam));
    if (width == 8)
        emitMOV_rm8_r8(EDX, ECX, ram);
    else if (width == 16)
        emitMOV_rm16_r16(EDX, ECX, ram);
    else
        emitMOV_rm32_r32(EDX, ECX, ram);
    // At or above the end of the highest compiled block no slot needs checking. This leans on
    // iopRecCompileBlock raising the bound for each block it finishes.
    emitCMP_r32_m32_legacy(EDX, addr32(&iopRecMaxCompiledPc));
    uint8_t* noCode = emitJAE_rel8(0);
    // A slot takes four bytes for a guest word of four bytes, so the word-aligned RAM offset
    // indexes the slot table directly.
    emitAND_r32_i32_legacy(EDX, int32_t(0xfffffffc));
    emitMOV_r32_rm32(ECX, EDX, int32_t(addr32(iopRamSlots)));
    // Only a slot still equal to iopRecJitCompile is free of code. Block entries and words marked
    // as inside a block both differ and lead to the invalidation.
    emitCMP_r32_i32_legacy(ECX, int32_t(addr32(iopRecJitCompile)));
    uint8_t* freeWord = emitJE_rel8(0);
    emitPUSH_i32(1);
    emitPUSH_r32_legacy(EDX);
    emitGuarded(reinterpret_cast<const void*>(&recGuarded<iopRecInvalidateRange, uint32_t, uint32_t>), 8);
    uint8_t* done = emitJMP_rel8(0);
    patchJump8(notRam);
    patchJump8(isolated);
    // Arguments are pushed last to first: the value, then the address still in EAX. The register
    // is pushed whole even for the narrow stores.
    emitPUSH_m32(G(t));
    emitPUSH_r32_legacy(EAX);
    if (width == 8)
        emitGuarded(reinterpret_cast<const void*>(&recGuarded<iopBusWrite8, uint32_t, uint32_t>), 8);
    else if (width == 16)
        emitGuarded(reinterpret_cast<const void*>(&recGuarded<iopBusWrite16, uint32_t, uint32_t>), 8);
    else
        emitGuarded(reinterpret_cast<const void*>(&recGuarded<iopBusWrite32, uint32_t, uint32_t>), 8);
    patchJump8(noCode);
    patchJump8(freeWord);
    patchJump8(done);
    // The paths meet with different contents in EAX.
    iopRecForgetEax();
}

// Jumps.
void recJ()
{
    // iopRecPc is the delay slot's address here, and its top four bits supply the region. With the
    // delay slot at 0x80010004 and field 0x4100 the target is 0x80010400. It is computed before
    // the delay slot replaces the current word.
    const uint32_t target = (iopRecPc & 0xf0000000) | ((code() & 0x3ffffff) << 2);
    iopRecCompileStep(1);
    iopRecBranchToImm(target);
}
void recJAL()
{
    const uint32_t target = (iopRecPc & 0xf0000000) | ((code() & 0x3ffffff) << 2);
    iopRecDropGpr(31, false);
    // The return address lies behind the delay slot: a JAL at 0x80010000 links 0x80010008. It is
    // set first, so an instruction in the delay slot already sees the new r31.
    iopConstSet(31, iopRecPc + 4);
    iopRecCompileStep(1);
    iopRecBranchToImm(target);
}
void recJR()
{
    iopRecBranchToReg(rs());
}
// Like iopRecBranchToReg, but the target is read before the link is written. With rs and rd the
// same register, the jump therefore goes to the old value.
void recJALR()
{
    constexpr int kEsi = 6;
    const int d = rd();
    x86AllocReg(kEsi, kX86JumpTarget, 0, kModeWrite);
    iopRecLoadGpr(kEsi, rs());
    if (d != 0) {
        iopRecDropGpr(d, false);
        iopConstSet(d, iopRecPc + 4);
    }
    iopRecCompileStep(1);
    if (x86Cache[kEsi].inUse != 0 && x86Cache[kEsi].kind == kX86JumpTarget) {
        emitMOV_m32_r32_legacy(addr32(&iopCpuState.pc), kEsi);
        x86Cache[kEsi].inUse = 0;
    } else {
        emitMOV_r32_m32_legacy(EAX, addr32(&recJumpTarget));
        emitMOV_m32_r32_legacy(addr32(&iopCpuState.pc), EAX);
    }
    // pc is stored already, so -1 asks only for the flush, the tests and the jump to the
    // dispatcher.
    iopRecBranchToReg(-1);
}

// Conditional branches. cond is the x86 condition that jumps to the second path; the
// compare (for BEQ and BNE, emitted again on a retry) comes from emitCompare.
void branchBothWays(
    bool compareInside, void (*emitCompare)(), int cond, uint32_t firstTarget, uint32_t secondTarget)
{
    const uint32_t word = code();
    if (!compareInside)
        emitCompare();
    uint8_t* const p = emitGetOutPtr();
    if (compareInside)
        emitCompare();
    uint8_t* field8 = emitJump8(cond, 0);
    // Taken after the compare and before the delay slot, the last point both paths have in common.
    iopRecSaveBranchState();
    iopRecCompileStep(1);
    iopRecBranchToImm(firstTarget);
    // A short jump reaches 127 bytes beyond the byte after its displacement, which is 128 counted
    // from field8.
    if (emitGetOutPtr() - field8 > 128) {
        // The first path does not fit a short jump: compile it again behind a long one.
        recBlocksIOP.forgetLinksIn(p, emitGetOutPtr());
        // The links recorded for the discarded code are gone, so the output can be rewound and
        // written over. The guest position, the current word and the snapshot have to go back too,
        // or the delay slot would be compiled from the wrong state.
        emitSetOutPtr(p);
        iopRecPc -= 4;
        iopCpuState.code = word;
        iopRecLoadBranchState();
        if (compareInside)
            emitCompare();
        uint32_t* field32 = emitJump32(cond, 0);
        iopRecCompileStep(1);
        iopRecBranchToImm(firstTarget);
        patchJump32Aligned(field32);
    } else {
        patchJump8Aligned(field8);
    }
    // The first path consumed the delay slot; stepping back one word lets the second path compile
    // it again from the same state.
    iopRecPc -= 4;
    iopCpuState.code = word;
    iopRecLoadBranchState();
    iopRecCompileStep(1);
    iopRecBranchToImm(secondTarget);
}

// The outcome is known while compiling, so a single path is emitted without compare or jump.
void decided(bool taken, uint32_t target, uint32_t fallThrough)
{
    iopRecCompileStep(1);
    iopRecBranchToImm(taken ? target : fallThrough);
}

// Offsets count in words from the delay slot. A branch at 0x80010010 with offset 0xFFFC goes to
// 0x80010014 - 16 = 0x80010004. Must be called before the delay slot is compiled.
uint32_t branchTarget()
{
    return iopRecPc + (simm() << 2);
}

template <bool isBne> void recBEQ()
{
    const int s = rs(), t = rt();
    const uint32_t target = branchTarget();
    const uint32_t ft = iopRecPc + 4;
    dropIop(s, 1);
    dropIop(t, 1);
    // Comparing a register with itself needs no known value, so beq r0,r0, the usual unconditional
    // branch, ends here as well.
    if (s == t || (iopConstIs(s) && iopConstIs(t))) {
        const bool equal = s == t || cv(s) == cv(t);
        decided(isBne ? !equal : equal, target, ft);
        return;
    }
    iopRecFlushUnused();
    // Has no captures, so that it can be passed as a function pointer; it therefore decodes the
    // registers anew. That is why branchBothWays restores the current word before it calls this a
    // second time.
    auto cmp = [] {
        const int s = rs(), t = rt();
        if (iopConstIs(s)) {
            emitCMP_m32_i32(G(t), int32_t(cv(s)));
        } else if (iopConstIs(t)) {
            emitCMP_m32_i32(G(s), int32_t(cv(t)));
        } else {
            iopRecLoadEax(s);
            emitCMP_r32_m32_legacy(EAX, G(t));
        }
    };
    // JNE to the second path: BEQ's first path is taken, BNE's not taken.
    if (isBne)
        branchBothWays(true, cmp, kCondNE, ft, target);
    else
        branchBothWays(true, cmp, kCondNE, target, ft);
}

void compareRsZero()
{
    emitCMP_m32_i32(G(rs()), 0);
}

// BLTZ 0, BGEZ 1, BLEZ 2, BGTZ 3.
bool holds(int kind, int32_t v)
{
    switch (kind) {
    case 0:
        return v < 0;
    case 1:
        return v >= 0;
    case 2:
        return v <= 0;
    default:
        return v > 0;
    }
}
constexpr int kTakenCond[] = { kCondL, kCondGE, kCondLE, kCondG };

template <int kind, bool link> void recBranchZero()
{
    const int s = rs();
    const uint32_t target = branchTarget();
    const uint32_t ft = iopRecPc + 4;
    if (link) {
        // rs may be r31 itself. A pending constant there is written out before the mark is
        // cleared, so the compare below still finds the old value in memory.
        iopConstFlushGpr(31);
        iopRecDropGpr(31, false);
    }
    if (iopConstIs(s)) {
        const bool taken = holds(kind, int32_t(cv(s)));
        // The link is written whether or not the branch is taken.
        if (link)
            iopConstSet(31, ft);
        decided(taken, target, ft);
        return;
    }
    iopRecFlushUnused();
    if (kind >= 2) {
        iopRecDropGpr(s, true);
        x86ClearNeeded();
    }
    // The compare reads rs before the link changes r31; setting a constant emits nothing,
    // so the flags reach the jump.
    compareRsZero();
    if (link)
        iopConstSet(31, ft);
    // The condition is the taken one, so here the fall-through is the first path and the branch
    // target the second, the reverse of BEQ. The compare is already emitted, hence the empty
    // function.
    branchBothWays(
        false, [] {}, kTakenCond[kind], ft, target);
}

// SYSCALL and BREAK.
template <uint32_t excode> void recException()
{
    // pc in memory is not kept current inside a block, so the address of this instruction is
    // stored for the handler. It also serves below to tell whether the call moved pc.
    const uint32_t own = iopRecPc - 4;
    emitMOV_m32_i32(addr32(&iopCpuState.code), int32_t(code()));
    emitMOV_m32_i32(addr32(&iopCpuState.pc), int32_t(own));
    x86FreeAll();
    iopConstFlushAll();
    emitPUSH_i32(iopRecInDelaySlot != 0 ? 1 : 0);
    emitPUSH_i32(int32_t(excode));
    emitGuarded(reinterpret_cast<const void*>(&recGuarded<iopException, uint32_t, uint32_t>), 8);
    // An unchanged pc means execution goes on with the next instruction, and the block's own exit
    // charges the cycles. Otherwise that exit is not reached, so the cycles up to here are charged
    // now before the dispatcher takes over.
    emitCMP_m32_i32(addr32(&iopCpuState.pc), int32_t(own));
    uint8_t* same = emitJE_rel8(0);
    const uint32_t c = iopRecScaledCycles();
    emitADD_m32_i32(addr32(&iopCpuState.cycle), int32_t(c));
    emitSUB_m32_i32(addr32(&iopEeCycleBudget), int32_t(8 * c));
    // The displacement counts from the end of the jump, which is five bytes long.
    emitJump32(kJumpAlways, int32_t(addr32(iopRecDispatch) - (addr32(emitGetOutPtr()) + 5)));
    patchJump8(same);
    iopRecForgetEax();
}

// COP0.
void recMFC0()
{
    const int t = rt();
    if (t == 0)
        return;
    iopConstClear(t);
    emitMOV_r32_m32_legacy(EAX, CP0(rd()));
    iopRecStoreEax(t);
}
// A constant goes to the COP0 register directly and may stay pending for its own GPR.
void recMTC0()
{
    const int t = rt();
    if (iopConstIs(t)) {
        emitMOV_m32_i32(CP0(rd()), int32_t(cv(t)));
        return;
    }
    iopRecDropGpr(t, true);
    iopRecLoadEax(t);
    emitMOV_m32_r32_legacy(CP0(rd()), EAX);
}
void recRFE()
{
    emitMOV_r32_m32_legacy(EAX, CP0(12));
    emitMOV_r32_r32_legacy(ECX, EAX);
    // Pops the status register's stack of mode and interrupt-enable pairs: bits 2 to 5 move down
    // to 0 to 3, while bits 4 and 5 also stay in place. Low bits 0x14 give 0x10 | 0x05 = 0x15.
    emitAND_r32_i32_legacy(EAX, int32_t(0xfffffff0));
    emitAND_r32_i32_legacy(ECX, 0x3c);
    emitSHR_r32_i8_legacy(ECX, 2);
    emitOR_r32_r32_legacy(EAX, ECX);
    emitMOV_m32_r32_legacy(CP0(12), EAX);
    x86FreeAll();
    // The restored bits may have enabled interrupts, so a waiting one is looked for at once.
    emitGuarded(reinterpret_cast<const void*>(&recGuarded<iopTestIntc>), 0);
}

void recSPECIAL();
void recREGIMM();
void recCOP0();

// One index space holds four groups: 0 to 63 by opcode, from 64 by SPECIAL function, from 128 by
// the rt field of REGIMM and from 160 by the rs field of COP0.
struct Entry {
    int index;
    IopRecRoutine routine;
};

// clang-format off
constexpr Entry kAssigned[] = {
    {0, recSPECIAL}, {1, recREGIMM}, {2, recJ}, {3, recJAL}, {4, recBEQ<false>}, {5, recBEQ<true>},
    {6, recBranchZero<2, false>}, {7, recBranchZero<3, false>},
    {8, recADDIU}, {9, recADDIU}, {10, recSLTI}, {11, recSLTIU}, {12, recANDI}, {13, recORI}, {14, recXORI},
    {15, recLUI}, {16, recCOP0},
    {32, recLoad<8, true>}, {33, recLoad<16, true>}, {34, recByInterp<34>}, {35, recLW},
    {36, recLoad<8, false>}, {37, recLoad<16, false>}, {38, recByInterp<38>},
    {40, recStore<8>}, {41, recStore<16>}, {42, recByInterp<42>}, {43, recStore<32>}, {46, recByInterp<46>},

    {64 + 0, recShiftImm<0>}, {64 + 2, recShiftImm<1>}, {64 + 3, recShiftImm<2>},
    {64 + 4, recShiftVar<0>}, {64 + 6, recShiftVar<1>}, {64 + 7, recShiftVar<2>},
    {64 + 8, recJR}, {64 + 9, recJALR}, {64 + 12, recException<0x20>}, {64 + 13, recException<0x24>},
    {64 + 16, recMoveFrom<kHi>}, {64 + 17, recMoveTo<kHi>}, {64 + 18, recMoveFrom<kLo>}, {64 + 19, recMoveTo<kLo>},
    {64 + 24, recMult<true>}, {64 + 25, recMult<false>}, {64 + 26, recDiv<true>}, {64 + 27, recDiv<false>},
    {64 + 32, recADDU}, {64 + 33, recADDU}, {64 + 34, recSUBU}, {64 + 35, recSUBU},
    {64 + 36, recLogic<kAnd>}, {64 + 37, recLogic<kOr>}, {64 + 38, recLogic<kXor>}, {64 + 39, recLogic<kNor>},
    {64 + 42, recSLT}, {64 + 43, recSLTU},

    {128 + 0, recBranchZero<0, false>}, {128 + 1, recBranchZero<1, false>},
    {128 + 16, recBranchZero<0, true>}, {128 + 17, recBranchZero<1, true>},

    {160 + 0, recMFC0}, {160 + 2, recMFC0}, {160 + 4, recMTC0}, {160 + 6, recMTC0}, {160 + 16, recRFE},
};
// clang-format on

constexpr std::array<IopRecRoutine, 192> buildTable()
{
    std::array<IopRecRoutine, 192> t {};
    // Filling the table first gives every index a routine, so the dispatchers can call without a
    // check.
    t.fill(psxUNK);
    for (const Entry& e : kAssigned)
        t[size_t(e.index)] = e.routine;
    return t;
}
constexpr std::array<IopRecRoutine, 192> kTable = buildTable();

void recSPECIAL()
{
    // The mask keeps the index within 64 to 127. The REGIMM and COP0 dispatchers below stay within
    // 128 to 159 and 160 to 191 in the same way.
    kTable[64 + (code() & 0x3f)]();
}
void recREGIMM()
{
    kTable[128 + ((code() >> 16) & 0x1f)]();
}
void recCOP0()
{
    kTable[160 + ((code() >> 21) & 0x1f)]();
}

} // namespace

// The table other files see, spelled out from kTable as three runs of 64 entries.
// iopRecCompileStep indexes it by the six-bit opcode and so uses the first run; the sub-tables are
// reached through the three dispatchers.
const IopRecRoutine iopRecTable[192] = {
#define E(i) kTable[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128)
#undef E64
#undef E8
#undef E
};
