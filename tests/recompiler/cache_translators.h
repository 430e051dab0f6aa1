// Small translators for the differential tests that keep guest values in the MMX and XMM
// caches and as compile-time constants across instructions, so that the caches, the
// constant flushes, the cross-cache moves and the folded branches run under the harness
// before the real integer and MMI translators exist. They compute every bit the interpreter
// writes (no dead-word shortcuts) and only through the caches' own operations.
//
// TranslatorScope points the instruction records' recompile column at them while it lives
// (the tables are read-only data: the scope makes their pages writable for the swap, and
// keeps them executable in case they share a page with code).
#pragma once

#include <cstdint>
#include <vector>

#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_const.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/mmx.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace cachetx {

inline int rs()
{
    return int((cpuRegs.code >> 21) & 0x1f);
}
inline int rt()
{
    return int((cpuRegs.code >> 16) & 0x1f);
}
inline int rd()
{
    return int((cpuRegs.code >> 11) & 0x1f);
}

// The destination becomes a constant: its MMX copy is stale, its XMM copy still holds bits
// 64-127 and goes home first.
inline void foldInto(int gpr, uint64_t value)
{
    mmxDropReg(gpr, 2);
    xmmDropGpr(gpr, 2);
    eeNoteGprWrite(gpr, 0);
    constSetGpr(gpr, value);
}

inline X86RegisterMMX mm(int r)
{
    return X86RegisterMMX(r);
}
inline X86RegisterSSE xm(int r)
{
    return X86RegisterSSE(r);
}

// d = s op [m64] in MMX registers, for the immediate forms.
inline void mmxImmediate(int d, int s, uint64_t imm, bool add)
{
    const uint32_t m64 = recConst64(uint32_t(imm >> 32), uint32_t(imm));
    const int src = mmxAllocReg(-1, s, kModeRead);
    eeNoteGprWrite(d, 0);
    const int dst = mmxAllocReg(-1, d, kModeWrite);
    emitMOVQ_mm_mm(mm(dst), mm(src));
    if (add)
        emitPADDQ_mm_m64(mm(dst), m64);
    else
        emitPOR_mm_m64(mm(dst), m64);
    mmxClearNeeded();
}

inline void txLUI()
{
    if (rt() != 0)
        foldInto(rt(), uint64_t(int64_t(int32_t((cpuRegs.code & 0xffff) << 16))));
}

inline void txORI()
{
    const uint64_t imm = cpuRegs.code & 0xffff;
    if (rt() == 0)
        return;
    if (constGprIs(rs()))
        foldInto(rt(), constGprValue[rs()] | imm);
    else
        mmxImmediate(rt(), rs(), imm, false);
}

inline void txDADDIU()
{
    const uint64_t imm = uint64_t(int64_t(int16_t(cpuRegs.code & 0xffff)));
    if (rt() == 0)
        return;
    if (constGprIs(rs()))
        foldInto(rt(), constGprValue[rs()] + imm);
    else
        mmxImmediate(rt(), rs(), imm, true);
}

// rd = rs op rt on the low 64 bits in MMX registers; a temporary keeps rd = rt right.
inline void mmxThree(bool add)
{
    if (rd() == 0)
        return;
    if (constGprIs(rs()) && constGprIs(rt())) {
        const uint64_t a = constGprValue[rs()], b = constGprValue[rt()];
        foldInto(rd(), add ? a + b : a | b);
        return;
    }
    const int s = mmxAllocReg(-1, rs(), kModeRead);
    const int t = mmxAllocReg(-1, rt(), kModeRead);
    const int tmp = mmxAllocReg(-1, kMmxTemp, 0);
    emitMOVQ_mm_mm(mm(tmp), mm(s));
    if (add)
        emitPADDQ_mm_mm(mm(tmp), mm(t));
    else
        emitPOR_mm_mm(mm(tmp), mm(t));
    eeNoteGprWrite(rd(), 0);
    const int d = mmxAllocReg(-1, rd(), kModeWrite);
    emitMOVQ_mm_mm(mm(d), mm(tmp));
    mmxCache[tmp].inUse = 0;
    mmxClearNeeded();
}

inline void txOR()
{
    mmxThree(false);
}
inline void txDADDU()
{
    mmxThree(true);
}

// rd = rs op rt on all 128 bits in XMM registers.
enum class XmmOp { Or, And, CopyLow };
inline void xmmThree(XmmOp op)
{
    if (rd() == 0)
        return;
    const int s = xmmAllocGpr(-1, rs(), kModeRead);
    const int t = xmmAllocGpr(-1, rt(), kModeRead);
    const int tmp = xmmAllocTemp(0, -1);
    switch (op) {
    case XmmOp::Or:
        emitMOVAPS_xmm_xmm(xm(tmp), xm(s));
        emitPOR_xmm_xmm(xm(tmp), xm(t));
        break;
    case XmmOp::And:
        emitMOVAPS_xmm_xmm(xm(tmp), xm(s));
        emitPAND_xmm_xmm(tmp, t);
        break;
    case XmmOp::CopyLow: // PCPYLD: low from rt, high from rs's low
        emitMOVAPS_xmm_xmm(xm(tmp), xm(t));
        emitPUNPCKLQDQ_xmm_xmm(xm(tmp), xm(s));
        break;
    }
    eeNoteGprWrite(rd(), 0);
    const int d = xmmAllocGpr(-1, rd(), kModeWrite);
    emitMOVAPS_xmm_xmm(xm(d), xm(tmp));
    xmmCache[tmp].inUse = 0;
    xmmClearNeeded();
}

inline void txPOR()
{
    xmmThree(XmmOp::Or);
}
inline void txPAND()
{
    xmmThree(XmmOp::And);
}
inline void txPCPYLD()
{
    xmmThree(XmmOp::CopyLow);
}

class TranslatorScope {
public:
    // luiOnly: only LUI is swapped, so that LUI makes constants for the real translators.
    explicit TranslatorScope(bool luiOnly = false)
    {
        auto& t = const_cast<EeOpcodeTables&>(eeOpcodeTables);
        writable(true);
        swap(t.main[15], txLUI);
        if (luiOnly) {
            writable(false);
            return;
        }
        swap(t.main[13], txORI);
        swap(t.main[25], txDADDIU);
        swap(t.special[37], txOR);
        swap(t.special[45], txDADDU);
        swap(t.mmi3[18], txPOR);
        swap(t.mmi2[18], txPAND);
        swap(t.mmi2[14], txPCPYLD);
        writable(false);
    }
    ~TranslatorScope()
    {
        writable(true);
        for (auto& [record, routine] : saved_)
            record->recompile = routine;
        writable(false);
    }

private:
    void swap(EeOpcodeInfo& record, EeOpcodeRoutine routine)
    {
        saved_.push_back({ &record, record.recompile });
        record.recompile = routine;
    }
    static void writable(bool on)
    {
        const uintptr_t start = uintptr_t(&eeOpcodeTables) & ~uintptr_t(0xfff);
        const uintptr_t end
            = (uintptr_t(&eeOpcodeTables) + sizeof(eeOpcodeTables) + 0xfff) & ~uintptr_t(0xfff);
        hostPagesAccess(
            reinterpret_cast<void*>(start), end - start, on ? kPagesReadWrite : kPagesReadOnly, true);
    }
    std::vector<std::pair<EeOpcodeInfo*, EeOpcodeRoutine>> saved_;
};

} // namespace cachetx
