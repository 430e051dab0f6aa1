/*
 * Translates guest addresses into host memory or handler calls through two page tables. The
 * physical map holds, per 4 KB page, a host address or a negative value with a handler id. The
 * virtual map holds the difference between such a target and the virtual page, so one addition per
 * access yields a host address or an encoded handler argument. vtlbSetup must run before any
 * mapping, as it registers the fault and default sets and clears both maps. Virtual mappings copy
 * physical entries, so physical ranges have to be mapped first.
 */
#include "ee/vtlb.h"

#include <cstring>

#include "ee/exceptions.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_rec_hooks.h"

int32_t vtlbPhysMap[kVtlbPhysPages];
int32_t vtlbVirtMap[kVtlbVirtPages];
VtlbHandlerTable vtlbHandlers;
int vtlbHandlerCount;

int vtlbMissUserId;
int vtlbMissKernelId;
int vtlbBusErrorLowId;
int vtlbBusErrorHighId;
int vtlbDefaultId;

uint8_t* vtlbBuffer;
uint32_t vtlbBufferUsed;

namespace {

constexpr uint32_t kPageMask = 0xfff;
constexpr uint32_t kHandlerFlag = 0x80000000;

void checkPageRange(uint32_t start, uint32_t size)
{
    assertOrThrow((start & kPageMask) == 0 && (size & kPageMask) == 0 && size != 0,
                  "vtlb: mapping range is not a non-empty run of whole pages");
}

// The direct path adds a per-page offset, so any host address works; VU data memories sit
// 16 bytes aligned inside their block.
void checkHostPage(const void* host)
{
    uintptr_t h = reinterpret_cast<uintptr_t>(host);
    // Host addresses must stay below 0x80000000 because a set sign bit marks a handler entry.
    assertOrThrow((h & 0xf) == 0 && h >= uintptr_t(kVtlbDirectMin) && h < 0x80000000u,
                  "vtlb: host block must be 16-byte aligned and lie below 0x80000000");
}

// Handler argument of a handler entry: the 0x80000000 | page | id target, id and flag removed.
inline uint32_t handlerAddress(uint32_t p, int32_t e) { return p - (uint32_t(e) & 0xff) - kHandlerFlag; }

inline bool isDirect(uint32_t p) { return int32_t(p) >= kVtlbDirectMin; }

template <typename T>
inline T* hostAt(uint32_t p)
{
    return reinterpret_cast<T*>(uintptr_t(p));
}

// Sets whose faults carry the fault address: the user-half miss set sees the whole virtual
// address, the kernel-half and high bus-error sets see it with bit 31 cleared.
template <bool Bus, bool High>
struct FaultSet {
    [[noreturn]] static void raise(uint32_t addr, bool store)
    {
        // handlerAddress took bit 31 away, so it is put back here: 0x00001000 becomes 0x80001000
        // again.
        if (High)
            addr |= 0x80000000;
        if (Bus)
            throw R5900Exception::BusError(addr, store);
        throw R5900Exception::TLBMiss(addr, store);
    }
    // The read of a merging store faults as the store.
    static uint8_t r8(uint32_t a) { raise(a, cpuReadForStore != 0); }
    static uint16_t r16(uint32_t a) { raise(a, cpuReadForStore != 0); }
    static uint32_t r32(uint32_t a) { raise(a, cpuReadForStore != 0); }
    static void r64(uint32_t a, uint64_t*) { raise(a, cpuReadForStore != 0); }
    static void r128(uint32_t a, uint64_t*) { raise(a, cpuReadForStore != 0); }
    static void w8(uint32_t a, uint8_t) { raise(a, true); }
    static void w16(uint32_t a, uint16_t) { raise(a, true); }
    static void w32(uint32_t a, uint32_t) { raise(a, true); }
    static void w64(uint32_t a, const uint64_t*) { raise(a, true); }
    static void w128(uint32_t a, const uint64_t*) { raise(a, true); }

    static int add()
    {
        return vtlbAddHandlerSet(r8, r16, r32, r64, r128, w8, w16, w32, w64, w128);
    }
};

// The target keeps the virtual page as its address, so the fault can report where the access went.
// In the upper half bit 31 is already set and the entry shrinks to the bare id; in the lower half
// it is 0x80000000 + id.
inline int32_t missEntry(uint32_t v)
{
    uint32_t id = uint32_t(v >= 0x80000000 ? vtlbMissKernelId : vtlbMissUserId);
    return int32_t((v | kHandlerFlag | id) - v);
}

} // namespace

void vtlbReserveBuffer()
{
    if (vtlbBuffer != nullptr)
        return;
    vtlbBufferUsed = 0;
    vtlbBuffer = static_cast<uint8_t*>(hostPagesMap(nullptr, kVtlbBufferSize));
    if (vtlbBuffer == nullptr)
        throw Exception::OutOfMemory(
            "Fatal Error: could not allocate 42Meg buffer for PS2's mappable system ram.");
}

uint8_t* vtlbBufferAlloc(uint32_t size, uint32_t alignment)
{
    if (vtlbBuffer == nullptr)
        throw Exception::OutOfMemory("vtlbBufferAlloc > the mappable memory buffer is not reserved.");
    // alignment must be a power of two: with 0x1004 bytes used and alignment 16 the block starts
    // at 0x1010. The 64-bit sums cannot wrap, so an oversized request fails the check below.
    uint64_t start = (uint64_t(vtlbBufferUsed) + alignment - 1) & ~uint64_t(alignment - 1);
    if (start + size > kVtlbBufferSize)
        throw Exception::OutOfMemory(strFromFormat(
            "vtlbBufferAlloc > request of 0x%x bytes exceeds the mappable memory buffer "
            "(0x%x of 0x%x bytes in use).", size, vtlbBufferUsed, kVtlbBufferSize));
    vtlbBufferUsed = uint32_t(start + size);
    return vtlbBuffer + start;
}

// Blocks are handed out in rising order and not given back one by one; their space returns with
// vtlbReleaseBuffer.
void vtlbBufferFree(void*, uint32_t) {}

void vtlbReleaseBuffer()
{
    if (vtlbBuffer == nullptr)
        return;
    hostPagesAccess(vtlbBuffer, kVtlbBufferSize, kPagesReadWrite, false);
    hostPagesUnmap(vtlbBuffer, kVtlbBufferSize);
    vtlbBuffer = nullptr;
    vtlbBufferUsed = 0;
}

void vtlbSetup()
{
    vtlbHandlerCount = 0;
    std::memset(&vtlbHandlers, 0, sizeof(vtlbHandlers));

    vtlbMissUserId = FaultSet<false, false>::add();
    vtlbMissKernelId = FaultSet<false, true>::add();
    vtlbBusErrorLowId = FaultSet<true, false>::add();
    vtlbBusErrorHighId = FaultSet<true, true>::add();
    vtlbDefaultId = vtlbAddHandlerSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);

    // Both loops store ids assigned just above, so they come after the registrations. Mappings
    // made before this call are lost.
    for (uint32_t i = 0; i < kVtlbPhysPages; ++i)
        vtlbPhysMap[i] = int32_t(kHandlerFlag | uint32_t(vtlbDefaultId));
    for (uint32_t i = 0; i < kVtlbVirtPages; ++i)
        vtlbVirtMap[i] = missEntry(i << 12);

    vtlbGenDispatchStubs();
}

int vtlbAddHandlerSet(VtlbRead8Fn r8, VtlbRead16Fn r16, VtlbRead32Fn r32, VtlbRead64Fn r64,
                      VtlbRead128Fn r128, VtlbWrite8Fn w8, VtlbWrite16Fn w16, VtlbWrite32Fn w32,
                      VtlbWrite64Fn w64, VtlbWrite128Fn w128)
{
    // Accessors take the id from the low 8 bits of an entry, so an id above 255 could not be found
    // again.
    assertOrThrow(vtlbHandlerCount < kVtlbMaxHandlers, "vtlbAddHandlerSet: handler table is full");
    int id = vtlbHandlerCount++;
    // A null slot takes the logging default, so calls through the table need no null check.
    vtlbHandlers.r8[id] = r8 ? r8 : vtlbDefaultPhyRead8;
    vtlbHandlers.r16[id] = r16 ? r16 : vtlbDefaultPhyRead16;
    vtlbHandlers.r32[id] = r32 ? r32 : vtlbDefaultPhyRead32;
    vtlbHandlers.r64[id] = r64 ? r64 : vtlbDefaultPhyRead64;
    vtlbHandlers.r128[id] = r128 ? r128 : vtlbDefaultPhyRead128;
    vtlbHandlers.w8[id] = w8 ? w8 : vtlbDefaultPhyWrite8;
    vtlbHandlers.w16[id] = w16 ? w16 : vtlbDefaultPhyWrite16;
    vtlbHandlers.w32[id] = w32 ? w32 : vtlbDefaultPhyWrite32;
    vtlbHandlers.w64[id] = w64 ? w64 : vtlbDefaultPhyWrite64;
    vtlbHandlers.w128[id] = w128 ? w128 : vtlbDefaultPhyWrite128;
    return id;
}

void vtlbMapHandlerRange(int id, uint32_t physStart, uint32_t size)
{
    checkPageRange(physStart, size);
    assertOrThrow(id >= 0 && id < vtlbHandlerCount, "vtlbMapHandlerRange: no such handler set");
    assertOrThrow(uint64_t(physStart) + size <= 0x20000000ull, "vtlbMapHandlerRange: beyond 512 MB");
    for (uint32_t page = physStart >> 12, n = size >> 12; n != 0; ++page, --n)
        vtlbPhysMap[page] = int32_t(kHandlerFlag | uint32_t(id));
}

void vtlbMapHostRange(void* host, uint32_t physStart, uint32_t size, uint32_t mirrorSize)
{
    if (mirrorSize == 0)
        mirrorSize = size;
    checkPageRange(physStart, size);
    checkPageRange(0, mirrorSize);
    checkHostPage(host);
    assertOrThrow(size % mirrorSize == 0, "vtlbMapHostRange: size is not a multiple of the mirror size");
    assertOrThrow(uint64_t(physStart) + size <= 0x20000000ull, "vtlbMapHostRange: beyond 512 MB");
    uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(host));
    // The host block repeats after mirrorSize bytes: with a mirror of 0x2000, offset 0x3000 maps
    // to base + 0x1000.
    for (uint32_t off = 0; off < size; off += 0x1000)
        vtlbPhysMap[(physStart + off) >> 12] = int32_t(base + off % mirrorSize);
}

void vtlbMirrorPhysRange(uint32_t srcPhys, uint32_t dstPhys, uint32_t size)
{
    checkPageRange(srcPhys, size);
    checkPageRange(dstPhys, size);
    assertOrThrow(uint64_t(srcPhys) + size <= 0x20000000ull && uint64_t(dstPhys) + size <= 0x20000000ull,
                  "vtlbMirrorPhysRange: beyond 512 MB");
    // Source and target may overlap, hence memmove. The entries are copied once; later changes to
    // the source range do not reach the mirror.
    std::memmove(&vtlbPhysMap[dstPhys >> 12], &vtlbPhysMap[srcPhys >> 12], (size >> 12) * sizeof(int32_t));
}

// The sum relies on 32-bit wrapping, since the stored difference can be negative.
#define VTLB_LOOKUP                        \
    int32_t e = vtlbVirtMap[addr >> 12];   \
    uint32_t p = addr + uint32_t(e)

void* vtlbPhysToHost(uint32_t phys)
{
    if (phys >= 0x20000000)
        return nullptr;
    // A physical entry is the target itself, not a difference. The offset is added rather than
    // merged with OR because the host page need only be 16-byte aligned.
    int32_t e = vtlbPhysMap[phys >> 12];
    if (e < 0)
        return nullptr;
    return hostAt<uint8_t>(uint32_t(e) + (phys & kPageMask));
}

bool vtlbIsUnclaimed(uint32_t addr)
{
    VTLB_LOOKUP;
    // An unmapped virtual page carries a miss id and gives false; true is for a page mapped to a
    // physical page that uses the default set.
    return !isDirect(p) && (e & 0xff) == vtlbDefaultId;
}

void vtlbMapVirtToPhys(uint32_t virtStart, uint32_t physStart, uint32_t size)
{
    checkPageRange(virtStart, size);
    checkPageRange(physStart, size);
    uint32_t v = virtStart, p = physStart;
    // Pages are counted instead of comparing addresses, because v wraps to 0 after the page at
    // 0xfffff000.
    for (uint32_t n = size >> 12; n != 0; --n, v += 0x1000, p += 0x1000) {
        uint32_t target;
        if (p < 0x20000000) {
            // The entry is copied now, so remapping the physical page later leaves this virtual
            // page with the old target until it is mapped again.
            int32_t pe = vtlbPhysMap[p >> 12];
            // A handler entry lacks the page address, which is merged in here: 0x80000005 for page
            // 0x10003000 becomes 0x90003005. A host entry is used as it is.
            target = pe < 0 ? (uint32_t(pe) | p) : uint32_t(pe);
        } else {
            // From 512 MB upwards an access becomes a bus error. Bit 31 picks the set, because the
            // handler argument loses that bit.
            uint32_t id = uint32_t((p & 0x80000000) ? vtlbBusErrorHighId : vtlbBusErrorLowId);
            target = p | kHandlerFlag | id;
        }
        vtlbVirtMap[v >> 12] = int32_t(target - v);
    }
}

// Goes straight to host memory without consulting the physical map, so this mapping does not
// change what vtlbPhysToHost returns.
void vtlbMapVirtToHost(uint32_t virtStart, void* host, uint32_t size)
{
    checkPageRange(virtStart, size);
    checkHostPage(host);
    uint32_t h = uint32_t(reinterpret_cast<uintptr_t>(host));
    uint32_t v = virtStart;
    for (uint32_t n = size >> 12; n != 0; --n, v += 0x1000, h += 0x1000)
        vtlbVirtMap[v >> 12] = int32_t(h - v);
}

void vtlbUnmapVirt(uint32_t virtStart, uint32_t size)
{
    checkPageRange(virtStart, size);
    uint32_t v = virtStart;
    for (uint32_t n = size >> 12; n != 0; --n, v += 0x1000)
        vtlbVirtMap[v >> 12] = missEntry(v);
}

void memMapVirtPage(uint32_t virt, uint32_t phys) { vtlbMapVirtToPhys(virt, phys, 0x1000); }
void memUnmapVirtPage(uint32_t virt) { vtlbUnmapVirt(virt, 0x1000); }

uint8_t vtlbRead8(uint32_t addr)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        return *hostAt<uint8_t>(p);
    // p is the sum of flag, page, id and page offset, so subtraction restores the address even if
    // id and offset carried into higher bits. Page 0x10003000 mapped to itself with id 5 has the
    // entry 0x80000005; address 0x10003010 gives p = 0x90003015, id 5 and the argument 0x10003010.
    return vtlbHandlers.r8[e & 0xff](handlerAddress(p, e));
}

uint16_t vtlbRead16(uint32_t addr)
{
    VTLB_LOOKUP;
    if (isDirect(p)) {
        uint16_t v;
        // memcpy allows p any alignment, which a load through a uint16_t pointer would not in C++.
        std::memcpy(&v, hostAt<uint8_t>(p), sizeof(v));
        return v;
    }
    return vtlbHandlers.r16[e & 0xff](handlerAddress(p, e));
}

uint32_t vtlbRead32(uint32_t addr)
{
    VTLB_LOOKUP;
    if (isDirect(p)) {
        uint32_t v;
        std::memcpy(&v, hostAt<uint8_t>(p), sizeof(v));
        return v;
    }
    return vtlbHandlers.r32[e & 0xff](handlerAddress(p, e));
}

void vtlbRead64(uint32_t addr, uint64_t* dest)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        std::memcpy(dest, hostAt<uint8_t>(p), 8);
    else
        vtlbHandlers.r64[e & 0xff](handlerAddress(p, e), dest);
}

void vtlbRead128(uint32_t addr, uint64_t* dest)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        std::memcpy(dest, hostAt<uint8_t>(p), 16);
    else
        vtlbHandlers.r128[e & 0xff](handlerAddress(p, e), dest);
}

void vtlbWrite8(uint32_t addr, uint8_t value)
{
    VTLB_LOOKUP;
    // If mmapProtectPage has made the page read-only, this store faults on the host; with the
    // fault filter installed, mmapUnprotectPage then opens the page. The wider direct writes
    // behave alike.
    if (isDirect(p))
        *hostAt<uint8_t>(p) = value;
    else
        vtlbHandlers.w8[e & 0xff](handlerAddress(p, e), value);
}

void vtlbWrite16(uint32_t addr, uint16_t value)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        std::memcpy(hostAt<uint8_t>(p), &value, sizeof(value));
    else
        vtlbHandlers.w16[e & 0xff](handlerAddress(p, e), value);
}

void vtlbWrite32(uint32_t addr, uint32_t value)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        std::memcpy(hostAt<uint8_t>(p), &value, sizeof(value));
    else
        vtlbHandlers.w32[e & 0xff](handlerAddress(p, e), value);
}

void vtlbWrite64(uint32_t addr, const uint64_t* src)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        std::memcpy(hostAt<uint8_t>(p), src, 8);
    else
        vtlbHandlers.w64[e & 0xff](handlerAddress(p, e), src);
}

void vtlbWrite128(uint32_t addr, const uint64_t* src)
{
    VTLB_LOOKUP;
    if (isDirect(p))
        std::memcpy(hostAt<uint8_t>(p), src, 16);
    else
        vtlbHandlers.w128[e & 0xff](handlerAddress(p, e), src);
}

#undef VTLB_LOOKUP

// Reads of 8, 16 and 32 bits that end in the default set are logged and return all ones.
uint8_t vtlbDefaultPhyRead8(uint32_t addr)
{
    conPrintErr("vtlbDefaultPhyRead8: 0x%X", 0, addr);
    return 0xff;
}
uint16_t vtlbDefaultPhyRead16(uint32_t addr)
{
    conPrintErr("vtlbDefaultPhyRead16: 0x%X", 0, addr);
    return 0xffff;
}
uint32_t vtlbDefaultPhyRead32(uint32_t addr)
{
    conPrintErr("vtlbDefaultPhyRead32: 0x%X", 0, addr);
    return 0xffffffff;
}
// Unlike the narrower reads, the 64-bit and 128-bit ones only log and do not write to the
// destination.
void vtlbDefaultPhyRead64(uint32_t addr, uint64_t*) { conPrintErr("vtlbDefaultPhyRead64: 0x%X", 0, addr); }
void vtlbDefaultPhyRead128(uint32_t addr, uint64_t*) { conPrintErr("vtlbDefaultPhyRead128: 0x%X", 0, addr); }
// Default writes of each width are dropped after the log line.
void vtlbDefaultPhyWrite8(uint32_t addr, uint8_t) { conPrintErr("vtlbDefaultPhyWrite8: 0x%X", 0, addr); }
void vtlbDefaultPhyWrite16(uint32_t addr, uint16_t) { conPrintErr("vtlbDefaultPhyWrite16: 0x%X", 0, addr); }
void vtlbDefaultPhyWrite32(uint32_t addr, uint32_t) { conPrintErr("vtlbDefaultPhyWrite32: 0x%X", 0, addr); }
void vtlbDefaultPhyWrite64(uint32_t addr, const uint64_t*) { conPrintErr("vtlbDefaultPhyWrite64: 0x%X", 0, addr); }
void vtlbDefaultPhyWrite128(uint32_t addr, const uint64_t*) { conPrintErr("vtlbDefaultPhyWrite128: 0x%X", 0, addr); }
