// Every R5900 instruction record with an interpret routine, as X(name, cost in eighths of
// a cycle). The instruction tables, the routine declarations and the disassembler column
// are all generated from this one list so that they cannot drift apart.
#pragma once

// Four macro lists name the instructions by group, and a fifth strings them together. Each list
// applies the macro passed as X to its entries, so a user defines a two-argument macro, expands a
// list with it and undefines it again. opcodes.h expands the joined list into prototypes of the
// interp routines, and opcodes.cpp expands it into one constant record per entry. An entry carries
// neither an encoding nor a table position: buildTables in opcodes.cpp sets those, so an
// instruction left out there has a record that lookup cannot reach.
#define EE_OPCODES_CORE(X)                                                                    \
    X(Unknown, 9) X(MMI_Unknown, 9) X(COP0_Unknown, 9) X(COP1_Unknown, 9)                     \
    X(J, 9) X(JAL, 9) X(BEQ, 11) X(BNE, 11) X(BLEZ, 11) X(BGTZ, 11)                           \
    X(ADDI, 9) X(ADDIU, 9) X(SLTI, 9) X(SLTIU, 9) X(ANDI, 9) X(ORI, 9) X(XORI, 9) X(LUI, 9)   \
    X(COP2, 9) X(BEQL, 11) X(BNEL, 11) X(BLEZL, 11) X(BGTZL, 11) X(DADDI, 9) X(DADDIU, 9)     \
    X(LDL, 8) X(LDR, 8) X(LQ, 8) X(SQ, 8) X(LB, 8) X(LH, 8) X(LWL, 8) X(LW, 8) X(LBU, 8)      \
    X(LHU, 8) X(LWR, 8) X(LWU, 8) X(SB, 8) X(SH, 8) X(SWL, 8) X(SW, 8) X(SDL, 8) X(SDR, 8)    \
    X(SWR, 8) X(CACHE, 9) X(LWC1, 8) X(PREF, 9) X(LQC2, 8) X(LD, 8) X(SWC1, 8) X(SQC2, 8)     \
    X(SD, 8)                                                                                  \
    X(SLL, 9) X(SRL, 9) X(SRA, 9) X(SLLV, 9) X(SRLV, 9) X(SRAV, 9) X(JR, 9) X(JALR, 9)        \
    X(MOVZ, 9) X(MOVN, 9) X(SYSCALL, 9) X(BREAK, 9) X(SYNC, 9) X(MFHI, 9) X(MTHI, 9)          \
    X(MFLO, 9) X(MTLO, 9) X(DSLLV, 9) X(DSRLV, 9) X(DSRAV, 9) X(MULT, 16) X(MULTU, 16)        \
    X(DIV, 112) X(DIVU, 112) X(ADD, 9) X(ADDU, 9) X(SUB, 9) X(SUBU, 9) X(AND, 9) X(OR, 9)     \
    X(XOR, 9) X(NOR, 9) X(MFSA, 9) X(MTSA, 9) X(SLT, 9) X(SLTU, 9) X(DADD, 9) X(DADDU, 9)     \
    X(DSUB, 9) X(DSUBU, 9) X(TGE, 11) X(TGEU, 11) X(TLT, 11) X(TLTU, 11) X(TEQ, 11)           \
    X(TNE, 11) X(DSLL, 9) X(DSRL, 9) X(DSRA, 9) X(DSLL32, 9) X(DSRL32, 9) X(DSRA32, 9)        \
    X(BLTZ, 11) X(BGEZ, 11) X(BLTZL, 11) X(BGEZL, 11) X(TGEI, 11) X(TGEIU, 11) X(TLTI, 11)    \
    X(TLTIU, 11) X(TEQI, 11) X(TNEI, 11) X(BLTZAL, 11) X(BGEZAL, 11) X(BLTZALL, 11)           \
    X(BGEZALL, 11) X(MTSAB, 9) X(MTSAH, 9)                                                    \
    X(MADD, 16) X(MADDU, 16) X(MFHI1, 9) X(MTHI1, 9) X(MFLO1, 9) X(MTLO1, 9) X(MULT1, 16)     \
    X(MULTU1, 16) X(DIV1, 112) X(DIVU1, 112) X(MADD1, 16) X(MADDU1, 16)                       \
    X(BC0F, 11) X(BC0T, 11) X(BC0FL, 11) X(BC0TL, 11)                                         \
    X(BC1F, 11) X(BC1T, 11) X(BC1FL, 11) X(BC1TL, 11)

// The multimedia records (MMI, MMI0-MMI3).
#define EE_OPCODES_MMI(X)                                                                     \
    X(PLZCW, 14) X(PMFHL, 14) X(PMTHL, 14) X(PSLLH, 14) X(PSRLH, 14) X(PSRAH, 14)             \
    X(PSLLW, 14) X(PSRLW, 14) X(PSRAW, 14)                                                    \
    X(PADDW, 14) X(PSUBW, 14) X(PCGTW, 14) X(PMAXW, 14) X(PADDH, 14) X(PSUBH, 14)             \
    X(PCGTH, 14) X(PMAXH, 14) X(PADDB, 14) X(PSUBB, 14) X(PCGTB, 14) X(PADDSW, 14)            \
    X(PSUBSW, 14) X(PEXTLW, 14) X(PPACW, 14) X(PADDSH, 14) X(PSUBSH, 14) X(PEXTLH, 14)        \
    X(PPACH, 14) X(PADDSB, 14) X(PSUBSB, 14) X(PEXTLB, 14) X(PPACB, 14) X(PEXT5, 14)          \
    X(PPAC5, 14)                                                                              \
    X(PABSW, 14) X(PCEQW, 14) X(PMINW, 14) X(PADSBH, 14) X(PABSH, 14) X(PCEQH, 14)            \
    X(PMINH, 14) X(PCEQB, 14) X(PADDUW, 14) X(PSUBUW, 14) X(PEXTUW, 14) X(PADDUH, 14)         \
    X(PSUBUH, 14) X(PEXTUH, 14) X(PADDUB, 14) X(PSUBUB, 14) X(PEXTUB, 14) X(QFSRV, 14)        \
    X(PMADDW, 24) X(PSLLVW, 14) X(PSRLVW, 14) X(PMSUBW, 24) X(PMFHI, 24) X(PMFLO, 24)         \
    X(PINTH, 14) X(PMULTW, 24) X(PDIVW, 176) X(PCPYLD, 14) X(PMADDH, 24) X(PHMADH, 24)        \
    X(PAND, 14) X(PXOR, 14) X(PMSUBH, 24) X(PHMSBH, 24) X(PEXEH, 14) X(PREVH, 14)             \
    X(PMULTH, 24) X(PDIVBW, 176) X(PEXEW, 14) X(PROT3W, 14)                                   \
    X(PMADDUW, 24) X(PSRAVW, 14) X(PMTHI, 14) X(PMTLO, 14) X(PINTEH, 14) X(PMULTUW, 24)       \
    X(PDIVUW, 176) X(PCPYUD, 14) X(POR, 14) X(PNOR, 14) X(PEXCH, 14) X(PCPYH, 14)             \
    X(PEXCW, 14)

// The COP1 records other than the branches.
#define EE_OPCODES_FPU(X)                                                                     \
    X(MFC1, 7) X(CFC1, 7) X(MTC1, 7) X(CTC1, 7)                                               \
    X(ADD_S, 7) X(SUB_S, 7) X(MUL_S, 32) X(DIV_S, 48) X(SQRT_S, 48) X(ABS_S, 7) X(MOV_S, 7)   \
    X(NEG_S, 7) X(RSQRT_S, 64) X(ADDA_S, 7) X(SUBA_S, 7) X(MULA_S, 32) X(MADD_S, 32)          \
    X(MSUB_S, 32) X(MADDA_S, 32) X(MSUBA_S, 32) X(CVT_W, 7) X(MAX_S, 7) X(MIN_S, 7)           \
    X(C_F, 7) X(C_EQ, 7) X(C_LT, 7) X(C_LE, 7) X(CVT_S, 7)

// The COP0 records other than the branches.
#define EE_OPCODES_COP0(X)                                                                    \
    X(MFC0, 7) X(MTC0, 7) X(TLBR, 7) X(TLBWI, 7) X(TLBWR, 7) X(TLBP, 7) X(ERET, 7) X(EI, 7)   \
    X(DI, 7)

// Entries follow one another with no separator, so the macro passed as X has to bring its own
// semicolon. A name may appear once across the four lists, because it is pasted into identifiers
// such as infoADD, and a repeat would define that record twice. Names given to EE_SELECTOR in
// opcodes.cpp, such as MMI and COP0, share the info prefix and are taken too. Entry order has no
// effect on decoding, which goes by the indices in buildTables.
#define EE_OPCODES_ALL(X) EE_OPCODES_CORE(X) EE_OPCODES_MMI(X) EE_OPCODES_FPU(X) EE_OPCODES_COP0(X)
