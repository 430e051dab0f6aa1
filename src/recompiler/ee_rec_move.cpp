// The EE LUI, the HI/LO transfers of both pipes and the conditional moves. The pipe-0
// transfers move bits 0-63 between a GPR and HI or LO, the pipe-1 ones between a GPR's bits
// 0-63 and bits 64-127 of HI or LO; the other half of the target keeps its value.
#include "ee/registers.h"
#include "recompiler/ee_rec_alu_common.h"
#include "recompiler/ee_rec_ops.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

using namespace eealu;

namespace {

// Start of the 128-bit home of LO, HI or a GPR. Adding 8 to it reaches bits 64-127, the half that
// the pipe-1 transfers use.
uint32_t wholeAddr(int code)
{
    if (code == kInstGprLo)
        return uint32_t(uintptr_t(&cpuRegs.LO));
    if (code == kInstGprHi)
        return uint32_t(uintptr_t(&cpuRegs.HI));
    return gprLoAddr(code);
}
// True while bits 64-127 of the register are still read later, so a form that would zero or lose
// them may be used just when this is false.
bool upper64Live(int gpr)
{
    return (curInstInfo->gpr[gpr] & kInstLive2) != 0;
}
int xmmCopy(int gpr, int mode)
{
    return xmmFindCached(kXmmGpr, gpr, mode);
}
// Changes the translator's bookkeeping and emits no store, so a caller that still needs a half of
// the register must store it itself. The host register keeps its contents until emitted code
// overwrites it, which is why a store from x may follow the release.
void releaseXmm(int x)
{
    xmmCache[x].inUse = 0;
    xmmCache[x].mode = 0;
}

// ---- MFHI, MFLO ----

void moveFromHiLo(int h)
{
    const int d = rd();
    if (d == 0)
        return;
    const uint32_t hh = wholeAddr(h), dh = home(d);
    const int xh = xmmCopy(h, kModeRead);
    eeNoteGprWrite(d, 0);
    const int xd = xmmCopy(d, kModeRead | kModeWrite);
    // The MMX copy is looked up when there is no XMM copy. With neither present, the code below
    // reads HI or LO from its home.
    const int mh = xh < 0 ? mmxFindCached(h, kModeRead) : -1;
    if (xh >= 0) {
        if (xd >= 0) {
            // rd's new value is split over two registers: bits 0-63 are in xh and bits 64-127 in
            // xd. Both halves go to the home, and rd gives up its XMM slot so that the stale low
            // half in xd is not read again.
            releaseXmm(xd);
            emitMOVQ_m64_xmm_legacy(dh, xh);
            emitMOVHPS_m64_xmm_legacy(dh + 8, xd);
            return;
        }
        const int md = mmxCheckGpr(curInstInfo, d, kModeWrite);
        if (md >= 0) {
            emitMOVDQ2Q_mm_xmm_legacy(md, xh);
        } else {
            eeDropGpr(d, 0);
            emitMOVQ_m64_xmm_legacy(dh, xh);
        }
        return;
    }
    if (mh >= 0) {
        if (xd >= 0) {
            // MOVQ2DQ zeroes bits 64-127 of its target. While those are live, they are stored to
            // the home first and the new low half joins them there.
            if (upper64Live(d)) {
                emitMOVHPS_m64_xmm_legacy(dh + 8, xd);
                releaseXmm(xd);
                emitMOVQ_m64_mm_legacy(dh, mh);
            } else {
                emitMOVQ2DQ_xmm_mm_legacy(xd, mh);
            }
            return;
        }
        const int md = mmxCheckGpr(curInstInfo, d, kModeWrite);
        if (md >= 0) {
            emitMOVQ_mm_mm_legacy(md, mh);
        } else {
            eeDropGpr(d, 0);
            emitMOVQ_m64_mm_legacy(dh, mh);
        }
        return;
    }
    if (xd >= 0) {
        // MOVLPS replaces the low half and keeps the high one, while the MOVQ load zeroes the high
        // half and so serves when that is dead.
        if (upper64Live(d))
            emitMOVLPS_xmm_m64_legacy(xd, hh);
        else
            emitMOVQ_xmm_m64_legacy(xd, hh);
        return;
    }
    const int md = mmxCheckGpr(curInstInfo, d, kModeWrite);
    if (md >= 0) {
        emitMOVQ_mm_m64_legacy(md, hh);
        return;
    }
    eeDropGpr(d, 0);
    const bool live = upperLive(d);
    movRM(x86::eax, hh);
    if (live)
        movRM(x86::edx, hh + 4);
    emitMOV_m32_r32(lo(d), x86::eax);
    if (live)
        emitMOV_m32_r32(hi(d), x86::edx);
    else
        clearUpper(d);
}

// ---- MTHI, MTLO ----

void moveToHiLo(int h)
{
    const int s = rs();
    const uint32_t hh = wholeAddr(h);
    const int xs = xmmCopy(s, kModeRead);
    const int xh = xmmCopy(h, kModeRead | kModeWrite);
    const int ms = xs < 0 ? mmxFindCached(s, kModeRead) : -1;
    if (xh < 0) {
        const int mh = mmxCheckGpr(curInstInfo, h, kModeWrite);
        if (mh < 0) {
            if (xs >= 0) {
                emitMOVQ_m64_xmm_legacy(hh, xs);
            } else if (ms >= 0) {
                emitMOVQ_m64_mm_legacy(hh, ms);
            } else if (constGprIs(s)) {
                movMI(hh, constLo(s));
                movMI(hh + 4, constHi(s));
            } else {
                eeDropGpr(s, 1);
                movRM(x86::eax, lo(s));
                movRM(x86::edx, hi(s));
                emitMOV_m32_r32(hh, x86::eax);
                emitMOV_m32_r32(hh + 4, x86::edx);
            }
        } else if (xs >= 0) {
            emitMOVDQ2Q_mm_xmm_legacy(mh, xs);
        } else if (ms >= 0) {
            emitMOVQ_mm_mm_legacy(mh, ms);
        } else {
            // A constant rs may not have reached its home yet, and the next line loads from there.
            constFlushGpr(s);
            emitMOVQ_mm_m64_legacy(mh, home(s));
        }
        return;
    }
    if (xs < 0 && ms < 0) {
        constFlushGpr(s);
        emitMOVLPS_xmm_m64_legacy(xh, home(s));
    } else if (xs < 0) {
        // As in moveFromHiLo, MOVQ2DQ would clear the target's bits 64-127, so a live upper half
        // sends both halves to the home instead.
        if (upper64Live(h)) {
            emitMOVHPS_m64_xmm_legacy(hh + 8, xh);
            releaseXmm(xh);
            emitMOVQ_m64_mm_legacy(hh, ms);
        } else {
            emitMOVQ2DQ_xmm_mm_legacy(xh, ms);
        }
    } else {
        // rs's register becomes H's: its low half rs's bits 0-63, its high half H's.
        xmmFreeSlot(xs);
        // With rs's low half A and H holding B (low) and C (high), this makes xh = {C, C}, and the
        // next unpack makes xs = {A, C}. The slot of xs was freed beforehand because the register
        // stops holding rs here.
        emitPUNPCKHQDQ_xmm_xmm_legacy(xh, xh);
        emitPUNPCKLQDQ_xmm_xmm_legacy(xs, xh);
        // The slot that described H now describes xs. It is marked written because its low half is
        // newer than H's home.
        xmmCache[xs] = xmmCache[xh];
        xmmCache[xs].mode |= kModeWrite;
        xmmRegDataType[xs] = 0;
        releaseXmm(xh);
    }
}

// ---- MFHI1, MFLO1 ----

void moveFromHiLo1(int h)
{
    const int d = rd();
    if (d == 0)
        return;
    const uint32_t hh = wholeAddr(h), dh = home(d);
    const int xh = xmmCopy(h, kModeRead);
    eeNoteGprWrite(d, 0);
    const int xd = xmmCopy(d, kModeRead | kModeWrite);
    if (xh < 0 && xd < 0) {
        const int md = mmxCheckGpr(curInstInfo, d, kModeWrite);
        if (md >= 0) {
            emitMOVQ_mm_m64_legacy(md, hh + 8);
            return;
        }
        eeDropGpr(d, 0);
        movRM(x86::eax, hh + 8);
        movRM(x86::edx, hh + 12);
        emitMOV_m32_r32(lo(d), x86::eax);
        emitMOV_m32_r32(hi(d), x86::edx);
    } else if (xh < 0) {
        if (upper64Live(d)) {
            // PUNPCKHQDQ gives xd = {rd's high half, H's high half}. The shuffle by 0x4e swaps the
            // two, leaving H's bits 64-127 below and rd's own upper half back in place.
            emitPUNPCKHQDQ_xmm_m128_legacy(xd, hh);
            emitPSHUFD_xmm_xmm_i8_legacy(xd, xd, 0x4e);
        } else {
            emitMOVQ_xmm_m64_legacy(xd, hh + 8);
        }
    } else if (xd < 0) {
        eeDropGpr(d, 0);
        emitMOVHPS_m64_xmm_legacy(dh, xh);
    } else {
        // Copies the high half of xh into the low half of xd and leaves the high half of xd as it
        // was.
        emitMOVHLPS_xmm_xmm_legacy(xd, xh);
    }
}

// ---- MTHI1, MTLO1 ----

void moveToHiLo1(int h)
{
    const int s = rs();
    const uint32_t hh = wholeAddr(h);
    const int xs = xmmCopy(s, kModeRead);
    const int xh = xmmCheckGpr(curInstInfo, h, kModeRead | kModeWrite);
    if (xh >= 0) {
        if (xs >= 0) {
            // The unpack keeps the low half of xh and puts rs's bits 0-63 above it, which is the
            // whole transfer in one instruction.
            emitPUNPCKLQDQ_xmm_xmm_legacy(xh, xs);
        } else {
            eeDropGpr(s, 1);
            emitPUNPCKLQDQ_xmm_m128_legacy(xh, home(s));
        }
        return;
    }
    // H has no XMM register from here on, so bits 64-127 can be stored straight to its home.
    const int ms = xs < 0 ? mmxFindCached(s, kModeRead) : -1;
    if (xs >= 0) {
        emitMOVQ_m64_xmm_legacy(hh + 8, xs);
    } else if (ms >= 0) {
        emitMOVQ_m64_mm_legacy(hh + 8, ms);
    } else if (constGprIs(s)) {
        movMI(hh + 8, constLo(s));
        movMI(hh + 12, constHi(s));
    } else {
        eeDropGpr(s, 1);
        movRM(x86::eax, lo(s));
        movRM(x86::edx, hi(s));
        emitMOV_m32_r32(hh + 8, x86::eax);
        emitMOV_m32_r32(hh + 12, x86::edx);
    }
}

// ---- MOVZ, MOVN ----

void movConst()
{
    constGprValue[rd()] = constGprValue[rs()];
}

// rt constant and the move taken: a plain 64-bit copy.
void movConstT(uint32_t info)
{
    const int s = rs(), d = rd();
    if ((info & kInfoMmx) != 0) {
        if (infoD(info) != infoS(info))
            emitMOVQ_mm_mm_legacy(infoD(info), infoS(info));
        return;
    }
    if (mmxHasFreeSlot()) {
        const int m = mmxTemp();
        emitMOVQ_mm_m64_legacy(m, home(s));
        emitMOVQ_m64_mm_legacy(home(d), m);
        mmxCache[m].inUse = 0;
        return;
    }
    movRM(x86::eax, lo(s));
    movRM(x86::edx, hi(s));
    emitMOV_m32_r32(lo(d), x86::eax);
    emitMOV_m32_r32(hi(d), x86::edx);
}

// The jump over the move: taken when rt's 64 bits are not zero (MOVZ) or are zero (MOVN).
template <bool Zero> uint8_t* skipMove(uint32_t info)
{
    // Each dword of m becomes all ones where rt's dword is zero, so the byte mask is 0xff just
    // when all 64 bits are zero. For rt = 0x100000000 the mask is 0x0f: MOVZ skips the move and
    // MOVN performs it.
    if ((info & kInfoMmx) != 0) {
        const int m = mmxTemp();
        emitPXOR_mm_mm_legacy(m, m);
        emitPCMPEQD_mm_mm_legacy(m, infoT(info));
        emitPMOVMSKB_r32_mm_legacy(x86::eax.id, m);
        mmxCache[m].inUse = 0;
        emitCMP_r8_i8(x86::al, 0xff);
        return Zero ? emitJNE_rel8(0) : emitJE_rel8(0);
    }
    // ORing the two words sets the zero flag exactly when the whole 64-bit value is zero. The
    // caller must pass the returned jump to patchJump8 once the move is emitted.
    movRM(x86::eax, lo(rt()));
    opRM(kX86Or, x86::eax, hi(rt()));
    return Zero ? emitJNE_rel8(0) : emitJE_rel8(0);
}

template <bool Zero> void movConstS(uint32_t info)
{
    const int s = rs(), d = rd();
    if ((info & kInfoMmx) != 0) {
        // The constant is loaded from rs's home if it has been flushed there, and otherwise from a
        // 64-bit constant in memory.
        const uint32_t source
            = ((constGprFlushed >> s) & 1) != 0 ? home(s) : recConst64(constHi(s), constLo(s));
        uint8_t* skip = skipMove<Zero>(info);
        emitMOVQ_mm_m64_legacy(infoD(info), source);
        patchJump8(skip);
        return;
    }
    uint8_t* skip = skipMove<Zero>(info);
    movMI(lo(d), constLo(s));
    movMI(hi(d), constHi(s));
    patchJump8(skip);
}

template <bool Zero> void movReg(uint32_t info)
{
    const int s = rs(), d = rd();
    if ((info & kInfoMmx) != 0) {
        uint8_t* skip = skipMove<Zero>(info);
        emitMOVQ_mm_mm_legacy(infoD(info), infoS(info));
        patchJump8(skip);
        return;
    }
    // Taken ahead of the jump, so that the register cache is in the same state whether or not the
    // move is skipped.
    const int m = mmxHasFreeSlot() ? mmxTemp() : -1;
    uint8_t* skip = skipMove<Zero>(info);
    if (m >= 0) {
        emitMOVQ_mm_m64_legacy(m, home(s));
        emitMOVQ_m64_mm_legacy(home(d), m);
    } else {
        movRM(x86::eax, lo(s));
        movRM(x86::edx, hi(s));
        emitMOV_m32_r32(lo(d), x86::eax);
        emitMOV_m32_r32(hi(d), x86::edx);
    }
    patchJump8(skip);
    if (m >= 0)
        mmxCache[m].inUse = 0;
}

template <bool Zero> void compileMove()
{
    const int s = rs(), t = rt(), d = rd();
    if (s == d || d == 0)
        return;
    if (constGprIs(t)) {
        // A constant rt settles the condition now. MOVN with rt = 0 compares true with false and
        // returns, emitting nothing; MOVZ with rt = 0 goes on to the unconditional copy.
        if ((constGprValue[t] == 0) != Zero)
            return;
    } else if (constGprIs(d)) {
        // rd keeps its old value when the move does not happen.
        eeDropGpr(d, 1);
    }
    // rd is flagged as read as well as written because its old value survives a move that is
    // skipped.
    eeCompileThreeReg(movConst, threeRegVia<movConstS<Zero>>, threeRegVia<movConstT>,
        threeRegVia<movReg<Zero>>, kXiWriteD | kXiReadD | kXiReadS);
}

} // namespace

// The result becomes a compile-time constant for rt, so no host code is emitted to compute it.
void recLUI()
{
    const int t = rt();
    if (t == 0)
        return;
    eeNoteGprWrite(t, 1);
    const int x = xmmCopy(t, 0);
    if (x >= 0) {
        // LUI replaces bits 0-63 alone. The upper half of an XMM copy has to reach the home before
        // the cached copies of rt are discarded.
        emitMOVHPS_m64_xmm_legacy(home(t) + 8, x);
        releaseXmm(x);
    }
    eeDropGpr(t, 0);
    // The shifted immediate is sign-extended from 32 bits: 0x8000 gives 0xffffffff80000000 and
    // 0x1234 gives 0x12340000.
    constSetGpr(t, uint64_t(int64_t(int32_t(codeImm() << 16))));
}

void recMFHI()
{
    moveFromHiLo(kInstGprHi);
}
void recMFLO()
{
    moveFromHiLo(kInstGprLo);
}
void recMTHI()
{
    moveToHiLo(kInstGprHi);
}
void recMTLO()
{
    moveToHiLo(kInstGprLo);
}
void recMFHI1()
{
    moveFromHiLo1(kInstGprHi);
}
void recMFLO1()
{
    moveFromHiLo1(kInstGprLo);
}
void recMTHI1()
{
    moveToHiLo1(kInstGprHi);
}
void recMTLO1()
{
    moveToHiLo1(kInstGprLo);
}
void recMOVZ()
{
    // True stands for moving when rt is zero. It steers both the compile-time test on a constant
    // rt and the choice of the emitted jump.
    compileMove<true>();
}
void recMOVN()
{
    compileMove<false>();
}
