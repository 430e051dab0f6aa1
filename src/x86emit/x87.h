// x87 instructions of the register-number interface: memory operands are absolute
// addresses written as [disp32], st(i) is the stack index i (0..7, taken modulo 8 by the
// hardware; the second byte is base + i modulo 256). Each family is one table below; the
// functions are declared from it and defined from it.
#pragma once

#include <cstdint>

// Memory forms: function, opcode, ModRM extension. 32-bit operands unless named m16.
#define KOVRA_X87_MEMORY_FORMS(X)                                                                            \
    X(emitFLD_m32, 0xD9, 0) /* push a single */                                                              \
    X(emitFST_m32, 0xD9, 2) /* store st(0) as single */                                                      \
    X(emitFSTP_m32, 0xD9, 3) /* store st(0) as single and pop */                                             \
    X(emitFLDCW_m16, 0xD9, 5) /* load the control word */                                                    \
    X(emitFNSTCW_m16, 0xD9, 7) /* store the control word */                                                  \
    X(emitFILD_m32, 0xDB, 0) /* push a 32-bit integer */                                                     \
    X(emitFISTP_m32, 0xDB, 3) /* store st(0) as 32-bit integer and pop */                                    \
    X(emitFADD_m32, 0xD8, 0) /* st(0) += single */                                                           \
    X(emitFMUL_m32, 0xD8, 1) /* st(0) *= single */                                                           \
    X(emitFCOM_m32, 0xD8, 2) /* compare st(0) with single */                                                 \
    X(emitFCOMP_m32, 0xD8, 3) /* compare and pop */                                                          \
    X(emitFSUB_m32, 0xD8, 4) /* st(0) -= single */                                                           \
    X(emitFDIV_m32, 0xD8, 6) /* st(0) /= single */

// Register forms: function, first byte, second byte before adding i.
#define KOVRA_X87_REGISTER_FORMS(X)                                                                          \
    X(emitFLD_st, 0xD9, 0xC0) /* push st(i) */                                                               \
    X(emitFXCH_st, 0xD9, 0xC8) /* exchange st(0) and st(i) */                                                \
    X(emitFSTP_st, 0xDD, 0xD8) /* st(i) = st(0), pop */                                                      \
    X(emitFADD_st0_st, 0xD8, 0xC0) /* st(0) += st(i) */                                                      \
    X(emitFMUL_st0_st, 0xD8, 0xC8) /* st(0) *= st(i) */                                                      \
    X(emitFSUB_st0_st, 0xD8, 0xE0) /* st(0) -= st(i) */                                                      \
    X(emitFDIV_st0_st, 0xD8, 0xF0) /* st(0) /= st(i) */                                                      \
    X(emitFADD_st_st0, 0xDC, 0xC0) /* st(i) += st(0) */                                                      \
    X(emitFMUL_st_st0, 0xDC, 0xC8) /* st(i) *= st(0) */                                                      \
    X(emitFSUB_st_st0, 0xDC, 0xE8) /* st(i) -= st(0) */                                                      \
    X(emitFDIV_st_st0, 0xDC, 0xF8) /* st(i) /= st(0) */                                                      \
    X(emitFDIVP_st_st0, 0xDE, 0xF8) /* st(i) /= st(0), pop */                                                \
    X(emitFCOMI_st, 0xDB, 0xF0) /* compare st(0) with st(i) into EFLAGS */                                   \
    X(emitFUCOMI_st, 0xDB, 0xE8) /* unordered compare into EFLAGS */                                         \
    X(emitFCOMIP_st, 0xDF, 0xF0) /* compare into EFLAGS, pop */                                              \
    X(emitFUCOMIP_st, 0xDF, 0xE8) /* unordered compare into EFLAGS, pop */                                   \
    X(emitFCMOVB_st, 0xDA, 0xC0) /* st(0) = st(i) when CF */                                                 \
    X(emitFCMOVE_st, 0xDA, 0xC8) /* when ZF */                                                               \
    X(emitFCMOVBE_st, 0xDA, 0xD0) /* when CF or ZF */                                                        \
    X(emitFCMOVU_st, 0xDA, 0xD8) /* when PF */                                                               \
    X(emitFCMOVNB_st, 0xDB, 0xC0) /* when not CF */                                                          \
    X(emitFCMOVNE_st, 0xDB, 0xC8) /* when not ZF */                                                          \
    X(emitFCMOVNBE_st, 0xDB, 0xD0) /* when neither CF nor ZF */                                              \
    X(emitFCMOVNU_st, 0xDB, 0xD8) /* when not PF */

// Forms without operands: function, first byte, second byte.
#define KOVRA_X87_FIXED_FORMS(X)                                                                             \
    X(emitFLD1, 0xD9, 0xE8)                                                                                  \
    X(emitFLDL2E, 0xD9, 0xEA)                                                                                \
    X(emitFCHS, 0xD9, 0xE0)                                                                                  \
    X(emitFABS, 0xD9, 0xE1)                                                                                  \
    X(emitFXAM, 0xD9, 0xE5)                                                                                  \
    X(emitF2XM1, 0xD9, 0xF0)                                                                                 \
    X(emitFPATAN, 0xD9, 0xF3)                                                                                \
    X(emitFDECSTP, 0xD9, 0xF6)                                                                               \
    X(emitFSQRT, 0xD9, 0xFA)                                                                                 \
    X(emitFRNDINT, 0xD9, 0xFC)                                                                               \
    X(emitFSCALE, 0xD9, 0xFD)                                                                                \
    X(emitFSIN, 0xD9, 0xFE)                                                                                  \
    X(emitFSUBP, 0xDE, 0xE9) /* st(1) -= st(0), pop */                                                       \
    X(emitFNSTSW_ax, 0xDF, 0xE0)

#define KOVRA_X87_DECLARE_MEMORY(name, opcode, ext) void name(uint32_t address);
#define KOVRA_X87_DECLARE_REGISTER(name, opcode, base) void name(int st);
#define KOVRA_X87_DECLARE_FIXED(name, first, second) void name();
KOVRA_X87_MEMORY_FORMS(KOVRA_X87_DECLARE_MEMORY)
KOVRA_X87_REGISTER_FORMS(KOVRA_X87_DECLARE_REGISTER)
KOVRA_X87_FIXED_FORMS(KOVRA_X87_DECLARE_FIXED)
#undef KOVRA_X87_DECLARE_MEMORY
#undef KOVRA_X87_DECLARE_REGISTER
#undef KOVRA_X87_DECLARE_FIXED
