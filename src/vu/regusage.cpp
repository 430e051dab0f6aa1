/*
 * Turns the instruction word in the unit state into a record of the VF registers, masks, integer
 * and special registers, pipe and latency that the instruction involves. Nothing is executed and
 * the unit is only read. Upper arithmetic goes through a few shared helpers that write the record
 * directly; CLIP, NOP and the lower instructions build a usage list that one function copies in,
 * skipping the fields marked as kept. The pipeline model then picks its stall test by the pipe,
 * compares the read masks with entries in flight, and uses the written registers and the latency
 * to add new entries.
 */
#include "vu/regusage.h"

namespace {

// The destination mask has the bit order of the record masks, so it is stored unshifted: x is bit
// 24 of the word and 8 here, w is bit 21 and 1 here.
inline uint32_t fieldDest(uint32_t w) { return (w >> 21) & 0xf; }
inline uint32_t fieldFt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t fieldFs(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fieldFd(uint32_t w) { return (w >> 6) & 31; }
// The single components fsf and ftf as masks: x = 8 .. w = 1.
inline int maskFsf(uint32_t w) { return 8 >> ((w >> 21) & 3); }
// An ftf of 2 gives 8 >> 2 = 2, the z bit.
inline int maskFtf(uint32_t w) { return 8 >> ((w >> 23) & 3); }
// Integer register fields name VI00-VI15: the fifth bit is ignored.
inline uint32_t bitIt(uint32_t w) { return 1u << ((w >> 16) & 15); }
// A field value of 17 gives 17 & 15 = 1, so it sets the bit of VI01.
inline uint32_t bitIs(uint32_t w) { return 1u << ((w >> 11) & 15); }
inline uint32_t bitId(uint32_t w) { return 1u << ((w >> 6) & 15); }
// A VF number of 0 in a record means no register, so a read of VF00 can only be told through this
// bit.
inline uint32_t vf00If(bool cond) { return cond ? kVuUseVf00 : 0; }

// --- Upper instructions ----------------------------------------------------------------

// Where the second operand comes from: 0-3 a broadcast component x-w of ft.
constexpr int kSrcVec = 4;
constexpr int kSrcFixed = -1; // I or Q, no second VF read

enum AccRead { kAccNo, kAccYes, kAccPartial }; // partial: read unless all four are written
// Selects which zero fields among fs and ft set the VF00 bit. FsNotFt, for instance, sets it for
// fs = 0 with ft = 5, but not when both are 0.
enum Vf00Rule { kVf00Either, kVf00Fs, kVf00ExactlyOne, kVf00FsNotFt };

// Fills the record for the add, subtract, multiply, multiply-add, maximum and minimum forms. The
// latency field is not touched. For a broadcast x form with dest xyz, fs is read with mask 0xe but
// ft with mask 8 alone, so a pending write to ft.y does not stall it.
void fmacUsage(const VuUnitState& u, VuRegUsage* r, bool toAcc, int src, uint32_t fixedReg, AccRead acc,
               Vf00Rule rule, bool mulBroadcast = false)
{
    uint32_t w = u.instrWord;
    uint32_t dest = fieldDest(w), ft = fieldFt(w), fs = fieldFs(w);
    r->pipe = kVuPipeFmac;
    // An ACC result has no VF target, so the pipeline model gives it an entry with mask 0, which
    // carries flags and stalls no reader.
    r->vfWrite = uint8_t(toAcc ? 0 : fieldFd(w));
    r->vfWriteMask = uint8_t(dest);
    r->vfRead0 = uint8_t(fs);
    r->vfRead0Mask = uint8_t(dest);
    if (src == kSrcFixed) {
        // The mask may stay as it was: the stall test uses mask 0 for an operand whose register is
        // 0.
        r->vfRead1 = 0;
    } else {
        r->vfRead1 = uint8_t(ft);
        r->vfRead1Mask = uint8_t(src == kSrcVec ? dest : 8 >> src);
    }
    r->viWrite = toAcc ? kVuUseAcc : 0;
    uint32_t read = fixedReg;
    if (acc == kAccYes || (acc == kAccPartial && dest != 0xf))
        read |= kVuUseAcc;
    bool vf00 = rule == kVf00Either       ? fs == 0 || ft == 0
                : rule == kVf00Fs         ? fs == 0
                : rule == kVf00ExactlyOne ? (fs == 0) != (ft == 0)
                                          : fs == 0 && ft != 0;
    r->viRead = read | vf00If(vf00);
    // A full-width multiply by a broadcast VF00.x-z is a multiply by zero: it depends on nothing.
    if (mulBroadcast && ft == 0 && dest == 0xf) {
        // This must follow the general assignments, since it overrides them. Only the reads go;
        // the target and its mask stay, so later readers still wait for the result. The w form
        // does not ask for this, because VF00.w is 1.
        r->vfRead0 = 0;
        r->vfRead1 = 0;
        r->viRead = 0;
    }
}

// Same layout for the convert and absolute-value instructions: ft (dest) from fs (dest).
void convertUsage(const VuUnitState& u, VuRegUsage* r)
{
    uint32_t w = u.instrWord;
    r->pipe = kVuPipeFmac;
    r->vfWrite = uint8_t(fieldFt(w));
    r->vfWriteMask = uint8_t(fieldDest(w));
    r->vfRead0 = uint8_t(fieldFs(w));
    r->vfRead0Mask = uint8_t(fieldDest(w));
    r->vfRead1 = 0;
    r->vfRead1Mask = 0xff;
    r->viWrite = 0;
    // With ft = 0 the instruction changes nothing, so a VF00 source is not reported then.
    r->viRead = vf00If(fieldFt(w) != 0 && fieldFs(w) == 0);
}

// OPMULA and OPMSUB work on xyz of both operands.
void crossUsage(const VuUnitState& u, VuRegUsage* r, bool toAcc)
{
    uint32_t w = u.instrWord;
    r->pipe = kVuPipeFmac;
    r->vfWrite = uint8_t(toAcc ? 0 : fieldFd(w));
    // The mask is fixed at 8 + 4 + 2 = xyz whatever the dest bits of the word say.
    r->vfWriteMask = 0xe;
    r->vfRead0 = uint8_t(fieldFs(w));
    r->vfRead0Mask = 0xe;
    r->vfRead1 = uint8_t(fieldFt(w));
    r->vfRead1Mask = 0xe;
    r->viWrite = toAcc ? kVuUseAcc : 0;
    // Both forms depend on ACC: OPMSUB subtracts from it, and OPMULA leaves ACC.w standing.
    r->viRead = kVuUseAcc | vf00If(fieldFs(w) == 0 || fieldFt(w) == 0);
}

// --- Lower instructions ----------------------------------------------------------------

constexpr int kKeep = -1; // the field is left as the caller prepared it

// One instruction's record before it is narrowed. The VF fields and cycles are int so that kKeep,
// -1, stays distinct from every real value; a mask of 0xff would not be if they were bytes. The
// pipe, viWrite and viRead have no kept state.
struct Usage {
    int pipe;
    int vfWrite, vfWriteMask;
    int vfRead0, vfRead0Mask;
    int vfRead1, vfRead1Mask;
    uint32_t viWrite, viRead;
    int cycles;
};

// Copies a usage list into the record. The kKeep test must come before the cast to uint8_t, which
// would turn -1 into 255.
void fill(VuRegUsage* r, const Usage& s)
{
    r->pipe = uint8_t(s.pipe);
    if (s.vfWrite != kKeep)
        r->vfWrite = uint8_t(s.vfWrite);
    if (s.vfWriteMask != kKeep)
        r->vfWriteMask = uint8_t(s.vfWriteMask);
    if (s.vfRead0 != kKeep)
        r->vfRead0 = uint8_t(s.vfRead0);
    if (s.vfRead0Mask != kKeep)
        r->vfRead0Mask = uint8_t(s.vfRead0Mask);
    if (s.vfRead1 != kKeep)
        r->vfRead1 = uint8_t(s.vfRead1);
    if (s.vfRead1Mask != kKeep)
        r->vfRead1Mask = uint8_t(s.vfRead1Mask);
    r->viWrite = s.viWrite;
    r->viRead = s.viRead;
    if (s.cycles != kKeep)
        r->cycles = s.cycles;
}

// A record that names no VF register: integer, flag, branch, wait and XGKICK instructions.
void noVf(VuRegUsage* r, int pipe, uint32_t viWrite, uint32_t viRead, int cycles = kKeep)
{
    // The VF numbers are set to 0 but their masks are kept, as a mask means nothing without a
    // register.
    fill(r, {pipe, 0, kKeep, 0, kKeep, 0, kKeep, viWrite, viRead, cycles});
}

// Divider and EFU instructions with one or two single-component operands.
void divUsage(const VuUnitState& u, VuRegUsage* r, bool readsFs, int cycles)
{
    uint32_t w = u.instrWord;
    bool vf00 = fieldFt(w) == 0 || (readsFs && fieldFs(w) == 0);
    // The kVuUseQ bit is what makes the pipeline model start the divider. Since the FDIV pipe is
    // also tested for a stall first, a second divide waits for the one in flight before taking its
    // place.
    fill(r, {kVuPipeFdiv, 0, kKeep, readsFs ? int(fieldFs(w)) : 0, readsFs ? maskFsf(w) : 0, int(fieldFt(w)),
             maskFtf(w), kVuUseQ, vf00If(vf00), cycles});
}

// A vector form reads the components in dest; a scalar form reads the one that fsf selects. The
// two fields share bits of the word, so the flag must match the instruction.
void efuUsage(const VuUnitState& u, VuRegUsage* r, bool vector, int cycles)
{
    uint32_t w = u.instrWord;
    fill(r, {kVuPipeEfu, 0, kKeep, int(fieldFs(w)), vector ? int(fieldDest(w)) : maskFsf(w), 0, kKeep, kVuUseP,
             vf00If(fieldFs(w) == 0), cycles});
}

// VF[ft] (dest) written from a non-VF source.
void writeFt(const VuUnitState& u, VuRegUsage* r, uint32_t viWrite, uint32_t viRead)
{
    uint32_t w = u.instrWord;
    fill(r, {kVuPipeFmac, int(fieldFt(w)), int(fieldDest(w)), 0, kKeep, 0, kKeep, viWrite, viRead, kKeep});
}

// VF[fs] read, with the given mask, by an instruction that writes no VF register.
void readFs(const VuUnitState& u, VuRegUsage* r, int mask, uint32_t viWrite, uint32_t viRead)
{
    // Though no VF register is written, the FMAC pipe still gets an entry with mask 0.
    uint32_t w = u.instrWord;
    fill(r, {kVuPipeFmac, 0, kKeep, int(fieldFs(w)), mask, 0, kKeep, viWrite, viRead, kKeep});
}

// The read mask is a parameter because MR32 reads other components than it writes.
void moveUsage(const VuUnitState& u, VuRegUsage* r, int readMask)
{
    uint32_t w = u.instrWord;
    fill(r, {kVuPipeFmac, int(fieldFt(w)), int(fieldDest(w)), int(fieldFs(w)), readMask, 0, 0xff, 0,
             vf00If(fieldFt(w) != 0 && fieldFs(w) == 0), kKeep});
}

} // namespace

// The unit is marked as possibly unused because some bodies, such as NOP and WAITQ, take nothing
// from the instruction word.
#define USAGE(n) void vuRegUsage##n([[maybe_unused]] const VuUnitState& u, VuRegUsage* r)

// n, ni, nq, nx, ny, nz, nw with the VF00 rules of the broadcast forms x-z and w.
#define FMAC_FAMILY(n, toAcc, acc, xyzRule, wRule, mulBc)                                   \
    USAGE(n) { fmacUsage(u, r, toAcc, kSrcVec, 0, acc, kVf00Either); }                     \
    USAGE(n##i) { fmacUsage(u, r, toAcc, kSrcFixed, kVuUseI, acc, kVf00Fs); }              \
    USAGE(n##q) { fmacUsage(u, r, toAcc, kSrcFixed, kVuUseQ, acc, kVf00Fs); }              \
    USAGE(n##x) { fmacUsage(u, r, toAcc, 0, 0, acc, xyzRule, mulBc); }                     \
    USAGE(n##y) { fmacUsage(u, r, toAcc, 1, 0, acc, xyzRule, mulBc); }                     \
    USAGE(n##z) { fmacUsage(u, r, toAcc, 2, 0, acc, xyzRule, mulBc); }                     \
    USAGE(n##w) { fmacUsage(u, r, toAcc, 3, 0, acc, wRule); }

// Each family line defines seven analysers. ADDA, SUBA and MULA read ACC only under a partial
// mask, while the multiply-add families always read it.
FMAC_FAMILY(ADD, false, kAccNo, kVf00Either, kVf00Either, false)
FMAC_FAMILY(SUB, false, kAccNo, kVf00Either, kVf00Either, false)
FMAC_FAMILY(MUL, false, kAccNo, kVf00Fs, kVf00Fs, true)
FMAC_FAMILY(MADD, false, kAccYes, kVf00FsNotFt, kVf00Fs, false)
FMAC_FAMILY(MSUB, false, kAccYes, kVf00Either, kVf00Either, false)
FMAC_FAMILY(ADDA, true, kAccPartial, kVf00Either, kVf00Either, false)
FMAC_FAMILY(SUBA, true, kAccPartial, kVf00Either, kVf00Either, false)
FMAC_FAMILY(MULA, true, kAccPartial, kVf00Fs, kVf00Fs, true)
FMAC_FAMILY(MADDA, true, kAccYes, kVf00Either, kVf00Either, false)
FMAC_FAMILY(MSUBA, true, kAccYes, kVf00Either, kVf00Either, false)
#undef FMAC_FAMILY

#define MINMAX_FAMILY(n, bcRule)                                                 \
    USAGE(n) { fmacUsage(u, r, false, kSrcVec, 0, kAccNo, kVf00Either); }       \
    USAGE(n##i) { fmacUsage(u, r, false, kSrcFixed, kVuUseI, kAccNo, kVf00Fs); } \
    USAGE(n##x) { fmacUsage(u, r, false, 0, 0, kAccNo, bcRule); }               \
    USAGE(n##y) { fmacUsage(u, r, false, 1, 0, kAccNo, bcRule); }               \
    USAGE(n##z) { fmacUsage(u, r, false, 2, 0, kAccNo, bcRule); }               \
    USAGE(n##w) { fmacUsage(u, r, false, 3, 0, kAccNo, bcRule); }

MINMAX_FAMILY(MAX, kVf00ExactlyOne)
MINMAX_FAMILY(MINI, kVf00Either)
#undef MINMAX_FAMILY

USAGE(OPMULA) { crossUsage(u, r, true); }
USAGE(OPMSUB) { crossUsage(u, r, false); }
USAGE(ABS) { convertUsage(u, r); }
USAGE(FTOI0) { convertUsage(u, r); }
USAGE(FTOI4) { convertUsage(u, r); }
USAGE(FTOI12) { convertUsage(u, r); }
USAGE(FTOI15) { convertUsage(u, r); }
USAGE(ITOF0) { convertUsage(u, r); }
USAGE(ITOF4) { convertUsage(u, r); }
USAGE(ITOF12) { convertUsage(u, r); }
USAGE(ITOF15) { convertUsage(u, r); }

// Reads fs.xyz and ft.w. The clip flag is an input as well as a result, because the new judgement
// is shifted in below the older ones. With no VF target, the clip bit in viWrite selects the
// clip-only pipeline entry.
USAGE(CLIP)
{
    uint32_t w = u.instrWord;
    fill(r, {kVuPipeFmac, 0, kKeep, int(fieldFs(w)), 0xe, int(fieldFt(w)), 1, kVuUseClip,
             kVuUseClip | vf00If(fieldFs(w) == 0 || fieldFt(w) == 0), kKeep});
}

// Pipe none means no stall test and no entry, so a NOP puts no flag snapshot in the FMAC pipe.
USAGE(NOP) { noVf(r, kVuPipeNone, 0, 0); }

// The last argument is the latency of Q. A DIV started at cycle 100 and met by a WAITQ at 103
// stalls it by 100 + 6 - 103 = 3 cycles.
USAGE(DIV) { divUsage(u, r, true, 6); }
USAGE(SQRT) { divUsage(u, r, false, 6); }
USAGE(RSQRT) { divUsage(u, r, true, 12); }
USAGE(WAITQ) { noVf(r, kVuPipeFdiv, 0, 0); }

USAGE(IADD) { noVf(r, kVuPipeIalu, bitId(u.instrWord), bitIs(u.instrWord) | bitIt(u.instrWord), 0); }
USAGE(ISUB) { vuRegUsageIADD(u, r); }
USAGE(IAND) { vuRegUsageIADD(u, r); }
USAGE(IOR) { vuRegUsageIADD(u, r); }
USAGE(IADDI) { noVf(r, kVuPipeIalu, bitIt(u.instrWord), bitIs(u.instrWord), 0); }
USAGE(IADDIU) { vuRegUsageIADDI(u, r); }
USAGE(ISUBIU) { vuRegUsageIADDI(u, r); }
// A load records latency 3 where integer arithmetic records 0. The pipeline model has no case for
// the IALU pipe, so it adds no entry for either.
USAGE(ILW) { noVf(r, kVuPipeIalu, bitIt(u.instrWord), bitIs(u.instrWord), 3); }
USAGE(ILWR) { vuRegUsageILW(u, r); }
// The stored value and the base address are both reads, and the latency stays as the caller set
// it.
USAGE(ISW) { noVf(r, kVuPipeIalu, 0, bitIs(u.instrWord) | bitIt(u.instrWord)); }
USAGE(ISWR) { vuRegUsageISW(u, r); }
USAGE(XTOP) { noVf(r, kVuPipeIalu, bitIt(u.instrWord), 0, 0); }
USAGE(XITOP) { vuRegUsageXTOP(u, r); }

USAGE(MOVE) { moveUsage(u, r, int(fieldDest(u.instrWord))); }

// MR32 writes each component from the next one: x from y, ..., w from x.
USAGE(MR32)
{
    uint32_t dest = fieldDest(u.instrWord);
    // Shifting right maps x to y, y to z and z to w, and the w bit wraps round to x. Writing xw,
    // mask 9, gives 4 | 8 = 0xc, a read of x and y.
    moveUsage(u, r, int((dest >> 1) | ((dest & 1) << 3)));
}

USAGE(MFIR) { writeFt(u, r, 0, bitIs(u.instrWord)); }
USAGE(MTIR) { readFs(u, r, maskFsf(u.instrWord), bitIt(u.instrWord), vf00If(fieldFs(u.instrWord) == 0)); }
USAGE(LQ) { writeFt(u, r, 0, bitIs(u.instrWord)); }
// The address register is both read and written, as the instruction also steps it.
USAGE(LQD) { writeFt(u, r, bitIs(u.instrWord), bitIs(u.instrWord)); }
USAGE(LQI) { vuRegUsageLQD(u, r); }
// The address is in the it field here, not in is as for loads, because the fs field names the
// stored register.
USAGE(SQ) { readFs(u, r, int(fieldDest(u.instrWord)), 0, bitIt(u.instrWord)); }
USAGE(SQD) { readFs(u, r, int(fieldDest(u.instrWord)), bitIt(u.instrWord), bitIt(u.instrWord)); }
USAGE(SQI) { vuRegUsageSQD(u, r); }
USAGE(MFP) { writeFt(u, r, 0, kVuUseP); }
USAGE(RINIT) { readFs(u, r, maskFsf(u.instrWord), kVuUseR, vf00If(fieldFs(u.instrWord) == 0)); }
// RXOR combines with the old R and so reads it, where RINIT replaces it.
USAGE(RXOR) { readFs(u, r, maskFsf(u.instrWord), kVuUseR, kVuUseR | vf00If(fieldFs(u.instrWord) == 0)); }
USAGE(RGET) { writeFt(u, r, 0, kVuUseR); }
USAGE(RNEXT) { writeFt(u, r, kVuUseR, kVuUseR); }

// The flag instructions use the FMAC pipe without naming a VF register: they never stall there,
// but each adds an entry.
USAGE(FSAND) { noVf(r, kVuPipeFmac, bitIt(u.instrWord), kVuUseStatus); }
USAGE(FSEQ) { vuRegUsageFSAND(u, r); }
USAGE(FSOR) { vuRegUsageFSAND(u, r); }
USAGE(FSSET) { noVf(r, kVuPipeFmac, kVuUseStatus, 0); }
USAGE(FMAND) { noVf(r, kVuPipeFmac, bitIt(u.instrWord), bitIs(u.instrWord) | kVuUseMac); }
USAGE(FMEQ) { vuRegUsageFMAND(u, r); }
USAGE(FMOR) { vuRegUsageFMAND(u, r); }
// The result always goes to VI01, so its bit is a constant; FCGET instead names its target in the
// it field.
USAGE(FCAND) { noVf(r, kVuPipeFmac, 1u << 1, kVuUseClip); }
USAGE(FCEQ) { vuRegUsageFCAND(u, r); }
USAGE(FCOR) { vuRegUsageFCAND(u, r); }
USAGE(FCSET) { noVf(r, kVuPipeFmac, kVuUseClip, 0); }
USAGE(FCGET) { noVf(r, kVuPipeFmac, bitIt(u.instrWord), kVuUseClip); }

USAGE(B) { noVf(r, kVuPipeBranch, 0, 0); }
// The it register receives the return address.
USAGE(BAL) { noVf(r, kVuPipeBranch, bitIt(u.instrWord), 0); }
USAGE(JR) { noVf(r, kVuPipeBranch, 0, bitIs(u.instrWord)); }
USAGE(JALR) { noVf(r, kVuPipeBranch, bitIt(u.instrWord), bitIs(u.instrWord)); }
USAGE(IBEQ) { noVf(r, kVuPipeBranch, 0, bitIs(u.instrWord) | bitIt(u.instrWord)); }
USAGE(IBNE) { vuRegUsageIBEQ(u, r); }
USAGE(IBLTZ) { vuRegUsageJR(u, r); }
USAGE(IBGTZ) { vuRegUsageJR(u, r); }
USAGE(IBLEZ) { vuRegUsageJR(u, r); }
USAGE(IBEZ) { vuRegUsageJR(u, r); }

// The flag chooses vector or single-component reads, and the number is the latency of P. An ELENG
// started at cycle 200 makes a WAITP at 205 continue at 200 + 17 = 217.
USAGE(ESADD) { efuUsage(u, r, true, 10); }
USAGE(ERSADD) { efuUsage(u, r, true, 17); }
USAGE(ELENG) { efuUsage(u, r, true, 17); }
USAGE(ERLENG) { efuUsage(u, r, true, 23); }
USAGE(EATANxy) { efuUsage(u, r, true, 53); }
USAGE(EATANxz) { efuUsage(u, r, true, 53); }
USAGE(ESUM) { efuUsage(u, r, true, 11); }
USAGE(ERCPR) { efuUsage(u, r, false, 11); }
USAGE(ESQRT) { efuUsage(u, r, false, 11); }
USAGE(ERSQRT) { efuUsage(u, r, false, 17); }
USAGE(ESIN) { efuUsage(u, r, false, 28); }
USAGE(EATAN) { efuUsage(u, r, false, 53); }
USAGE(EEXP) { efuUsage(u, r, false, 43); }
USAGE(WAITP) { noVf(r, kVuPipeEfu, 0, 0); }

// Only the integer register with the address is recorded; the pipeline model adds neither a stall
// nor an entry for this pipe.
USAGE(XGKICK) { noVf(r, kVuPipeXgkick, 0, bitIs(u.instrWord)); }

#undef USAGE
