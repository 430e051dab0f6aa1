// Virtual TLB: the one path of every EE memory access. A physical map (one entry per 4 KB
// page of the 512 MB physical space) and a virtual map (one entry per page of the 4 GB
// space) lead either straight to host memory or to a handler set.
#pragma once

#include <cstddef>
#include <cstdint>

using VtlbRead8Fn = uint8_t (*)(uint32_t addr);
using VtlbRead16Fn = uint16_t (*)(uint32_t addr);
using VtlbRead32Fn = uint32_t (*)(uint32_t addr);
using VtlbRead64Fn = void (*)(uint32_t addr, uint64_t* dest);
using VtlbRead128Fn = void (*)(uint32_t addr, uint64_t* dest);
using VtlbWrite8Fn = void (*)(uint32_t addr, uint8_t value);
using VtlbWrite16Fn = void (*)(uint32_t addr, uint16_t value);
using VtlbWrite32Fn = void (*)(uint32_t addr, uint32_t value);
using VtlbWrite64Fn = void (*)(uint32_t addr, const uint64_t* src);
using VtlbWrite128Fn = void (*)(uint32_t addr, const uint64_t* src);

inline constexpr int kVtlbMaxHandlers = 128;
inline constexpr uint32_t kVtlbPhysPages = 0x20000;
inline constexpr uint32_t kVtlbVirtPages = 0x100000;
inline constexpr uint32_t kVtlbBufferSize = 0x2900000;

// Ten columns of 128 entries: reads of width k at k * 256 entries, writes at k * 256 + 128.
struct VtlbHandlerTable {
    VtlbRead8Fn r8[kVtlbMaxHandlers];
    VtlbWrite8Fn w8[kVtlbMaxHandlers];
    VtlbRead16Fn r16[kVtlbMaxHandlers];
    VtlbWrite16Fn w16[kVtlbMaxHandlers];
    VtlbRead32Fn r32[kVtlbMaxHandlers];
    VtlbWrite32Fn w32[kVtlbMaxHandlers];
    VtlbRead64Fn r64[kVtlbMaxHandlers];
    VtlbWrite64Fn w64[kVtlbMaxHandlers];
    VtlbRead128Fn r128[kVtlbMaxHandlers];
    VtlbWrite128Fn w128[kVtlbMaxHandlers];
};
static_assert(sizeof(VtlbHandlerTable) == 10 * kVtlbMaxHandlers * sizeof(void*));

// Physical entry: a host page address (non-negative) or 0x80000000 | handler id.
extern int32_t vtlbPhysMap[kVtlbPhysPages];
// Virtual entry: target minus the virtual page address (32-bit wrap-around).
extern int32_t vtlbVirtMap[kVtlbVirtPages];
extern VtlbHandlerTable vtlbHandlers;
extern int vtlbHandlerCount;

// A sum address + entry at or above this value is a host address. Handler targets lie at
// 0x80000000 and up; on the top page a handler target plus its offset can carry past 2^32,
// which leaves a value below 0x80. Host pages never sit in the first page of the address
// space, so the one signed compare against this bound tells the two apart.
inline constexpr int32_t kVtlbDirectMin = 0x1000;

extern int vtlbMissUserId;
extern int vtlbMissKernelId;
extern int vtlbBusErrorLowId;
extern int vtlbBusErrorHighId;
extern int vtlbDefaultId;

extern uint8_t* vtlbBuffer;
extern uint32_t vtlbBufferUsed;

void vtlbReserveBuffer();
uint8_t* vtlbBufferAlloc(uint32_t size, uint32_t alignment);
void vtlbBufferFree(void* ptr, uint32_t size);
void vtlbReleaseBuffer();

void vtlbSetup();
int vtlbAddHandlerSet(VtlbRead8Fn r8, VtlbRead16Fn r16, VtlbRead32Fn r32, VtlbRead64Fn r64,
                      VtlbRead128Fn r128, VtlbWrite8Fn w8, VtlbWrite16Fn w16, VtlbWrite32Fn w32,
                      VtlbWrite64Fn w64, VtlbWrite128Fn w128);

void vtlbMapHandlerRange(int id, uint32_t physStart, uint32_t size);
void vtlbMapHostRange(void* host, uint32_t physStart, uint32_t size, uint32_t mirrorSize);
void vtlbMirrorPhysRange(uint32_t srcPhys, uint32_t dstPhys, uint32_t size);
void* vtlbPhysToHost(uint32_t phys);

void vtlbMapVirtToPhys(uint32_t virtStart, uint32_t physStart, uint32_t size);
void vtlbMapVirtToHost(uint32_t virtStart, void* host, uint32_t size);
void vtlbUnmapVirt(uint32_t virtStart, uint32_t size);
void memMapVirtPage(uint32_t virt, uint32_t phys);
void memUnmapVirtPage(uint32_t virt);

uint8_t vtlbRead8(uint32_t addr);
uint16_t vtlbRead16(uint32_t addr);
uint32_t vtlbRead32(uint32_t addr);
void vtlbRead64(uint32_t addr, uint64_t* dest);
void vtlbRead128(uint32_t addr, uint64_t* dest);
void vtlbWrite8(uint32_t addr, uint8_t value);
void vtlbWrite16(uint32_t addr, uint16_t value);
void vtlbWrite32(uint32_t addr, uint32_t value);
void vtlbWrite64(uint32_t addr, const uint64_t* src);
void vtlbWrite128(uint32_t addr, const uint64_t* src);

// Host address of a guest access that lies on a host page, or null for a handler page or
// an unmapped one: the interpreters take the direct case in line and leave the rest to the
// accessors above.
inline void* vtlbDirectHost(uint32_t addr)
{
    uint32_t p = addr + uint32_t(vtlbVirtMap[addr >> 12]);
    return int32_t(p) >= kVtlbDirectMin ? reinterpret_cast<void*>(uintptr_t(p)) : nullptr;
}

// The interpreters' instruction fetch; vtlbRead32 for anything but a host page.
inline uint32_t vtlbFetch32(uint32_t addr)
{
    if (const void* host = vtlbDirectHost(addr)) {
        uint32_t v;
        __builtin_memcpy(&v, host, sizeof(v));
        return v;
    }
    return vtlbRead32(addr);
}

// True when the guest address is mapped to a physical page that no device claims: accesses
// there reach the default handlers, which only log.
bool vtlbIsUnclaimed(uint32_t addr);

uint8_t vtlbDefaultPhyRead8(uint32_t addr);
uint16_t vtlbDefaultPhyRead16(uint32_t addr);
uint32_t vtlbDefaultPhyRead32(uint32_t addr);
void vtlbDefaultPhyRead64(uint32_t addr, uint64_t* dest);
void vtlbDefaultPhyRead128(uint32_t addr, uint64_t* dest);
void vtlbDefaultPhyWrite8(uint32_t addr, uint8_t value);
void vtlbDefaultPhyWrite16(uint32_t addr, uint16_t value);
void vtlbDefaultPhyWrite32(uint32_t addr, uint32_t value);
void vtlbDefaultPhyWrite64(uint32_t addr, const uint64_t* src);
void vtlbDefaultPhyWrite128(uint32_t addr, const uint64_t* src);
