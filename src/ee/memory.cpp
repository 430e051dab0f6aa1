/*
 * Carves one host block into the EE's memories, ties physical address windows to that memory or to
 * device handlers, and fills the ROM areas from files. Cold reset drives the whole sequence: clear
 * the block, register the handler sets, build the physical map from their ids, lay the virtual
 * segments over it, then load the images. The block must be allocated first, because the reset
 * clears it and the map points into it. The handler ids are shared state: registration writes them
 * and both mapping functions read them. The VU windows can be mapped again on their own, since
 * their handlers depend on which VU back end is selected.
 */
#include "ee/memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ee/cpu_provider.h"
#include "ee/exceptions.h"
#include "ee/hw_page.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/hostmem.h"
#include "foundation/paths.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

uint8_t* memBlockBase;
uint8_t* memRam;
uint8_t* memRom;
uint8_t* memRom1;
uint8_t* memRom2;
uint8_t* memErom;
uint8_t* memHw;
uint8_t* memScratchpad;
int biosVersion;

namespace {

// Tested before each trace call so that nothing is formatted while the trace source is off.
inline bool unknownMemTrace() { return (DevLogFlags & traceMask(kTraceEeUnknownMem)) != 0; }

// Accesses of a width a device window does not serve: a trace line, then the guest's
// TLB-miss exception with the physical address.
uint8_t umRead8(uint32_t a)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory Read8   from address %8.8x", a);
    // The pending-branch state goes along with the address so that the exception can account for a
    // delay slot. The 0 returned afterwards is a filler; guestRead in the load routines discards
    // it once the access is flagged as faulted.
    cpuTlbMissLoad(a, cpuRegs.branchPending);
    return 0;
}
uint16_t umRead16(uint32_t a)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory read16  from address %8.8x", a);
    cpuTlbMissLoad(a, cpuRegs.branchPending);
    return 0;
}
uint32_t umRead32(uint32_t a)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory read32  from address %8.8x (Status=%8.8x)", a,
                          cpuRegs.CP0[cop0Status]);
    cpuTlbMissLoad(a, cpuRegs.branchPending);
    return 0;
}
// The destination is left unwritten, so there is no filler value here as there is in the narrower
// reads.
void umRead64(uint32_t a, uint64_t*)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory read64  from address %8.8x", a);
    cpuTlbMissLoad(a, cpuRegs.branchPending);
}
void umRead128(uint32_t a, uint64_t*)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory read128 from address %8.8x", a);
    cpuTlbMissLoad(a, cpuRegs.branchPending);
}
// The value is used for the trace line and then dropped; the miss is raised as a store, not as a
// load.
void umWrite8(uint32_t a, uint8_t v)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory write8   to  address %x with data %2.2x", a, v);
    cpuTlbMissStore(a, cpuRegs.branchPending);
}
void umWrite16(uint32_t a, uint16_t v)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory write16  to  address %x with data %4.4x", a, v);
    cpuTlbMissStore(a, cpuRegs.branchPending);
}
void umWrite32(uint32_t a, uint32_t v)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory write32  to  address %x with data %8.8x", a, v);
    cpuTlbMissStore(a, cpuRegs.branchPending);
}
void umWrite64(uint32_t a, const uint64_t* s)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory write64  to  address %x with data %8.8x_%8.8x", a,
                          uint32_t(s[0] >> 32), uint32_t(s[0]));
    cpuTlbMissStore(a, cpuRegs.branchPending);
}
void umWrite128(uint32_t a, const uint64_t* s)
{
    if (unknownMemTrace())
        traceEeUnknownMem("Unknown Memory write128 to  address %x with data %8.8x_%8.8x_%8.8x_%8.8x", a,
                          uint32_t(s[1] >> 32), uint32_t(s[1]), uint32_t(s[0] >> 32), uint32_t(s[0]));
    cpuTlbMissStore(a, cpuRegs.branchPending);
}

// Window 0x18000000.
uint16_t b8Read16(uint32_t a)
{
    if (unknownMemTrace())
        traceEeUnknownMem("b800000 Memory read16 address %x", a);
    // Halfword reads of this window give 0 without an exception, unlike the other widths, which
    // are registered with the unknown-memory handlers.
    return 0;
}

// Window 0x1A000000: the word at 0x1A000006 steps through 1, 2, 0 on successive reads.
uint32_t baReadCount;

uint16_t baRead16(uint32_t a)
{
    // Any other halfword in the window reads 0 and does not advance the counter.
    if (a != 0x1a000006)
        return 0;
    // Stepped modulo 3 so that the sequence stays unbroken past 2^32 reads.
    baReadCount = (baReadCount + 1) % 3;
    return uint16_t(baReadCount);
}
void baWrite16(uint32_t a, uint16_t v)
{
    if (unknownMemTrace())
        traceEeUnknownMem("ba00000 Memory write16 to  address %x with data %x", a, v);
}

// DEV9: the adapter sees 0x14000000 + n as 0x10000000 + n.
constexpr uint32_t kDev9Mask = 0x5bffffff;

uint8_t dev9Read8(uint32_t a)
{
    // The mask clears bit 26 (and bits 29 and 31), so 0x14000012 becomes 0x10000012. The trace
    // line below therefore shows the adapter's address, not the guest's.
    a &= kDev9Mask;
    uint8_t v = DEV9read8(a);
    conPrintLine("DEV9 read8 %8.8lx: %2.2lx", 0, (unsigned long)a, (unsigned long)v);
    return v;
}
uint16_t dev9Read16(uint32_t a)
{
    a &= kDev9Mask;
    uint16_t v = DEV9read16(a);
    conPrintLine("DEV9 read16 %8.8lx: %4.4lx", 0, (unsigned long)a, (unsigned long)v);
    return v;
}
uint32_t dev9Read32(uint32_t a)
{
    a &= kDev9Mask;
    uint32_t v = DEV9read32(a);
    conPrintLine("DEV9 read32 %8.8lx: %8.8lx", 0, (unsigned long)a, (unsigned long)v);
    return v;
}
void dev9Write8(uint32_t a, uint8_t v)
{
    a &= kDev9Mask;
    DEV9write8(a, v);
    conPrintLine("DEV9 write8 %8.8lx: %2.2lx", 0, (unsigned long)a, (unsigned long)v);
}
void dev9Write16(uint32_t a, uint16_t v)
{
    a &= kDev9Mask;
    DEV9write16(a, v);
    conPrintLine("DEV9 write16 %8.8lx: %4.4lx", 0, (unsigned long)a, (unsigned long)v);
}
void dev9Write32(uint32_t a, uint32_t v)
{
    a &= kDev9Mask;
    DEV9write32(a, v);
    conPrintLine("DEV9 write32 %8.8lx: %8.8lx", 0, (unsigned long)a, (unsigned long)v);
}

uint16_t spu2Read16(uint32_t a) { return SPU2read(a); }
void spu2Write16(uint32_t a, uint16_t v) { SPU2write(a, v); }

// VU micro memory windows. A write clears the microcode it changes before storing it.
using VuClearFn = void (*)(uint32_t offset, uint32_t length);

template <int Unit>
struct VuMicroWindow {
    // The window is 0x4000 bytes for both units. With VU0's mask its 4 KB repeat four times, so
    // 0x11001008 reaches offset 8; VU1's mask covers the window once.
    static constexpr uint32_t kMask = Unit == 0 ? 0xfff : 0x3fff;
    static uint8_t* micro() { return Unit == 0 ? vu0State.microMem : vu1State->microMem; }

    template <typename T>
    static T read(uint32_t a)
    {
        T v;
        // Copied with memcpy so that the access does not depend on the host's alignment or
        // aliasing rules.
        std::memcpy(&v, micro() + (a & kMask), sizeof(T));
        return v;
    }
    template <VuClearFn Clear>
    static void write(uint32_t a, const void* src, uint32_t size)
    {
        uint32_t off = a & kMask;
        // Storing the bytes that are already there changes no microcode, so the translated or
        // cached code stays valid and the costly clear is avoided.
        if (std::memcmp(micro() + off, src, size) == 0)
            return;
        // Micro instructions are 64 bits wide, so a narrower write spoils the whole pair it falls
        // in: 4 bytes at offset 0x14 clear 0x10 to 0x17. A quadword covers two pairs and clears 16
        // bytes.
        Clear(off & ~7u, size == 16 ? 16 : 8);
        std::memcpy(micro() + off, src, size);
    }

    static uint8_t r8(uint32_t a) { return read<uint8_t>(a); }
    static uint16_t r16(uint32_t a) { return read<uint16_t>(a); }
    static uint32_t r32(uint32_t a) { return read<uint32_t>(a); }
    static void r64(uint32_t a, uint64_t* d) { *d = read<uint64_t>(a); }
    static void r128(uint32_t a, uint64_t* d)
    {
        d[0] = read<uint64_t>(a);
        d[1] = read<uint64_t>(a + 8);
    }
    // The clear function is a template argument, not a captured value, so the lambdas capture
    // nothing and convert to the plain function pointers that the handler table takes.
    template <VuClearFn Clear>
    static int add()
    {
        return vtlbAddHandlerSet(
            r8, r16, r32, r64, r128,
            [](uint32_t a, uint8_t v) { write<Clear>(a, &v, 1); },
            [](uint32_t a, uint16_t v) { write<Clear>(a, &v, 2); },
            [](uint32_t a, uint32_t v) { write<Clear>(a, &v, 4); },
            [](uint32_t a, const uint64_t* s) { write<Clear>(a, s, 8); },
            [](uint32_t a, const uint64_t* s) { write<Clear>(a, s, 16); });
    }
};

// Built from two 64-bit register reads, low doubleword first.
void gsRead128(uint32_t a, uint64_t* d)
{
    gsRegRead64(a, &d[0]);
    gsRegRead64(a + 8, &d[1]);
}

// Handler ids of the windows, filled by every cold reset.
struct MemHandlerIds {
    int cdvd, win18, win1a, dev9, spu2;
    // Each VU has two sets that differ in what a write clears: the recompiler's code or the
    // interpreter's. memMapVuMemory picks one of them.
    int vu0MicroRec, vu1MicroRec, vu0MicroInt, vu1MicroInt;
    int iopCommon, iopPage1, iopPage3, iopPage8;
    // Index 0 is the default for the whole hardware window; the higher indices are laid over
    // single pages in memBuildPhysMap.
    int hw[kHwPageSetCount];
    int gsCommon, gsPage0, gsPage1;
};
MemHandlerIds ids;

// Has to run before anything is mapped, because the mapping functions pass on the ids stored here.
// Widths that a device does not serve get the unknown-memory handlers, which raise the guest's TLB
// miss.
void registerHandlerSets()
{
    ids.cdvd = vtlbAddHandlerSet(iopCdvdSegRead8, umRead16, umRead32, umRead64, umRead128,
                                 iopCdvdSegWrite8, umWrite16, umWrite32, umWrite64, umWrite128);
    ids.win18 = vtlbAddHandlerSet(umRead8, b8Read16, umRead32, umRead64, umRead128, umWrite8,
                                  umWrite16, umWrite32, umWrite64, umWrite128);
    ids.win1a = vtlbAddHandlerSet(umRead8, baRead16, umRead32, umRead64, umRead128, umWrite8,
                                  baWrite16, umWrite32, umWrite64, umWrite128);
    ids.dev9 = vtlbAddHandlerSet(dev9Read8, dev9Read16, dev9Read32, umRead64, umRead128, dev9Write8,
                                 dev9Write16, dev9Write32, umWrite64, umWrite128);
    ids.spu2 = vtlbAddHandlerSet(umRead8, spu2Read16, umRead32, umRead64, umRead128, umWrite8,
                                 spu2Write16, umWrite32, umWrite64, umWrite128);
    ids.vu0MicroRec = VuMicroWindow<0>::add<vu0RecInvalidateRange>();
    ids.vu1MicroRec = VuMicroWindow<1>::add<vu1RecInvalidateRange>();
    ids.vu0MicroInt = VuMicroWindow<0>::add<vu0InterpInvalidateRange>();
    ids.vu1MicroInt = VuMicroWindow<1>::add<vu1InterpInvalidateRange>();
// The page name is pasted into the handler names, so IOP_SET(Page1) registers iopHwPage1Read8 and
// its siblings. The 64-bit and 128-bit accesses are unknown memory in all four sets.
#define IOP_SET(page)                                                                          \
    vtlbAddHandlerSet(iopHw##page##Read8, iopHw##page##Read16, iopHw##page##Read32, umRead64,  \
                      umRead128, iopHw##page##Write8, iopHw##page##Write16, iopHw##page##Write32, \
                      umWrite64, umWrite128)
    ids.iopCommon = IOP_SET(Generic);
    ids.iopPage1 = IOP_SET(Page1);
    ids.iopPage3 = IOP_SET(Page3);
    ids.iopPage8 = IOP_SET(Page8);
#undef IOP_SET
    for (int i = 0; i < kHwPageSetCount; ++i) {
        const HwPageSet s = hwPageSet(i);
        ids.hw[i] = vtlbAddHandlerSet(s.r8, s.r16, s.r32, s.r64, s.r128, s.w8, s.w16, s.w32, s.w64, s.w128);
    }
    ids.gsCommon = vtlbAddHandlerSet(gsRegRead8, gsRegRead16, gsRegRead32, gsRegRead64, gsRead128,
                                     gsRegWrite8, gsRegWrite16, gsRegWrite32, gsRegWrite64, gsRegWrite128);
    // Differs from the common set in the 64-bit and 128-bit writes alone, as does the page 1 set
    // below.
    ids.gsPage0 = vtlbAddHandlerSet(gsRegRead8, gsRegRead16, gsRegRead32, gsRegRead64, gsRead128,
                                    gsRegWrite8, gsRegWrite16, gsRegWrite32, gsRegWrite64Page0, gsRegWrite128Page0);
    ids.gsPage1 = vtlbAddHandlerSet(gsRegRead8, gsRegRead16, gsRegRead32, gsRegRead64, gsRead128,
                                    gsRegWrite8, gsRegWrite16, gsRegWrite32, gsRegWrite64Page1, gsRegWrite128Page1);
}

// Size of a file, -1 when it is missing or not a plain file.
int64_t fileSize(const std::string& path)
{
    if (!statIsFile(path))
        return -1;
    return statFileSize(path);
}

// The bytes of a file of size bytes that fit into maxSize.
uint32_t sizeToRead(int64_t size, uint32_t maxSize)
{
    // Compared in 64 bits before narrowing, so a file of more than 4 GB is cut to maxSize instead
    // of wrapping to a small number. The size must not be negative; both callers rule out the -1
    // of a missing file first.
    return size < int64_t(maxSize) ? uint32_t(size) : maxSize;
}

// Reads up to maxSize bytes of the file into dest. Returns the run-time library's error
// number when the file cannot be opened, 0 otherwise.
int readFileInto(const std::string& path, uint8_t* dest, uint32_t size, uint32_t maxSize)
{
    FILE* f = std::fopen(pathToHost(path).c_str(), "rb");
    // A failed open has to give a nonzero result, since 0 means success to the callers; EIO stands
    // in when the library left errno at 0.
    if (f == nullptr)
        return errno != 0 ? errno : EIO;
    size_t got = std::fread(dest, 1, size < maxSize ? size : maxSize, f);
    (void)got;
    std::fclose(f);
    return 0;
}

} // namespace

// A second call keeps the existing block and just sets the same pointers again.
void memAlloc()
{
    if (memBlockBase == nullptr) {
        // The allocator may fail by throwing or by returning null; both end in the one exception
        // below with its own message.
        try {
            memBlockBase = vtlbBufferAlloc(kMemBlockSize, 4096);
        } catch (const Exception::OutOfMemory&) {
            memBlockBase = nullptr;
        }
        if (memBlockBase == nullptr)
            throw Exception::OutOfMemory("memAlloc > failed to allocate PS2's base ram/rom/scratchpad.");
    }
    // The areas lie end to end in the order of the size constants: RAM ends at 0x2000000 where the
    // ROM starts, the ROM's 0x400000 bytes end at 0x2400000, and so on. The scratchpad's 0x4000
    // bytes from 0x2690000 end exactly at kMemBlockSize, so changing one size means moving every
    // later offset and the total.
    memRam = memBlockBase;
    memRom = memBlockBase + 0x2000000;
    memRom1 = memBlockBase + 0x2400000;
    memRom2 = memBlockBase + 0x2440000;
    memErom = memBlockBase + 0x24c0000;
    memHw = memBlockBase + 0x2680000;
    memScratchpad = memBlockBase + 0x2690000;
}

void memFree()
{
    vtlbBufferFree(memBlockBase, kMemBlockSize);
    // Clearing the base pointer is what makes a later memAlloc allocate again; the others pointed
    // into the freed block.
    memBlockBase = memRam = memRom = memRom1 = memRom2 = memErom = memHw = memScratchpad = nullptr;
}

// Maps memory first and then the device windows, wide ranges before the single pages inside them.
// The order matters because the ranges overlap: a wide mapping made last would cover the
// page-specific handlers.
void memBuildPhysMap()
{
    vtlbMapHostRange(memRam, 0x00000000, kMemRamSize, 0);
    vtlbMapHostRange(memRom, 0x1fc00000, kMemRomSize, 0);
    vtlbMapHostRange(memRom1, 0x1e000000, kMemRom1Size, 0);
    vtlbMapHostRange(memRom2, 0x1e400000, kMemRom2Size, 0);
    vtlbMapHostRange(memErom, 0x1e040000, kMemEromSize, 0);
    // Without IOP memory the window is left out of the map. The 8 MB window is passed together
    // with the memory's own size, while the ROMs above fill their windows and pass 0.
    if (iopRam != nullptr)
        vtlbMapHostRange(iopRam, 0x1c000000, 0x800000, kIopRamSize);

    // Default for the 64 KB of hardware registers; pages 0x8000 to 0xa000, 0xc000 and 0xd000 keep
    // it, as nothing below maps them again.
    vtlbMapHandlerRange(ids.hw[0], 0x10000000, 0x10000);
    vtlbMapHandlerRange(ids.dev9, 0x14000000, 0x10000);
    vtlbMapHandlerRange(ids.win18, 0x18000000, 0x10000);
    vtlbMapHandlerRange(ids.win1a, 0x1a000000, 0x10000);
    vtlbMapHandlerRange(ids.gsCommon, 0x12000000, 0x10000);
    vtlbMapHandlerRange(ids.spu2, 0x1f000000, 0x10000);
    vtlbMapHandlerRange(ids.cdvd, 0x1f400000, 0x10000);
    vtlbMapHandlerRange(ids.iopCommon, 0x1f800000, 0x10000);
    vtlbMapHandlerRange(ids.spu2, 0x1f900000, 0x10000);

    // Sets 1 to 8 go to pages 0 to 7 in order: n = 3 puts set 4 at 0x10003000. Sets 9 to 11 follow
    // by hand because their pages are not consecutive.
    for (uint32_t n = 0; n < 8; ++n)
        vtlbMapHandlerRange(ids.hw[1 + n], 0x10000000 + n * 0x1000, 0x1000);
    vtlbMapHandlerRange(ids.hw[9], 0x1000b000, 0x1000);
    vtlbMapHandlerRange(ids.hw[10], 0x1000e000, 0x1000);
    vtlbMapHandlerRange(ids.hw[11], 0x1000f000, 0x1000);

    vtlbMapHandlerRange(ids.gsPage0, 0x12000000, 0x1000);
    vtlbMapHandlerRange(ids.gsPage1, 0x12001000, 0x1000);
    // Pages 1, 3 and 8 of the IOP window get their own sets; the rest of its 64 KB stays with the
    // generic one.
    vtlbMapHandlerRange(ids.iopPage1, 0x1f801000, 0x1000);
    vtlbMapHandlerRange(ids.iopPage3, 0x1f803000, 0x1000);
    vtlbMapHandlerRange(ids.iopPage8, 0x1f808000, 0x1000);
}

// The guard tests the id of the last VU set registered, which covers the other three, and is also
// true before any reset, when both the count and the id are 0.
void memMapVuMemory()
{
    // The windows belong to the handler sets of the running reset; before the first one
    // there is nothing to map.
    if (vtlbHandlerCount <= ids.vu1MicroInt || vuMemBlock == nullptr)
        return;
    // The recompiler counts as active when its option is on and its bit in the failure mask is
    // clear: bit value 2 for VU0, 4 for VU1.
    bool vu0Rec = (emuSettings.Options & optVu0Rec) != 0 && (sysRecFailMask & 2) == 0;
    bool vu1Rec = (emuSettings.Options & optVu1Rec) != 0 && (sysRecFailMask & 4) == 0;
    // The set must match the back end that runs the microcode, or a guest write would clear the
    // other one's code and leave stale code to execute. A change of back end therefore needs this
    // mapping again.
    vtlbMapHandlerRange(vu0Rec ? ids.vu0MicroRec : ids.vu0MicroInt, 0x11000000, 0x4000);
    vtlbMapHandlerRange(vu1Rec ? ids.vu1MicroRec : ids.vu1MicroInt, 0x11008000, 0x4000);
    // Data memory needs no clearing on writes, so it is mapped straight to host memory. VU0's is
    // smaller than its window and its size is passed along.
    vtlbMapHostRange(vu0State.dataMem, 0x11004000, 0x4000, kVu0MemSize);
    vtlbMapHostRange(vu1State->dataMem, 0x1100c000, 0x4000, 0);
}

std::string memBiosPath()
{
    return pathJoin(emuSettings.folders.BiosDir, emuSettings.Bios);
}

void memLoadRomModule(const char* name, uint8_t* dest, uint32_t maxSize)
{
    // Three places are tried in turn. For a BIOS file bios.bin and the module rom1 they are
    // bios.bin.rom1, bios.rom1 and rom1.bin in the BIOS folder.
    const std::string bios = memBiosPath();
    const std::string candidates[3] = {
        strFromFormat("%hs.%s", &bios, name),
        pathSwapExt(bios, name),
        pathJoin(emuSettings.folders.BiosDir, name) + ".bin",
    };
    for (const std::string& path : candidates) {
        const int64_t size = fileSize(path);
        // A missing file gives -1 and an empty one 0; both move on to the next candidate.
        if (size > 0) {
            // A module that is there but cannot be read is reported, not taken as loaded.
            errnoReport(path, "Bios Warning", readFileInto(path, dest, sizeToRead(size, maxSize), maxSize));
            // The search ends at the first file with content, even if reading it failed and was
            // reported.
            return;
        }
    }
    // A missing module is a warning, not an error: its area keeps the zeros that the cold reset
    // put there.
    conPrintWarn("Bios Warning > %s not found.", 0, name);
}

void memColdReset()
{
    // Every page has to be writable before the clear below, whatever access rights the block had
    // until now.
    hostPagesAccess(memBlockBase, kMemBlockSize, kPagesReadWrite, false);
    std::memset(memBlockBase, 0, kMemBlockSize);

    // The order is fixed: the handler sets go into the table after its setup, and both mapping
    // calls use the ids of those sets.
    vtlbSetup();
    registerHandlerSets();
    memBuildPhysMap();
    memMapVuMemory();

    // Three virtual segments of 512 MB show the same physical memory from 0 up. Thus 0xbfc00000 in
    // the second one reaches physical 0x1fc00000, the start of the ROM.
    vtlbMapVirtToPhys(0x80000000, 0, 0x20000000);
    vtlbMapVirtToPhys(0xa0000000, 0, 0x20000000);
    vtlbMapVirtToPhys(0x00000000, 0, 0x20000000);
    // Covers 0x20000000 to 0x7fffffff, the gap between the low segment and the one at 0x80000000.
    vtlbUnmapVirt(0x20000000, 0x60000000);

    // The images are loaded after the clear, which would otherwise wipe them. Unlike its companion
    // modules the BIOS is required, so a missing, empty or unreadable file ends the reset with an
    // exception.
    const std::string bios = memBiosPath();
    const int64_t size = fileSize(bios);
    if (size < 0)
        throw Exception::FileNotFound(bios, "The specified Bios file was not found.  A bios is required "
                                            "for Kovra to run.\n\nFile not found");
    if (size == 0)
        throw Exception::EndOfStream(bios, "The specified Bios file is empty.  A bios is required "
                                           "for Kovra to run.");
    // A BIOS that is there but cannot be read must not leave an empty ROM running.
    errnoToException(bios, readFileInto(bios, memRom, sizeToRead(size, kMemRomSize), kMemRomSize));

    // The hook looks at the ROM contents, so it can run no earlier than here. The minor number is
    // the low byte: 0x0200 prints as 2.0.
    biosVersion = memBiosVersionHook();
    conPrintInfo("Bios Version %d.%d", 0, biosVersion >> 8, biosVersion & 0xff);

    memLoadRomModule("rom1", memRom1, kMemRom1Size);
    memLoadRomModule("rom2", memRom2, kMemRom2Size);
    memLoadRomModule("erom", memErom, kMemEromSize);
}
