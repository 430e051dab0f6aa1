// The two vector units: their register records, the memory block that holds both units'
// memories and VU1's record, reset, the back-end choice and the "vuMicro" savestate section.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct VifRegisterBlock;

// One 128-bit VF register or ACC: x, y, z, w in memory order, aligned for SSE loads.
union alignas(16) VuVector {
    float f[4];
    uint32_t u[4];
    int32_t s[4];
};
static_assert(sizeof(VuVector) == 16);

// A 16-byte register slot whose first little-endian word is the value.
union VuSlot {
    uint32_t u;
    int32_t s;
    float f;
    uint8_t bytes[16];
};
static_assert(sizeof(VuSlot) == 16);

struct VuFmacPipe {
    int32_t busy;
    int32_t target; // VF written; 0 none; -18 clip flag only
    int32_t compMask; // x = 8, y = 4, z = 2, w = 1
    uint32_t startCycle;
    uint32_t latency;
    uint32_t macFlag;
    uint32_t statusFlag;
    uint32_t clipFlag;
};

struct VuFdivPipe {
    int32_t busy;
    VuSlot result;
    uint32_t startCycle;
    uint32_t latency;
    uint32_t statusFlag;
};

struct VuEfuPipe {
    int32_t busy;
    VuSlot result;
    uint32_t startCycle;
    uint32_t latency;
};

struct VuIaluPipe {
    int32_t busy;
    int32_t target;
    uint32_t startCycle;
    uint32_t latency;
};

// VI numbers of the control registers.
enum VuControlReg : int {
    kVuRegStatus = 16,
    kVuRegMac = 17,
    kVuRegClip = 18,
    kVuRegR = 20,
    kVuRegI = 21,
    kVuRegQ = 22,
    kVuRegP = 23,
    kVuRegTpc = 26,
    kVuRegCmsar0 = 27,
    kVuRegFbrst = 28,
    kVuRegVpuStat = 29,
    kVuRegCmsar1 = 31,
};

struct VuUnitState {
    VuVector vf[32];
    VuSlot vi[32];
    VuVector acc;
    VuSlot q; // pending Q, visible in VI[22] once the divider's entry retires
    VuSlot p; // pending P, visible in VI[23] once the EFU's entry retires
    uint32_t macFlag;
    uint32_t statusFlag;
    uint32_t clipFlag;
    uint32_t cycle;
    // bit 0 COP2 interlock wait, bit 1 M-bit pair seen since (set outside a wait: the run may
    // end on its budget)
    uint32_t runFlags;
    VifRegisterBlock* vifRegBlock;
    uint8_t* dataMem;
    uint8_t* microMem;
    uint32_t instrWord;
    uint32_t maxDataAddr;
    uint32_t maxMicroAddr;
    uint16_t branchCountdown;
    uint16_t endCountdown;
    uint32_t branchTarget;
    VuFmacPipe fmac[8];
    VuFdivPipe fdiv;
    VuEfuPipe efu;
    VuIaluPipe ialu[8];
};

// Generated code addresses the record by offset: keep them fixed.
static_assert(offsetof(VuUnitState, vf) == 0x000);
static_assert(offsetof(VuUnitState, vi) == 0x200);
static_assert(offsetof(VuUnitState, acc) == 0x400);
static_assert(offsetof(VuUnitState, q) == 0x410);
static_assert(offsetof(VuUnitState, p) == 0x420);
static_assert(offsetof(VuUnitState, macFlag) == 0x430);
static_assert(offsetof(VuUnitState, statusFlag) == 0x434);
static_assert(offsetof(VuUnitState, clipFlag) == 0x438);
static_assert(offsetof(VuUnitState, cycle) == 0x43c);
static_assert(offsetof(VuUnitState, runFlags) == 0x440);
static_assert(offsetof(VuUnitState, vifRegBlock) == 0x444);
static_assert(offsetof(VuUnitState, dataMem) == 0x448);
static_assert(offsetof(VuUnitState, microMem) == 0x44c);
static_assert(offsetof(VuUnitState, instrWord) == 0x450);
static_assert(offsetof(VuUnitState, maxDataAddr) == 0x454);
static_assert(offsetof(VuUnitState, maxMicroAddr) == 0x458);
static_assert(offsetof(VuUnitState, branchCountdown) == 0x45c);
static_assert(offsetof(VuUnitState, endCountdown) == 0x45e);
static_assert(offsetof(VuUnitState, branchTarget) == 0x460);
static_assert(offsetof(VuUnitState, fmac) == 0x464);
static_assert(sizeof(VuFmacPipe) == 32 && sizeof(VuFdivPipe) == 32);
static_assert(sizeof(VuEfuPipe) == 28 && sizeof(VuIaluPipe) == 16);
static_assert(offsetof(VuUnitState, fdiv) == 0x564);
static_assert(offsetof(VuUnitState, efu) == 0x584);
static_assert(offsetof(VuUnitState, ialu) == 0x5a0);
static_assert(sizeof(VuUnitState) == 0x620 && alignof(VuUnitState) == 16);

// The memory block: VU1's record sits 0x4000 past VU0's data memory, so that VU0 addresses
// 0x4000-0x43FF see VU1's VF and VI registers.
inline constexpr uint32_t kVuMemBlockSize = 0xd800;
inline constexpr uint32_t kVu0MicroOffset = 0x0000;
inline constexpr uint32_t kVu0DataOffset = 0x1000;
inline constexpr uint32_t kVu1StateOffset = 0x5000;
inline constexpr uint32_t kVu1MicroOffset = 0x5800;
inline constexpr uint32_t kVu1DataOffset = 0x9800;
inline constexpr uint32_t kVu0MemSize = 0x1000;
inline constexpr uint32_t kVu1MemSize = 0x4000;
static_assert(sizeof(VuUnitState) <= kVu1MicroOffset - kVu1StateOffset);
static_assert(kVu1StateOffset - kVu0DataOffset == 0x4000);
static_assert(kVu1DataOffset + kVu1MemSize == kVuMemBlockSize);

// A unit's back end. Callers go through the active copies.
struct VuCpuProvider {
    void (*resetState)();
    void (*stepOnce)();
    void (*runSlice)();
    void (*invalidateRange)(uint32_t addr, uint32_t size);
};

extern VuUnitState vu0State;
extern VuUnitState* vu1State;
extern uint8_t* vuMemBlock;

// VPU-STAT lives in VU0's VI[29] and serves both units: bit 0 VU0 runs, bit 8 VU1 runs.
inline uint32_t& vpuStat = vu0State.vi[kVuRegVpuStat].u;

extern const VuCpuProvider vu0InterpProvider;
extern const VuCpuProvider vu1InterpProvider;
extern const VuCpuProvider vu0RecProvider;
extern const VuCpuProvider vu1RecProvider;
extern VuCpuProvider vu0ActiveProvider;
extern VuCpuProvider vu1ActiveProvider;

// The providers' invalidate operations, for the micro-memory write handlers that are bound
// to one provider.
void vu0RecInvalidateRange(uint32_t addr, uint32_t size);
void vu1RecInvalidateRange(uint32_t addr, uint32_t size);
void vu0InterpInvalidateRange(uint32_t addr, uint32_t size);
void vu1InterpInvalidateRange(uint32_t addr, uint32_t size);

void vuMicroMemInit();
void vuMicroMemRelease();
void vuMicroStateReset();
void vuSelectMicroProviders();

// The micro-mode steppers behind the interpreter providers: one instruction pair.
void vu0MicroStep(VuUnitState& unit);
void vu1MicroStep(VuUnitState& unit);

// Program start: addr is a byte address in the unit's micro memory, or 0xFFFFFFFF to go on
// at the unit's TPC. A VU0 program still running is driven to its end first (at most 32
// slices); a VU1 program still running is waited for however long it runs, and the new
// one is not started when the run's stop request ended the wait.
inline constexpr uint32_t kVuContinueAtTpc = 0xffffffff;
void vu0ExecMicro(uint32_t addr);
void vu1ExecMicro(uint32_t addr);
// Polled after every slice of a wait for VU1: true (the run is to stop) ends the wait with
// the program still running, so that a program that never ends is ended by the user. The
// run loop installs it; null never stops a wait.
extern bool (*vu1WaitStopRequested)();
// Runs VU1 slice by slice until its program ends (true) or the stop request ends the wait
// (false).
bool vu1WaitForProgram();
void vu0CompleteProgram();
// The reset bits of FBRST: a unit's VPU-STAT and FBRST bits and its VIF's STAT bit 2.
void vu0ClearRunState();
void vu1ClearRunState();

void vu0RecReserve();
void vu1RecReserve();
void vu0RecRelease();
void vu1RecRelease();

// The "vuMicro" section: the tag, then these blocks in stream order (0xA82F bytes in all).
struct VuFreezeBlock {
    void* data;
    uint32_t size;
};
inline constexpr const char* kVuMicroSectionTag = "vuMicro";
inline constexpr uint32_t kVuMicroSectionSize = 0xa82f;
std::array<VuFreezeBlock, 12> vuMicroFreezeBlocks();

// Saves or restores the section through any archive with freezeSection(name) and
// freezeBytes(data, size); the archive decides the direction.
template <typename Archive>
void freezeVuMicro(Archive& archive)
{
    archive.freezeSection(kVuMicroSectionTag);
    for (const VuFreezeBlock& b : vuMicroFreezeBlocks())
        archive.freezeBytes(b.data, b.size);
}
