// The register-usage record of every VU instruction, built from its instruction word and
// compared field by field, including the fields an analyser must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "vu/regusage.h"
#include "vu_encode.h"

namespace {

using namespace vuenc;

// Checks the usage analysers against a table of expected records, without executing any
// instruction. Each row pairs an analyser with an encoded word and the ten field values it should
// produce; the macros expand an instruction family into such rows. The test fills a record with a
// known byte pattern, runs the analyser on it and compares field by field, so a field marked K
// must still hold that pattern afterwards. A last check counts the distinct analysers reached by
// the table.
constexpr int K = -1; // the field keeps what the caller put there
// Short names keep a table row on one line. They stand for the unit an instruction occupies, which
// is the first value of each expectation.
constexpr int FM = kVuPipeFmac, FD = kVuPipeFdiv, EF = kVuPipeEfu, IA = kVuPipeIalu, BR = kVuPipeBranch,
              XG = kVuPipeXgkick;
// These resources have no VF number, so they are recorded as bits in the same viWrite and viRead
// masks as the integer registers. FMAND, for instance, reads b(6) | MC: VI06 and the MAC flags. In
// this table V0 occurs only on the read side.
constexpr int64_t ACC = kVuUseAcc, I = kVuUseI, Q = kVuUseQ, P = kVuUseP, R = kVuUseR, ST = kVuUseStatus,
                  MC = kVuUseMac, CL = kVuUseClip, V0 = kVuUseVf00;
// Mask bit of integer register n. The one is widened before the shift, so the result has the
// 64-bit type of the mask fields. Rows give the register after the fifth bit is dropped: a field
// of 21 is 21 & 15 = 5, hence b(5), or 0x20.
constexpr int64_t b(int n) { return int64_t(1) << n; }

// Expected record in the order in which the ROW arguments are written; the initialiser is
// positional, so reordering these members would shift every row. Component masks use 8 for x, 4
// for y, 2 for z and 1 for w, which makes 0xb the set x, z, w. The members are signed so that K
// can sit beside real values, and the last three are 64 bits wide for the use flags.
struct Expect {
    int pipe;
    int vfWrite, vfWriteMask;
    int vfRead0, vfRead0Mask;
    int vfRead1, vfRead1Mask;
    int64_t viWrite, viRead, cycles;
};

// One case. The analyser is called directly through its pointer, so a row says nothing about
// whether a decoder would choose that analyser for the word. The name only labels failures, which
// matters because edge cases repeat the same instruction with other operands.
struct Row {
    const char* name;
    VuRegUsageRoutine analyser;
    uint32_t word;
    Expect want;
};

// Registers of the ordinary rows: fs = 2, ft = 3, fd = 4, mask xzw. Integer rows use
// it = 21 (VI05), is = 6 and id = 23 (VI07), so that the fifth bit must be dropped.
constexpr uint32_t D = 0xb;

// Takes the instruction name once and derives both the label and the vuRegUsage function from it,
// so the two cannot disagree. A name without an analyser fails to compile. The arguments after the
// word fill Expect from pipe to cycles.
#define ROW(n, word, ...) {#n, vuRegUsage##n, word, {__VA_ARGS__}}
// The seven forms of an FMAC family: plain, i, q, x, y, z, w.
#define FMAC7(n, opV, opI, opQ, opX, rd)                                        \
    ROW(n, up(opV, D, 3, 2, 4), FM, 4, D, 2, D, 3, D, 0, rd, K),                \
    ROW(n##i, up(opI, D, 3, 2, 4), FM, 4, D, 2, D, 0, K, 0, rd | I, K),         \
    ROW(n##q, up(opQ, D, 3, 2, 4), FM, 4, D, 2, D, 0, K, 0, rd | Q, K),         \
    ROW(n##x, up(opX, D, 3, 2, 4), FM, 4, D, 2, D, 3, 8, 0, rd, K),             \
    ROW(n##y, up(opX + 1, D, 3, 2, 4), FM, 4, D, 2, D, 3, 4, 0, rd, K),         \
    ROW(n##z, up(opX + 2, D, 3, 2, 4), FM, 4, D, 2, D, 3, 2, 0, rd, K),         \
    ROW(n##w, up(opX + 3, D, 3, 2, 4), FM, 4, D, 2, D, 3, 1, 0, rd, K)
// MAX and MINI have no Q form, hence six rows, and no accumulator argument, since they neither
// read nor write ACC. For x to w the opcode rises by one while the expected mask of the second
// operand halves: 8, 4, 2, 1.
#define MINMAX6(n, opV, opI, opX)                                               \
    ROW(n, up(opV, D, 3, 2, 4), FM, 4, D, 2, D, 3, D, 0, 0, K),                 \
    ROW(n##i, up(opI, D, 3, 2, 4), FM, 4, D, 2, D, 0, K, 0, I, K),              \
    ROW(n##x, up(opX, D, 3, 2, 4), FM, 4, D, 2, D, 3, 8, 0, 0, K),              \
    ROW(n##y, up(opX + 1, D, 3, 2, 4), FM, 4, D, 2, D, 3, 4, 0, 0, K),          \
    ROW(n##z, up(opX + 2, D, 3, 2, 4), FM, 4, D, 2, D, 3, 2, 0, 0, K),          \
    ROW(n##w, up(opX + 3, D, 3, 2, 4), FM, 4, D, 2, D, 3, 1, 0, 0, K)
// The accumulator forms sit in upperExt: entries of the plain, i and q forms, and of x-w.
#define ACC7(n, gV, eV, gI, eI, gQ, eQ, eX, rd)                                  \
    ROW(n, upx(gV, eV, D, 3, 2), FM, 0, D, 2, D, 3, D, ACC, rd, K),              \
    ROW(n##i, upx(gI, eI, D, 3, 2), FM, 0, D, 2, D, 0, K, ACC, rd | I, K),       \
    ROW(n##q, upx(gQ, eQ, D, 3, 2), FM, 0, D, 2, D, 0, K, ACC, rd | Q, K),       \
    ROW(n##x, upx(0, eX, D, 3, 2), FM, 0, D, 2, D, 3, 8, ACC, rd, K),            \
    ROW(n##y, upx(1, eX, D, 3, 2), FM, 0, D, 2, D, 3, 4, ACC, rd, K),            \
    ROW(n##z, upx(2, eX, D, 3, 2), FM, 0, D, 2, D, 3, 2, ACC, rd, K),            \
    ROW(n##w, upx(3, eX, D, 3, 2), FM, 0, D, 2, D, 3, 1, ACC, rd, K)
// The destination of these instructions is the ft field, so VF03 is the register written and VF02
// the only one read. The second read is register 0 with mask 0xff, a value the analyser must
// store; K in that place would mean the mask is left alone. ABS follows the same pattern.
#define CONVERT(n, g, e) ROW(n, upx(g, e, D, 3, 2), FM, 3, D, 2, D, 0, 0xff, 0, 0, K)
// For instructions that touch no vector register. The three VF numbers must be written as 0, while
// their masks keep the caller's contents. A caller therefore has to clear the record first if it
// wants to read those masks, as the step helper of the pipeline tests does.
#define NOVF(n, word, pipe, viW, viR, cyc) ROW(n, word, pipe, 0, K, 0, K, 0, K, viW, viR, cyc)

// Ordinary operands come first, then the cases that do not follow from the operand fields alone.
// MULx with fs = 2 and ft = 0 expects a first read of VF00 under mask 0xf but of VF02 under 0xe,
// and ADDAx reads ACC only under a partial mask. MR32 takes each component from its neighbour: x
// from y, y from z, z from w and w from x, so destination mask xzw (0xb) reads y, w and x, which
// is 0xd. When both sources are the same integer register, as in the last IBEQ row, a single bit
// is expected.
const Row kRows[] = {
    // Upper instructions, ordinary operands.
    FMAC7(ADD, 0x28, 0x22, 0x20, 0x00, 0),
    FMAC7(SUB, 0x2c, 0x26, 0x24, 0x04, 0),
    FMAC7(MUL, 0x2a, 0x1e, 0x1c, 0x18, 0),
    FMAC7(MADD, 0x29, 0x23, 0x21, 0x08, ACC),
    FMAC7(MSUB, 0x2d, 0x27, 0x25, 0x0c, ACC),
    MINMAX6(MAX, 0x2b, 0x1d, 0x10),
    MINMAX6(MINI, 0x2f, 0x1f, 0x14),
    // Mask xzw is not all four: the partial forms read ACC too.
    ACC7(ADDA, 0, 0x0a, 2, 0x08, 0, 0x08, 0x00, ACC),
    ACC7(SUBA, 0, 0x0b, 2, 0x09, 0, 0x09, 0x01, ACC),
    ACC7(MULA, 2, 0x0a, 2, 0x07, 0, 0x07, 0x06, ACC),
    ACC7(MADDA, 1, 0x0a, 3, 0x08, 1, 0x08, 0x02, ACC),
    ACC7(MSUBA, 1, 0x0b, 3, 0x09, 1, 0x09, 0x03, ACC),
    ROW(OPMULA, upx(2, 0x0b, D, 3, 2), FM, 0, 0xe, 2, 0xe, 3, 0xe, ACC, ACC, K),
    ROW(OPMSUB, up(0x2e, D, 3, 2, 4), FM, 4, 0xe, 2, 0xe, 3, 0xe, 0, ACC, K),
    CONVERT(ITOF0, 0, 4), CONVERT(ITOF4, 1, 4), CONVERT(ITOF12, 2, 4), CONVERT(ITOF15, 3, 4),
    CONVERT(FTOI0, 0, 5), CONVERT(FTOI4, 1, 5), CONVERT(FTOI12, 2, 5), CONVERT(FTOI15, 3, 5),
    CONVERT(ABS, 1, 7),
    ROW(CLIP, upx(3, 7, 0xe, 3, 2), FM, 0, K, 2, 0xe, 3, 1, CL, CL, K),
    NOVF(NOP, upx(3, 0x0b, 0, 0, 0), 0, 0, 0, K),

    // Upper instructions, the irregular rules.
    ROW(MULx, up(0x18, 0xf, 0, 2, 1), FM, 1, 0xf, 0, 0xf, 0, 8, 0, 0, K),
    ROW(MULx, up(0x18, 0xe, 0, 2, 1), FM, 1, 0xe, 2, 0xe, 0, 8, 0, 0, K),
    ROW(MULz, up(0x1a, 0xf, 0, 0, 1), FM, 1, 0xf, 0, 0xf, 0, 2, 0, 0, K),
    ROW(MULy, up(0x19, 0xe, 3, 0, 1), FM, 1, 0xe, 0, 0xe, 3, 4, 0, V0, K),
    ROW(MULw, up(0x1b, 0xf, 0, 2, 1), FM, 1, 0xf, 2, 0xf, 0, 1, 0, 0, K),
    ROW(MUL, up(0x2a, 0xf, 0, 2, 1), FM, 1, 0xf, 2, 0xf, 0, 0xf, 0, V0, K),
    ROW(MULAx, upx(0, 6, 0xf, 0, 2), FM, 0, 0xf, 0, 0xf, 0, 8, ACC, 0, K),
    ROW(MULAy, upx(1, 6, 0xe, 3, 0), FM, 0, 0xe, 0, 0xe, 3, 4, ACC, ACC | V0, K),
    ROW(MULAw, upx(3, 6, 0xf, 0, 2), FM, 0, 0xf, 2, 0xf, 0, 1, ACC, 0, K),
    ROW(ADDAx, upx(0, 0, 0xc, 3, 2), FM, 0, 0xc, 2, 0xc, 3, 8, ACC, ACC, K),
    ROW(ADDAx, upx(0, 0, 0xf, 3, 2), FM, 0, 0xf, 2, 0xf, 3, 8, ACC, 0, K),
    ROW(SUBAi, upx(2, 9, 0xf, 3, 0), FM, 0, 0xf, 0, 0xf, 0, K, ACC, I | V0, K),
    ROW(MADDA, upx(1, 0x0a, 0xf, 3, 2), FM, 0, 0xf, 2, 0xf, 3, 0xf, ACC, ACC, K),
    ROW(MAXx, up(0x10, D, 0, 0, 1), FM, 1, D, 0, D, 0, 8, 0, 0, K),
    ROW(MAXy, up(0x11, D, 3, 0, 1), FM, 1, D, 0, D, 3, 4, 0, V0, K),
    ROW(MAXw, up(0x13, D, 0, 2, 1), FM, 1, D, 2, D, 0, 1, 0, V0, K),
    ROW(MINIx, up(0x14, D, 0, 0, 1), FM, 1, D, 0, D, 0, 8, 0, V0, K),
    ROW(MAX, up(0x2b, D, 0, 0, 1), FM, 1, D, 0, D, 0, D, 0, V0, K),
    ROW(MADDx, up(0x08, D, 3, 0, 1), FM, 1, D, 0, D, 3, 8, 0, ACC | V0, K),
    ROW(MADDy, up(0x09, D, 0, 0, 1), FM, 1, D, 0, D, 0, 4, 0, ACC, K),
    ROW(MADDz, up(0x0a, D, 0, 2, 1), FM, 1, D, 2, D, 0, 2, 0, ACC, K),
    ROW(MADDw, up(0x0b, D, 0, 0, 1), FM, 1, D, 0, D, 0, 1, 0, ACC | V0, K),
    ROW(MSUBx, up(0x0c, D, 0, 2, 1), FM, 1, D, 2, D, 0, 8, 0, ACC | V0, K),
    ROW(ADD, up(0x28, D, 3, 0, 1), FM, 1, D, 0, D, 3, D, 0, V0, K),
    ROW(ADDi, up(0x22, D, 0, 2, 1), FM, 1, D, 2, D, 0, K, 0, I, K),
    ROW(OPMULA, upx(2, 0x0b, 0xe, 0, 2), FM, 0, 0xe, 2, 0xe, 0, 0xe, ACC, ACC | V0, K),
    ROW(ABS, upx(1, 7, D, 3, 0), FM, 3, D, 0, D, 0, 0xff, 0, V0, K),
    ROW(ABS, upx(1, 7, D, 0, 0), FM, 0, D, 0, D, 0, 0xff, 0, 0, K),
    ROW(CLIP, upx(3, 7, 0xe, 3, 0), FM, 0, K, 0, 0xe, 3, 1, CL, CL | V0, K),

    // Lower instructions.
    ROW(DIV, lox(0, 0x0e, comps(1, 3), 3, 2), FD, 0, K, 2, 4, 3, 1, Q, 0, 6),
    ROW(SQRT, lox(1, 0x0e, comps(1, 3), 3, 2), FD, 0, K, 0, 0, 3, 1, Q, 0, 6),
    ROW(RSQRT, lox(2, 0x0e, comps(1, 3), 3, 2), FD, 0, K, 2, 4, 3, 1, Q, 0, 12),
    NOVF(WAITQ, lox(3, 0x0e, 0, 0, 0), FD, 0, 0, K),
    NOVF(IADD, los(0x30, 21, 6, 23), IA, b(7), b(5) | b(6), 0),
    NOVF(ISUB, los(0x31, 21, 6, 23), IA, b(7), b(5) | b(6), 0),
    NOVF(IAND, los(0x34, 21, 6, 23), IA, b(7), b(5) | b(6), 0),
    NOVF(IOR, los(0x35, 21, 6, 23), IA, b(7), b(5) | b(6), 0),
    NOVF(IADDI, los(0x32, 21, 6, 0x10), IA, b(5), b(6), 0),
    NOVF(IADDIU, lo(0x08, 0xf, 21, 6, 0x7ff), IA, b(5), b(6), 0),
    NOVF(ISUBIU, lo(0x09, 0xf, 21, 6, 0x7ff), IA, b(5), b(6), 0),
    NOVF(ILW, lo(0x04, D, 21, 6, 5), IA, b(5), b(6), 3),
    NOVF(ILWR, lox(2, 0x0f, D, 21, 6), IA, b(5), b(6), 3),
    NOVF(ISW, lo(0x05, D, 21, 6, 5), IA, 0, b(5) | b(6), K),
    NOVF(ISWR, lox(3, 0x0f, D, 21, 6), IA, 0, b(5) | b(6), K),
    NOVF(XTOP, lox(0, 0x1a, 0, 21, 0), IA, b(5), 0, 0),
    NOVF(XITOP, lox(1, 0x1a, 0, 21, 0), IA, b(5), 0, 0),
    ROW(MOVE, lox(0, 0x0c, D, 3, 2), FM, 3, D, 2, D, 0, 0xff, 0, 0, K),
    ROW(MR32, lox(1, 0x0c, D, 3, 2), FM, 3, D, 2, 0xd, 0, 0xff, 0, 0, K),
    ROW(MFIR, lox(1, 0x0f, D, 3, 6), FM, 3, D, 0, K, 0, K, 0, b(6), K),
    ROW(MTIR, lox(0, 0x0f, comps(1, 0), 21, 2), FM, 0, K, 2, 4, 0, K, b(5), 0, K),
    ROW(LQ, lo(0x00, D, 3, 6, 5), FM, 3, D, 0, K, 0, K, 0, b(6), K),
    ROW(LQD, lox(2, 0x0d, D, 3, 6), FM, 3, D, 0, K, 0, K, b(6), b(6), K),
    ROW(LQI, lox(0, 0x0d, D, 3, 6), FM, 3, D, 0, K, 0, K, b(6), b(6), K),
    ROW(SQ, lo(0x01, D, 21, 2, 5), FM, 0, K, 2, D, 0, K, 0, b(5), K),
    ROW(SQD, lox(3, 0x0d, D, 21, 2), FM, 0, K, 2, D, 0, K, b(5), b(5), K),
    ROW(SQI, lox(1, 0x0d, D, 21, 2), FM, 0, K, 2, D, 0, K, b(5), b(5), K),
    ROW(MFP, lox(0, 0x19, D, 3, 0), FM, 3, D, 0, K, 0, K, 0, P, K),
    ROW(RINIT, lox(2, 0x10, comps(1, 0), 0, 2), FM, 0, K, 2, 4, 0, K, R, 0, K),
    ROW(RXOR, lox(3, 0x10, comps(1, 0), 0, 2), FM, 0, K, 2, 4, 0, K, R, R, K),
    ROW(RGET, lox(1, 0x10, D, 3, 0), FM, 3, D, 0, K, 0, K, 0, R, K),
    ROW(RNEXT, lox(0, 0x10, D, 3, 0), FM, 3, D, 0, K, 0, K, R, R, K),
    NOVF(FSAND, lo(0x16, 0, 21, 0, 0x7ff), FM, b(5), ST, K),
    NOVF(FSEQ, lo(0x14, 0, 21, 0, 0x7ff), FM, b(5), ST, K),
    NOVF(FSOR, lo(0x17, 0, 21, 0, 0x7ff), FM, b(5), ST, K),
    NOVF(FSSET, lo(0x15, 1, 0, 0, 0x7ff), FM, ST, 0, K),
    NOVF(FMAND, lo(0x1a, 0, 21, 6, 0), FM, b(5), b(6) | MC, K),
    NOVF(FMEQ, lo(0x18, 0, 21, 6, 0), FM, b(5), b(6) | MC, K),
    NOVF(FMOR, lo(0x1b, 0, 21, 6, 0), FM, b(5), b(6) | MC, K),
    NOVF(FCAND, lo(0x12, 0, 21, 6, 0x7ff), FM, b(1), CL, K),
    NOVF(FCEQ, lo(0x10, 0, 21, 6, 0x7ff), FM, b(1), CL, K),
    NOVF(FCOR, lo(0x13, 0, 21, 6, 0x7ff), FM, b(1), CL, K),
    NOVF(FCSET, lo(0x11, 0, 21, 6, 0x7ff), FM, CL, 0, K),
    NOVF(FCGET, lo(0x1c, 0, 21, 0, 0), FM, b(5), CL, K),
    NOVF(B, lo(0x20, 0, 0, 0, 0x7f0), BR, 0, 0, K),
    NOVF(BAL, lo(0x21, 0, 21, 0, 8), BR, b(5), 0, K),
    NOVF(JR, lo(0x24, 0, 0, 6, 0), BR, 0, b(6), K),
    NOVF(JALR, lo(0x25, 0, 21, 6, 0), BR, b(5), b(6), K),
    NOVF(IBEQ, lo(0x28, 0, 21, 6, 4), BR, 0, b(5) | b(6), K),
    NOVF(IBNE, lo(0x29, 0, 21, 6, 4), BR, 0, b(5) | b(6), K),
    NOVF(IBLTZ, lo(0x2c, 0, 0, 6, 4), BR, 0, b(6), K),
    NOVF(IBGTZ, lo(0x2d, 0, 0, 6, 4), BR, 0, b(6), K),
    NOVF(IBLEZ, lo(0x2e, 0, 0, 6, 4), BR, 0, b(6), K),
    NOVF(IBEZ, lo(0x2f, 0, 0, 6, 4), BR, 0, b(6), K),
    ROW(ESADD, lox(0, 0x1c, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 10),
    ROW(ERSADD, lox(1, 0x1c, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 17),
    ROW(ELENG, lox(2, 0x1c, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 17),
    ROW(ERLENG, lox(3, 0x1c, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 23),
    ROW(EATANxy, lox(0, 0x1d, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 53),
    ROW(EATANxz, lox(1, 0x1d, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 53),
    ROW(ESUM, lox(2, 0x1d, D, 0, 2), EF, 0, K, 2, D, 0, K, P, 0, 11),
    ROW(ERCPR, lox(2, 0x1e, comps(1, 0), 0, 2), EF, 0, K, 2, 4, 0, K, P, 0, 11),
    ROW(ESQRT, lox(0, 0x1e, comps(1, 0), 0, 2), EF, 0, K, 2, 4, 0, K, P, 0, 11),
    ROW(ERSQRT, lox(1, 0x1e, comps(1, 0), 0, 2), EF, 0, K, 2, 4, 0, K, P, 0, 17),
    ROW(ESIN, lox(0, 0x1f, comps(1, 0), 0, 2), EF, 0, K, 2, 4, 0, K, P, 0, 28),
    ROW(EATAN, lox(1, 0x1f, comps(1, 0), 0, 2), EF, 0, K, 2, 4, 0, K, P, 0, 53),
    ROW(EEXP, lox(2, 0x1f, comps(1, 0), 0, 2), EF, 0, K, 2, 4, 0, K, P, 0, 43),
    NOVF(WAITP, lox(3, 0x1e, 0, 0, 0), EF, 0, 0, K),
    NOVF(XGKICK, lox(0, 0x1b, 0, 0, 6), XG, 0, b(6), K),

    // Lower instructions, edge cases.
    ROW(DIV, lox(0, 0x0e, comps(1, 3), 2, 1), FD, 0, K, 1, 4, 2, 1, Q, 0, 6),
    ROW(DIV, lox(0, 0x0e, comps(0, 0), 3, 0), FD, 0, K, 0, 8, 3, 8, Q, V0, 6),
    ROW(SQRT, lox(1, 0x0e, comps(0, 2), 0, 5), FD, 0, K, 0, 0, 0, 2, Q, V0, 6),
    ROW(RSQRT, lox(2, 0x0e, comps(3, 0), 0, 2), FD, 0, K, 2, 1, 0, 8, Q, V0, 12),
    ROW(MR32, lox(1, 0x0c, 8, 3, 2), FM, 3, 8, 2, 4, 0, 0xff, 0, 0, K),
    ROW(MR32, lox(1, 0x0c, 1, 3, 2), FM, 3, 1, 2, 8, 0, 0xff, 0, 0, K),
    ROW(MR32, lox(1, 0x0c, 0xf, 3, 0), FM, 3, 0xf, 0, 0xf, 0, 0xff, 0, V0, K),
    // The lower NOP: MOVE with every field zero.
    ROW(MOVE, lox(0, 0x0c, 0, 0, 0), FM, 0, 0, 0, 0, 0, 0xff, 0, 0, K),
    ROW(MOVE, lox(0, 0x0c, D, 3, 0), FM, 3, D, 0, D, 0, 0xff, 0, V0, K),
    ROW(MTIR, lox(0, 0x0f, comps(3, 0), 5, 0), FM, 0, K, 0, 1, 0, K, b(5), V0, K),
    ROW(RINIT, lox(2, 0x10, comps(2, 0), 0, 0), FM, 0, K, 0, 2, 0, K, R, V0, K),
    ROW(RXOR, lox(3, 0x10, comps(0, 0), 0, 0), FM, 0, K, 0, 8, 0, K, R, R | V0, K),
    ROW(ESADD, lox(0, 0x1c, 0xf, 0, 0), EF, 0, K, 0, 0xf, 0, K, P, V0, 10),
    ROW(EEXP, lox(2, 0x1f, comps(2, 0), 0, 0), EF, 0, K, 0, 2, 0, K, P, V0, 43),
    NOVF(ISW, lo(0x05, D, 17, 6, 0), IA, 0, b(1) | b(6), K),
    NOVF(IADD, los(0x30, 17, 18, 16), IA, b(0), b(1) | b(2), 0),
    NOVF(IBEQ, lo(0x28, 0, 31, 31, 4), BR, 0, b(15), K),
};

#undef ROW
#undef FMAC7
#undef MINMAX6
#undef ACC7
#undef CONVERT
#undef NOVF

// Ties the encoder to one known word at compile time. The table's inputs all come from these
// helpers, so a shifted field in lox would otherwise show up as many confusing analyser failures.
static_assert(lox(0, 0x1b, 0, 0, 0) == 0x800006fc, "the lower word of XGKICK");

// A nonzero pattern, so that an untouched field can be told from one the analyser set to 0. With a
// zeroed record, a row expecting K and a row expecting 0 would pass alike.
constexpr uint8_t kSentinel = 0xa5;

// Turns a table entry into the value to compare, in the type of the record's own field. T is
// deduced from the prepared value, which avoids comparing fields of different widths or
// signedness.
template <typename T>
T expected(int64_t want, T prepared)
{
    // Because -1 is taken as the marker, a row cannot ask for a field to be written as -1.
    return want == K ? prepared : T(want);
}

TEST(VuRegUsage, EveryAnalyserFillsItsRecord)
{
    // Collects function pointers, not names, so several rows for one instruction count once.
    std::set<VuRegUsageRoutine> seen;
    for (const Row& row : kRows) {
        seen.insert(row.analyser);
        VuUnitState unit{};
        // The analysers take their operands from the unit's current instruction word, so it has to
        // be in place before the call.
        unit.instrWord = row.word;
        VuRegUsage got;
        // Filling raw bytes covers every field whatever its width, and relies on the record being
        // a plain trivially copyable struct.
        std::memset(&got, kSentinel, sizeof got);
        // The copy must be taken before the analyser runs, since it is the reference for every
        // field marked K.
        VuRegUsage prepared = got;
        row.analyser(unit, &got);
        const Expect& w = row.want;
        // Names the row in each failure below; the word in hex separates rows that share a name.
        SCOPED_TRACE(::testing::Message() << row.name << " word " << std::hex << row.word);
        EXPECT_EQ(got.pipe, expected(w.pipe, prepared.pipe));
        EXPECT_EQ(got.vfWrite, expected(w.vfWrite, prepared.vfWrite));
        EXPECT_EQ(got.vfWriteMask, expected(w.vfWriteMask, prepared.vfWriteMask));
        EXPECT_EQ(got.vfRead0, expected(w.vfRead0, prepared.vfRead0));
        EXPECT_EQ(got.vfRead0Mask, expected(w.vfRead0Mask, prepared.vfRead0Mask));
        EXPECT_EQ(got.vfRead1, expected(w.vfRead1, prepared.vfRead1));
        EXPECT_EQ(got.vfRead1Mask, expected(w.vfRead1Mask, prepared.vfRead1Mask));
        EXPECT_EQ(got.viWrite, expected(w.viWrite, prepared.viWrite));
        EXPECT_EQ(got.viRead, expected(w.viRead, prepared.viRead));
        EXPECT_EQ(got.cycles, expected(w.cycles, prepared.cycles));
    }
    // One analyser per instruction form in the table, so ADD, ADDi and ADDx count as three, while
    // the edge-case rows add none. The number drops if a row is lost or two forms end up sharing a
    // function, and has to be raised when a row for a new analyser is added.
    EXPECT_EQ(seen.size(), 164u);
}

} // namespace
