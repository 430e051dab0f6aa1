// VU0 as the EE's coprocessor 2 inside EE blocks: the transfers between EE GPRs and VU0,
// the branches on VU1 activity, the micro-program calls, and every macro instruction through
// the shared VU emitters.
#include "recompiler/ee_rec_cop2.h"

#include <array>
#include <utility>

#include "ee/registers.h"
#include "foundation/console.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/rec_call.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "supervu/vu_info.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_upper_emit.h"
#include "vu/cop2.h"
#include "vu/regusage.h"
#include "vu/vumicro.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

// Emitted instructions carry 32-bit absolute addresses, so the narrowing is lossless only while
// host pointers fit in 32 bits.
uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

int fieldRs(uint32_t code)
{
    return int((code >> 21) & 31);
}
int fieldRt(uint32_t code)
{
    return int((code >> 16) & 31);
}
int fieldFs(uint32_t code)
{
    return int((code >> 11) & 31);
}
// Joins bits 6-10 and bits 0-1 into an index of 0 to 127, the exact size of the SPECIAL2 tables.
// With 7 in bits 6-10 and 3 in bits 0-1 it gives 7 * 4 + 3 = 31, the 0x1f slot of VCLIPw.
int special2Index(uint32_t code)
{
    return int(((code >> 6) & 31) * 4 + (code & 3));
}

uint32_t gprLow(int gpr)
{
    return addr32(&cpuRegs.GPR[gpr].UL[0]);
}
// The memory home of a VI register. A copy cached in an x86 register has to be dropped before code
// writes here, or the older cached value could replace the new one.
uint32_t viHome(int reg)
{
    return addr32(&vu0State.vi[reg]);
}

// The transfers with the interlock bit let VU0 run its program out first.
void interlockPrologue()
{
    if ((cpuRegs.code & 1) == 0)
        return;
    // Flags 0x54 free the x86, XMM and MMX caches but leave bit 0x01 clear, so known GPR constants
    // are not flushed and stay usable. Since slots are freed here, callers must run this prologue
    // before they look up a cache slot.
    recPrepareCall(0x54);
    recEmitGuardedCall(vu0InterlockWait);
}

// Calls a routine that cannot throw, after recPrepareCall freed the caches.
void emitPlainCall(void (*fn)())
{
    recEmitCallPrepareSimd(reinterpret_cast<const void*>(fn));
    emitCALL_rel32(reinterpret_cast<const void*>(fn));
}

} // namespace

// --- Unknown encodings -----------------------------------------------------------------

void recCop2Unknown(VuInfoWord)
{
    conPrintErr("Cop2 bad opcode: %x", 0, cpuRegs.code);
}

void cop2RegsUnknown(const VuUnitState&, VuRegUsage*)
{
    conPrintErr("Cop2 bad _vuRegs code:%x", 0, cpuRegs.code);
}

// --- Transfers -------------------------------------------------------------------------

void recQMFC2(VuInfoWord)
{
    // Comes before the test for rt 0, so a transfer that discards its result still waits for VU0.
    interlockPrologue();
    const int rt = fieldRt(cpuRegs.code);
    const int fs = fieldFs(cpuRegs.code);
    if (rt == 0)
        return;
    // All 128 bits of rt are replaced, so copies of it in MMX and x86 registers must not outlive
    // this point.
    mmxDropReg(rt, 2);
    x86DropReg(kX86Gpr, rt, 2);
    eeNoteGprWrite(rt, 0);
    const int v = xmmFindCached(kXmmVf, fs, kModeRead);
    if (v >= 0) {
        const int t = xmmAllocGpr(-1, rt, kModeWrite);
        // A modified VF value exists only in v, so it must survive the transfer. One register copy
        // is emitted and the two slot records are swapped with their data types, which leaves both
        // registers owned and still marked for write-back.
        if ((xmmCache[v].mode & kModeWrite) != 0) {
            // Both hold the value: v goes on as the GPR, t as the VF register.
            emitMOVAPS_xmm_xmm_legacy(t, v);
            std::swap(xmmCache[t], xmmCache[v]);
            std::swap(xmmRegDataType[t], xmmRegDataType[v]);
        } else {
            // An unmodified VF value is also in memory, so v can simply become the GPR by taking
            // t's slot record, with no move emitted. t must then be released, or two slots would
            // claim the same GPR.
            xmmCache[v] = xmmCache[t];
            xmmRegDataType[v] = 0;
            xmmCache[t].inUse = 0;
        }
    } else {
        const int t = xmmAllocGpr(-1, rt, kModeWrite);
        if (t >= 0)
            emitMOVAPS_xmm_m128_legacy(t, &vu0State.vf[fs]);
        else
            recEmitCopy128(addr32(&cpuRegs.GPR[rt]), addr32(&vu0State.vf[fs]));
    }
    xmmClearNeeded();
}

void recQMTC2(VuInfoWord)
{
    interlockPrologue();
    const int rt = fieldRt(cpuRegs.code);
    const int fs = fieldFs(cpuRegs.code);
    // VF0 is a hardwired constant, so a write to it emits nothing beyond the interlock wait.
    if (fs == 0)
        return;
    const int g = xmmFindCached(kXmmGpr, rt, kModeRead);
    if (g >= 0) {
        const int v = xmmFindCached(kXmmVf, fs, kModeWrite);
        // True when g holds a GPR value not yet in memory that the analysis still marks as used.
        // Only then must the GPR survive; otherwise its register can be handed to the VF without
        // saving it first.
        const bool keep = (xmmCache[g].mode & kModeWrite) != 0 && (curInstInfo->gpr[rt] & 0x07) != 0;
        if (v >= 0 && keep) {
            emitMOVAPS_xmm_xmm_legacy(v, g);
        } else {
            if (v >= 0) {
                // The VF register moves to g by bookkeeping alone: g takes over v's slot record
                // and v is released, so the VF keeps a single owner.
                xmmCache[g] = xmmCache[v];
                xmmCache[v].inUse = 0;
            } else {
                // Relabelling g ends its role as the GPR, so a value that is still needed has to
                // reach memory first.
                if (keep)
                    emitMOVAPS_m128_xmm_legacy(&cpuRegs.GPR[rt], g);
                XmmCacheSlot& s = xmmCache[g];
                s.kind = kXmmVf;
                s.reg = uint8_t(fs);
                s.vuIndex = 0;
            }
            // The VF's memory home is now out of date. The write bit makes a later flush store it,
            // and the read bit marks the register contents as valid.
            xmmCache[g].mode = kModeRead | kModeWrite;
            xmmCache[g].needed = 1;
            xmmRegDataType[g] = 1;
        }
    } else {
        const int v = xmmAllocVF(&vu0State, -1, fs, kModeWrite);
        // The MMX copy covers only the low 64 bits of rt, so the high half comes from memory.
        // MOVQ2DQ zeroes the upper half of v, which is why MOVHPS has to follow it.
        const int m = mmxFindCached(rt, kModeRead);
        if (m >= 0) {
            mmxMarkUsed();
            emitMOVQ2DQ_xmm_mm_legacy(v, m);
            emitMOVHPS_xmm_m64_legacy(v, &cpuRegs.GPR[rt].UL[2]);
        } else {
            // A known constant may not have been stored yet, and the 128-bit load below reads
            // memory.
            if (constGprIs(rt))
                constFlushGpr(rt);
            emitMOVAPS_xmm_m128_legacy(v, &cpuRegs.GPR[rt]);
        }
    }
    xmmClearNeeded();
}

// GPR rt = VI[fs] sign-extended from 32 bits (VI0-15 hold 16 bits zero-extended).
void recCFC2(VuInfoWord)
{
    interlockPrologue();
    const int rt = fieldRt(cpuRegs.code);
    const int fs = fieldFs(cpuRegs.code);
    if (rt == 0)
        return;
    xmmDropGpr(rt, 2);
    x86DropReg(kX86Gpr, rt, 2);
    // Noted before the upper-valid bit is cleared below, which the note would set again.
    eeNoteGprWrite(rt, 1);
    const int m = mmxFindCached(rt, kModeWrite);
    if (m >= 0) {
        // The cached MMX register receives the low word and is widened in place, so neither the
        // memory home nor EAX is touched on this path.
        emitMOVD_mm_m32_legacy(m, viHome(fs));
        mmxSignExtendResult(m, rt, 0);
        mmxMarkUsed();
        return;
    }
    emitMOV_r32_m32_legacy(0, viHome(fs));
    emitMOV_m32_r32_legacy(gprLow(rt), 0);
    // CDQ fills EDX (register 2) with the sign of EAX: 0x80000000 gives an upper word of
    // 0xffffffff, while a 16-bit VI value of 0x8000 gives 0.
    if (instGprHighLive(rt)) {
        emitCDQ_legacy();
        emitMOV_m32_r32_legacy(gprLow(rt) + 4, 2);
    } else {
        // The upper word in memory was not updated, so its valid bit is cleared to keep later code
        // from relying on it.
        gprUpperLiveMask &= ~(1u << rt);
    }
}

void recCTC2(VuInfoWord)
{
    interlockPrologue();
    const int rt = fieldRt(cpuRegs.code);
    const int fs = fieldFs(cpuRegs.code);
    // These registers can't be written through CTC2, so only the interlock wait is emitted for
    // them.
    if (fs == 0 || fs == kVuRegMac || fs == kVuRegTpc || fs == kVuRegVpuStat)
        return;
    const void* startVu1 = reinterpret_cast<const void*>(&recGuarded<vu1ExecMicro, uint32_t>);
    // With the value known at translation time, the FBRST tests are decided here and only the
    // calls that apply are emitted. For 0x206 both clear routines are called and 0x206 & 0xc0c =
    // 0x004 is stored, so the request bits themselves never reach the register.
    if (constGprIs(rt)) {
        const uint32_t c = uint32_t(constGprValue[rt]);
        if (fs == kVuRegFbrst) {
            // The reset calls run C++: every cache is written back first.
            if ((c & 0x202) != 0)
                recPrepareCall(0x54);
            x86DropReg(kX86Vi, kVuRegFbrst, 2);
            if ((c & 2) != 0)
                emitPlainCall(vu0ClearRunState);
            if ((c & 0x200) != 0)
                emitPlainCall(vu1ClearRunState);
            emitMOV_m16_i16(viHome(kVuRegFbrst), uint16_t(c & 0xc0c));
        } else if (fs == kVuRegCmsar1) {
            // Writing this register starts a VU1 program: the low 16 bits go to the call as the
            // start address, and nothing is stored in the VI home here.
            recPrepareCall(0x54);
            recEmitCall1(startVu1, kRecArgImm, c & 0xffff);
        } else {
            x86DropReg(kX86Vi, fs, 2);
            // Stored before the call so that the VU0 slice runs with the new value already in
            // place.
            emitMOV_m32_i32(viHome(fs), int32_t(c));
            recPrepareCall(0x54);
            recEmitGuardedCall(vu0ActiveProvider.runSlice);
        }
        return;
    }
    if (fs == kVuRegFbrst) {
        // The bits are unknown until run time, so the caches are freed once, ahead of both
        // conditional jumps. The translator's cache state must be the same whether or not a call
        // is skipped.
        recPrepareCall(0x54);
        recLoadGprLow(0, rt);
        emitTEST_r32_i32_legacy(0, 2);
        uint8_t* keep0 = emitJump8(kCondE, 0);
        emitPlainCall(vu0ClearRunState);
        // The call may destroy EAX. Reloading inside the skipped stretch means both paths reach
        // the next test with rt in EAX.
        recLoadGprLow(0, rt);
        patchJump8(keep0);
        emitTEST_r32_i32_legacy(0, 0x200);
        uint8_t* keep1 = emitJump8(kCondE, 0);
        emitPlainCall(vu1ClearRunState);
        recLoadGprLow(0, rt);
        patchJump8(keep1);
        emitAND_r32_i32_legacy(0, 0xc0c);
        emitMOV_m16_r16_legacy(viHome(kVuRegFbrst), 0);
    } else if (fs == kVuRegCmsar1) {
        // A start address of 16 bits, as the constant form passes.
        recPrepareCall(0x54);
        recLoadGprLow(0, rt);
        emitAND_r32_i32_legacy(0, 0xffff);
        recEmitCall1(startVu1, kRecArgX86, 0);
    } else {
        x86DropReg(kX86Vi, fs, 2);
        recStoreGprLow(viHome(fs), rt);
        recPrepareCall(0x54);
    }
}

// --- Branches on VU1 activity ----------------------------------------------------------

namespace {

// Emits the inverse condition, jumping to the not-taken path: a branch on a running VU1 jumps away
// when bit 0x100 is clear. The flushes come before the test so that both paths start from one
// cache state and nothing disturbs the flags before the jump. The likely form compiles the delay
// slot on the taken path only, the plain form on both.
void emitBc2(bool whenRunning, bool likely)
{
    recFlushForBranch();
    x86FreeAll();
    emitMOV_r32_m32_legacy(0, addr32(&vpuStat));
    emitTEST_r32_i32_legacy(0, 0x100);
    uint32_t* notTaken = emitJump32(whenRunning ? kCondE : kCondNE, 0);
    if (likely)
        recBranchImmLikelySplit(notTaken);
    else
        recBranchImmSplit(notTaken, 0);
}

} // namespace

void recBC2F(VuInfoWord)
{
    emitBc2(false, false);
}
void recBC2T(VuInfoWord)
{
    emitBc2(true, false);
}
void recBC2FL(VuInfoWord)
{
    emitBc2(false, true);
}
void recBC2TL(VuInfoWord)
{
    emitBc2(true, true);
}

// --- Micro-program calls ---------------------------------------------------------------

namespace {

// The interpreter routine works from memory, so the instruction word and pc are stored first;
// recPc already points past this instruction. Flags 0xfff also write back the GPR constants, which
// 0x54 leaves alone.
void emitCall(void (*interpFn)())
{
    emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(cpuRegs.code));
    emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
    recPrepareCall(0xfff);
    recEmitGuardedCall(interpFn);
    x86FreeAll();
}

} // namespace

void recVCALLMS(VuInfoWord)
{
    emitCall(interpVCALLMS);
}
void recVCALLMSR(VuInfoWord)
{
    emitCall(interpVCALLMSR);
}

// --- Macro wrappers --------------------------------------------------------------------

#define COP2_LOWER_WRAPPER(n)                                                                                \
    void recV##n(VuInfoWord info)                                                                            \
    {                                                                                                        \
        recVU##n(vu0State, info);                                                                            \
    }
// Each name yields a forwarder bound to VU0: IADD becomes recVIADD, which calls recVUIADD. The
// header declares the wrappers from the same list, so one entry there covers both.
COP2_LOWER_TYPE_LIST(COP2_LOWER_WRAPPER)
#undef COP2_LOWER_WRAPPER

#define COP2_UPPER_WRAPPER(n)                                                                                \
    void recV##n(VuInfoWord info)                                                                            \
    {                                                                                                        \
        recVU##n(vu0State, info);                                                                            \
    }
COP2_UPPER_TYPE_LIST(COP2_UPPER_WRAPPER)
#undef COP2_UPPER_WRAPPER

void recVCLIPw(VuInfoWord info)
{
    // Written by hand because the shared emitter's name lacks the w that the list macro would
    // paste in.
    recVUCLIP(vu0State, info);
}

// --- Tables ----------------------------------------------------------------------------

void recCOP2_SPECIAL(VuInfoWord info);
// Declared ahead because the tables below hold these dispatchers, while their bodies index the
// tables.
void recCOP2_BC2(VuInfoWord info);
void recCOP2_SPECIAL2(VuInfoWord info);
void cop2RegsSpecial1(const VuUnitState& vu, VuRegUsage* record);
void cop2RegsSpecial2(const VuUnitState& vu, VuRegUsage* record);

namespace {

// Starting from a full table means an unassigned encoding reaches the error printer instead of a
// null pointer.
template <size_t N>
std::array<RecCop2Routine, N> unknownRecTable()
{
    std::array<RecCop2Routine, N> t{};
    t.fill(recCop2Unknown);
    return t;
}

template <size_t N>
std::array<VuRegUsageRoutine, N> unknownRegsTable()
{
    std::array<VuRegUsageRoutine, N> t{};
    t.fill(cop2RegsUnknown);
    return t;
}

// The list's names of the three instructions bound otherwise.
void recVCLIP(VuInfoWord info)
{
    recVCLIPw(info);
}
void recVNOP(VuInfoWord) { }
void recVWAITQ(VuInfoWord) { }

// Reports an operation that touches no registers and uses no pipe, by clearing these fields
// whatever the record held before.
void vuRegsNone(const VuUnitState&, VuRegUsage* record)
{
    record->pipe = 0;
    record->vfWrite = 0;
    record->vfRead0 = 0;
    record->vfRead1 = 0;
    record->viWrite = 0;
    record->viRead = 0;
}

} // namespace

// Filled during static initialisation, like the tables below, so static initialisers in other
// files must not dispatch through them.
const std::array<RecCop2Routine, 32> recCop2Table = [] {
    auto t = unknownRecTable<32>();
    t[1] = recQMFC2;
    t[2] = recCFC2;
    t[5] = recQMTC2;
    t[6] = recCTC2;
    t[8] = recCOP2_BC2;
    // Bit 4 of rs marks a macro operation. The lower four bits are its xyzw field mask, so all
    // sixteen values lead to the same dispatcher.
    for (int i = 16; i < 32; ++i)
        t[size_t(i)] = recCOP2_SPECIAL;
    return t;
}();

const std::array<RecCop2Routine, 32> recCop2BC2Table = [] {
    auto t = unknownRecTable<32>();
    t[0] = recBC2F;
    t[1] = recBC2T;
    t[2] = recBC2FL;
    t[3] = recBC2TL;
    return t;
}();

const std::array<RecCop2Routine, 64> recCop2Special1Table = [] {
    auto t = unknownRecTable<64>();
#define COP2_BIND_REC_1(tab, i, n, f)                                                                        \
    if (tab == 1)                                                                                            \
        t[i] = recV##n;
    // The whole list is expanded here and the test on tab drops the other table's entries at run
    // time. Each listed name must therefore exist as a function even if this table never binds it.
    COP2_VECTOR_LIST(COP2_BIND_REC_1)
#undef COP2_BIND_REC_1
    t[0x38] = recVCALLMS;
    t[0x39] = recVCALLMSR;
    // These four codes differ only in bits 0-1, which the second-level index uses again: 0x3d with
    // 2 in bits 6-10 selects entry 9.
    for (int i = 0x3c; i < 0x40; ++i)
        t[size_t(i)] = recCOP2_SPECIAL2;
    return t;
}();

const std::array<RecCop2Routine, 128> recCop2Special2Table = [] {
    auto t = unknownRecTable<128>();
#define COP2_BIND_REC_2(tab, i, n, f)                                                                        \
    if (tab == 2)                                                                                            \
        t[i] = recV##n;
    COP2_VECTOR_LIST(COP2_BIND_REC_2)
#undef COP2_BIND_REC_2
    t[0x1f] = recVCLIPw;
    return t;
}();

// Only macro operations have usage writers. Transfers and BC2 would land on the error printer, so
// recCop2AnalyzeRecord filters them out beforehand.
const std::array<VuRegUsageRoutine, 32> cop2RegsTable = [] {
    auto t = unknownRegsTable<32>();
    for (int i = 16; i < 32; ++i)
        t[size_t(i)] = cop2RegsSpecial1;
    return t;
}();

const std::array<VuRegUsageRoutine, 64> cop2RegsSpecial1Table = [] {
    auto t = unknownRegsTable<64>();
#define COP2_BIND_REGS_1(tab, i, n, f)                                                                       \
    if (tab == 1)                                                                                            \
        t[i] = vuRegUsage##n;
    COP2_VECTOR_LIST(COP2_BIND_REGS_1)
#undef COP2_BIND_REGS_1
    t[0x38] = vuRegsNone;
    t[0x39] = vuRegsNone;
    for (int i = 0x3c; i < 0x40; ++i)
        t[size_t(i)] = cop2RegsSpecial2;
    return t;
}();

const std::array<VuRegUsageRoutine, 128> cop2RegsSpecial2Table = [] {
    auto t = unknownRegsTable<128>();
#define COP2_BIND_REGS_2(tab, i, n, f)                                                                       \
    if (tab == 2)                                                                                            \
        t[i] = vuRegUsage##n;
    COP2_VECTOR_LIST(COP2_BIND_REGS_2)
#undef COP2_BIND_REGS_2
    t[0x2f] = vuRegsNone;
    return t;
}();

// Translation dispatches on cpuRegs.code, while the usage writers below dispatch on vu.instrWord.
// recCOP2 sets the two equal before any emitter runs.
void recCOP2_SPECIAL(VuInfoWord info)
{
    recCop2Special1Table[cpuRegs.code & 0x3f](info);
}
void recCOP2_BC2(VuInfoWord info)
{
    recCop2BC2Table[size_t(fieldRt(cpuRegs.code))](info);
}
void recCOP2_SPECIAL2(VuInfoWord info)
{
    recCop2Special2Table[size_t(special2Index(cpuRegs.code))](info);
}

void cop2RegsSpecial1(const VuUnitState& vu, VuRegUsage* record)
{
    cop2RegsSpecial1Table[vu.instrWord & 0x3f](vu, record);
}
void cop2RegsSpecial2(const VuUnitState& vu, VuRegUsage* record)
{
    cop2RegsSpecial2Table[size_t(special2Index(vu.instrWord))](vu, record);
}

void cop2RegsInfo(VuUnitState& vu, VuRegUsage* record)
{
    cop2RegsTable[size_t(fieldRs(vu.instrWord))](vu, record);
}

// Clearing comes first, so instructions that return early keep an empty usage record. 0x48400000
// has opcode 18 and rs 2, a CFC2, and stops at the rs test; 0x4a00003c has rs 16 and goes through
// SPECIAL1 to SPECIAL2 entry 0.
void recCop2AnalyzeRecord(uint32_t code, EeInstInfo& own)
{
    own.vuRegs = {};
    if (code >> 26 != 18)
        return;
    const int rs = fieldRs(code);
    if (rs == 1 || rs == 2 || rs == 5 || rs == 6 || rs == 8)
        return;
    vu0State.instrWord = code;
    cop2RegsInfo(vu0State, &own.vuRegs);
}

// Registers are allocated from the usage the analysis recorded for this instruction, then the
// emitter runs with the resulting info word. instrWord is set again because the analysis reuses
// that field for each macro operation it examines.
void recCOP2()
{
    const uint32_t code = cpuRegs.code;
    const RecCop2Routine entry = recCop2Table[size_t(fieldRs(code))];
    vu0State.instrWord = code;
    const VuInfoWord info = vuAllocCop2Regs(vu0State, curInstInfo->vuRegs) | kVuInfoCop2 | kVuInfoUpdateFlags;
    entry(info);
    // No x86 register mapping made for this instruction is carried into the next one.
    x86FreeAll();
}
