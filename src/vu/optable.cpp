/*
 * Builds, at compile time, the tables that turn a VU instruction word into a call: one pair
 * executes, the other pair fills register usage records. A single list of slots and mnemonics
 * feeds both pairs and the name table, so the three cannot disagree on where an instruction sits.
 * Each entry has its unit bound in and takes the operands from that unit's instrWord, which must
 * therefore be set before a slot is called. A word is resolved either by calling its section's
 * first slot and letting the dispatchers walk on, or by computing the final slot directly.
 */
#include "vu/optable.h"

#include "foundation/trace.h"

namespace {

// These turn an opcode field into a slot number. LX and UX take a group and an entry: LX(2, 0x0d),
// which is LQD, gives 128 + 64 + 13 = 205.
constexpr int LM(int i) { return kVuLowerMain + i; }
constexpr int LS(int i) { return kVuLowerSpecial + i; }
constexpr int LX(int g, int e) { return kVuLowerSpecialExt + 32 * g + e; }
constexpr int UM(int i) { return kVuUpperMain + i; }
constexpr int UX(int g, int e) { return kVuUpperExt + 32 * g + e; }

// Every defined instruction by its slot.
#define VU_MICRO_MAP(X)                                                                         \
    X(LM(0x00), LQ) X(LM(0x01), SQ) X(LM(0x04), ILW) X(LM(0x05), ISW) X(LM(0x08), IADDIU)      \
    X(LM(0x09), ISUBIU) X(LM(0x10), FCEQ) X(LM(0x11), FCSET) X(LM(0x12), FCAND)                  \
    X(LM(0x13), FCOR) X(LM(0x14), FSEQ) X(LM(0x15), FSSET) X(LM(0x16), FSAND) X(LM(0x17), FSOR) \
    X(LM(0x18), FMEQ) X(LM(0x1a), FMAND) X(LM(0x1b), FMOR) X(LM(0x1c), FCGET) X(LM(0x20), B)    \
    X(LM(0x21), BAL) X(LM(0x24), JR) X(LM(0x25), JALR) X(LM(0x28), IBEQ) X(LM(0x29), IBNE)      \
    X(LM(0x2c), IBLTZ) X(LM(0x2d), IBGTZ) X(LM(0x2e), IBLEZ) X(LM(0x2f), IBEZ)                  \
    X(LS(0x30), IADD) X(LS(0x31), ISUB) X(LS(0x32), IADDI) X(LS(0x34), IAND) X(LS(0x35), IOR)   \
    X(LX(0, 0x0c), MOVE) X(LX(0, 0x0d), LQI) X(LX(0, 0x0e), DIV) X(LX(0, 0x0f), MTIR)            \
    X(LX(0, 0x10), RNEXT) X(LX(0, 0x19), MFP) X(LX(0, 0x1a), XTOP) X(LX(0, 0x1b), XGKICK)        \
    X(LX(0, 0x1c), ESADD) X(LX(0, 0x1d), EATANxy) X(LX(0, 0x1e), ESQRT) X(LX(0, 0x1f), ESIN)     \
    X(LX(1, 0x0c), MR32) X(LX(1, 0x0d), SQI) X(LX(1, 0x0e), SQRT) X(LX(1, 0x0f), MFIR)           \
    X(LX(1, 0x10), RGET) X(LX(1, 0x1a), XITOP) X(LX(1, 0x1c), ERSADD) X(LX(1, 0x1d), EATANxz)    \
    X(LX(1, 0x1e), ERSQRT) X(LX(1, 0x1f), EATAN) X(LX(2, 0x0d), LQD) X(LX(2, 0x0e), RSQRT)       \
    X(LX(2, 0x0f), ILWR) X(LX(2, 0x10), RINIT) X(LX(2, 0x1c), ELENG) X(LX(2, 0x1d), ESUM)        \
    X(LX(2, 0x1e), ERCPR) X(LX(2, 0x1f), EEXP) X(LX(3, 0x0d), SQD) X(LX(3, 0x0e), WAITQ)         \
    X(LX(3, 0x0f), ISWR) X(LX(3, 0x10), RXOR) X(LX(3, 0x1c), ERLENG) X(LX(3, 0x1e), WAITP)       \
    VU_MICRO_UPPER_FORMS(X, 0x00, ADD) VU_MICRO_UPPER_FORMS(X, 0x04, SUB)                       \
    VU_MICRO_UPPER_FORMS(X, 0x08, MADD) VU_MICRO_UPPER_FORMS(X, 0x0c, MSUB)                     \
    VU_MICRO_UPPER_FORMS(X, 0x10, MAX) VU_MICRO_UPPER_FORMS(X, 0x14, MINI)                      \
    VU_MICRO_UPPER_FORMS(X, 0x18, MUL) X(UM(0x1c), MULq) X(UM(0x1d), MAXi) X(UM(0x1e), MULi)    \
    X(UM(0x1f), MINIi) X(UM(0x20), ADDq) X(UM(0x21), MADDq) X(UM(0x22), ADDi) X(UM(0x23), MADDi) \
    X(UM(0x24), SUBq) X(UM(0x25), MSUBq) X(UM(0x26), SUBi) X(UM(0x27), MSUBi) X(UM(0x28), ADD)  \
    X(UM(0x29), MADD) X(UM(0x2a), MUL) X(UM(0x2b), MAX) X(UM(0x2c), SUB) X(UM(0x2d), MSUB)      \
    X(UM(0x2e), OPMSUB) X(UM(0x2f), MINI)                                                       \
    VU_MICRO_EXT_FORMS(X, 0x00, ADDA) VU_MICRO_EXT_FORMS(X, 0x01, SUBA)                         \
    VU_MICRO_EXT_FORMS(X, 0x02, MADDA) VU_MICRO_EXT_FORMS(X, 0x03, MSUBA)                       \
    X(UX(0, 0x04), ITOF0) X(UX(1, 0x04), ITOF4) X(UX(2, 0x04), ITOF12) X(UX(3, 0x04), ITOF15)   \
    X(UX(0, 0x05), FTOI0) X(UX(1, 0x05), FTOI4) X(UX(2, 0x05), FTOI12) X(UX(3, 0x05), FTOI15)   \
    VU_MICRO_EXT_FORMS(X, 0x06, MULA) X(UX(0, 0x07), MULAq) X(UX(1, 0x07), ABS)                 \
    X(UX(2, 0x07), MULAi) X(UX(3, 0x07), CLIP) X(UX(0, 0x08), ADDAq) X(UX(1, 0x08), MADDAq)     \
    X(UX(2, 0x08), ADDAi) X(UX(3, 0x08), MADDAi) X(UX(0, 0x09), SUBAq) X(UX(1, 0x09), MSUBAq)   \
    X(UX(2, 0x09), SUBAi) X(UX(3, 0x09), MSUBAi) X(UX(0, 0x0a), ADDA) X(UX(1, 0x0a), MADDA)     \
    X(UX(2, 0x0a), MULA) X(UX(0, 0x0b), SUBA) X(UX(1, 0x0b), MSUBA) X(UX(2, 0x0b), OPMULA)      \
    X(UX(3, 0x0b), NOP)
// The x, y, z, w forms: four upperMain slots from first, or one entry in each upperExt group.
#define VU_MICRO_UPPER_FORMS(X, first, n) \
    X(UM(first), n##x) X(UM(first + 1), n##y) X(UM(first + 2), n##z) X(UM(first + 3), n##w)
// The group picks the component here, so the four forms lie 32 slots apart: MADDA at entry 2 fills
// 386, 418, 450 and 482.
#define VU_MICRO_EXT_FORMS(X, entry, n) \
    X(UX(0, entry), n##x) X(UX(1, entry), n##y) X(UX(2, entry), n##z) X(UX(3, entry), n##w)

// VU1's state is reached through a pointer that is read on each call, so the constant tables hold
// no address of it.
template <int Unit>
inline VuUnitState& boundUnit()
{
    if constexpr (Unit == 0)
        return vu0State;
    else
        return *vu1State;
}

// The dispatchers look their table up when they run. They cannot take it as a constant, because
// they are themselves entries of the table being built.
template <int Unit>
const VuOpTable& execTable()
{
    if constexpr (Unit == 0)
        return vu0OpTable;
    else
        return vu1OpTable;
}

template <int Unit>
const VuRegUsageTable& usageTable()
{
    if constexpr (Unit == 0)
        return vu0RegUsageTable;
    else
        return vu1RegUsageTable;
}

// Passing the routine as a template argument gives a plain function pointer without parameters, as
// the table needs, and leaves a direct call inside it.
template <int Unit, void (*Routine)(VuUnitState&)>
void execBound()
{
    Routine(boundUnit<Unit>());
}

template <int Unit, void (*Analyser)(const VuUnitState&, VuRegUsage*)>
void usageBound(VuRegUsage* record)
{
    Analyser(boundUnit<Unit>(), record);
}

void traceUnknown()
{
    if (DevLogFlags & traceMask(kTraceEeCpu))
        traceEeCpu("Unknown VU micromode opcode called");
}
void execUnknown() { traceUnknown(); }
// The record is left as the caller initialised it, so it has to be cleared before the call.
void usageUnknown(VuRegUsage*) { traceUnknown(); }
// Kept apart from execUnknown so that a known instruction without effect writes no trace line.
void execNothing() {}

// Base is the section reached, Shift the position of its five or six index bits.
template <int Unit, int Base, int Shift, uint32_t Mask>
void execDispatch()
{
    // For 0x8000033d, the top seven bits give slot 0x40, whose dispatcher reads the low six bits,
    // 0x3d, and calls slot 256 + 61 = 317. That one reads bits 6-10, 0x0c, and calls 128 + 32 + 12
    // = 172, which is MR32.
    execTable<Unit>().slots[Base + int((boundUnit<Unit>().instrWord >> Shift) & Mask)]();
}

template <int Unit, int Base, int Shift, uint32_t Mask>
void usageDispatch(VuRegUsage* record)
{
    usageTable<Unit>().slots[Base + int((boundUnit<Unit>().instrWord >> Shift) & Mask)](record);
}

// The low two bits of 0x3c to 0x3f are the group number, so each of these values gets a dispatcher
// with its group's base built in. vuUpperSlot and vuLowerSlot compute the same path and must
// change along with this.
template <typename Op, template <int, int, int, uint32_t> class Dispatch, int Unit>
constexpr void addDispatchers(VuOpTableOf<Op>& t)
{
    t.slots[LM(0x40)] = Dispatch<Unit, kVuLowerSpecial, 0, 0x3f>::op;
    t.slots[LS(0x3c)] = Dispatch<Unit, LX(0, 0), 6, 0x1f>::op;
    t.slots[LS(0x3d)] = Dispatch<Unit, LX(1, 0), 6, 0x1f>::op;
    t.slots[LS(0x3e)] = Dispatch<Unit, LX(2, 0), 6, 0x1f>::op;
    t.slots[LS(0x3f)] = Dispatch<Unit, LX(3, 0), 6, 0x1f>::op;
    t.slots[UM(0x3c)] = Dispatch<Unit, UX(0, 0), 6, 0x1f>::op;
    t.slots[UM(0x3d)] = Dispatch<Unit, UX(1, 0), 6, 0x1f>::op;
    t.slots[UM(0x3e)] = Dispatch<Unit, UX(2, 0), 6, 0x1f>::op;
    t.slots[UM(0x3f)] = Dispatch<Unit, UX(3, 0), 6, 0x1f>::op;
}

// A function template cannot be a template template argument, so these structs carry the
// dispatcher into addDispatchers.
template <int Unit, int Base, int Shift, uint32_t Mask>
struct ExecDispatch {
    static constexpr VuExecOp op = execDispatch<Unit, Base, Shift, Mask>;
};
template <int Unit, int Base, int Shift, uint32_t Mask>
struct UsageDispatch {
    static constexpr VuRegUsageOp op = usageDispatch<Unit, Base, Shift, Mask>;
};

template <int Unit>
constexpr VuOpTable buildExecTable()
{
    VuOpTable t{};
    // The fill comes first, so that an undefined encoding still lands on a callable slot. The
    // steps after it overwrite what they define.
    for (VuExecOp& s : t.slots)
        s = execUnknown;
#define VU_BIND_EXEC(slot, n) t.slots[slot] = execBound<Unit, vu##n>;
    VU_MICRO_MAP(VU_BIND_EXEC)
#undef VU_BIND_EXEC
    // VU0 has no GS path and no VIF TOP register of its own to read.
    if (Unit == 0) {
        // This must follow the map, which has just bound XTOP and XGKICK here. XITOP stays bound
        // on VU0.
        t.slots[LX(0, 0x1a)] = execNothing;
        t.slots[LX(0, 0x1b)] = execNothing;
    }
    addDispatchers<VuExecOp, ExecDispatch, Unit>(t);
    return t;
}

// Unlike the execution table, this one makes no exception for VU0: its XTOP and XGKICK still
// report their register usage.
template <int Unit>
constexpr VuRegUsageTable buildUsageTable()
{
    VuRegUsageTable t{};
    for (VuRegUsageOp& s : t.slots)
        s = usageUnknown;
#define VU_BIND_USAGE(slot, n) t.slots[slot] = usageBound<Unit, vuRegUsage##n>;
    VU_MICRO_MAP(VU_BIND_USAGE)
#undef VU_BIND_USAGE
    addDispatchers<VuRegUsageOp, UsageDispatch, Unit>(t);
    return t;
}

// Slots outside the map stay null. The interpreter relies on that to keep unknown words out of its
// memo of usage records.
constexpr auto buildNames()
{
    struct Names {
        const char* slot[kVuOpSlots];
    } names{};
#define VU_NAME(slot_, n) names.slot[slot_] = #n;
    VU_MICRO_MAP(VU_NAME)
#undef VU_NAME
    return names;
}
constexpr auto kSlotNames = buildNames();

} // namespace

// Constant initialisation makes the tables ready before any dynamic initialiser runs.
constinit const VuOpTable vu0OpTable = buildExecTable<0>();
constinit const VuOpTable vu1OpTable = buildExecTable<1>();
constinit const VuRegUsageTable vu0RegUsageTable = buildUsageTable<0>();
constinit const VuRegUsageTable vu1RegUsageTable = buildUsageTable<1>();

const char* vuMicroSlotName(int slot)
{
    return slot >= 0 && slot < kVuOpSlots ? kSlotNames.slot[slot] : nullptr;
}
