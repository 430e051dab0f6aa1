// The micro-mode interpreter: one instruction pair per step, the pair's halves decoded
// through the unit's op tables, stalls and flag visibility from the pipeline model.
#include <cstring>

#include "debugger/vu_disasm.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "vu/optable.h"
#include "vu/pipeline.h"
#include "vu/vuflags.h"
#include "vu/vumicro.h"

namespace {

constexpr uint32_t kBitI = 0x80000000;
constexpr uint32_t kBitE = 0x40000000;
constexpr uint32_t kBitM = 0x20000000;
constexpr uint32_t kBitD = 0x10000000;
constexpr uint32_t kBitT = 0x08000000;

// What differs between the twin steppers.
template <int Unit>
struct MicroUnit;

template <>
struct MicroUnit<0> {
    static VuUnitState& state() { return vu0State; }
    static const VuOpTable& ops() { return vu0OpTable; }
    static const VuRegUsageTable& usage() { return vu0RegUsageTable; }
    static constexpr uint32_t kRunning = 0x1;
    static constexpr uint32_t kDEnable = 0x4, kTEnable = 0x8, kDStat = 0x2, kTStat = 0x4;
    static constexpr int kIrq = 6;
    static constexpr uint32_t kVifStat = kHwVif0Regs; // STAT opens the block
    static const char* disasmUpper(uint32_t code, uint32_t pc) { return vu0DisasmUpper(code, pc); }
    static const char* disasmLower(uint32_t code, uint32_t pc) { return vu0DisasmLower(code, pc); }
};

template <>
struct MicroUnit<1> {
    static VuUnitState& state() { return *vu1State; }
    static const VuOpTable& ops() { return vu1OpTable; }
    static const VuRegUsageTable& usage() { return vu1RegUsageTable; }
    static constexpr uint32_t kRunning = 0x100;
    static constexpr uint32_t kDEnable = 0x400, kTEnable = 0x800, kDStat = 0x200, kTStat = 0x400;
    static constexpr int kIrq = 7;
    static constexpr uint32_t kVifStat = kHwVif1Stat;
    static const char* disasmUpper(uint32_t code, uint32_t pc) { return vu1DisasmUpper(code, pc); }
    static const char* disasmLower(uint32_t code, uint32_t pc) { return vu1DisasmLower(code, pc); }
};

// The analysers read nothing but the instruction word, so their records are kept by word:
// a loop's pairs are analysed once. Unknown words are not kept, so that each of them still
// writes its trace line.
struct UsageMemo {
    uint32_t word[2][256];
    VuRegUsage record[2][256];
    bool valid[2][256];
};
UsageMemo usageMemo;

template <int Unit, int Half>
inline void analyse(uint32_t word, int slot, VuRegUsage& record)
{
    const uint32_t at = (word * 0x9e3779b1u) >> 24;
    if (usageMemo.valid[Half][at] && usageMemo.word[Half][at] == word) {
        record = usageMemo.record[Half][at];
        return;
    }
    MicroUnit<Unit>::usage().slots[slot](&record);
    if (vuMicroSlotName(slot) != nullptr) {
        usageMemo.word[Half][at] = word;
        usageMemo.record[Half][at] = record;
        usageMemo.valid[Half][at] = true;
    }
}

inline bool microLogOn() { return (DevLogFlags & traceMask(kTraceVuMicro)) != 0; }

template <int Unit>
__attribute__((always_inline)) inline void execUpper(VuUnitState& u, uint32_t word)
{
    u.instrWord = word;
    if (microLogOn())
        traceVuMicro("%s", MicroUnit<Unit>::disasmUpper(word, u.vi[kVuRegTpc].u));
    MicroUnit<Unit>::ops().slots[vuUpperSlot(word)]();
}

template <int Unit>
__attribute__((always_inline)) inline void execLower(VuUnitState& u, uint32_t word)
{
    u.instrWord = word;
    if (microLogOn())
        traceVuMicro("%s", MicroUnit<Unit>::disasmLower(word, u.vi[kVuRegTpc].u));
    MicroUnit<Unit>::ops().slots[vuLowerSlot(word)]();
}

// Returns false when VU0's program counter has left its micro memory: the pair is not run.
template <int Unit>
bool checkOverflow(VuUnitState& u)
{
    uint32_t& tpc = u.vi[kVuRegTpc].u;
    if (tpc < u.maxMicroAddr)
        return true;
    if constexpr (Unit == 0) {
        conPrintWarn("VU0 memory overflow!!: %x", 0, tpc);
        vpuStat &= ~0x1u;
        return false;
    } else {
        if (DevLogFlags & traceMask(kTraceEeCpu))
            traceEeCpu("VU1 memory overflow!!: %x", tpc);
        tpc &= 0x3fff;
        return true;
    }
}

// The halves go straight to the slot their sub-dispatchers would pick: the same operation,
// without the calls in between.

// A lower half that reads what the upper half writes runs on the values from before the
// pair; the upper half's results are put back after it. Out of line: it is rare, and its
// copies would make every step realign its frame.
template <int Unit>
__attribute__((noinline)) void execPairKeeping(VuUnitState& u, uint32_t upper, uint32_t lower, int vf,
                                               bool keepClip)
{
    VuVector vfBefore, vfAfter;
    if (vf != 0)
        vfBefore = u.vf[vf];
    const uint32_t clipBefore = u.vi[kVuRegClip].u;
    execUpper<Unit>(u, upper);
    if (vf != 0) {
        vfAfter = u.vf[vf];
        u.vf[vf] = vfBefore;
    }
    const uint32_t clipAfter = u.vi[kVuRegClip].u;
    if (keepClip)
        u.vi[kVuRegClip].u = clipBefore;
    execLower<Unit>(u, lower);
    if (vf != 0)
        u.vf[vf] = vfAfter;
    if (keepClip)
        u.vi[kVuRegClip].u = clipAfter;
}

// The halves of a pair, run so that the lower one sees VF and Clip as before the pair.
template <int Unit>
void execPair(VuUnitState& u, uint32_t upper, uint32_t lower, const VuRegUsage& up)
{
    VuRegUsage lo{};
    u.instrWord = lower;
    analyse<Unit, 1>(lower, vuLowerSlot(lower), lo);
    vuTestLowerStalls(u, lo);

    bool discard = false;
    int keepVf = 0;
    bool keepClip = false;
    if (up.vfWrite != 0) {
        if (lo.vfWrite == up.vfWrite)
            discard = true;
        else if (lo.vfRead0 == up.vfWrite || lo.vfRead1 == up.vfWrite)
            keepVf = up.vfWrite;
    }
    if ((up.viRead & kVuUseClip) != 0) {
        if ((lo.viWrite & kVuUseClip) != 0) {
            conPutWarn("*KOVRA*: Warning, VI write to the same reg in both lower/upper cycle");
            discard = true;
        } else if ((lo.viRead & kVuUseClip) != 0) {
            keepClip = true;
        }
    }

    if (discard) {
        execUpper<Unit>(u, upper);
    } else if (keepVf != 0 || keepClip) {
        execPairKeeping<Unit>(u, upper, lower, keepVf, keepClip);
    } else {
        execUpper<Unit>(u, upper);
        execLower<Unit>(u, lower);
    }
    vuAddUpperStalls(u, up);
    vuAddLowerStalls(u, lo);
}

template <int Unit>
void microStep(VuUnitState& u)
{
    using U = MicroUnit<Unit>;
    if (!checkOverflow<Unit>(u))
        return;
    uint32_t& tpc = u.vi[kVuRegTpc].u;
    uint32_t pair[2];
    std::memcpy(pair, u.microMem + tpc, 8);
    const uint32_t lower = pair[0], upper = pair[1];
    tpc += 8;

    if (upper & kBitE)
        u.endCountdown = 2;
    if (Unit == 0 && (upper & kBitM))
        u.runFlags |= 2;
    if (upper & (kBitD | kBitT)) {
        const uint32_t fbrst = vu0State.vi[kVuRegFbrst].u;
        if ((upper & kBitD) && (fbrst & U::kDEnable)) {
            vpuStat |= U::kDStat;
            intcRaise(U::kIrq);
        }
        if ((upper & kBitT) && (fbrst & U::kTEnable)) {
            vpuStat |= U::kTStat;
            intcRaise(U::kIrq);
        }
    }
    if (Unit == 1 && microLogOn())
        traceVuMicro("VU->cycle = %d (flags st=%x;mac=%x;clip=%x,q=%f)", u.cycle, u.statusFlag, u.macFlag,
                     u.clipFlag, double(u.q.f));

    VuRegUsage up{};
    u.instrWord = upper;
    analyse<Unit, 0>(upper, vuUpperSlot(upper), up);
    vuTestUpperStalls(u, up);
    if (upper & kBitI) {
        execUpper<Unit>(u, upper);
        u.vi[kVuRegI].u = lower;
        vuAddUpperStalls(u, up);
    } else {
        execPair<Unit>(u, upper, lower, up);
    }
    vuTestPipes(u);

    if (u.branchCountdown > 0 && --u.branchCountdown == 0)
        tpc = u.branchTarget;
    if (u.endCountdown > 0 && --u.endCountdown == 0) {
        vuFlushAllPipes(u);
        vpuStat &= ~U::kRunning;
        hwReg(U::kVifStat) &= ~0x4u;
    }
}

template <int Unit>
void stepOnce()
{
    VuFloatScope scope;
    VuUnitState& u = MicroUnit<Unit>::state();
    microStep<Unit>(u);
    u.cycle += 1;
}

template <int Unit>
void runSlice()
{
    VuFloatScope scope;
    for (int i = 0; i < 128; ++i) {
        if ((vpuStat & MicroUnit<Unit>::kRunning) == 0)
            return;
        VuUnitState& u = MicroUnit<Unit>::state();
        microStep<Unit>(u);
        u.cycle += 1;
    }
    // A slice never ends between a branch or E-bit pair and its delay slot.
    VuUnitState& u = MicroUnit<Unit>::state();
    if (u.branchCountdown != 0 || u.endCountdown != 0) {
        microStep<Unit>(u);
        u.cycle += 1;
    }
}

// The interpreter keeps no state of its own and has no translated code to drop.
void interpResetState() {}

} // namespace

void vu0MicroStep(VuUnitState& unit) { microStep<0>(unit); }
void vu1MicroStep(VuUnitState& unit) { microStep<1>(unit); }

void vu0InterpInvalidateRange(uint32_t, uint32_t) {}
void vu1InterpInvalidateRange(uint32_t, uint32_t) {}

const VuCpuProvider vu0InterpProvider = {interpResetState, stepOnce<0>, runSlice<0>, vu0InterpInvalidateRange};
const VuCpuProvider vu1InterpProvider = {interpResetState, stepOnce<1>, runSlice<1>, vu1InterpInvalidateRange};
