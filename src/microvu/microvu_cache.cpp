// The program cache: slots holding a copy of the micro memory their code was compiled
// from, the ranges of that copy the code depends on, the search that reuses or fills a slot
// when micro memory may have changed, and the per-pair block managers with the key compare.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/alignedmem.h"
#include "foundation/blockcopy.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_jump.h"
#include "microvu/microvu_regalloc.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/modrm.h"
#include "x86emit/output.h"
#include "x86emit/simd.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

// Finds or creates the x86 code for a micro program and for an entry state within it. When
// `cleared` is set, a run first goes through microVUSearchProgram, which makes one slot current in
// curProg; the range, fetch and link functions index with it, so it must be chosen before them.
// microVUBlockFetch then asks the start pair's manager for a fitting block or has one compiled.
// Compilation reports the addresses it read through microVUSetupRange, and later searches compare
// just those bytes. microVUGenStateCompare has to run before any search with an exact key.
MicroVuInstance microVU0;
MicroVuInstance microVU1;

namespace {

// Next slot to evict, per unit; never reset.
int32_t progVictim[2] = {0, 0};

// The key compare, in a page of its own that is never writable and executable at once.
alignas(4096) uint8_t stateComparePage[4096];

uint8_t* microMemory(MicroVuInstance& mVU)
{
    return mVU.regs->microMem;
}

// A stored state with bit 0 or bit 2 of needExactMatch set never matches here; bit 1 alone does
// not rule it out. The key's own needExactMatch is zero, since search sends other keys to the
// generated compare.
bool looseMatch(const MicroPipeState& key, const MicroPipeState& s)
{
    return key.viBackup == s.viBackup && key.q == s.q && key.p == s.p && key.xgkick == s.xgkick &&
           key.viBackupReg == s.viBackupReg && key.flags == s.flags && key.blockType == s.blockType &&
           (s.needExactMatch & 5) == 0;
}

} // namespace

MicroStateCompareFn microVUStateCompare()
{
    return reinterpret_cast<MicroStateCompareFn>(static_cast<void*>(stateComparePage));
}

uint8_t* microVUStateComparePage()
{
    return stateComparePage;
}

// ---- block managers ----

MicroBlockManager::MicroBlockManager()
    : blockList {nullptr, nullptr}
    , blockEnd(&blockList)
    , listI(-1)
{
}

MicroBlockManager::~MicroBlockManager()
{
    reset();
}

MicroBlock* MicroBlockManager::search(const MicroPipeState& key) const
{
    const Node* node = &blockList;
    if (key.needExactMatch != 0) {
        const MicroStateCompareFn compare = microVUStateCompare();
        // listI bounds the walk, not a null link, because the list ends in an empty node without a
        // block.
        for (int32_t i = 0; i <= listI; ++i, node = node->next)
            if (compare(&key, &node->block->pState) == 15)
                return node->block;
        return nullptr;
    }
    for (int32_t i = 0; i <= listI; ++i, node = node->next)
        if (looseMatch(key, node->block->pState))
            return node->block;
    return nullptr;
}

// When a stored block already fits, it comes back as it is and the caller's x86Start is ignored.
MicroBlock* MicroBlockManager::add(const MicroBlock& key)
{
    if (MicroBlock* found = search(key.pState))
        return found;
    auto* block = static_cast<MicroBlock*>(alignedMalloc(sizeof(MicroBlock), 16));
    if (block == nullptr)
        throw std::bad_alloc();
    Node* spare = new Node {nullptr, nullptr};
    std::memcpy(static_cast<void*>(block), &key, sizeof(MicroBlock));
    ++listI;
    blockEnd->block = block;
    blockEnd->next = spare;
    blockEnd = spare;
    return block;
}

void MicroBlockManager::reset()
{
    if (listI >= 0) {
        Node* node = &blockList;
        for (int32_t i = 0; i <= listI; ++i, node = node->next) {
            alignedFree(node->block);
            node->block = nullptr;
        }
        // The first node is part of the manager and must not be deleted. After three adds there
        // are four nodes, so three go here, the empty tail included.
        Node* next = blockList.next;
        while (next != nullptr) {
            Node* after = next->next;
            delete next;
            next = after;
        }
        blockList.next = nullptr;
    }
    blockEnd = &blockList;
    listI = -1;
}

// ---- slots and the program search ----

void microVUClearSlot(MicroVuInstance& mVU, int slot)
{
    MicroProgram& prog = mVU.progs[slot];
    prog.used = 0;
    prog.isDead = 1;
    prog.isOld = 1;
    prog.lastFrame = mVU.vsyncCount;
    for (MicroRange& r : prog.range)
        r = {-1, -1};
    prog.rangeLast = -1;
    // progSize counts 32-bit words and a pair takes two, so this visits one manager per pair. The
    // x86 code itself stays in the cache until a reset moves the cursor back.
    for (uint32_t i = 0; i < mVU.progSize / 2; ++i) {
        if (prog.block[i] != nullptr) {
            delete prog.block[i];
            prog.block[i] = nullptr;
        }
    }
}

void microVUResetInstance(MicroVuInstance& mVU)
{
    std::memset(&mVU.lookupState, 0, sizeof(mVU.lookupState));
    mVU.cleared = 1;
    mVU.isSame = -1;
    mVU.curProg = -1;
    mVU.cachedCount = -1;
    mVU.vsyncCount = 0;
    mVU.maxSlot = mVU.index != 0 ? 399 : 7;
    mVU.cacheStart = mVU.cacheBase + kMicroStubBytes;
    mVU.codeCursor = mVU.cacheStart;
    const double size = double(mVU.cacheSize);
    // A soft limit, tested after a run: a cacheSize of 1000 gives 950, and the rest is room for a
    // run that crosses it to finish.
    mVU.cacheEnd = mVU.cacheStart + uint32_t(size - size * 0.05);
    for (int i = 0; i <= mVU.maxSlot; ++i) {
        microVUClearSlot(mVU, i);
        mVU.ranking[i] = i;
    }
}

bool microVUProgramMatches(MicroVuInstance& mVU, int slot)
{
    MicroProgram& prog = mVU.progs[slot];
    const uint8_t* micro = microMemory(mVU);
    for (int32_t k = 0; k <= prog.rangeLast; ++k) {
        int32_t start = prog.range[k].start;
        int32_t end = prog.range[k].end;
        // A bound that is not an address cannot say which bytes the code came from: the
        // whole memory decides.
        if (start < 0 || end < 0) {
            conPrintErr("microVU%d: Negative Range![%d][%d]", 0, mVU.index, k, prog.rangeLast);
            start = 0;
            end = int32_t(mVU.microMemSize) - 8;
        }
        const uint32_t lo = std::min(uint32_t(start), mVU.microMemSize);
        // The end is the address of the last pair itself, hence the 8: a range from 0x10 to 0x20
        // compares the 24 bytes 0x10 to 0x27.
        const uint32_t hi = std::min(uint32_t(end) + 8, mVU.microMemSize);
        if (hi > lo && mmxCompareBlock(prog.data + lo, micro + lo, hi - lo) != 0)
            return false;
    }
    return true;
}

void microVUSearchProgram(MicroVuInstance& mVU)
{
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t wantOld = pass != 0 ? 1 : 0;
        // Filling a slot moves it to the front of the ranking and a hit moves nothing, so this
        // backward walk tries the live slots filled longest ago first.
        for (int r = mVU.maxSlot; r >= 0; --r) {
            const int i = mVU.ranking[r];
            MicroProgram& prog = mVU.progs[i];
            if (prog.isDead != 0 || prog.isOld != wantOld || !microVUProgramMatches(mVU, i))
                continue;
            mVU.curProg = i;
            mVU.cleared = 0;
            // Only the ranges were compared, so it is unknown whether the rest of the copy still
            // equals memory. microVUSetupRange settles that when a compile needs it.
            mVU.isSame = -1;
            prog.used = 1;
            prog.isOld = 0;
            return;
        }
    }

    int slot = -1;
    for (int i = 0; i <= mVU.maxSlot; ++i) {
        if (mVU.progs[i].isDead != 0) {
            slot = i;
            break;
        }
    }
    if (slot >= 0) {
        mVU.cachedCount += 1;
    } else {
        int32_t& victim = progVictim[mVU.index != 0 ? 1 : 0];
        // With no free slot a quarter is cleared at once: 2 of 8 for VU0, 100 of 400 for VU1. The
        // first is reused now; the others stay dead for the scan above to find on later misses.
        const int evict = (mVU.maxSlot + 1) / 4;
        for (int n = 0; n < evict; ++n) {
            if (victim > mVU.maxSlot || victim < 0)
                victim = 0;
            if (slot < 0)
                slot = victim;
            microVUClearSlot(mVU, victim);
            victim = victim >= mVU.maxSlot ? 0 : victim + 1;
        }
        mVU.cachedCount += 1 - evict;
    }
    MicroProgram& prog = mVU.progs[slot];
    mmxCopyBlock(prog.data, microMemory(mVU), mVU.microMemSize);
    prog.isDead = 0;
    prog.isOld = 0;
    prog.used = 1;

    auto* ranking = new int32_t[size_t(mVU.maxSlot) + 1];
    // The filled slot goes first and the others keep their order: 3, 2, 1, 0 with slot 1 becomes
    // 1, 3, 2, 0.
    ranking[0] = slot;
    int n = 1;
    for (int r = 0; r <= mVU.maxSlot; ++r)
        if (mVU.ranking[r] != slot)
            ranking[n++] = mVU.ranking[r];
    delete[] mVU.ranking;
    mVU.ranking = ranking;

    conPrintWarn("microVU%d: Cached MicroPrograms = [%03d] [%03d]", 0, mVU.index, slot + 1, mVU.cachedCount + 1);
    mVU.curProg = slot;
    mVU.cleared = 0;
    mVU.isSame = 1;
}

// ---- ranges ----

void microVUSetupRange(MicroVuInstance& mVU, int32_t pc, bool isStartPC)
{
    MicroProgram& prog = mVU.progs[mVU.curProg];
    MicroRange* range = prog.range;
    // A start call opens a range with end -1 and the call for the block's last pair closes it.
    // While the last range is open, an end call must not return early, even if another range holds
    // pc, or the open one would never be closed.
    const bool lastClosed = prog.rangeLast < 0 || range[prog.rangeLast].end != -1;
    if (isStartPC || lastClosed) {
        for (int32_t k = 0; k <= prog.rangeLast; ++k)
            if (range[k].start <= pc && pc <= range[k].end)
                return;
    }

    const uint8_t* micro = microMemory(mVU);
    if (mVU.isSame == -1)
        mVU.isSame = std::memcmp(prog.data, micro, mVU.microMemSize) == 0 ? 1 : 0;
    // The old ranges matched, but the bytes about to be compiled may differ from the copy. Without
    // this refresh, later searches would compare the new range with bytes its code did not come
    // from.
    if (mVU.isSame == 0) {
        mmxCopyBlock(prog.data, micro, mVU.microMemSize);
        mVU.isSame = 1;
    }

    bool full = false;
    if (isStartPC) {
        if (prog.rangeLast < kMicroRangeMax - 1) {
            prog.rangeLast += 1;
            range[prog.rangeLast].start = pc;
        } else {
            full = true;
        }
    } else if (prog.rangeLast >= 0) {
        const int32_t last = prog.rangeLast;
        if (range[last].start <= pc) {
            range[last].end = pc;
            // Going one pair back makes a neighbour count as touching: start 0x40 gives 0x38, so a
            // range ending at 0x38 is extended to pc.
            const int32_t lo = range[last].start < 8 ? 0 : range[last].start - 8;
            bool merged = false;
            for (int32_t k = 0; k < last; ++k) {
                if (lo <= range[k].end && range[k].end <= pc) {
                    range[k].end = pc;
                    merged = true;
                }
            }
            if (merged) {
                range[last] = {-1, -1};
                prog.rangeLast -= 1;
            }
        } else {
            conPrintInfo("microVU%d: Prog Range Wrap [%04x] [%d]", 0, mVU.index, range[last].start, range[last].end);
            // The block ran past the end of micro memory and on from 0. With 0x1000 bytes, start
            // 0xff0 and pc 8 give the ranges 0xff0 to 0xff8 and 0 to 8.
            range[last].end = int32_t(mVU.microMemSize) - 8;
            if (prog.rangeLast < kMicroRangeMax - 1) {
                prog.rangeLast += 1;
                range[prog.rangeLast] = {0, pc};
            } else {
                full = true;
            }
        }
    }
    if (full) {
        // One range over the whole memory replaces the list. Any change to memory then rules the
        // slot out, but no byte the code depends on is missed.
        prog.rangeLast = 0;
        range[0] = {0, int32_t(mVU.microMemSize) - 8};
        conPrintInfo("microVU%d: Prog Range List Full", 0, mVU.index);
    }
}

// ---- block lookup ----

uint8_t* microVUBlockFetch(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* key)
{
    if (startPC > mVU.microMemSize - 8)
        conPrintErr("microVU%d: invalid startPC [%04x]", 0, mVU.index, startPC);
    // The mask relies on a power-of-two size: with 0x1000 bytes, 0x1234 becomes 0x230. A bad
    // address is thus reported but still run from its wrapped value.
    startPC &= mVU.microMemSize - 8;
    MicroBlockManager*& manager = mVU.progs[mVU.curProg].block[startPC / 8];
    if (manager == nullptr)
        manager = new MicroBlockManager;
    if (MicroBlock* block = manager->search(*key))
        return block->x86Start;
    return microVUCompile(mVU, startPC, key);
}

void microVULinkBlock(MicroVuInstance& mVU, uint32_t pc)
{
    MicroBlockManager*& manager = mVU.progs[mVU.curProg].block[(pc & (mVU.microMemSize - 8)) / 8];
    if (manager == nullptr)
        manager = new MicroBlockManager;
    if (MicroBlock* block = manager->search(mVU.workBlock.pState)) {
        emitJumpToEx(kJumpAlways, block->x86Start, false);
        return;
    }
    // The compile rewrites workBlock.pState as it goes, so the key it reads comes from a copy. The
    // new block starts at the emitter's current position, and the code before it runs straight
    // into it without a jump.
    const MicroPipeState state = mVU.workBlock.pState;
    microVUCompile(mVU, pc & (mVU.microMemSize - 8), &state);
}

// ---- the key compare ----

void microVUGenStateCompare()
{
    uint8_t* page = stateComparePage;
    if (!hostPagesAccess(page, sizeof(stateComparePage), kPagesReadWrite, false))
        throw Exception::OutOfMemory("microVU Error: cannot write the pipeline state compare");
    std::memset(page, 0xcc, sizeof(stateComparePage));
    uint8_t* const saved = emitGetOutPtr();
    emitSetOutPtr(page);

    constexpr int kEcx = 1;
    constexpr int kEdx = 2;
    constexpr int kEax = 0;
    auto cmpeq = [](int xmm, int32_t disp) {
        emitSimdRegMem(kSimdPrefix66, 0x76, uint32_t(xmm), X86Address {kEdx, -1, 0, disp}.normalize());
    };
    // The aligned load and the compare with memory both fault on an address that is not a multiple
    // of 16, which is why add allocates blocks with that alignment.
    emitMOVAPS_xmm_rm128(0, kEcx, 0);
    cmpeq(0, 0);
    emitMOVAPS_xmm_rm128(1, kEcx, 0x10);
    cmpeq(1, 0x10);
    emitPAND_xmm_xmm(0, 1);
    emitMOVMSKPS_r32_xmm_legacy(kEax, 0);
    // MOVMSKPS gives one bit per 32-bit lane, so 15 means all four are equal. A smaller value
    // skips the rest and is already the answer in eax.
    emitCMP_r32_i32_legacy(kEax, 15);
    MicroShortJump differs(kCondL);
    // Bytes 0x20 to 0x9f, two registers for each 32 bytes; the ANDs after the loop fold the
    // results into xmm0.
    for (int i = 0; i < 4; ++i) {
        const int32_t d = 0x20 + i * 0x20;
        const int a = i * 2;
        const int b = a + 1;
        emitMOVAPS_xmm_rm128(a, kEcx, d);
        cmpeq(a, d);
        emitMOVAPS_xmm_rm128(b, kEcx, d + 0x10);
        cmpeq(b, d + 0x10);
        emitPAND_xmm_xmm(a, b);
    }
    emitPAND_xmm_xmm(0, 2);
    emitPAND_xmm_xmm(4, 6);
    emitPAND_xmm_xmm(0, 4);
    emitMOVMSKPS_r32_xmm_legacy(kEax, 0);
    differs.land();
    emitRET();

    emitSetOutPtr(saved);
    if (!hostPagesAccess(page, sizeof(stateComparePage), kPagesReadOnly, true))
        throw Exception::OutOfMemory("microVU Error: cannot run the pipeline state compare");
}
