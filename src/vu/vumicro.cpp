#include "vu/vumicro.h"

#include <cstring>

#include "ee/memory.h"
#include "ee/vtlb.h"
#include "foundation/exceptions.h"

VuUnitState vu0State;
VuUnitState vu1State;
uint32_t vpuStat;

namespace {

uint8_t* vuBlock;
constexpr uint32_t kVuBlockSize = 2 * (kVu0MemSize + kVu1MemSize);

// No microprogram is executed yet: a started VU0 program ends at its first slice.
void vu0InterpRunSlice() { vpuStat &= ~1u; }

} // namespace

const VuCpuProvider vu0InterpProvider = {vu0InterpRunSlice, vu0InterpInvalidateRange};
const VuCpuProvider* vu0ActiveProvider = &vu0InterpProvider;

void vuMicroMemInit()
{
    if (vuBlock == nullptr) {
        try {
            vuBlock = vtlbBufferAlloc(kVuBlockSize, 4096);
        } catch (const Exception::OutOfMemory&) {
            vuBlock = nullptr;
        }
        if (vuBlock == nullptr)
            throw Exception::OutOfMemory("vuMicroMemInit > Failed to allocate VUmicro memory.");
    }
    // The 16 KB memories first keep every region page-aligned.
    vu1State.Micro = vuBlock;
    vu1State.Mem = vuBlock + kVu1MemSize;
    vu0State.Micro = vuBlock + 2 * kVu1MemSize;
    vu0State.Mem = vu0State.Micro + kVu0MemSize;
}

void vuMicroMemRelease()
{
    vtlbBufferFree(vuBlock, kVuBlockSize);
    vuBlock = nullptr;
    vu0State = {};
    vu1State = {};
}

void vuMicroStateReset()
{
    vpuStat = 0;
    if (vuBlock != nullptr)
        std::memset(vuBlock, 0, kVuBlockSize);
    memMapVuMemory();
}

// No VU recompiler exists yet, so there is no recompiled microcode to drop.
void vu0RecInvalidateRange(uint32_t, uint32_t) {}
void vu1RecInvalidateRange(uint32_t, uint32_t) {}
void vu0InterpInvalidateRange(uint32_t, uint32_t) {}
void vu1InterpInvalidateRange(uint32_t, uint32_t) {}
