#include "ee/opcodes.h"

#include "debugger/ee_disasm.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "settings/settings.h"
#include "vu/cop2.h"

namespace {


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

constexpr EeOpcodeInfo makeRecord(const char* name, uint32_t cycles, EeOpcodeSelector selector,
                                  EeOpcodeRoutine interpret, EeDisasmRoutine disassemble)
{
    EeOpcodeInfo r{};
    for (int i = 0; i < 15 && name[i] != '\0'; ++i)
        r.name[i] = name[i];
    r.cycles = cycles;
    r.selector = selector;
    r.interpret = interpret;
    r.recompile = nullptr;
    r.disassemble = disassemble;
    return r;
}

#define EE_RECORD(name, cost) \
    constexpr EeOpcodeInfo rec##name = makeRecord(#name, cost, nullptr, interp##name, eeDis##name);
EE_OPCODES_ALL(EE_RECORD)
#undef EE_RECORD

#define EE_SELECTOR(name) constexpr EeOpcodeInfo rec##name = makeRecord(#name, 0, sel##name, nullptr, nullptr);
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
    int index;
    const EeOpcodeInfo& record;
};

template <int N>
constexpr void fillTable(EeOpcodeInfo (&table)[N], const EeOpcodeInfo& unknown,
                         std::initializer_list<Slot> slots)
{
    for (auto& entry : table)
        entry = unknown;
    for (const Slot& s : slots)
        table[s.index] = s.record;
}

constexpr EeOpcodeTables buildTables()
{
    EeOpcodeTables t{};
    fillTable(t.main, recUnknown, {
        {0, recSPECIAL}, {1, recREGIMM}, {2, recJ}, {3, recJAL}, {4, recBEQ}, {5, recBNE},
        {6, recBLEZ}, {7, recBGTZ}, {8, recADDI}, {9, recADDIU}, {10, recSLTI}, {11, recSLTIU},
        {12, recANDI}, {13, recORI}, {14, recXORI}, {15, recLUI}, {16, recCOP0}, {17, recCOP1},
        {18, recCOP2}, {20, recBEQL}, {21, recBNEL}, {22, recBLEZL}, {23, recBGTZL},
        {24, recDADDI}, {25, recDADDIU}, {26, recLDL}, {27, recLDR}, {28, recMMI}, {30, recLQ},
        {31, recSQ}, {32, recLB}, {33, recLH}, {34, recLWL}, {35, recLW}, {36, recLBU},
        {37, recLHU}, {38, recLWR}, {39, recLWU}, {40, recSB}, {41, recSH}, {42, recSWL},
        {43, recSW}, {44, recSDL}, {45, recSDR}, {46, recSWR}, {47, recCACHE}, {49, recLWC1},
        {51, recPREF}, {54, recLQC2}, {55, recLD}, {57, recSWC1}, {62, recSQC2}, {63, recSD},
    });
    fillTable(t.special, recUnknown, {
        {0, recSLL}, {2, recSRL}, {3, recSRA}, {4, recSLLV}, {6, recSRLV}, {7, recSRAV},
        {8, recJR}, {9, recJALR}, {10, recMOVZ}, {11, recMOVN}, {12, recSYSCALL}, {13, recBREAK},
        {15, recSYNC}, {16, recMFHI}, {17, recMTHI}, {18, recMFLO}, {19, recMTLO}, {20, recDSLLV},
        {22, recDSRLV}, {23, recDSRAV}, {24, recMULT}, {25, recMULTU}, {26, recDIV},
        {27, recDIVU}, {32, recADD}, {33, recADDU}, {34, recSUB}, {35, recSUBU}, {36, recAND},
        {37, recOR}, {38, recXOR}, {39, recNOR}, {40, recMFSA}, {41, recMTSA}, {42, recSLT},
        {43, recSLTU}, {44, recDADD}, {45, recDADDU}, {46, recDSUB}, {47, recDSUBU},
        {48, recTGE}, {49, recTGEU}, {50, recTLT}, {51, recTLTU}, {52, recTEQ}, {54, recTNE},
        {56, recDSLL}, {58, recDSRL}, {59, recDSRA}, {60, recDSLL32}, {62, recDSRL32},
        {63, recDSRA32},
    });
    fillTable(t.regimm, recUnknown, {
        {0, recBLTZ}, {1, recBGEZ}, {2, recBLTZL}, {3, recBGEZL}, {8, recTGEI}, {9, recTGEIU},
        {10, recTLTI}, {11, recTLTIU}, {12, recTEQI}, {14, recTNEI}, {16, recBLTZAL},
        {17, recBGEZAL}, {18, recBLTZALL}, {19, recBGEZALL}, {24, recMTSAB}, {25, recMTSAH},
    });
    fillTable(t.mmi, recMMI_Unknown, {
        {0, recMADD}, {1, recMADDU}, {4, recPLZCW}, {8, recMMI0}, {9, recMMI2}, {16, recMFHI1},
        {17, recMTHI1}, {18, recMFLO1}, {19, recMTLO1}, {24, recMULT1}, {25, recMULTU1},
        {26, recDIV1}, {27, recDIVU1}, {32, recMADD1}, {33, recMADDU1}, {40, recMMI1},
        {41, recMMI3}, {48, recPMFHL}, {49, recPMTHL}, {52, recPSLLH}, {54, recPSRLH},
        {55, recPSRAH}, {60, recPSLLW}, {62, recPSRLW}, {63, recPSRAW},
    });
    fillTable(t.mmi0, recMMI_Unknown, {
        {0, recPADDW}, {1, recPSUBW}, {2, recPCGTW}, {3, recPMAXW}, {4, recPADDH}, {5, recPSUBH},
        {6, recPCGTH}, {7, recPMAXH}, {8, recPADDB}, {9, recPSUBB}, {10, recPCGTB},
        {16, recPADDSW}, {17, recPSUBSW}, {18, recPEXTLW}, {19, recPPACW}, {20, recPADDSH},
        {21, recPSUBSH}, {22, recPEXTLH}, {23, recPPACH}, {24, recPADDSB}, {25, recPSUBSB},
        {26, recPEXTLB}, {27, recPPACB}, {30, recPEXT5}, {31, recPPAC5},
    });
    fillTable(t.mmi1, recMMI_Unknown, {
        {1, recPABSW}, {2, recPCEQW}, {3, recPMINW}, {4, recPADSBH}, {5, recPABSH},
        {6, recPCEQH}, {7, recPMINH}, {10, recPCEQB}, {16, recPADDUW}, {17, recPSUBUW},
        {18, recPEXTUW}, {20, recPADDUH}, {21, recPSUBUH}, {22, recPEXTUH}, {24, recPADDUB},
        {25, recPSUBUB}, {26, recPEXTUB}, {27, recQFSRV},
    });
    fillTable(t.mmi2, recMMI_Unknown, {
        {0, recPMADDW}, {2, recPSLLVW}, {3, recPSRLVW}, {4, recPMSUBW}, {8, recPMFHI},
        {9, recPMFLO}, {10, recPINTH}, {12, recPMULTW}, {13, recPDIVW}, {14, recPCPYLD},
        {16, recPMADDH}, {17, recPHMADH}, {18, recPAND}, {19, recPXOR}, {20, recPMSUBH},
        {21, recPHMSBH}, {26, recPEXEH}, {27, recPREVH}, {28, recPMULTH}, {29, recPDIVBW},
        {30, recPEXEW}, {31, recPROT3W},
    });
    fillTable(t.mmi3, recMMI_Unknown, {
        {0, recPMADDUW}, {3, recPSRAVW}, {8, recPMTHI}, {9, recPMTLO}, {10, recPINTEH},
        {12, recPMULTUW}, {13, recPDIVUW}, {14, recPCPYUD}, {18, recPOR}, {19, recPNOR},
        {26, recPEXCH}, {27, recPCPYH}, {30, recPEXCW},
    });
    fillTable(t.cop0, recCOP0_Unknown, {
        {0, recMFC0}, {4, recMTC0}, {8, recCOP0_BC0}, {16, recCOP0_C0},
    });
    fillTable(t.cop0Bc0, recCOP0_Unknown, {
        {0, recBC0F}, {1, recBC0T}, {2, recBC0FL}, {3, recBC0TL},
    });
    fillTable(t.cop0C0, recCOP0_Unknown, {
        {1, recTLBR}, {2, recTLBWI}, {6, recTLBWR}, {8, recTLBP}, {24, recERET}, {56, recEI},
        {57, recDI},
    });
    fillTable(t.cop1, recCOP1_Unknown, {
        {0, recMFC1}, {2, recCFC1}, {4, recMTC1}, {6, recCTC1}, {8, recCOP1_BC1},
        {16, recCOP1_S}, {20, recCOP1_W},
    });
    fillTable(t.cop1Bc1, recCOP1_Unknown, {
        {0, recBC1F}, {1, recBC1T}, {2, recBC1FL}, {3, recBC1TL},
    });
    fillTable(t.cop1S, recCOP1_Unknown, {
        {0, recADD_S}, {1, recSUB_S}, {2, recMUL_S}, {3, recDIV_S}, {4, recSQRT_S},
        {5, recABS_S}, {6, recMOV_S}, {7, recNEG_S}, {22, recRSQRT_S}, {24, recADDA_S},
        {25, recSUBA_S}, {26, recMULA_S}, {28, recMADD_S}, {29, recMSUB_S}, {30, recMADDA_S},
        {31, recMSUBA_S}, {36, recCVT_W}, {40, recMAX_S}, {41, recMIN_S}, {48, recC_F},
        {50, recC_EQ}, {52, recC_LT}, {54, recC_LE},
    });
    fillTable(t.cop1W, recCOP1_Unknown, {
        {32, recCVT_S},
    });
    return t;
}

inline uint32_t code() { return cpuRegs.code; }

const EeOpcodeInfo* selSPECIAL() { return &eeOpcodeTables.special[code() & 0x3f]; }
const EeOpcodeInfo* selREGIMM() { return &eeOpcodeTables.regimm[(code() >> 16) & 0x1f]; }
const EeOpcodeInfo* selMMI() { return &eeOpcodeTables.mmi[code() & 0x3f]; }
const EeOpcodeInfo* selMMI0() { return &eeOpcodeTables.mmi0[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selMMI1() { return &eeOpcodeTables.mmi1[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selMMI2() { return &eeOpcodeTables.mmi2[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selMMI3() { return &eeOpcodeTables.mmi3[(code() >> 6) & 0x1f]; }
const EeOpcodeInfo* selCOP0() { return &eeOpcodeTables.cop0[(code() >> 21) & 0x1f]; }
const EeOpcodeInfo* selCOP0_BC0() { return &eeOpcodeTables.cop0Bc0[(code() >> 16) & 3]; }
const EeOpcodeInfo* selCOP0_C0() { return &eeOpcodeTables.cop0C0[code() & 0x3f]; }
const EeOpcodeInfo* selCOP1() { return &eeOpcodeTables.cop1[(code() >> 21) & 0x1f]; }
const EeOpcodeInfo* selCOP1_BC1() { return &eeOpcodeTables.cop1Bc1[(code() >> 16) & 0x1f]; }
const EeOpcodeInfo* selCOP1_S() { return &eeOpcodeTables.cop1S[code() & 0x3f]; }
const EeOpcodeInfo* selCOP1_W() { return &eeOpcodeTables.cop1W[code() & 0x3f]; }

} // namespace

constinit const EeOpcodeTables eeOpcodeTables = buildTables();

namespace {

consteval bool specialRecordsAreLeaves()
{
    const EeOpcodeTables t = buildTables();
    for (const EeOpcodeInfo& r : t.special)
        if (r.selector != nullptr)
            return false;
    return t.main[0].selector != nullptr;
}
static_assert(specialRecordsAreLeaves(), "eeOpcodeLookupWord takes SPECIAL records as leaves");

} // namespace

const EeOpcodeInfo* eeOpcodeLookup()
{
    const EeOpcodeInfo* record = &eeOpcodeTables.main[cpuRegs.code >> 26];
    while (record->selector != nullptr)
        record = record->selector();
    return record;
}

void interpUnknown()
{
    if (DevLogFlags & traceMask(kTraceEeCpu))
        traceEeCpu("%8.8lx: Unknown opcode called", static_cast<unsigned long>(cpuRegs.pc));
}

void interpMMI_Unknown() { conPutWarn("Unknown MMI opcode called"); }
void interpCOP0_Unknown() { conPutWarn("Unknown COP0 opcode called"); }
void interpCOP1_Unknown() { conPutWarn("Unknown FPU/COP1 opcode called"); }

void interpCOP2() { cop2Table[(cpuRegs.code >> 21) & 0x1f](); }

// The caches are not modelled.
void interpCACHE() {}
