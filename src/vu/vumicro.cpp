/*
 * Owns the two VU records and the block behind them, and runs micro programs through the
 * recompilers. vuMicroMemInit must come first, because it wires the memory pointers and places
 * VU1's record inside the block; reset, reserve, slices and savestates go through those pointers.
 * vuSelectMicroProviders then copies the interpreter or recompiler table into the active
 * providers. A recompiled slice checks the unit's run bit in vpuStat, reads its TPC and enters
 * microVU or superVU.
 */
#include "vu/vumicro.h"

#include <cstring>

#include "ee/cpu_provider.h"
#include "ee/hw_page.h"
#include "ee/memory.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "microvu/microvu.h"
#include "recompiler/ee_rec_hooks.h"
#include "settings/settings.h"
#include "supervu/supervu.h"

VuUnitState vu0State;
VuUnitState* vu1State;
uint8_t* vuMemBlock;

VuCpuProvider vu0ActiveProvider = vu0InterpProvider;
VuCpuProvider vu1ActiveProvider = vu1InterpProvider;

void vuMicroMemInit()
{
    // A second call keeps the block and its contents and only wires the pointers again.
    if (vuMemBlock == nullptr) {
        uint8_t* block = nullptr;
        try {
            block = vtlbBufferAlloc(kVuMemBlockSize, 16);
        } catch (const Exception::OutOfMemory&) {
            // Falls through to the null test, so both kinds of failure raise the same message.
            block = nullptr;
        }
        if (block == nullptr)
            throw Exception::OutOfMemory("vuMicroMemInit > Failed to allocate VUmicro memory.");
        std::memset(block, 0, kVuMemBlockSize);
        // Published only after it is cleared, so VU1's record starts as all zeros.
        vuMemBlock = block;
    }
    vu0State.microMem = vuMemBlock + kVu0MicroOffset;
    vu0State.dataMem = vuMemBlock + kVu0DataOffset;
    vu1State = reinterpret_cast<VuUnitState*>(vuMemBlock + kVu1StateOffset);
    vu1State->microMem = vuMemBlock + kVu1MicroOffset;
    vu1State->dataMem = vuMemBlock + kVu1DataOffset;
}

void vuMicroMemRelease()
{
    if (vuMemBlock != nullptr)
        vtlbBufferFree(vuMemBlock, kVuMemBlockSize);
    vuMemBlock = nullptr;
    vu1State = nullptr;
    vu0State.microMem = nullptr;
    vu0State.dataMem = nullptr;
}

namespace {

// Registers and memories only: flags, Q, P, the cycle count, countdowns and pipelines stay.
void resetUnit(VuUnitState& u, uint32_t memSize, uint32_t maxData, uint32_t maxMicro, uint32_t vifOffset)
{
    std::memset(&u.acc, 0, sizeof(u.acc));
    std::memset(u.vf, 0, sizeof(u.vf));
    // For VU0 this also zeroes vpuStat, which lives in VI[29], so both units' run bits drop.
    std::memset(u.vi, 0, sizeof(u.vi));
    // VF00 reads as (0, 0, 0, 1), so w has to be put back after the clear.
    u.vf[0].f[3] = 1.0f;
    std::memset(u.dataMem, 0, memSize);
    std::memset(u.microMem, 0, memSize);
    u.maxDataAddr = maxData;
    u.maxMicroAddr = maxMicro;
    u.vifRegBlock = memHw != nullptr ? reinterpret_cast<VifRegisterBlock*>(memHw + vifOffset) : nullptr;
}

} // namespace

void vuMicroStateReset()
{
    memMapVuMemory();
    if (vuMemBlock == nullptr)
        return;
    // VU0's data limit reaches past its own 4 KB into VU1's record: 0x1000 + 0x47fc = 0x57fc, the
    // last word before VU1's micro memory at 0x5800.
    resetUnit(vu0State, kVu0MemSize, 0x47fc, 0xffc, kHwVif0Regs);
    resetUnit(*vu1State, kVu1MemSize, 0x3ffc, 0x3ffc, kHwVif1Regs);
}

void vuSelectMicroProviders()
{
    const uint32_t options = emuSettings.Options;
    // A recompiler needs both its option set and its failure bit clear: bit 1 of the mask for VU0,
    // bit 2 for VU1.
    bool vu0Rec = (sysRecFailMask & 2) == 0 && (options & optVu0Rec) != 0;
    bool vu1Rec = (sysRecFailMask & 4) == 0 && (options & optVu1Rec) != 0;
    vu0ActiveProvider = vu0Rec ? vu0RecProvider : vu0InterpProvider;
    vu1ActiveProvider = vu1Rec ? vu1RecProvider : vu1InterpProvider;
    vu0ActiveProvider.resetState();
    vu1ActiveProvider.resetState();
    SuperVUClearAll(-1);
}

void vu0RecReserve()
{
    // Both recompilers are set up, since the option that picks one is read again at every call.
    SuperVUAlloc(0);
    microVUInit(vu0State, 0);
}

void vu1RecReserve()
{
    // Dereferences vu1State below, so vuMicroMemInit must have run.
    SuperVUAlloc(1);
    microVUInit(*vu1State, 1);
}

void vu0RecRelease()
{
    SuperVUFree(0);
    microVUClose(0);
}

void vu1RecRelease()
{
    SuperVUFree(1);
    microVUClose(1);
}

namespace {

// The recompiler providers pick microVU or superVU at every call, from the current options.
template <int Unit>
bool useMicroVu()
{
    return (emuSettings.Options & (Unit == 0 ? optVu0MicroVU : optVu1MicroVU)) != 0;
}

template <int Unit>
void recResetState()
{
    if (useMicroVu<Unit>())
        microVUResetState(Unit);
    else
        SuperVUClearAll(Unit);
    mmxStateUsed = 0;
}

void recStepOnce() {}

// Recompiled EE code keeps guest state in the host XMM registers while it calls in.
struct XmmGuard {
    // Sampled once, so the destructor restores exactly when the constructor saved, even if the
    // flag changes during the slice.
    bool saved = eeRecCodeActive != 0;
    XmmGuard()
    {
        if (saved)
            stashXmmRegs(true);
    }
    ~XmmGuard()
    {
        if (saved)
            stashXmmRegs(false);
    }
};

void vu0RecRunSlice()
{
    if ((vpuStat & 1) == 0)
        return;
    XmmGuard guard;
    // The superVU path wraps this to the 4 KB micro memory, so 0x1008 starts at 0x008; microVU
    // gets it unmasked.
    uint32_t tpc = vu0State.vi[kVuRegTpc].u;
    if (useMicroVu<0>()) {
        // Compiled VU0 code runs on past a spent budget until it has met an M bit. Only an
        // interlock wait waits for one; any other run ends on its budget.
        if ((vu0State.runFlags & 1) == 0)
            vu0State.runFlags |= 2;
        microVURunProgram(tpc, 768, 0);
    } else
        SuperVUExecuteProgram(tpc & 0xfff, 0);
}

void vu1RecRunSlice()
{
    if ((vpuStat & 0x100) == 0)
        return;
    XmmGuard guard;
    VuUnitState& vu1 = *vu1State;
    if (useMicroVu<1>()) {
        microVURunProgram(vu1.vi[kVuRegTpc].u, 3000000, 1);
        return;
    }
    // Only reports; the masked address below still runs, so 0x4010 goes on at 0x0010.
    if (vu1.vi[kVuRegTpc].u >= vu1.maxMicroAddr)
        conPrintErr("VU1 memory overflow!!: %x", 0, vu1.vi[kVuRegTpc].u);
    // VU1 runs to the end of its program within one slice, but an endless program gives the
    // EE its turn after 2^24 cycles and goes on at the next slice.
    const uint32_t start = vu1.cycle;
    // The unsigned difference survives a wrap of the cycle counter: from 0xfffffff0 to 0x10 counts
    // as 0x20.
    do
        SuperVUExecuteProgram(vu1.vi[kVuRegTpc].u & 0x3fff, 1);
    while ((vpuStat & 0x100) != 0 && vu1.cycle - start < 0x1000000u);
}

} // namespace

void vu0RecInvalidateRange(uint32_t addr, uint32_t size)
{
    // microVU is told only the unit, while superVU gets the written range.
    if (useMicroVu<0>())
        microVUInvalidateRange(0);
    else
        SuperVUFlushRange(addr, size, 0);
}

void vu1RecInvalidateRange(uint32_t addr, uint32_t size)
{
    if (useMicroVu<1>())
        microVUInvalidateRange(1);
    else
        SuperVUFlushRange(addr, size, 1);
}

const VuCpuProvider vu0RecProvider = {recResetState<0>, recStepOnce, vu0RecRunSlice, vu0RecInvalidateRange};
const VuCpuProvider vu1RecProvider = {recResetState<1>, recStepOnce, vu1RecRunSlice, vu1RecInvalidateRange};

// Points at the live records, so vu1State must be set. The twelve blocks, six per unit, add up to
// 0xA828 bytes; the seven characters of the tag make 0xA82F. Changing the order or a size breaks
// existing savestates.
std::array<VuFreezeBlock, 12> vuMicroFreezeBlocks()
{
    std::array<VuFreezeBlock, 12> blocks;
    VuFreezeBlock* b = blocks.data();
    for (VuUnitState* u : {&vu0State, vu1State}) {
        uint32_t memSize = u == &vu0State ? kVu0MemSize : kVu1MemSize;
        *b++ = {&u->acc, sizeof(u->acc)};
        *b++ = {&u->instrWord, sizeof(u->instrWord)};
        *b++ = {u->dataMem, memSize};
        *b++ = {u->microMem, memSize};
        *b++ = {u->vf, sizeof(u->vf)};
        *b++ = {u->vi, sizeof(u->vi)};
    }
    return blocks;
}
