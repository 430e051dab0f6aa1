// The microVU entry points the VU back ends call: start-up, reset, release, invalidation
// and runs. Nothing else lives here, so that a test can replace exactly these at link time.
#include "microvu/microvu.h"

#include <cstring>
#include <new>

#include "foundation/alignedmem.h"
#include "foundation/exceptions.h"
#include "foundation/execmem.h"
#include "foundation/hostmem.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_regalloc.h"
#include "vu/vumicro.h"
#include "x86emit/output.h"

namespace {

// The size passed to the unmap must equal the one reserved, so maxSlot has to be set before the
// first call and stay unchanged until microVUClose.
uint32_t reservationSize(const MicroVuInstance& mVU)
{
    return uint32_t(mVU.maxSlot + 1) * kMicroSlotCacheBytes + kMicroStubBytes;
}

} // namespace

void microVUInit(VuUnitState& unit, int vuIndex)
{
    MicroVuInstance& mVU = microVUInstance(vuIndex);
    // Whatever an earlier start left behind, even a partial one, is released first, as the
    // pointers are overwritten below.
    if (mVU.cacheBase != nullptr || mVU.progs != nullptr || mVU.ranking != nullptr || mVU.allocator != nullptr)
        microVUClose(vuIndex);
    // Clears only the members laid out from workBlock up to, but not including, allocator; a
    // member declared outside that span keeps its old value unless it is set here.
    std::memset(reinterpret_cast<uint8_t*>(&mVU) + offsetof(MicroVuInstance, workBlock), 0,
        offsetof(MicroVuInstance, allocator) - offsetof(MicroVuInstance, workBlock));
    const bool vu1 = vuIndex != 0;
    mVU.microMemSize = vu1 ? 0x4000 : 0x1000;
    mVU.regs = &unit;
    // Counted in 32-bit words: 0x4000 bytes give 4096 for VU1, 0x1000 give 1024 for VU0.
    mVU.progSize = mVU.microMemSize / 4;
    mVU.maxSlot = vu1 ? 399 : 7;
    mVU.index = vu1 ? 1 : 0;
    mVU.cacheBase = nullptr;
    mVU.cacheSize = uint32_t(mVU.maxSlot + 1) * kMicroSlotCacheBytes;

    const size_t slots = size_t(mVU.maxSlot) + 1;
    mVU.progs = static_cast<MicroProgram*>(alignedMalloc(slots * sizeof(MicroProgram), 64));
    if (mVU.progs == nullptr)
        throw Exception::OutOfMemory("microVU Error: Failed to allocate recompiler memory!");
    // The block pointers must start out null, because microVUClose deletes every one of them.
    std::memset(static_cast<void*>(mVU.progs), 0, slots * sizeof(MicroProgram));
    mVU.ranking = new int32_t[slots];
    mVU.allocator = new XmmRegAllocator;
    mVU.allocator->bindRegs(&unit);

    void* block = sysAllocAtAddress(kMicroCacheBase[mVU.index], reservationSize(mVU), 0,
        vu1 ? "Micro VU1" : "Micro VU0");
    // The slots, ranking and allocator stay attached to the instance on this throw; microVUClose
    // or the next start frees them.
    if (block == nullptr)
        throw Exception::OutOfMemory("microVU Error: Failed to allocate recompiler memory!");
    mVU.cacheBase = static_cast<uint8_t*>(block);

    // Only the stub page is filled now; the rest is filled ahead of the output, so that the
    // cache takes host memory only where code goes.
    std::memset(mVU.cacheBase, 0xcc, kMicroStubBytes);
    mVU.fillEnd = mVU.cacheBase + kMicroStubBytes;

    // The emitter's output position is shared, so the caller's is put back once the two stubs are
    // written at the start of the cache.
    uint8_t* const saved = emitGetOutPtr();
    emitSetOutPtr_legacy(mVU.cacheBase);
    microVUGenDispatcher(mVU);
    microVUGenExitStub(mVU);
    emitSetOutPtr(saved);
    microVUGenStateCompare();
    microVUResetInstance(mVU);
}

// Each resource is tested or may be null, so this also works after a failed start and when called
// twice.
void microVUClose(int vuIndex)
{
    MicroVuInstance& mVU = microVUInstance(vuIndex);
    if (mVU.cacheBase != nullptr) {
        hostPagesUnmap(mVU.cacheBase, reservationSize(mVU));
        mVU.cacheBase = nullptr;
    }
    if (mVU.progs != nullptr) {
        for (int i = 0; i <= mVU.maxSlot; ++i) {
            MicroProgram& prog = mVU.progs[i];
            // One block pointer exists per instruction pair, hence half the word count. The blocks
            // go before the array, since freeing raw memory runs no destructors.
            for (uint32_t p = 0; p < mVU.progSize / 2; ++p) {
                delete prog.block[p];
                prog.block[p] = nullptr;
            }
        }
        alignedFree(mVU.progs);
        mVU.progs = nullptr;
    }
    delete[] mVU.ranking;
    mVU.ranking = nullptr;
    delete mVU.allocator;
    mVU.allocator = nullptr;
    // With the dispatcher null, microVURunProgram throws instead of jumping into unmapped memory.
    mVU.dispatcher = nullptr;
    mVU.exitStub = nullptr;
}

// Does nothing for a unit that was never started or is already closed.
void microVUResetState(int vuIndex)
{
    MicroVuInstance& mVU = microVUInstance(vuIndex);
    if (mVU.progs != nullptr && mVU.ranking != nullptr)
        microVUResetInstance(mVU);
}

void microVUInvalidateRange(int vuIndex)
{
    // Only a flag is set; no block is freed and no code is erased at this point.
    microVUInstance(vuIndex).cleared = 1;
}

void microVURunProgram(uint32_t startPC, uint32_t cycles, int vuIndex)
{
    MicroVuInstance& mVU = microVUInstance(vuIndex);
    if (mVU.dispatcher == nullptr || mVU.progs == nullptr)
        throw Exception::LogicError("microVU: a run on a unit whose recompiler did not start");
    microVUExecute(mVU, startPC, cycles);
}
