// VU0 as the EE's coprocessor 2 (macro mode): COP2 instruction words go through cop2Table,
// indexed by bits 21-25, and its three sub-tables; vector instructions run the shared VU
// routines on VU0 and publish their flags at once, as macro mode has no pipeline model.
#pragma once

#include <array>
#include <cstdint>

using Cop2Routine = void (*)();

extern const std::array<Cop2Routine, 32> cop2Table;
extern const std::array<Cop2Routine, 32> cop2BC2Table; // by rt
extern const std::array<Cop2Routine, 64> cop2Special1Table; // by bits 0-5
extern const std::array<Cop2Routine, 128> cop2Special2Table; // by (bits 6-10) x 4 + bits 0-1

// What a vector instruction publishes after its routine.
enum Cop2Flags : int {
    kCop2FlagsNone = 0,
    kCop2FlagsStatusMac = 1, // Status = statusFlag, MAC = macFlag
    kCop2FlagsClip = 2, // Clip = clipFlag
    kCop2FlagsQStatus = 3, // Q = q, Status = statusFlag
};

#define COP2_FMAC_FORMS(X, t, i, n, f) X(t, i, n##x, f) X(t, i + 1, n##y, f) X(t, i + 2, n##z, f) X(t, i + 3, n##w, f)

// Every vector instruction: X(table 1 or 2, index, VU routine name, flags).
#define COP2_VECTOR_LIST(X)                                                                         \
    COP2_FMAC_FORMS(X, 1, 0x00, ADD, 1) COP2_FMAC_FORMS(X, 1, 0x04, SUB, 1)                        \
    COP2_FMAC_FORMS(X, 1, 0x08, MADD, 1) COP2_FMAC_FORMS(X, 1, 0x0c, MSUB, 1)                      \
    COP2_FMAC_FORMS(X, 1, 0x10, MAX, 0) COP2_FMAC_FORMS(X, 1, 0x14, MINI, 0)                       \
    COP2_FMAC_FORMS(X, 1, 0x18, MUL, 1) X(1, 0x1c, MULq, 1) X(1, 0x1d, MAXi, 0) X(1, 0x1e, MULi, 1) \
    X(1, 0x1f, MINIi, 0) X(1, 0x20, ADDq, 1) X(1, 0x21, MADDq, 1) X(1, 0x22, ADDi, 1)              \
    X(1, 0x23, MADDi, 1) X(1, 0x24, SUBq, 1) X(1, 0x25, MSUBq, 1) X(1, 0x26, SUBi, 1)              \
    X(1, 0x27, MSUBi, 1) X(1, 0x28, ADD, 1) X(1, 0x29, MADD, 1) X(1, 0x2a, MUL, 1) X(1, 0x2b, MAX, 0) \
    X(1, 0x2c, SUB, 1) X(1, 0x2d, MSUB, 1) X(1, 0x2e, OPMSUB, 1) X(1, 0x2f, MINI, 0)                \
    X(1, 0x30, IADD, 0) X(1, 0x31, ISUB, 0) X(1, 0x32, IADDI, 0) X(1, 0x34, IAND, 0)               \
    X(1, 0x35, IOR, 0)                                                                            \
    COP2_FMAC_FORMS(X, 2, 0x00, ADDA, 1) COP2_FMAC_FORMS(X, 2, 0x04, SUBA, 1)                      \
    COP2_FMAC_FORMS(X, 2, 0x08, MADDA, 1) COP2_FMAC_FORMS(X, 2, 0x0c, MSUBA, 1)                    \
    X(2, 0x10, ITOF0, 0) X(2, 0x11, ITOF4, 0) X(2, 0x12, ITOF12, 0) X(2, 0x13, ITOF15, 0)          \
    X(2, 0x14, FTOI0, 0) X(2, 0x15, FTOI4, 0) X(2, 0x16, FTOI12, 0) X(2, 0x17, FTOI15, 0)          \
    COP2_FMAC_FORMS(X, 2, 0x18, MULA, 1) X(2, 0x1c, MULAq, 1) X(2, 0x1d, ABS, 0) X(2, 0x1e, MULAi, 1) \
    X(2, 0x1f, CLIP, 2) X(2, 0x20, ADDAq, 1) X(2, 0x21, MADDAq, 1) X(2, 0x22, ADDAi, 1)           \
    X(2, 0x23, MADDAi, 1) X(2, 0x24, SUBAq, 1) X(2, 0x25, MSUBAq, 1) X(2, 0x26, SUBAi, 1)          \
    X(2, 0x27, MSUBAi, 1) X(2, 0x28, ADDA, 1) X(2, 0x29, MADDA, 1) X(2, 0x2a, MULA, 1)             \
    X(2, 0x2c, SUBA, 1) X(2, 0x2d, MSUBA, 1) X(2, 0x2e, OPMULA, 1) X(2, 0x2f, NOP, 0)              \
    X(2, 0x30, MOVE, 0) X(2, 0x31, MR32, 0) X(2, 0x34, LQI, 0) X(2, 0x35, SQI, 0)                  \
    X(2, 0x36, LQD, 0) X(2, 0x37, SQD, 0) X(2, 0x38, DIV, 3) X(2, 0x39, SQRT, 3)                   \
    X(2, 0x3a, RSQRT, 3) X(2, 0x3b, WAITQ, 0) X(2, 0x3c, MTIR, 0) X(2, 0x3d, MFIR, 0)              \
    X(2, 0x3e, ILWR, 0) X(2, 0x3f, ISWR, 0) X(2, 0x40, RNEXT, 0) X(2, 0x41, RGET, 0)               \
    X(2, 0x42, RINIT, 0) X(2, 0x43, RXOR, 0)

#define COP2_DECLARE_VECTOR(t, i, n, f) void interpV##n();
COP2_VECTOR_LIST(COP2_DECLARE_VECTOR)
#undef COP2_DECLARE_VECTOR

void interpCOP2Unknown();
void interpCOP2BC2();
void interpCOP2Special1();
void interpCOP2Special2();
void interpQMFC2();
void interpQMTC2();
void interpCFC2();
void interpCTC2();
void interpBC2F();
void interpBC2T();
void interpBC2FL();
void interpBC2TL();
void interpVCALLMS();
void interpVCALLMSR();

// Lets VU0 run its program to the end (or to an M-bit pair) before a transfer touches its
// registers; adds twice the VU0 cycles run to the EE's cycle counter.
void vu0InterlockWait();
