/*
 * Builds the R5900 decode tables at compile time and finds the record for an instruction word.
 * Records come in two kinds: leaves, generated from the opcode list, hold routines, while selector
 * records hold a function that picks an entry in a further table. Lookup indexes the main table
 * with the top six bits, then follows selectors until it meets a leaf. The selectors share
 * cpuRegs.code as their input, so the word must be stored there before a walk starts. Unassigned
 * encodings end at an Unknown leaf, whose routine only reports.
 */
#include "ee/opcodes.h"

#include "debugger/ee_disasm.h"
#include "ee/registers.h"
#include "recompiler/ee_rec_ops.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "settings/settings.h"
#include "vu/cop2.h"

namespace {


// The selectors are declared ahead because EE_SELECTOR stores their addresses in records before
// their definitions appear.
const EeOpcodeInfo* selSPECIAL();
const EeOpcodeInfo* selREGIMM();
const EeOpcodeInfo* selMMI();
const EeOpcodeInfo* selMMI0();
const EeOpcodeInfo* selMMI1();
const EeOpcodeInfo* selMMI2();
const EeOpcodeInfo* selMMI3();
const EeOpcodeInfo* selCOP0();
const EeOpcodeInfo* selCOP0_BC0();
const EeOpcodeInfo* selCOP0_C0();
const EeOpcodeInfo* selCOP1();
const EeOpcodeInfo* selCOP1_BC1();
const EeOpcodeInfo* selCOP1_S();
const EeOpcodeInfo* selCOP1_W();

// A record has either a selector or routines, never both: EE_RECORD passes a null selector, and
// EE_SELECTOR passes null routines and no cost. The lookup loops tell the two kinds apart by the
// selector alone.
constexpr EeOpcodeInfo makeRecord(const char* name, uint32_t cycles, EeOpcodeSelector selector,
                                  EeOpcodeRoutine interpret, EeOpcodeRoutine recompile,
                                  EeDisasmRoutine disassemble)
{
    EeOpcodeInfo r{};
    // Stopping at 15 characters leaves the last byte of the zeroed array as terminator, so a
    // longer name is cut short.
    for (int i = 0; i < 15 && name[i] != '\0'; ++i)
        r.name[i] = name[i];
    r.cycles = cycles;
    r.selector = selector;
    r.interpret = interpret;
    r.recompile = recompile;
    r.disassemble = disassemble;
    return r;
}

// PADDW, for example, becomes infoPADDW with interpPADDW, recPADDW and eeDisPADDW, so a new list
// entry needs all three routines declared before this file compiles.
#define EE_RECORD(name, cost) \
    constexpr EeOpcodeInfo info##name = makeRecord(#name, cost, nullptr, interp##name, rec##name, eeDis##name);
EE_OPCODES_ALL(EE_RECORD)
#undef EE_RECORD

#define EE_SELECTOR(name) constexpr EeOpcodeInfo info##name = makeRecord(#name, 0, sel##name, nullptr, nullptr, nullptr);
EE_SELECTOR(SPECIAL)
EE_SELECTOR(REGIMM)
EE_SELECTOR(MMI)
EE_SELECTOR(MMI0)
EE_SELECTOR(MMI1)
EE_SELECTOR(MMI2)
EE_SELECTOR(MMI3)
EE_SELECTOR(COP0)
EE_SELECTOR(COP0_BC0)
EE_SELECTOR(COP0_C0)
EE_SELECTOR(COP1)
EE_SELECTOR(COP1_BC1)
EE_SELECTOR(COP1_S)
EE_SELECTOR(COP1_W)
#undef EE_SELECTOR

struct Slot {
    // This is the value of the instruction field that the table's selector extracts. The tables
    // are built in constant evaluation, so an index past the end fails to compile; a repeated
    // index compiles, and the later slot wins.
    int index;
    // A reference is enough because the records are namespace-scope constants; fillTable copies
    // the record into the table.
    const EeOpcodeInfo& record;
};

template <int N>
constexpr void fillTable(EeOpcodeInfo (&table)[N], const EeOpcodeInfo& unknown,
                         std::initializer_list<Slot> slots)
{
    // The fill has to come before the slots. It gives gaps such as main[19] a leaf with routines,
    // so a walk never meets an empty record.
    for (auto& entry : table)
        entry = unknown;
    for (const Slot& s : slots)
        table[s.index] = s.record;
}

constexpr EeOpcodeTables buildTables()
{
    EeOpcodeTables t{};
    fillTable(t.main, infoUnknown, {
        {0, infoSPECIAL}, {1, infoREGIMM}, {2, infoJ}, {3, infoJAL}, {4, infoBEQ}, {5, infoBNE},
        {6, infoBLEZ}, {7, infoBGTZ}, {8, infoADDI}, {9, infoADDIU}, {10, infoSLTI}, {11, infoSLTIU},
        {12, infoANDI}, {13, infoORI}, {14, infoXORI}, {15, infoLUI}, {16, infoCOP0}, {17, infoCOP1},
        {18, infoCOP2}, {20, infoBEQL}, {21, infoBNEL}, {22, infoBLEZL}, {23, infoBGTZL},
        {24, infoDADDI}, {25, infoDADDIU}, {26, infoLDL}, {27, infoLDR}, {28, infoMMI}, {30, infoLQ},
        {31, infoSQ}, {32, infoLB}, {33, infoLH}, {34, infoLWL}, {35, infoLW}, {36, infoLBU},
        {37, infoLHU}, {38, infoLWR}, {39, infoLWU}, {40, infoSB}, {41, infoSH}, {42, infoSWL},
        {43, infoSW}, {44, infoSDL}, {45, infoSDR}, {46, infoSWR}, {47, infoCACHE}, {49, infoLWC1},
        {51, infoPREF}, {54, infoLQC2}, {55, infoLD}, {57, infoSWC1}, {62, infoSQC2}, {63, infoSD},
    });
    // An all-zero word goes through main[0] to index 0 here and decodes as SLL. Keep selector
    // records out of this table, since eeOpcodeLookupWord returns its entries without checking.
    fillTable(t.special, infoUnknown, {
        {0, infoSLL}, {2, infoSRL}, {3, infoSRA}, {4, infoSLLV}, {6, infoSRLV}, {7, infoSRAV},
        {8, infoJR}, {9, infoJALR}, {10, infoMOVZ}, {11, infoMOVN}, {12, infoSYSCALL}, {13, infoBREAK},
        {15, infoSYNC}, {16, infoMFHI}, {17, infoMTHI}, {18, infoMFLO}, {19, infoMTLO}, {20, infoDSLLV},
        {22, infoDSRLV}, {23, infoDSRAV}, {24, infoMULT}, {25, infoMULTU}, {26, infoDIV},
        {27, infoDIVU}, {32, infoADD}, {33, infoADDU}, {34, infoSUB}, {35, infoSUBU}, {36, infoAND},
        {37, infoOR}, {38, infoXOR}, {39, infoNOR}, {40, infoMFSA}, {41, infoMTSA}, {42, infoSLT},
        {43, infoSLTU}, {44, infoDADD}, {45, infoDADDU}, {46, infoDSUB}, {47, infoDSUBU},
        {48, infoTGE}, {49, infoTGEU}, {50, infoTLT}, {51, infoTLTU}, {52, infoTEQ}, {54, infoTNE},
        {56, infoDSLL}, {58, infoDSRL}, {59, infoDSRA}, {60, infoDSLL32}, {62, infoDSRL32},
        {63, infoDSRA32},
    });
    fillTable(t.regimm, infoUnknown, {
        {0, infoBLTZ}, {1, infoBGEZ}, {2, infoBLTZL}, {3, infoBGEZL}, {8, infoTGEI}, {9, infoTGEIU},
        {10, infoTLTI}, {11, infoTLTIU}, {12, infoTEQI}, {14, infoTNEI}, {16, infoBLTZAL},
        {17, infoBGEZAL}, {18, infoBLTZALL}, {19, infoBGEZALL}, {24, infoMTSAB}, {25, infoMTSAH},
    });
    // Entries 8, 9, 40 and 41 are selectors again, leading to MMI0, MMI2, MMI1 and MMI3 in that
    // order.
    fillTable(t.mmi, infoMMI_Unknown, {
        {0, infoMADD}, {1, infoMADDU}, {4, infoPLZCW}, {8, infoMMI0}, {9, infoMMI2}, {16, infoMFHI1},
        {17, infoMTHI1}, {18, infoMFLO1}, {19, infoMTLO1}, {24, infoMULT1}, {25, infoMULTU1},
        {26, infoDIV1}, {27, infoDIVU1}, {32, infoMADD1}, {33, infoMADDU1}, {40, infoMMI1},
        {41, infoMMI3}, {48, infoPMFHL}, {49, infoPMTHL}, {52, infoPSLLH}, {54, infoPSRLH},
        {55, infoPSRAH}, {60, infoPSLLW}, {62, infoPSRLW}, {63, infoPSRAW},
    });
    fillTable(t.mmi0, infoMMI_Unknown, {
        {0, infoPADDW}, {1, infoPSUBW}, {2, infoPCGTW}, {3, infoPMAXW}, {4, infoPADDH}, {5, infoPSUBH},
        {6, infoPCGTH}, {7, infoPMAXH}, {8, infoPADDB}, {9, infoPSUBB}, {10, infoPCGTB},
        {16, infoPADDSW}, {17, infoPSUBSW}, {18, infoPEXTLW}, {19, infoPPACW}, {20, infoPADDSH},
        {21, infoPSUBSH}, {22, infoPEXTLH}, {23, infoPPACH}, {24, infoPADDSB}, {25, infoPSUBSB},
        {26, infoPEXTLB}, {27, infoPPACB}, {30, infoPEXT5}, {31, infoPPAC5},
    });
    fillTable(t.mmi1, infoMMI_Unknown, {
        {1, infoPABSW}, {2, infoPCEQW}, {3, infoPMINW}, {4, infoPADSBH}, {5, infoPABSH},
        {6, infoPCEQH}, {7, infoPMINH}, {10, infoPCEQB}, {16, infoPADDUW}, {17, infoPSUBUW},
        {18, infoPEXTUW}, {20, infoPADDUH}, {21, infoPSUBUH}, {22, infoPEXTUH}, {24, infoPADDUB},
        {25, infoPSUBUB}, {26, infoPEXTUB}, {27, infoQFSRV},
    });
    fillTable(t.mmi2, infoMMI_Unknown, {
        {0, infoPMADDW}, {2, infoPSLLVW}, {3, infoPSRLVW}, {4, infoPMSUBW}, {8, infoPMFHI},
        {9, infoPMFLO}, {10, infoPINTH}, {12, infoPMULTW}, {13, infoPDIVW}, {14, infoPCPYLD},
        {16, infoPMADDH}, {17, infoPHMADH}, {18, infoPAND}, {19, infoPXOR}, {20, infoPMSUBH},
        {21, infoPHMSBH}, {26, infoPEXEH}, {27, infoPREVH}, {28, infoPMULTH}, {29, infoPDIVBW},
        {30, infoPEXEW}, {31, infoPROT3W},
    });
    fillTable(t.mmi3, infoMMI_Unknown, {
        {0, infoPMADDUW}, {3, infoPSRAVW}, {8, infoPMTHI}, {9, infoPMTLO}, {10, infoPINTEH},
        {12, infoPMULTUW}, {13, infoPDIVUW}, {14, infoPCPYUD}, {18, infoPOR}, {19, infoPNOR},
        {26, infoPEXCH}, {27, infoPCPYH}, {30, infoPEXCW},
    });
    fillTable(t.cop0, infoCOP0_Unknown, {
        {0, infoMFC0}, {4, infoMTC0}, {8, infoCOP0_BC0}, {16, infoCOP0_C0},
    });
    fillTable(t.cop0Bc0, infoCOP0_Unknown, {
        {0, infoBC0F}, {1, infoBC0T}, {2, infoBC0FL}, {3, infoBC0TL},
    });
    fillTable(t.cop0C0, infoCOP0_Unknown, {
        {1, infoTLBR}, {2, infoTLBWI}, {6, infoTLBWR}, {8, infoTLBP}, {24, infoERET}, {56, infoEI},
        {57, infoDI},
    });
    fillTable(t.cop1, infoCOP1_Unknown, {
        {0, infoMFC1}, {2, infoCFC1}, {4, infoMTC1}, {6, infoCTC1}, {8, infoCOP1_BC1},
        {16, infoCOP1_S}, {20, infoCOP1_W},
    });
    fillTable(t.cop1Bc1, infoCOP1_Unknown, {
        {0, infoBC1F}, {1, infoBC1T}, {2, infoBC1FL}, {3, infoBC1TL},
    });
    // The table is chosen by the source format and the conversion is named after its result, so
    // CVT_W sits here and CVT_S in the W table.
    fillTable(t.cop1S, infoCOP1_Unknown, {
        {0, infoADD_S}, {1, infoSUB_S}, {2, infoMUL_S}, {3, infoDIV_S}, {4, infoSQRT_S},
        {5, infoABS_S}, {6, infoMOV_S}, {7, infoNEG_S}, {22, infoRSQRT_S}, {24, infoADDA_S},
        {25, infoSUBA_S}, {26, infoMULA_S}, {28, infoMADD_S}, {29, infoMSUB_S}, {30, infoMADDA_S},
        {31, infoMSUBA_S}, {36, infoCVT_W}, {40, infoMAX_S}, {41, infoMIN_S}, {48, infoC_F},
        {50, infoC_EQ}, {52, infoC_LT}, {54, infoC_LE},
    });
    fillTable(t.cop1W, infoCOP1_Unknown, {
        {32, infoCVT_S},
    });
    return t;
}

// eeOpcodeLookupWord takes its first index from its argument, but any selector it calls reads this
// register, so both must hold the same word.
inline uint32_t code() { return cpuRegs.code; }

const EeOpcodeInfo* selSPECIAL() { return &eeOpcodeTables.special[code() & 0x3f]; }
const EeOpcodeInfo* selREGIMM() { return &eeOpcodeTables.regimm[(code() >> 16) & 0x1f]; }
const EeOpcodeInfo* selMMI() { return &eeOpcodeTables.mmi[code() & 0x3f]; }
const EeOpcodeInfo* selMMI0() { return &eeOpcodeTables.mmi0[(code() >> 6) & 0x1f]; }
// For 0x70000428 the top six bits give 28 (MMI), the low six give 40 (MMI1), and bits 6 to 10 give
// 16, which is PADDUW.
const EeOpcodeInfo* selMMI1() { return &eeOpcodeTables.mmi1[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selMMI2() { return &eeOpcodeTables.mmi2[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selMMI3() { return &eeOpcodeTables.mmi3[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selCOP0() { return &eeOpcodeTables.cop0[(code() >> 21) & 0x1f]; }
const EeOpcodeInfo* selCOP0_BC0() { return &eeOpcodeTables.cop0Bc0[(code() >> 16) & 3]; }
// For 0x42000018 the main index is 16 (COP0), bits 21 to 25 give 16 (this table), and the low six
// bits give 24, which is ERET.
const EeOpcodeInfo* selCOP0_C0() { return &eeOpcodeTables.cop0C0[code() & 0x3f]; }
const EeOpcodeInfo* selCOP1() { return &eeOpcodeTables.cop1[(code() >> 21) & 0x1f]; }
const EeOpcodeInfo* selCOP1_BC1() { return &eeOpcodeTables.cop1Bc1[(code() >> 16) & 0x1f]; }
const EeOpcodeInfo* selCOP1_S() { return &eeOpcodeTables.cop1S[code() & 0x3f]; }
const EeOpcodeInfo* selCOP1_W() { return &eeOpcodeTables.cop1W[code() & 0x3f]; }

} // namespace

// With constinit the tables exist before any dynamic initialization runs, so start-up code
// elsewhere can already look up records.
constinit const EeOpcodeTables eeOpcodeTables = buildTables();

namespace {

consteval bool specialRecordsAreLeaves()
{
    // A fresh copy is built because eeOpcodeTables is constinit but not constexpr, so its contents
    // cannot be read in a constant expression.
    const EeOpcodeTables t = buildTables();
    for (const EeOpcodeInfo& r : t.special)
        if (r.selector != nullptr)
            return false;
    // Entry 0 must itself be a selector; a leaf there would make eeOpcodeLookup disagree with the
    // shortcut in eeOpcodeLookupWord.
    return t.main[0].selector != nullptr;
}
static_assert(specialRecordsAreLeaves(), "eeOpcodeLookupWord takes SPECIAL records as leaves");

} // namespace

// The walk ends after at most two selector calls, as in main, MMI, MMI0, because no subtable leads
// back to an earlier one. The result points into the static tables, so the caller does not own it.
const EeOpcodeInfo* eeOpcodeLookup()
{
    const EeOpcodeInfo* record = &eeOpcodeTables.main[cpuRegs.code >> 26];
    while (record->selector != nullptr)
        record = record->selector();
    return record;
}

void interpUnknown()
{
    // Testing the flag first skips the trace call when EE CPU tracing is off; the routine has no
    // other effect.
    if (DevLogFlags & traceMask(kTraceEeCpu))
        traceEeCpu("%8.8lx: Unknown opcode called", static_cast<unsigned long>(cpuRegs.pc));
}

// Unlike interpUnknown, these three warn on the console whatever the trace flags are.
void interpMMI_Unknown() { conPutWarn("Unknown MMI opcode called"); }
void interpCOP0_Unknown() { conPutWarn("Unknown COP0 opcode called"); }
void interpCOP1_Unknown() { conPutWarn("Unknown FPU/COP1 opcode called"); }

// COP2 is a leaf in these tables, so its instructions share one record and its cost; bits 21 to 25
// choose the handler only at execution.
void interpCOP2() { cop2Table[(cpuRegs.code >> 21) & 0x1f](); }

// The caches are not modelled.
void interpCACHE() {}
