/*
 * Models the VU pipelines while a micro program is compiled, to find the stalls and the hazards
 * inside each instruction pair. mvuBeginPair clears the pair's records, the analysis routines then
 * note its reads and writes, and mvuCommitPair ages the model by the stall, settles conflicts
 * between the halves and merges the new latencies. Reads raise the stall from the counters in
 * pState, while writes go only to temps until the commit, so neither half waits for its own
 * partner. The last functions emit code for the Q and P copies kept in xmm7.
 */
#include "microvu/microvu_analysis.h"

#include <algorithm>
#include <cstring>

#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "microvu/microvu_emit.h"
#include "vu/vumicro.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

namespace {

// Component c (0 x .. 3 w) of an access record.
uint8_t& component(MicroVfAccess& a, int c)
{
    switch (c) {
    case 0:
        return a.x;
    case 1:
        return a.y;
    case 2:
        return a.z;
    default:
        return a.w;
    }
}

// Masks have x in bit 3 and w in bit 0, the reverse of the component index: mask 0xa selects x and
// z.
inline bool maskHas(int mask, int c) { return (mask & (8 >> c)) != 0; }

inline uint8_t lessBy(uint8_t count, int n) { return uint8_t(count > n ? count - n : 0); }

// Waits overlap, so the longest one counts: reads that need 3 and 2 cycles stall the pair for 3,
// not 5.
inline void raiseStall(MicroInstInfo& info, int cycles)
{
    if (cycles > info.stall)
        info.stall = uint8_t(cycles);
}

// Steps of the clock shared by the advance and the commit's stall.
void advanceModel(MicroVuInstance& mVU, int n)
{
    MicroPipeState& st = mVU.workBlock.pState;
    MicroInstInfo& info = mvuCurInfo(mVU);
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 4; ++c)
            st.vf[r][c] = lessBy(st.vf[r][c], n);
    }
    for (int r = 0; r < 16; ++r)
        st.vi[r] = lessBy(st.vi[r], n);
    // The zero test makes the flip happen once, at the moment the result lands, and not on each
    // later step. The divide flag is tied to crossing from above 4 to 4 or less, so a jump also
    // triggers it: 6 cycles left and a step of 3 leave 3 and set it.
    if (st.q != 0) {
        const uint8_t before = st.q;
        st.q = lessBy(st.q, n);
        if (before > 4 && st.q <= 4)
            info.divFlagNow = 1;
        if (st.q == 0)
            mVU.qFlip ^= 1;
    }
    if (st.p != 0) {
        st.p = lessBy(st.p, n);
        // A new E instruction issuing while a result is pending moves on to the other instance.
        if (st.p == 0 || mVU.temps.pLat != 0)
            mVU.pFlip ^= 1;
    }
    // The kick is marked on the pair being compiled when the counter reaches 0, which may be a
    // later pair than the one holding the instruction.
    if (st.xgkick != 0) {
        st.xgkick = lessBy(st.xgkick, n);
        if (st.xgkick == 0)
            info.xgkickNow = 1;
    }
    st.r = lessBy(st.r, n);
}

// Some component set in both.
bool overlaps(const MicroVfAccess& a, const MicroVfAccess& b)
{
    // Read records hold 1 and write records a latency, so only zero or nonzero matters here.
    return (a.x && b.x) || (a.y && b.y) || (a.z && b.z) || (a.w && b.w);
}

} // namespace

uint32_t mvuMicroWord(const MicroVuInstance& mVU, uint32_t wordIndex)
{
    uint32_t word;
    // The index wraps at the end of micro memory, which relies on progSize being a power of two:
    // on VU0 with 1024 words, index 1024 reads word 0.
    std::memcpy(&word, mVU.regs->microMem + (wordIndex & (mVU.progSize - 1)) * 4, 4);
    return word;
}

// --- Primitives ---------------------------------------------------------------------------

void readVf(MicroVuInstance& mVU, MicroVfAccess& slot, int n, int mask)
{
    // vf0 is constant, so it never causes a wait and is not recorded as a read. Register 0 in a
    // slot therefore means that the slot is unused.
    if (n == 0)
        return;
    MicroInstInfo& info = mvuCurInfo(mVU);
    for (int c = 0; c < 4; ++c) {
        if (!maskHas(mask, c))
            continue;
        raiseStall(info, mVU.workBlock.pState.vf[n][c]);
        slot.reg = uint8_t(n);
        component(slot, c) = 1;
    }
}

// Repeated calls on one slot add components to it, which mvuAnalyzeMr32 relies on.
void readVfComponent(MicroVuInstance& mVU, MicroVfAccess& slot, int n, int c)
{
    readVf(mVU, slot, n, 8 >> (c & 3));
}

void writeVf(MicroVuInstance& mVU, MicroSide side, int n, int mask)
{
    // Writes to vf0 are discarded by the hardware, so they leave no latency and no hazard.
    if (n == 0)
        return;
    MicroInstInfo& info = mvuCurInfo(mVU);
    const bool upper = side == kMicroUpperSide;
    MicroVfAccess& slot = upper ? info.upperWrite : info.lowerWrite;
    uint8_t* lat = upper ? mVU.temps.upperVfLat : mVU.temps.lowerVfLat;
    for (int c = 0; c < 4; ++c) {
        if (!maskHas(mask, c))
            continue;
        (upper ? mVU.temps.upperVfReg : mVU.temps.lowerVfReg) = uint8_t(n);
        lat[c] = kMvuVfLatency;
        slot.reg = uint8_t(n);
        component(slot, c) = kMvuVfLatency;
    }
}

void readVi(MicroVuInstance& mVU, MicroViAccess& slot, int n)
{
    if (n == 0)
        return;
    raiseStall(mvuCurInfo(mVU), mVU.workBlock.pState.vi[n & 15]);
    slot.reg = uint8_t(n);
    slot.use = 1;
}

void writeVi(MicroVuInstance& mVU, int n, int latency)
{
    if (n == 0)
        return;
    MicroInstInfo& info = mvuCurInfo(mVU);
    // Any write makes a known constant stale; a routine that knows the new value must record it
    // after this call. The pair's record has room for one VI write, so a second call would replace
    // the first.
    mVU.viConst[n & 15].valid = 0;
    mVU.temps.viReg = uint8_t(n);
    mVU.temps.viLat = uint8_t(latency);
    info.viWrite.reg = uint8_t(n);
    info.viWrite.use = uint8_t(latency);
}

// --- Analysis routines --------------------------------------------------------------------

void mvuAnalyzeFmac(MicroVuInstance& mVU, int kind, bool toAccumulator, bool noFlagUpdate)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const uint32_t code = mVU.code;
    const int mask = mvuFieldMask(code);
    info.status.updates = 1;
    readVf(mVU, info.upperRead[0], mvuFieldFs(code), mask);
    if (kind == kFmacVector)
        readVf(mVU, info.upperRead[1], mvuFieldFt(code), mask);
    else if (kind == kFmacBroadcast)
        readVfComponent(mVU, info.upperRead[1], mvuFieldFt(code), mvuFieldBc(code));
    if (!toAccumulator)
        writeVf(mVU, kMicroUpperSide, mvuFieldFd(code), mask);
    if (noFlagUpdate)
        info.status.updates = 0;
}

void mvuAnalyzeFmacVector(MicroVuInstance& mVU, int fd, int fs, int ft)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const int mask = mvuFieldMask(mVU.code);
    info.status.updates = 1;
    readVf(mVU, info.upperRead[0], fs, mask);
    readVf(mVU, info.upperRead[1], ft, mask);
    writeVf(mVU, kMicroUpperSide, fd, mask);
}

void mvuAnalyzeFmacBroadcast(MicroVuInstance& mVU, int fd, int fs, int ft)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const int mask = mvuFieldMask(mVU.code);
    info.status.updates = 1;
    readVf(mVU, info.upperRead[0], fs, mask);
    readVfComponent(mVU, info.upperRead[1], ft, mvuFieldBc(mVU.code));
    writeVf(mVU, kMicroUpperSide, fd, mask);
}

// Unlike the other upper routines that write a VF register, this one leaves the status flag record
// alone, and its destination is ft.
void mvuAnalyzeFmacUnary(MicroVuInstance& mVU, int fs, int ft)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const int mask = mvuFieldMask(mVU.code);
    readVf(mVU, info.upperRead[0], fs, mask);
    writeVf(mVU, kMicroUpperSide, ft, mask);
}

void mvuAnalyzeClip(MicroVuInstance& mVU, int fs, int ft)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    info.clip.updates = 1;
    readVf(mVU, info.upperRead[0], fs, mvuFieldMask(mVU.code));
    // Component 3 is w, the only part of ft that is read; the result goes to the clip flags and
    // not to a register.
    readVfComponent(mVU, info.upperRead[1], ft, 3);
}

void mvuAnalyzeIalu3(MicroVuInstance& mVU, int id, int is, int it)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    // A result into vi0 is lost, so the half is marked as doing nothing, yet its sources are still
    // recorded below and can stall the pair.
    if (id == 0)
        info.lowerNop = 1;
    readVi(mVU, info.viRead[0], is);
    readVi(mVU, info.viRead[1], it);
    writeVi(mVU, id, kMvuViLatency);
}

void mvuAnalyzeIalu2(MicroVuInstance& mVU, int is, int it)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    if (it == 0)
        info.lowerNop = 1;
    readVi(mVU, info.viRead[0], is);
    writeVi(mVU, it, kMvuViLatency);
}

void mvuAnalyzeIaddi(MicroVuInstance& mVU, int is, int it, int32_t imm)
{
    mvuAnalyzeIalu2(mVU, is, it);
    // vi0 reads as 0, so the sum is the immediate itself: adding 5 to vi0 into vi3 records vi3 as
    // 5. This has to follow mvuAnalyzeIalu2, whose writeVi drops the old constant.
    if (is == 0 && it != 0) {
        mVU.viConst[it & 15].valid = 1;
        mVU.viConst[it & 15].value = imm;
    }
}

void mvuAnalyzeMr32(MicroVuInstance& mVU, int fs, int ft)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const int mask = mvuFieldMask(mVU.code);
    if (ft == 0)
        info.lowerNop = 1;
    if (fs != 0) {
        // x reads y, y reads z, z reads w, w reads x.
        for (int c = 0; c < 4; ++c) {
            // The mask names destination components, so each source is one further along: mask 0xc
            // writes x and y and reads y and z.
            if (maskHas(mask, c))
                readVfComponent(mVU, info.lowerRead[0], fs, (c + 1) & 3);
        }
    }
    writeVf(mVU, kMicroLowerSide, ft, mask);
}

void mvuAnalyzeMove(MicroVuInstance& mVU, int fs, int ft)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const int mask = mvuFieldMask(mVU.code);
    // A move onto itself is not emitted, yet a reader still waits for it as for any move.
    if (ft == 0 || ft == fs)
        info.lowerNop = 1;
    readVf(mVU, info.lowerRead[0], fs, mask);
    writeVf(mVU, kMicroLowerSide, ft, mask);
}

// A P result still pending raises no stall here.
void mvuAnalyzeMfp(MicroVuInstance& mVU, int ft)
{
    if (ft == 0) {
        mvuCurInfo(mVU).lowerNop = 1;
        return;
    }
    writeVf(mVU, kMicroLowerSide, ft, mvuFieldMask(mVU.code));
}

void mvuAnalyzeFdiv(MicroVuInstance& mVU, int fs, int fsf, int ft, int ftf, int latency)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    readVfComponent(mVU, info.lowerRead[0], fs, fsf);
    readVfComponent(mVU, info.lowerRead[1], ft, ftf);
    mVU.temps.qLat = uint8_t(latency);
    // A second divide waits until the pending one is completely out. With 7 cycles left the stall
    // is at least 7, so the commit brings q to 0 and flips the instance before the new latency is
    // merged.
    raiseStall(info, mVU.workBlock.pState.q);
}

void mvuAnalyzeEfuScalar(MicroVuInstance& mVU, int fs, int fsf, int latency)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    readVfComponent(mVU, info.lowerRead[0], fs, fsf);
    mVU.temps.pLat = uint8_t(latency);
    // The wait ends one cycle before the pending result is due. With 10 cycles left it asks for 9;
    // the commit then finds 1 left and a new pLat, and flips to the other instance. With nothing
    // pending there is no wait.
    const uint8_t p = mVU.workBlock.pState.p;
    raiseStall(info, p != 0 ? p - 1 : 0);
}

void mvuAnalyzeEfuVector(MicroVuInstance& mVU, int fs, int latency)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    readVf(mVU, info.lowerRead[0], fs, mvuFieldMask(mVU.code));
    mVU.temps.pLat = uint8_t(latency);
    const uint8_t p = mVU.workBlock.pState.p;
    raiseStall(info, p != 0 ? p - 1 : 0);
}

void mvuAnalyzeLoad(MicroVuInstance& mVU, int ft, int is, bool postIncDec)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    readVi(mVU, info.viRead[0], is);
    // A load into vf0 still has to step its address register, so then only the VF write is
    // dropped. Without a step, or with vi0 as the address, nothing remains and the half is a nop.
    if (ft != 0)
        writeVf(mVU, kMicroLowerSide, ft, mvuFieldMask(mVU.code));
    else if (postIncDec && is != 0)
        info.lowerNoVfWrite = 1;
    else
        info.lowerNop = 1;
    if (postIncDec && is != 0)
        writeVi(mVU, is, kMvuViLatency);
}

// The address register is it and the stored data fs. Apart from the optional address step no
// register is written, so no half is ever dropped here.
void mvuAnalyzeStore(MicroVuInstance& mVU, int fs, int it, bool postIncDec)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    readVf(mVU, info.lowerRead[0], fs, mvuFieldMask(mVU.code));
    readVi(mVU, info.viRead[0], it);
    if (postIncDec && it != 0)
        writeVi(mVU, it, kMvuViLatency);
}

void mvuAnalyzeRandomInit(MicroVuInstance& mVU, int fs, int fsf)
{
    readVfComponent(mVU, mvuCurInfo(mVU).lowerRead[0], fs, fsf);
    mVU.temps.rLat = 1;
}

void mvuAnalyzeRandomGet(MicroVuInstance& mVU, int ft, bool isRget)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    if (ft != 0)
        writeVf(mVU, kMicroLowerSide, ft, mvuFieldMask(mVU.code));
    else if (isRget)
        info.lowerNop = 1;
    else
        info.lowerNoVfWrite = 1; // R still advances
    mVU.temps.rLat = 1;
}

void mvuAnalyzeXgkick(MicroVuInstance& mVU, int is, int latency)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    readVi(mVU, info.viRead[0], is);
    // Only one kick can be pending. The stall covers the whole of its remaining time, so the
    // commit marks the earlier kick as due on this pair before the new latency is merged.
    raiseStall(info, mVU.workBlock.pState.xgkick);
    mVU.temps.xgkickLat = uint8_t(latency);
}

// --- The model ----------------------------------------------------------------------------

void mvuBeginPair(MicroVuInstance& mVU)
{
    const uint32_t upper = mvuMicroWord(mVU, mVU.iPC);
    const int unit = mVU.index != 0 ? 1 : 0;
    // These three bits are only reported here and change nothing in the model.
    if (upper & 0x20000000)
        conPrintInfo("microVU%d: M-bit set!", 0, unit);
    if (upper & 0x10000000)
        conPrintInfo("microVU%d: D-bit set!", 0, unit);
    if (upper & 0x08000000)
        conPrintInfo("microVU%d: T-bit set!", 0, unit);
    // Both records are replaced whole, so this must run before any analysis routine of the pair;
    // what those had noted would be lost.
    mvuCurInfo(mVU) = MicroInstInfo{};
    mVU.temps = MicroPairTemps{};
}

void mvuAdvanceCycles(MicroVuInstance& mVU, int n)
{
    // The cycle total and the latency counters must move together, as they do in mvuCommitPair for
    // the stall.
    mVU.cycles += uint32_t(n);
    advanceModel(mVU, n);
}

void mvuCommitPair(MicroVuInstance& mVU)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    MicroPairTemps& t = mVU.temps;
    MicroPipeState& st = mVU.workBlock.pState;

    // The stall runs first: results landing during it are seen by this pair.
    mVU.cycles += info.stall;
    advanceModel(mVU, info.stall);

    // Both halves write one register: the upper result stays.
    if (t.upperVfReg != 0 && t.upperVfReg == t.lowerVfReg) {
        // If the lower half also changes R or a VI register, as a load with an address step does,
        // only its VF write is dropped and the rest still runs.
        if (t.rLat == 0 && t.viLat == 0)
            info.lowerNop = 1;
        else
            info.lowerNoVfWrite = 1;
    }

    // The lower half reads what the upper half writes: it runs first, on the old value.
    if ((info.lowerRead[0].reg != 0 || info.lowerRead[1].reg != 0) && info.upperWrite.reg != 0) {
        // The registers must match and share a component: a lower read of x does not conflict with
        // an upper write of y in the same register.
        for (const MicroVfAccess& read : info.lowerRead) {
            if (read.reg == info.upperWrite.reg && overlaps(read, info.upperWrite))
                info.lowerFirst = 1;
        }
    }

    // Run lower first, it overwrites what the upper half reads: the old value is kept aside.
    if (info.lowerFirst && (info.upperRead[0].reg != 0 || info.upperRead[1].reg != 0) &&
        info.lowerWrite.reg != 0) {
        // The upper half must see the value from before the pair, although the lower half has by
        // then written the register.
        for (const MicroVfAccess& read : info.upperRead) {
            if (read.reg == info.lowerWrite.reg && overlaps(read, info.lowerWrite))
                info.backupVf = 1;
        }
    }

    // The longer wait wins: a component with 3 cycles left from an earlier write keeps them when
    // the new latency is shorter. Components the pair did not write carry 0 and so stay as they
    // were. This follows the stall, so new latencies are not aged by it.
    for (int c = 0; c < 4; ++c) {
        if (t.upperVfReg != 0)
            st.vf[t.upperVfReg][c] = std::max(st.vf[t.upperVfReg][c], t.upperVfLat[c]);
        if (t.lowerVfReg != 0)
            st.vf[t.lowerVfReg][c] = std::max(st.vf[t.lowerVfReg][c], t.lowerVfLat[c]);
    }
    if (t.viReg != 0)
        st.vi[t.viReg & 15] = std::max(st.vi[t.viReg & 15], t.viLat);
    st.q = std::max(st.q, t.qLat);
    st.p = std::max(st.p, t.pLat);
    st.r = std::max(st.r, t.rLat);
    st.xgkick = std::max(st.xgkick, t.xgkickLat);
}

// Clears counters with exactly one cycle left and leaves longer ones alone: 1 becomes 0, but 2
// stays 2. The pending kick is not touched.
void mvuDropUnitLatency(MicroVuInstance& mVU)
{
    MicroPipeState& st = mVU.workBlock.pState;
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (st.vf[r][c] == 1)
                st.vf[r][c] = 0;
        }
    }
    for (int r = 0; r < 16; ++r) {
        if (st.vi[r] == 1)
            st.vi[r] = 0;
    }
    // Reaching 0 means the result has landed, so the instance flips just as it does in
    // advanceModel; without it, later reads of Q would use the old copy.
    if (st.q == 1) {
        st.q = 0;
        mVU.qFlip ^= 1;
    }
    if (st.p == 1) {
        st.p = 0;
        mVU.pFlip ^= 1;
    }
    st.r = 0;
}

// --- Q and P ------------------------------------------------------------------------------

void mvuEmitGetLane(int dst, int lane) { emitBroadcastLane(dst, 7, lane); }

// xmm7 holds the two Q instances in lanes 0 and 1 and the two P instances in lanes 2 and 3, so
// pRead 1 takes lane 3.
void mvuEmitGetP(MicroVuInstance& mVU, int dst) { mvuEmitGetLane(dst, int(mvuCurInfo(mVU).pRead) + 2); }

void mvuEmitSetQ(int src, int qInst)
{
    const X86RegisterSSE pq(7), from(src);
    // Only the chosen Q lane may change, as the other three hold live values. A register to
    // register MOVSS replaces lane 0 and keeps the rest.
    if (qInst == 0) {
        emitMOVSS_xmm_xmm(pq, from);
    } else if (hostCpu.hasSse41) {
        // 0x10 copies source lane 0 into lane 1 and zeroes nothing.
        emitINSERTPS_xmm_xmm_i8(pq, from, 0x10);
    } else {
        // 0xe1 swaps lanes 0 and 1 and leaves 2 and 3 in place, so the new value is written while
        // lane 1 sits in lane 0, and the second swap restores the order.
        emitPSHUFD_xmm_xmm_i8(pq, pq, 0xe1);
        emitMOVSS_xmm_xmm(pq, from);
        emitPSHUFD_xmm_xmm_i8(pq, pq, 0xe1);
    }
}
