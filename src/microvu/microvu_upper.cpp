// Upper instructions: the FMAC family (ADD, SUB, MUL, MAX, MINI, MADD, MSUB and their
// accumulator forms with a vector, broadcast, I or Q second operand), OPMULA, OPMSUB, ABS,
// FTOI, ITOF, CLIP and NOP, with the status and MAC flag update of the arithmetic ones.
// A mask naming one component works in lane 0 on the scalar SSE forms; ACC, which is loaded
// whole, is rotated to bring that component there and back.
#include "microvu/microvu_upper.h"

#include "microvu/microvu_analysis.h"
#include "microvu/microvu_flags.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "settings/settings.h"
#include "vu/vumicro.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

enum : int { kEax = 0, kEcx = 1 };
constexpr int kPqReg = 7;

alignas(16) const float kFtoi4[4] = { 16.0f, 16.0f, 16.0f, 16.0f };
alignas(16) const float kFtoi12[4] = { 4096.0f, 4096.0f, 4096.0f, 4096.0f };
alignas(16) const float kFtoi15[4] = { 32768.0f, 32768.0f, 32768.0f, 32768.0f };
// The largest float pattern below 2^31 in every lane.
alignas(16) const uint32_t kFtoiPositiveLimit[4] = { 0x4effffff, 0x4effffff, 0x4effffff, 0x4effffff };
alignas(16) const float kItof4[4] = { 0.0625f, 0.0625f, 0.0625f, 0.0625f };
alignas(16) const float kItof12[4] = { 0.000244140625f, 0.000244140625f, 0.000244140625f, 0.000244140625f };
alignas(16) const float kItof15[4]
    = { 0.000030517578125f, 0.000030517578125f, 0.000030517578125f, 0.000030517578125f };

constexpr uint8_t kNeedFlagProducer = 0x08;

struct Upper {
    int ft, fs, fd, mask, bc;
    bool single;
};

Upper fields(const MicroVuInstance& mVU)
{
    const uint32_t c = mVU.code;
    const int mask = mvuFieldMask(c);
    return { mvuFieldFt(c), mvuFieldFs(c), mvuFieldFd(c), mask, mvuFieldBc(c), mvuSingleComponent(mask) };
}

// The shuffle that swaps the masked component with x; self-inverse. 0: none needed.
uint8_t accRotation(int mask)
{
    switch (mask) {
    case 1:
        return 0x27;
    case 2:
        return 0xc6;
    case 4:
        return 0xe1;
    default:
        return 0;
    }
}

void rotate(int xmm, int mask)
{
    const uint8_t order = accRotation(mask);
    if (order != 0)
        emitPSHUFD_xmm_xmm_i8_legacy(xmm, xmm, order);
}

// Where the vuOptions bits make the MUL operand clamp emit anything.
bool clampEmits()
{
    return (emuSettings.vuOptions & (clampNormal | 0x4)) != 0;
}

// The FMAC second operand by kind; the register to release after (outside 0-6 for xmm7).
int secondOperand(MicroVuInstance& mVU, const Upper& u, int kind, bool clampedLater)
{
    XmmRegAllocator& alloc = *mVU.allocator;
    switch (kind) {
    case kFmacVector:
        if (u.single && u.mask != 8)
            return alloc.acquireReg(u.ft, 0, u.mask, true);
        // A copy that is clamped in place must not be the cached register of Ft.
        if (clampedLater)
            return alloc.acquireReg(u.ft, 0, 15, true);
        return alloc.acquireReg(u.ft, -1, 0, true);
    case kFmacBroadcast: {
        const int r = alloc.acquireReg(u.ft, -1, 0, true);
        const int t = alloc.acquireTemp();
        emitBroadcastLane(t, r, u.bc);
        alloc.clearNeeded(r);
        return t;
    }
    case kFmacI:
        return alloc.acquireReg(kMvuRegI, 0, u.mask, true);
    default: {
        const uint32_t q = mvuCurInfo(mVU).qRead;
        if (u.single && q == 0)
            return kPqReg;
        const int t = alloc.acquireTemp();
        emitBroadcastLane(t, kPqReg, int(q));
        return t;
    }
    }
}

// The ACC register of an accumulating form: a cached clean or fully modified copy, else
// loaded whole; with fresh set and mask 15, a new register left unloaded. Marked as ACC
// fully modified.
int accTarget(XmmRegAllocator& alloc, int mask, bool fresh)
{
    const int a
        = fresh && mask == 15 ? alloc.acquireReg(-1, kMvuRegAcc, 15) : alloc.acquireReg(kMvuRegAcc, -1, 0);
    XmmSlot& s = alloc.slots[a];
    s.vfReg = kMvuRegAcc;
    s.dirtyMask = 15;
    s.isNeeded = 1;
    s.lastUse = alloc.useCounter;
    return a;
}

void sseOp(MicroVuInstance& mVU, bool single, int column, int dst, int src)
{
    sseOpTable[single ? 1 : 0][column](*mVU.allocator, dst, src, -1, -1);
}

constexpr uint8_t reversed(int mask)
{
    return uint8_t(((mask >> 3) & 1) | ((mask >> 1) & 2) | ((mask << 1) & 4) | ((mask << 3) & 8));
}

// Both nibbles of a byte reversed: the zero and sign bits MOVMSKPS gives in lane order x..w
// put into the MAC flag's order w..x by one load, where a PSHUFD of the result would take a
// vector port.
struct NibbleReverse {
    uint8_t bits[256];
    constexpr NibbleReverse() : bits()
    {
        for (int v = 0; v < 256; ++v)
            bits[v] = uint8_t(reversed(v & 15) | reversed(v >> 4) << 4);
    }
};
alignas(64) constexpr NibbleReverse kNibbleReverse;

// Sticky runs: status updates in a row that carry only the sticky bits of whole-vector
// results, where nothing reads an update's instance but the next update of the run. Their
// zero and sign lanes are ORed into two scratch registers held across the instructions in
// between; the run's last update moves them into its instance, built from the instance the
// first one read. The instances in between are left unwritten: nothing reads them.
enum StickyRole : uint8_t { kStickyNone, kStickyFirst, kStickyMiddle, kStickyLast };
uint8_t stickyRole[2][kMicroPairsMax];
struct StickyRun {
    int zero, sign, prevInst;
};
StickyRun stickyRun[2];

bool writesStatus(const MicroInstInfo& info)
{
    return info.status.updates != 0 || info.fsset != 0 || info.divFlagNow != 0;
}

} // namespace

void mvuClearStickyRuns(MicroVuInstance& mVU, uint32_t first, uint32_t pairs)
{
    const uint32_t pairMask = mVU.progSize / 2 - 1;
    for (uint32_t k = 0; k < pairs && k <= pairMask; ++k)
        stickyRole[mVU.index & 1][(first + k) & pairMask] = kStickyNone;
}

void mvuPlanStickyRuns(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    uint8_t* const role = stickyRole[mVU.index & 1];
    const uint32_t pairMask = mVU.progSize / 2 - 1, first = mVU.startIPC / 2;
    mvuClearStickyRuns(mVU, first, mVU.count);
    if (mVU.flagHack != 0)
        return;
    uint32_t writers[kMicroPairsMax];
    uint32_t n = 0;
    for (uint32_t k = 0; k < mVU.count; ++k) {
        const uint32_t pair = (first + k) & pairMask;
        const MicroInstInfo& info = mVU.info[pair];
        if (info.flagRead || info.fsset)
            return; // a status read could see an instance a run leaves unwritten
        if (writesStatus(info))
            writers[n++] = pair;
    }
    auto sticky = [&](uint32_t pair) {
        const MicroInstInfo& info = mVU.info[pair];
        return info.status.updates && !info.status.valueNeeded && !info.mac.updates && !info.divFlagNow
            && mvuFieldMask(mvuMicroWord(mVU, pair * 2 + 1)) == 15;
    };
    // The instances the block end's arrangement reads when it arranges the status flag.
    bool readAtEnd[4] = {true, true, true, true};
    if (mVU.workBlock.pState.needExactMatch & 1) {
        int w[4];
        mvuSortFlagInsts(cycles.statusCycle, w, cycles.cycleCount);
        for (int i = 0; i < 4; ++i)
            readAtEnd[i] = w[0] == i || w[1] == i || w[2] == i || w[3] == i;
    }
    bool linkedFromPrev = false;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t pair = writers[j];
        bool link = j + 1 < n && sticky(pair) && sticky(writers[j + 1]);
        if (link) {
            // Dead: written again later in the block, or passed over by the block end.
            const uint8_t inst = mVU.info[pair].status.writeInst & 3;
            bool dead = !readAtEnd[inst];
            for (uint32_t later = j + 1; later < n && !dead; ++later)
                dead = (mVU.info[writers[later]].status.writeInst & 3) == inst;
            // A delayed XGKICK frees every register before the next update.
            bool kick = false;
            for (uint32_t q = pair; q != writers[j + 1]; q = (q + 1) & pairMask)
                kick = kick || mVU.info[q].xgkickNow;
            link = dead && !kick;
        }
        role[pair] = link ? (linkedFromPrev ? kStickyMiddle : kStickyFirst)
                          : (linkedFromPrev ? kStickyLast : kStickyNone);
        linkedFromPrev = link;
    }
}

// The status and MAC flags of an FMAC result in register r.
void mvuEmitFlagUpdate(MicroVuInstance& mVU, int r, int mask)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    if (mVU.flagHack != 0)
        info.status.updates = 0;
    const bool status = info.status.updates != 0, mac = info.mac.updates != 0;
    if (!status && !mac)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const uint8_t role = stickyRole[mVU.index & 1][(mVU.iPC / 2) & (mVU.progSize / 2 - 1)];
    if (role != kStickyNone) {
        StickyRun& run = stickyRun[mVU.index & 1];
        if (role == kStickyFirst) {
            run = {alloc.acquireTemp(), alloc.acquireTemp(), info.status.prevInst};
            emitXORPS_xmm_xmm_legacy(run.zero, run.zero);
            emitCMPEQPS_xmm_xmm_legacy(run.zero, r);
            emitMOVAPS_xmm_xmm_legacy(run.sign, run.zero);
            emitANDNPS_xmm_xmm_legacy(run.sign, r);
            return;
        }
        const int z = alloc.acquireTemp();
        emitXORPS_xmm_xmm_legacy(z, z);
        emitCMPEQPS_xmm_xmm_legacy(z, r);
        emitORPS_xmm_xmm_legacy(run.zero, z);
        emitANDNPS_xmm_xmm_legacy(z, r);
        emitORPS_xmm_xmm_legacy(run.sign, z);
        alloc.clearNeeded(z);
        if (role == kStickyMiddle)
            return;
        emitMOVMSKPS_r32_xmm_legacy(kEcx, run.zero);
        emitMOVMSKPS_r32_xmm_legacy(kEax, run.sign);
        emitSHL_r32_i8_legacy(kEax, 4);
        emitOR_r32_r32_legacy(kEax, kEcx);
        const int s = mvuStatusReg(info.status.writeInst);
        emitMOV_r32_r32_legacy(s, mvuStatusReg(run.prevInst));
        emitOR_r32_r32_legacy(s, kEax);
        alloc.clearNeeded(run.sign);
        alloc.clearNeeded(run.zero);
        return;
    }
    const bool single = mvuSingleComponent(mask);
    const bool reverse = mac && !single;
    int s = 0;
    if (status) {
        s = mvuStatusReg(info.status.writeInst);
        emitMOV_r32_r32_legacy(s, mvuStatusReg(info.status.prevInst));
        if (info.status.valueNeeded)
            emitAND_r32_i32_legacy(s, 0xfffc00ff);
    }
    const int z = alloc.acquireTemp();
    emitXORPS_xmm_xmm_legacy(z, z);
    emitCMPEQPS_xmm_xmm_legacy(z, r);
    emitMOVMSKPS_r32_xmm_legacy(kEcx, z);
    emitANDNPS_xmm_xmm_legacy(z, r);
    emitMOVMSKPS_r32_xmm_legacy(kEax, z);
    const uint32_t bits = single ? 1u : mac ? uint32_t(mask) : reversed(mask);
    const int shift = !single ? 0 : mask == 8 ? 3 : mask == 4 ? 2 : mask == 2 ? 1 : 0;
    if (reverse) {
        emitSHL_r32_i8_legacy(kEax, 4);
        emitOR_r32_r32_legacy(kEax, kEcx);
        emitMOVZX_r32_rm8(kEax, kEax, int32_t(mvuAddr(kNibbleReverse.bits)));
        if (bits != 15)
            emitAND_r32_i32_legacy(kEax, int32_t(bits * 0x11));
    } else {
        // MOVMSKPS yields four bits: a mask of all four needs no AND.
        if (bits != 15)
            emitAND_r32_i32_legacy(kEax, bits);
        emitSHL_r32_i8_legacy(kEax, uint8_t(4 + shift));
        if (bits != 15)
            emitAND_r32_i32_legacy(kEcx, bits);
        if (mac && single && shift != 0)
            emitSHL_r32_i8_legacy(kEcx, uint8_t(shift));
        emitOR_r32_r32_legacy(kEax, kEcx);
    }
    if (mac && mvuMacBroadcastHere(mVU)) {
        for (uint32_t& instance : mVU.macFlag)
            emitMOV_m32_r32_legacy(mvuAddr(&instance), kEax);
    } else if (mac) {
        emitMOV_m32_r32_legacy(mvuAddr(&mVU.macFlag[info.mac.writeInst & 3]), kEax);
    }
    if (status) {
        // The current bits, and with them the sticky bits 8 above: one multiply by 0x101.
        if (info.status.valueNeeded)
            emitIMUL_r32_r32_i32(X86Register32(kEax), X86Register32(kEax), 0x101);
        emitOR_r32_r32_legacy(s, kEax);
    }
    alloc.clearNeeded(z);
}

namespace {

// Passes 0 and 3 of an entry whose flags a later block may read; true in the emission pass.
template <typename Analyse>
bool fmacEmitPass(MicroVuInstance& mVU, int pass, Analyse analyse)
{
    if (pass == kMvuPassAnalyse) {
        analyse();
        return false;
    }
    if (pass == kMvuPassLookAhead) {
        mVU.workBlock.pState.needExactMatch |= kNeedFlagProducer;
        return false;
    }
    return pass == kMvuPassEmit;
}

} // namespace

void mvuEmitFmac(MicroVuInstance& mVU, int pass, int kind, int column, bool isAccumulator, const char*)
{
    if (pass == kMvuPassAnalyse) {
        const bool minMax = column == kMvuSseMax || column == kMvuSseMin;
        mvuAnalyzeFmac(mVU, kind, isAccumulator, minMax);
        return;
    }
    if (pass == kMvuPassLookAhead) {
        if (column != kMvuSseMax && column != kMvuSseMin)
            mVU.workBlock.pState.needExactMatch |= kNeedFlagProducer;
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const Upper u = fields(mVU);
    const bool clampBoth = kind == kFmacVector && column == kMvuSseMul && u.mask == 15;
    const int t = secondOperand(mVU, u, kind, clampBoth && clampEmits());
    int d, a = -1;
    if (!isAccumulator) {
        d = alloc.acquireReg(u.fs, u.fd, u.mask, true);
    } else {
        d = alloc.acquireReg(u.fs, 0, u.mask, true);
        a = accTarget(alloc, u.mask, true);
        if (u.single)
            rotate(a, u.mask);
    }
    if (clampBoth) {
        emitClampPreserveSign(alloc, t, -1, 15);
        emitClampPreserveSign(alloc, d, -1, 15);
    } else if (kind == kFmacBroadcast && column == kMvuSseMul) {
        emitClampPreserveSign(alloc, d, -1, u.mask);
    }
    sseOp(mVU, u.single, column, d, t);
    if (isAccumulator) {
        if (u.single)
            emitMOVSS_xmm_xmm_legacy(a, d);
        else
            emitMergeMasked(a, d, u.mask, false);
    }
    mvuEmitFlagUpdate(mVU, isAccumulator ? a : d, u.mask);
    if (isAccumulator) {
        if (u.single)
            rotate(a, u.mask);
        alloc.clearNeeded(a);
    }
    alloc.clearNeeded(d);
    alloc.clearNeeded(t);
}

void mvuEmitMadd(MicroVuInstance& mVU, int pass, int kind, const char*)
{
    if (!fmacEmitPass(mVU, pass, [&] { mvuAnalyzeFmac(mVU, kind, false, false); }))
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const Upper u = fields(mVU);
    const int t = secondOperand(mVU, u, kind, false);
    const int a = alloc.acquireReg(kMvuRegAcc, -1, 0);
    const int d = alloc.acquireReg(u.fs, u.fd, u.mask, true);
    if (u.single)
        rotate(a, u.mask);
    if (kind == kFmacBroadcast)
        emitClampPreserveSign(alloc, d, -1, u.mask);
    sseOp(mVU, u.single, kMvuSseMul, d, t);
    sseOp(mVU, u.single, kMvuSseAdd, d, a);
    if (u.single)
        rotate(a, u.mask);
    mvuEmitFlagUpdate(mVU, d, u.mask);
    alloc.clearNeeded(d);
    alloc.clearNeeded(t);
    alloc.clearNeeded(a);
}

void mvuEmitMsub(MicroVuInstance& mVU, int pass, int kind, const char*)
{
    if (!fmacEmitPass(mVU, pass, [&] { mvuAnalyzeFmac(mVU, kind, false, false); }))
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const Upper u = fields(mVU);
    const int t = secondOperand(mVU, u, kind, false);
    const int s = alloc.acquireReg(u.fs, 0, u.mask, true);
    const int d = alloc.acquireReg(kMvuRegAcc, u.fd, u.mask, true);
    sseOp(mVU, u.single, kMvuSseMul, s, t);
    sseOp(mVU, u.single, kMvuSseSub, d, s);
    mvuEmitFlagUpdate(mVU, d, u.mask);
    alloc.clearNeeded(d);
    alloc.clearNeeded(t);
    alloc.clearNeeded(s);
}

void mvuEmitFmacAcc(MicroVuInstance& mVU, int pass, int kind, bool subtract, const char*)
{
    if (!fmacEmitPass(mVU, pass, [&] { mvuAnalyzeFmac(mVU, kind, true, false); }))
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const Upper u = fields(mVU);
    const int column = subtract ? kMvuSseSub : kMvuSseAdd;
    const int t = secondOperand(mVU, u, kind, false);
    const int s = alloc.acquireReg(u.fs, 0, u.mask, true);
    const int a = accTarget(alloc, u.mask, false);
    if (u.single)
        rotate(a, u.mask);
    if (kind == kFmacBroadcast)
        emitClampPreserveSign(alloc, s, -1, u.mask);
    sseOp(mVU, u.single, kMvuSseMul, s, t);
    if (u.single || u.mask == 15) {
        sseOp(mVU, u.single, column, a, s);
    } else {
        const int x = alloc.acquireTemp();
        emitMOVAPS_xmm_xmm_legacy(x, a);
        sseOp(mVU, false, column, x, s);
        emitMergeMasked(a, x, u.mask, false);
        alloc.clearNeeded(x);
    }
    mvuEmitFlagUpdate(mVU, a, u.mask);
    if (u.single)
        rotate(a, u.mask);
    alloc.clearNeeded(a);
    alloc.clearNeeded(t);
    alloc.clearNeeded(s);
}

namespace {

// Reads of Fs and Ft by mask and the status update; OPMSUB also writes Fd.
void analyzeOuterProduct(MicroVuInstance& mVU, bool writesFd)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const Upper u = fields(mVU);
    info.status.updates = 1;
    readVf(mVU, info.upperRead[0], u.fs, u.mask);
    readVf(mVU, info.upperRead[1], u.ft, u.mask);
    if (writesFd)
        writeVf(mVU, kMicroUpperSide, u.fd, u.mask);
}

} // namespace

// ACC.xyz = (Fs.y Ft.z, Fs.z Ft.x, Fs.x Ft.y).
void mvuEmitOPMULA(MicroVuInstance& mVU, int pass)
{
    if (!fmacEmitPass(mVU, pass, [&] { analyzeOuterProduct(mVU, false); }))
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const Upper u = fields(mVU);
    const int t = alloc.acquireReg(u.ft, 0, u.mask, true);
    const int a = alloc.acquireReg(u.fs, kMvuRegAcc, u.mask, true);
    emitPSHUFD_xmm_xmm_i8_legacy(a, a, 0xc9);
    emitPSHUFD_xmm_xmm_i8_legacy(t, t, 0xd2);
    emitMULPS_xmm_xmm_legacy(a, t);
    alloc.clearNeeded(t);
    mvuEmitFlagUpdate(mVU, a, u.mask);
    alloc.clearNeeded(a);
}

// Fd.xyz = ACC.xyz - (Fs.y Ft.z, Fs.z Ft.x, Fs.x Ft.y).
void mvuEmitOPMSUB(MicroVuInstance& mVU, int pass)
{
    if (!fmacEmitPass(mVU, pass, [&] { analyzeOuterProduct(mVU, true); }))
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const Upper u = fields(mVU);
    const int s = alloc.acquireReg(u.fs, 0, 15, true);
    const int t = alloc.acquireReg(u.ft, 0, 15, true);
    const int d = alloc.acquireReg(kMvuRegAcc, u.fd, u.mask, true);
    emitPSHUFD_xmm_xmm_i8_legacy(s, s, 0xc9);
    emitPSHUFD_xmm_xmm_i8_legacy(t, t, 0xd2);
    emitMULPS_xmm_xmm_legacy(s, t);
    emitSUBPS_xmm_xmm_legacy(d, s);
    alloc.clearNeeded(s);
    alloc.clearNeeded(t);
    mvuEmitFlagUpdate(mVU, d, u.mask);
    alloc.clearNeeded(d);
}

namespace {

enum class Unary { Abs, Ftoi, Itof };

void unary(MicroVuInstance& mVU, int pass, Unary op, const float* scale)
{
    const Upper u = fields(mVU);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeFmacUnary(mVU, u.fs, u.ft);
        return;
    }
    if (pass != kMvuPassEmit || u.ft == 0)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const bool inPlace = u.fs == u.ft && u.mask == 15;
    const int d = alloc.acquireReg(u.fs, u.ft, u.mask, !inPlace);
    switch (op) {
    case Unary::Abs:
        emitANDPS_xmm_m128_legacy(d, X86AbsAddress(vuAbsMask));
        break;
    case Unary::Ftoi: {
        // Out of range gives 0x80000000. A scaled pattern above 0x4effffff as a signed
        // integer is +2^31 or more, +Inf or a positive NaN: the compare's mask, made beside
        // the conversion, turns those into 0x7fffffff by an XOR.
        const int x = alloc.acquireTemp();
        if (scale != nullptr)
            emitMULPS_xmm_m128_legacy(d, X86AbsAddress(scale));
        emitMOVAPS_xmm_xmm_legacy(x, d);
        emitPCMPGTD_xmm_m128_legacy(x, X86AbsAddress(kFtoiPositiveLimit));
        emitCVTTPS2DQ_xmm_xmm_legacy(d, d);
        emitPXOR_xmm_xmm_legacy(d, x);
        alloc.clearNeeded(x);
        break;
    }
    case Unary::Itof:
        emitCVTDQ2PS_xmm_xmm_legacy(d, d);
        if (scale != nullptr)
            emitMULPS_xmm_m128_legacy(d, X86AbsAddress(scale));
        break;
    }
    alloc.clearNeeded(d);
}

} // namespace

void mvuEmitFtoi(MicroVuInstance& mVU, int pass, const float* scale, const char*)
{
    unary(mVU, pass, Unary::Ftoi, scale);
}

void mvuEmitItof(MicroVuInstance& mVU, int pass, const float* scale, const char*)
{
    unary(mVU, pass, Unary::Itof, scale);
}

void mvuEmitABS(MicroVuInstance& mVU, int pass)
{
    unary(mVU, pass, Unary::Abs, nullptr);
}

// The clip flag moves up by one judgement (6 bits, 24 kept) and takes +x -x +y -y +z -z of
// Fs against |Ft.w|.
void mvuEmitCLIP(MicroVuInstance& mVU, int pass)
{
    const Upper u = fields(mVU);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeClip(mVU, u.fs, u.ft);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const MicroInstInfo& info = mvuCurInfo(mVU);
    const int s = alloc.acquireReg(u.fs, 0, 15, true);
    const int w = alloc.acquireReg(u.ft, 0, 1, true);
    const int t = alloc.acquireTemp();
    emitPSHUFD_xmm_xmm_i8_legacy(w, w, 0);
    emitMOV_r32_m32_legacy(kEax, mvuAddr(&mVU.clipFlag[info.clip.prevInst & 3]));
    emitSHL_r32_i8_legacy(kEax, 6);
    emitANDPS_xmm_m128_legacy(w, X86AbsAddress(vuAbsMask));
    emitMOVAPS_xmm_xmm_legacy(t, w);
    emitORPS_xmm_m128_legacy(t, X86AbsAddress(vuSignMask));
    emitCMPNLEPS_xmm_xmm_legacy(t, s);
    emitCMPLTPS_xmm_xmm_legacy(w, s);
    emitMOVAPS_xmm_xmm_legacy(s, w);
    emitUNPCKLPS_xmm_xmm_legacy(w, t);
    emitUNPCKHPS_xmm_xmm_legacy(s, t);
    emitMOVMSKPS_r32_xmm_legacy(kEcx, s);
    emitAND_r32_i32_legacy(kEcx, 3);
    emitSHL_r32_i8_legacy(kEcx, 4);
    emitOR_r32_r32_legacy(kEax, kEcx);
    emitMOVMSKPS_r32_xmm_legacy(kEcx, w);
    emitAND_r32_i32_legacy(kEcx, 15);
    emitOR_r32_r32_legacy(kEax, kEcx);
    emitAND_r32_i32_legacy(kEax, 0xffffff);
    emitMOV_m32_r32_legacy(mvuAddr(&mVU.clipFlag[info.clip.writeInst & 3]), kEax);
    alloc.clearNeeded(s);
    alloc.clearNeeded(w);
    alloc.clearNeeded(t);
}

void mvuEmitNOP(MicroVuInstance&, int) { }

// ---- the entry table

namespace {

template <int Kind, int Column, bool Acc> void fmac(MicroVuInstance& mVU, int pass)
{
    mvuEmitFmac(mVU, pass, Kind, Column, Acc, "FMAC");
}

template <int Kind> void madd(MicroVuInstance& mVU, int pass)
{
    mvuEmitMadd(mVU, pass, Kind, "MADD");
}

template <int Kind> void msub(MicroVuInstance& mVU, int pass)
{
    mvuEmitMsub(mVU, pass, Kind, "MSUB");
}

template <int Kind, bool Subtract> void fmacAcc(MicroVuInstance& mVU, int pass)
{
    mvuEmitFmacAcc(mVU, pass, Kind, Subtract, Subtract ? "MSUBA" : "MADDA");
}

template <int Scale> const float* ftoiScale()
{
    return Scale == 0 ? nullptr : Scale == 1 ? kFtoi4 : Scale == 2 ? kFtoi12 : kFtoi15;
}
template <int Scale> const float* itofScale()
{
    return Scale == 0 ? nullptr : Scale == 1 ? kItof4 : Scale == 2 ? kItof12 : kItof15;
}
template <int Scale> void ftoi(MicroVuInstance& mVU, int pass)
{
    mvuEmitFtoi(mVU, pass, ftoiScale<Scale>(), "FTOI");
}
template <int Scale> void itof(MicroVuInstance& mVU, int pass)
{
    mvuEmitItof(mVU, pass, itofScale<Scale>(), "ITOF");
}

// The four broadcast forms of one family at slots base..base+3 of one table, or slot ext
// of the four extension tables.
template <int Column, bool Acc> void broadcastRow(MicroOp* four)
{
    for (int k = 0; k < 4; ++k)
        four[k] = fmac<kFmacBroadcast, Column, Acc>;
}

} // namespace

void mvuFillUpperEntries(MicroOp upperMain[64], MicroOp upperExt[4][32])
{
    MicroOp* m = upperMain;
    // Broadcast forms 0x00-0x1B.
    broadcastRow<kMvuSseAdd, false>(m + 0x00);
    broadcastRow<kMvuSseSub, false>(m + 0x04);
    for (int k = 0; k < 4; ++k) {
        m[0x08 + k] = madd<kFmacBroadcast>;
        m[0x0c + k] = msub<kFmacBroadcast>;
    }
    broadcastRow<kMvuSseMax, false>(m + 0x10);
    broadcastRow<kMvuSseMin, false>(m + 0x14);
    broadcastRow<kMvuSseMul, false>(m + 0x18);
    m[0x1c] = fmac<kFmacQ, kMvuSseMul, false>;
    m[0x1d] = fmac<kFmacI, kMvuSseMax, false>;
    m[0x1e] = fmac<kFmacI, kMvuSseMul, false>;
    m[0x1f] = fmac<kFmacI, kMvuSseMin, false>;
    m[0x20] = fmac<kFmacQ, kMvuSseAdd, false>;
    m[0x21] = madd<kFmacQ>;
    m[0x22] = fmac<kFmacI, kMvuSseAddI, false>;
    m[0x23] = madd<kFmacI>;
    m[0x24] = fmac<kFmacQ, kMvuSseSub, false>;
    m[0x25] = msub<kFmacQ>;
    m[0x26] = fmac<kFmacI, kMvuSseSub, false>;
    m[0x27] = msub<kFmacI>;
    m[0x28] = fmac<kFmacVector, kMvuSseAdd, false>;
    m[0x29] = madd<kFmacVector>;
    m[0x2a] = fmac<kFmacVector, kMvuSseMul, false>;
    m[0x2b] = fmac<kFmacVector, kMvuSseMax, false>;
    m[0x2c] = fmac<kFmacVector, kMvuSseSub, false>;
    m[0x2d] = msub<kFmacVector>;
    m[0x2e] = mvuEmitOPMSUB;
    m[0x2f] = fmac<kFmacVector, kMvuSseMin, false>;

    // Extension tables: per group g (bc = g), the broadcast accumulator forms and the
    // conversions; the vector, I and Q accumulator forms by group.
    for (int g = 0; g < 4; ++g) {
        MicroOp* e = upperExt[g];
        e[0x00] = fmac<kFmacBroadcast, kMvuSseAdd, true>;
        e[0x01] = fmac<kFmacBroadcast, kMvuSseSub, true>;
        e[0x02] = fmacAcc<kFmacBroadcast, false>;
        e[0x03] = fmacAcc<kFmacBroadcast, true>;
        e[0x06] = fmac<kFmacBroadcast, kMvuSseMul, true>;
    }
    upperExt[0][0x04] = itof<0>;
    upperExt[1][0x04] = itof<1>;
    upperExt[2][0x04] = itof<2>;
    upperExt[3][0x04] = itof<3>;
    upperExt[0][0x05] = ftoi<0>;
    upperExt[1][0x05] = ftoi<1>;
    upperExt[2][0x05] = ftoi<2>;
    upperExt[3][0x05] = ftoi<3>;

    upperExt[0][0x07] = fmac<kFmacQ, kMvuSseMul, true>; // MULAq
    upperExt[0][0x08] = fmac<kFmacQ, kMvuSseAdd, true>; // ADDAq
    upperExt[0][0x09] = fmac<kFmacQ, kMvuSseSub, true>; // SUBAq
    upperExt[0][0x0a] = fmac<kFmacVector, kMvuSseAdd, true>; // ADDA
    upperExt[0][0x0b] = fmac<kFmacVector, kMvuSseSub, true>; // SUBA
    upperExt[1][0x07] = mvuEmitABS;
    upperExt[1][0x08] = fmacAcc<kFmacQ, false>; // MADDAq
    upperExt[1][0x09] = fmacAcc<kFmacQ, true>; // MSUBAq
    upperExt[1][0x0a] = fmacAcc<kFmacVector, false>; // MADDA
    upperExt[1][0x0b] = fmacAcc<kFmacVector, true>; // MSUBA
    upperExt[2][0x07] = fmac<kFmacI, kMvuSseMul, true>; // MULAi
    upperExt[2][0x08] = fmac<kFmacI, kMvuSseAdd, true>; // ADDAi
    upperExt[2][0x09] = fmac<kFmacI, kMvuSseSub, true>; // SUBAi
    upperExt[2][0x0a] = fmac<kFmacVector, kMvuSseMul, true>; // MULA
    upperExt[2][0x0b] = mvuEmitOPMULA;
    upperExt[3][0x07] = mvuEmitCLIP;
    upperExt[3][0x08] = fmacAcc<kFmacI, false>; // MADDAi
    upperExt[3][0x09] = fmacAcc<kFmacI, true>; // MSUBAi
    upperExt[3][0x0b] = mvuEmitNOP;
}
