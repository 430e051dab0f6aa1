/*
 * Executes COP2 instruction words on vu0State. Handlers take their operands from cpuRegs.code, so
 * the word must be there before a table entry is called; the sub-table handlers index again with
 * other bits. Vector instructions run a shared VU routine, then copy its flags to the visible VI
 * registers, where CFC2 reads them. Transfers with bit 0 set first wait for VU0's running program,
 * and the micro calls finish it before starting another.
 */
#include "vu/cop2.h"

#include <array>

#include "ee/interpreter.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "settings/settings.h"
#include "vu/lower.h"
#include "vu/upper.h"
#include "vu/vuflags.h"
#include "vu/vumicro.h"

namespace {

inline uint32_t fieldRs(uint32_t code) { return (code >> 21) & 31; }
inline uint32_t fieldRt(uint32_t code) { return (code >> 16) & 31; }
inline uint32_t fieldRd(uint32_t code) { return (code >> 11) & 31; }
inline int32_t imm16(uint32_t code) { return int16_t(code & 0xffff); }

// The choice is made at compile time; kCop2FlagsNone matches no branch and leaves the VI registers
// alone.
template <int Flags>
inline void publishFlags(VuUnitState& u)
{
    if constexpr (Flags == kCop2FlagsStatusMac) {
        u.vi[kVuRegStatus].u = u.statusFlag;
        u.vi[kVuRegMac].u = u.macFlag;
    } else if constexpr (Flags == kCop2FlagsClip) {
        u.vi[kVuRegClip].u = u.clipFlag;
    } else if constexpr (Flags == kCop2FlagsQStatus) {
        u.vi[kVuRegQ].u = u.q.u;
        u.vi[kVuRegStatus].u = u.statusFlag;
    }
}

template <void (*Routine)(VuUnitState&), int Flags>
inline void macro()
{
    VuFloatScope scope;
    // The VU routines decode their fields from instrWord, so the EE's word has to be copied before
    // the call.
    vu0State.instrWord = cpuRegs.code;
    Routine(vu0State);
    publishFlags<Flags>(vu0State);
}

inline bool interlocked() { return (cpuRegs.code & 1) != 0; }

} // namespace

#define COP2_DEFINE_VECTOR(t, i, n, f) \
    void interpV##n() { macro<vu##n, f>(); }
COP2_VECTOR_LIST(COP2_DEFINE_VECTOR)
#undef COP2_DEFINE_VECTOR

void interpCOP2Unknown()
{
    if (DevLogFlags & traceMask(kTraceEeCpu))
        traceEeCpu("Unknown COP2 opcode called");
}

void interpCOP2BC2() { cop2BC2Table[fieldRt(cpuRegs.code)](); }
void interpCOP2Special1() { cop2Special1Table[cpuRegs.code & 0x3f](); }
// Bits 6-10 move down to bits 2-6 and bits 0-1 stay: low bits of 0x3bd give 0x38 | 1 = 0x39, SQRT.
void interpCOP2Special2() { cop2Special2Table[((cpuRegs.code >> 4) & 0x7c) | (cpuRegs.code & 3)](); }

// --- Transfers -------------------------------------------------------------------------

void interpLQC2()
{
    const uint32_t code = cpuRegs.code;
    const uint32_t addr = cpuRegs.GPR[fieldRs(code)].UL[0] + uint32_t(imm16(code));
    const uint32_t ft = fieldRt(code);
    // VF0 is constant, but the read and its faults still happen.
    VuVector scratch;
    VuVector& dest = ft != 0 ? vu0State.vf[ft] : scratch;
    vtlbRead128(addr, reinterpret_cast<uint64_t*>(dest.u));
}

void interpSQC2()
{
    const uint32_t code = cpuRegs.code;
    const uint32_t addr = cpuRegs.GPR[fieldRs(code)].UL[0] + uint32_t(imm16(code));
    vtlbWrite128(addr, reinterpret_cast<const uint64_t*>(vu0State.vf[fieldRt(code)].u));
}

void interpQMFC2()
{
    // The wait comes before the test of rt, so it happens even when register 0 discards the
    // result.
    if (interlocked())
        vu0InterlockWait();
    const uint32_t rt = fieldRt(cpuRegs.code);
    if (rt == 0)
        return;
    const VuVector& vf = vu0State.vf[fieldRd(cpuRegs.code)];
    for (int i = 0; i < 4; ++i)
        cpuRegs.GPR[rt].UL[i] = vf.u[i];
}

void interpQMTC2()
{
    if (interlocked())
        vu0InterlockWait();
    const uint32_t rd = fieldRd(cpuRegs.code);
    if (rd == 0)
        return;
    const Gpr128& gpr = cpuRegs.GPR[fieldRt(cpuRegs.code)];
    for (int i = 0; i < 4; ++i)
        vu0State.vf[rd].u[i] = gpr.UL[i];
}

void interpCFC2()
{
    if (interlocked())
        vu0InterlockWait();
    const uint32_t rt = fieldRt(cpuRegs.code);
    if (rt == 0)
        return;
    // The signed 32-bit value widens to 64 bits: 0x80000000 becomes 0xffffffff80000000.
    cpuRegs.GPR[rt].SD[0] = vu0State.vi[fieldRd(cpuRegs.code)].s;
}

void interpCTC2()
{
    if (interlocked())
        vu0InterlockWait();
    const uint32_t rd = fieldRd(cpuRegs.code);
    const uint32_t v = cpuRegs.GPR[fieldRt(cpuRegs.code)].UL[0];
    switch (rd) {
    case 0:
    case kVuRegMac:
    case kVuRegTpc:
    case kVuRegVpuStat:
        return;
    case kVuRegFbrst:
        // Bits 2, 3, 10 and 11 are kept. With v = 0x20e the register gets 0x00c, while bits 1 and
        // 9 clear the run state of VU0 and VU1 without being stored.
        vu0State.vi[kVuRegFbrst].u = v & 0xc0c;
        if (v & 0x1)
            conPutErr("fixme: VU0 Force Break");
        if (v & 0x2)
            vu0ClearRunState();
        if (v & 0x100)
            conPutErr("fixme: VU1 Force Break");
        if (v & 0x200)
            vu1ClearRunState();
        return;
    // While VU1 is running the write starts nothing.
    case kVuRegCmsar1:
        // A byte address, not stored: the register keeps its value.
        if ((vpuStat & 0x100) == 0)
            vu1ExecMicro(v & 0xffff);
        return;
    default:
        vu0State.vi[rd].u = v;
    }
}

// --- Branches on VU1 activity ----------------------------------------------------------

namespace {

void branchTaken()
{
    conPutLine("VU0 Macro Branch");
    // The offset counts 4-byte words: 0xfffe puts the target 8 bytes before cpuRegs.pc.
    intBranchTo(cpuRegs.pc + uint32_t(imm16(cpuRegs.code) * 4));
}

inline bool vu1Busy() { return (vpuStat & 0x100) != 0; }

} // namespace

void interpBC2F()
{
    if (!vu1Busy())
        branchTaken();
}

void interpBC2T()
{
    if (vu1Busy())
        branchTaken();
}

// The likely forms skip the delay slot when not taken; BC2F and BC2T do not.
void interpBC2FL()
{
    if (!vu1Busy())
        branchTaken();
    else
        intSkipDelaySlot();
}

void interpBC2TL()
{
    if (vu1Busy())
        branchTaken();
    else
        intSkipDelaySlot();
}

// --- Micro-program calls ---------------------------------------------------------------

void interpVCALLMS()
{
    vu0CompleteProgram();
    // The 15-bit field counts 8-byte instruction pairs: 0x10 starts at byte 0x80.
    vu0ExecMicro(((cpuRegs.code >> 6) & 0x7fff) * 8);
}

void interpVCALLMSR()
{
    vu0CompleteProgram();
    vu0ExecMicro((vu0State.vi[kVuRegCmsar0].u & 0xffff) * 8);
}

void vu0InterlockWait()
{
    if ((vpuStat & 1) == 0)
        return;
    VuUnitState& u = vu0State;
    // Bit 1 is cleared first, since a value left from an earlier run would end the loop below
    // after one slice.
    u.runFlags = (u.runFlags | 1) & ~2u;
    const uint32_t start = u.cycle;
    // microVU's one run goes on past its budget until an M bit, the end or 4096 cycles: the
    // loop below for the other providers.
    const bool microVu = (emuSettings.Options & optVu0MicroVU) != 0 &&
                         vu0ActiveProvider.runSlice == vu0RecProvider.runSlice;
    if (microVu) {
        vu0ActiveProvider.runSlice();
    } else {
        for (;;) {
            vu0ActiveProvider.runSlice();
            // Bounds a program that neither ends nor sets bit 1. The test follows a whole slice,
            // so the count can pass 4096 before the loop stops.
            if (u.cycle - start > 4096) {
                conPutWarn("VU0 perma-stall, breaking execution...");
                break;
            }
            if ((vpuStat & 1) == 0 || (u.runFlags & 2) != 0)
                break;
        }
    }
    u.runFlags &= ~1u;
    // 50 VU0 cycles add 100 here.
    cpuRegs.cycle += 2 * (u.cycle - start);
}

// --- Tables ----------------------------------------------------------------------------

namespace {

// Every slot starts with a real handler, so an unassigned index never calls a null pointer.
template <size_t N>
constexpr std::array<Cop2Routine, N> unknownTable()
{
    std::array<Cop2Routine, N> t{};
    for (Cop2Routine& e : t)
        e = interpCOP2Unknown;
    return t;
}

} // namespace

constinit const std::array<Cop2Routine, 32> cop2Table = [] {
    auto t = unknownTable<32>();
    t[0x01] = interpQMFC2;
    t[0x02] = interpCFC2;
    t[0x05] = interpQMTC2;
    t[0x06] = interpCTC2;
    t[0x08] = interpCOP2BC2;
    // Bits 21-24 are a vector instruction's destination mask, so sixteen indices share one
    // handler.
    for (int i = 0x10; i < 0x20; ++i)
        t[i] = interpCOP2Special1;
    return t;
}();

constinit const std::array<Cop2Routine, 32> cop2BC2Table = [] {
    auto t = unknownTable<32>();
    t[0] = interpBC2F;
    t[1] = interpBC2T;
    t[2] = interpBC2FL;
    t[3] = interpBC2TL;
    return t;
}();

constinit const std::array<Cop2Routine, 64> cop2Special1Table = [] {
    auto t = unknownTable<64>();
// The list covers both tables, and the test on tab picks this one's entries. Slots it does not
// name, such as 0x33, stay unknown.
#define COP2_BIND_1(tab, i, n, f) \
    if (tab == 1)                 \
        t[i] = interpV##n;
    COP2_VECTOR_LIST(COP2_BIND_1)
#undef COP2_BIND_1
    t[0x38] = interpVCALLMS;
    t[0x39] = interpVCALLMSR;
    // The low two bits vary because they belong to the sub-table's index.
    for (int i = 0x3c; i < 0x40; ++i)
        t[i] = interpCOP2Special2;
    return t;
}();

constinit const std::array<Cop2Routine, 128> cop2Special2Table = [] {
    auto t = unknownTable<128>();
#define COP2_BIND_2(tab, i, n, f) \
    if (tab == 2)                 \
        t[i] = interpV##n;
    COP2_VECTOR_LIST(COP2_BIND_2)
#undef COP2_BIND_2
    return t;
}();
