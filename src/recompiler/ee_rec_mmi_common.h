// What the MMI translators share: operand fields, the XMM shorthands, the two operand
// shapes and the logic forms chosen by the source register's data kind.
//
// Every entry takes its registers from eeMmiInfo. D may be S or T (a dying source's register
// reused for rd) and S may be T (rs and rt the same GPR): a sequence reads a source before it
// writes D, or copies it to a temporary first. Temporaries are integer-kind XMM slots,
// released before the entry ends.
#pragma once

#include <cstdint>

#include "ee/code_fields.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

namespace eemmi {

inline int rs()
{
    return int(codeRs());
}
inline int rt()
{
    return int(codeRt());
}
inline int rd()
{
    return int(codeRd());
}
inline int sa()
{
    return int(codeSa());
}

inline X86RegisterSSE xm(int r)
{
    return X86RegisterSSE(r);
}

// An integer-kind temporary.
inline int temp()
{
    return xmmAllocTemp(0, -1);
}
inline void release(int x)
{
    xmmFreeSlot(x);
}

inline void movaps(int to, int from)
{
    if (to != from)
        emitMOVAPS_xmm_xmm(xm(to), xm(from));
}

enum LogicOp { kLogicAnd, kLogicOr, kLogicXor, kLogicAndNot };

// to = to op from, in the integer or the float form by the data kind of from.
inline void logic(LogicOp op, int to, int from)
{
    const bool flt = xmmRegDataType[from & 7] != 0;
    switch (op) {
    case kLogicAnd:
        if (flt)
            emitANDPS_xmm_xmm(xm(to), xm(from));
        else
            emitPAND_xmm_xmm(to, from);
        break;
    case kLogicOr:
        if (flt)
            emitORPS_xmm_xmm(xm(to), xm(from));
        else
            emitPOR_xmm_xmm(xm(to), xm(from));
        break;
    case kLogicXor:
        if (flt)
            emitXORPS_xmm_xmm(xm(to), xm(from));
        else
            emitPXOR_xmm_xmm(xm(to), xm(from));
        break;
    case kLogicAndNot:
        if (flt)
            emitANDNPS_xmm_xmm(xm(to), xm(from));
        else
            emitPANDN_xmm_xmm(xm(to), xm(from));
        break;
    }
}

// XOR x, x in x's own form.
inline void zero(int x)
{
    logic(kLogicXor, x, x);
}

using SseOp = void (*)(X86RegisterSSE, X86RegisterSSE);

// D = S op T for a commutative op.
inline void shapeC(SseOp op, int d, int s, int t)
{
    if (d == s) {
        op(xm(d), xm(t));
    } else if (d == t) {
        op(xm(d), xm(s));
    } else {
        movaps(d, s);
        op(xm(d), xm(t));
    }
}

// D = S op T with T as the second operand.
inline void shapeN(SseOp op, int d, int s, int t)
{
    if (d == t && s != t) {
        const int u = temp();
        movaps(u, t);
        movaps(d, s);
        op(xm(d), xm(u));
        release(u);
    } else {
        movaps(d, s);
        op(xm(d), xm(t));
    }
}

// The flags of an entry that reads a source only when it is not GPR 0.
inline uint32_t zeroAwareFlags()
{
    return (rs() != 0 ? uint32_t(kXiReadS) : 0u) | (rt() != 0 ? uint32_t(kXiReadT) : 0u) | kXiWriteD;
}

inline uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

} // namespace eemmi
