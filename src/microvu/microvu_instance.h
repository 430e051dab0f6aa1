// The microVU instance of one vector unit and the records it is built from: the pipeline
// state that keys compiled blocks, the blocks and their per-pair managers, the cached
// programs, and the per-pair analysis records of the compiler. Generated code addresses
// many of these fields as absolute operands, so the layouts below are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

struct VuUnitState;
class XmmRegAllocator;

// Pipeline and flag state at a block boundary: the key under which a compiled block is
// found. The first 160 bytes take part in comparisons; the reserved tail stays zero.
struct alignas(16) MicroPipeState {
    uint32_t viBackup; // bit 31 and bits 0-15 carried from entry to end state
    uint8_t needExactMatch; // bit 0 status, bit 1 MAC, bit 2 clip
    uint8_t q; // cycles until the pending FDIV result lands
    uint8_t p; // cycles until the pending EFU result lands
    uint8_t r;
    uint8_t xgkick;
    uint8_t viBackupReg;
    uint8_t vi[16];
    uint8_t vf[32][4];
    uint8_t flags; // bits 0-1 status instance, bits 2-3 clip instance
    uint8_t blockType; // 0 normal; 1, 2 compile a single pair
    uint8_t reserved[20];
};
static_assert(sizeof(MicroPipeState) == 176 && alignof(MicroPipeState) == 16);
static_assert(offsetof(MicroPipeState, needExactMatch) == 4 && offsetof(MicroPipeState, viBackupReg) == 9);
static_assert(offsetof(MicroPipeState, vi) == 10 && offsetof(MicroPipeState, vf) == 26);
static_assert(offsetof(MicroPipeState, flags) == 154 && offsetof(MicroPipeState, blockType) == 155);
static_assert(offsetof(MicroPipeState, reserved) == 156);
inline constexpr uint32_t kMicroPipeCompareBytes = 160;

// One compiled block; never freed on its own.
struct alignas(16) MicroBlock {
    MicroPipeState pState; // state at entry: the key
    MicroPipeState pStateEnd; // state at exit: the key of the next block
    uint8_t* x86Start;
};
static_assert(offsetof(MicroBlock, pStateEnd) == 176 && offsetof(MicroBlock, x86Start) == 352);
static_assert(alignof(MicroBlock) == 16 && sizeof(MicroBlock) % 16 == 0);

// The blocks compiled for one start address, in the order they were added. The list always
// ends with one spare node whose contents are unset.
class MicroBlockManager {
public:
    struct Node {
        MicroBlock* block;
        Node* next;
    };

    MicroBlockManager();
    ~MicroBlockManager();
    MicroBlockManager(const MicroBlockManager&) = delete;
    MicroBlockManager& operator=(const MicroBlockManager&) = delete;

    // The first block whose key matches; null when none.
    MicroBlock* search(const MicroPipeState& key) const;
    // The matching block, or a new one holding a copy of the whole block image at key.
    MicroBlock* add(const MicroBlock& key);
    void reset();
    int32_t count() const { return listI + 1; }

    Node blockList;
    Node* blockEnd;
    int32_t listI; // index of the last block; -1 empty
};

// Byte addresses of micro memory, both inclusive; end is the last pair covered. An open
// range has end -1; an unused entry is {-1, -1}.
struct MicroRange {
    int32_t start;
    int32_t end;
};

inline constexpr int kMicroRangeMax = 128;
inline constexpr int kMicroPairsMax = 2048;

// One cached program: the micro memory it was compiled from and its blocks per pair.
struct alignas(64) MicroProgram {
    uint8_t data[0x4000];
    MicroBlockManager* block[kMicroPairsMax];
    int32_t rangeLast; // last valid entry of range; -1 none
    MicroRange range[kMicroRangeMax];
    uint32_t lastFrame;
    uint32_t used;
    uint8_t isDead;
    uint8_t isOld;
};

// Latencies the pair's own writes add to the model when the pair is committed.
struct MicroPairTemps {
    uint8_t upperVfLat[4];
    uint8_t lowerVfLat[4];
    uint8_t upperVfReg;
    uint8_t lowerVfReg;
    uint8_t viLat;
    uint8_t viReg;
    uint8_t qLat;
    uint8_t pLat;
    uint8_t rLat;
    uint8_t xgkickLat;
};
static_assert(sizeof(MicroPairTemps) == 16);

// A VF operand or result: the register and, per component, 1 for a read or the latency
// of a write.
struct MicroVfAccess {
    uint8_t reg;
    uint8_t x;
    uint8_t y;
    uint8_t z;
    uint8_t w;
};
static_assert(sizeof(MicroVfAccess) == 5);

struct MicroViAccess {
    uint8_t reg;
    uint8_t use; // 1 read, else the write's latency
};
static_assert(sizeof(MicroViAccess) == 2);

// How a pair uses the instances of one flag.
struct MicroFlagUse {
    uint8_t updates;
    uint8_t valueNeeded;
    uint8_t writeInst;
    uint8_t prevInst;
    uint8_t readInst;
};
static_assert(sizeof(MicroFlagUse) == 5);

// The analysis record of one instruction pair.
struct MicroInstInfo {
    uint8_t stall;
    uint8_t endsBlock;
    uint8_t inBranchDelay;
    uint8_t lowerFirst;
    uint8_t backupVf;
    uint8_t xgkickNow;
    uint8_t divFlagNow;
    uint32_t qRead;
    uint32_t qWrite;
    uint32_t pRead;
    uint32_t pWrite;
    MicroFlagUse status;
    MicroFlagUse mac;
    MicroFlagUse clip;
    uint8_t eBit;
    uint8_t iBit;
    uint8_t mBit;
    MicroVfAccess upperWrite;
    MicroVfAccess upperRead[2];
    MicroVfAccess lowerWrite;
    MicroVfAccess lowerRead[2];
    MicroViAccess viWrite;
    MicroViAccess viRead[2];
    uint8_t constJump;
    uint32_t jumpTarget; // in pairs
    uint32_t branchType; // 0 none, 1 B, 2 BAL, 3-8 IBEQ..IBNE, 9 JR, 10 JALR
    uint8_t delaySlotBranch;
    uint8_t isDelaySlotBranch;
    uint8_t lowerNop;
    uint8_t fsset;
    uint8_t lowerNoVfWrite;
    uint8_t backupVi;
    uint8_t branchViBackup[2];
    uint8_t flagRead;
};
static_assert(offsetof(MicroInstInfo, qRead) == 8 && offsetof(MicroInstInfo, status) == 24);
static_assert(offsetof(MicroInstInfo, upperWrite) == 42 && offsetof(MicroInstInfo, viWrite) == 72);
static_assert(offsetof(MicroInstInfo, jumpTarget) == 80 && offsetof(MicroInstInfo, flagRead) == 96);

// Per flag instance, the cycle from which its value is visible (-1 nothing that matters),
// and the block's length in cycles, as the instance assignment counted them.
struct MicroFlagCycles {
    int32_t statusCycle[4];
    int32_t macCycle[4];
    int32_t clipCycle[4];
    int32_t cycleCount;
};
static_assert(sizeof(MicroFlagCycles) == 52);

struct MicroViConst {
    uint8_t valid;
    int32_t value;
};

// Everything the recompiler keeps for one unit. Static, never moved: generated code embeds
// the addresses of its fields.
struct alignas(16) MicroVuInstance {
    uint32_t macFlag[4];
    uint32_t clipFlag[4];
    alignas(16) uint8_t pqBackup[16]; // xmm7 (Q and P) around calls that clobber it
    uint32_t index;
    uint32_t microMemSize;
    uint32_t progSize; // micro memory in words; progSize - 1 wraps word indexes
    uint32_t cacheSize;
    MicroBlock workBlock;
    MicroBlock* curBlock;
    MicroPairTemps temps;
    MicroInstInfo info[kMicroPairsMax];
    MicroViConst viConst[16];
    uint8_t viBackupActive;
    uint32_t viBackupValue;
    uint8_t branch;
    uint32_t cycles;
    uint32_t count;
    uint32_t iPC; // word index: lower word of pair n is 2n, upper 2n + 1
    uint32_t startIPC;
    uint32_t flagHack;
    MicroProgram* progs;
    int32_t* ranking; // entry 0 the slot most recently filled
    int32_t maxSlot;
    int32_t cachedCount; // live programs - 1
    int32_t curProg;
    int32_t isSame; // -1 unknown, 0 differs, 1 equal
    uint32_t cleared;
    uint32_t vsyncCount;
    uint8_t* codeCursor;
    uint8_t* cacheStart;
    uint8_t* cacheEnd; // fill limit checked after every run
    MicroPipeState lookupState; // always zero
    XmmRegAllocator* allocator;
    VuUnitState* regs;
    uint8_t* cacheBase;
    uint8_t* dispatcher;
    uint8_t* exitStub;
    uint32_t code;
    uint32_t divFlag;
    uint32_t viBackupSlot;
    uint32_t xgkickAddr;
    uint32_t branchTarget;
    uint32_t branchAfterTarget;
    uint32_t delaySlotBranchTarget;
    uint32_t pFlip;
    uint32_t qFlip;
    uint32_t totalCycles;
    int32_t cyclesLeft;
    // How far the cache has been filled with INT3 ahead of the output.
    uint8_t* fillEnd;
};
static_assert(offsetof(MicroVuInstance, clipFlag) == 16 && offsetof(MicroVuInstance, pqBackup) == 32);
static_assert(offsetof(MicroVuInstance, workBlock) % 16 == 0);
static_assert(offsetof(MicroVuInstance, lookupState) % 16 == 0);
static_assert(offsetof(MicroVuInstance, workBlock) < offsetof(MicroVuInstance, allocator));

extern MicroVuInstance microVU0;
extern MicroVuInstance microVU1;

inline MicroVuInstance& microVUInstance(int vuIndex)
{
    return vuIndex != 0 ? microVU1 : microVU0;
}
