/*
 * Routes the IOP's memory accesses by the upper 16 bits of the physical address. Two page tables
 * map RAM, ROM and register images straight to host memory, while device pages go to handlers.
 * psxMemAlloc has to run before psxMemRebuild, which fills the tables, and bus accesses need both.
 * The bus functions try the hardware page before the tables, since that page is mapped there too.
 * The copy and string helpers at the end use the read table directly and run no device handlers.
 */
#include "iop/memory.h"

#include <algorithm>
#include <cstring>

#include "ee/memory.h"
#include "ee/vtlb.h"
#include "foundation/alignedmem.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/trace.h"
#include "iop/cdvd.h"
#include "iop/cpu_provider.h"
#include "iop/hw.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"

uint8_t* iopMemBlock;
uint8_t* iopRam;
uint8_t* iopParallelPort;
uint8_t* iopHwRegs;
uint8_t* iopSifRegs;
uint8_t** iopWritePages;
uint8_t** iopReadPages;

namespace {

// One allocation holds both tables, the write pointers first and the read pointers after them.
constexpr uint32_t kPageTableBytes = 2 * kIopPageCount * sizeof(uint8_t*);

// Page numbers are physical addresses shifted right by 16, so 0x1f80 covers 0x1f800000 to
// 0x1f80ffff.
constexpr uint32_t kPageSif = 0x1d00;
constexpr uint32_t kPageDev9 = 0x1000;
constexpr uint32_t kPageCdvd = 0x1f40;
constexpr uint32_t kPageHw = 0x1f80;
constexpr uint32_t kPageSpu2 = 0x1f90;
constexpr uint32_t kStatusIsolateCache = 0x10000;

// Dropping the top three bits makes the cached and uncached segments coincide: 0x80001000 and
// 0xa0001000 both become 0x00001000. Page numbers therefore stay at or below 0x1fff.
inline uint32_t physOf(uint32_t address) { return address & 0x1fffffff; }
inline uint32_t pageOf(uint32_t phys) { return phys >> 16; }
inline uint32_t offsetOf(uint32_t phys) { return phys & 0xffff; }

inline bool unknownMemTrace() { return (DevLogFlags & traceMask(kTraceIopUnknownMem)) != 0; }
// CP0 register 12 is the status register. While its bit 16 is set, stores are meant for the cache
// and must not reach memory.
inline bool cacheIsolated() { return (iopCpuState.CP0[12] & kStatusIsolateCache) != 0; }

// memcpy allows an address of any alignment and avoids reading bytes through a pointer of the
// wrong type.
template <typename T>
inline T loadAt(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
inline void storeAt(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// Tells the active CPU that a stored word has changed. The address is rounded down to its word, so
// a byte store at 0x1237 reports 0x1234.
inline void invalidateWord(uint32_t phys) { iopActiveCpu->invalidateRange(phys & 0x1ffffffc, 1); }

// The EE side's SIF words in the EE hardware page image, at 0x1000F2x0.
inline uint8_t* eeSifWord(uint32_t reg) { return memHw + 0xf200 + reg; }

// The IOP side's image of the SIF page: 256 bytes, repeated through the page. An access
// takes the naturally aligned unit that holds its address, so no width reaches past the
// image.
template <typename T>
inline uint8_t* sifImage(uint32_t phys)
{
    // The size is a power of two, so subtracting the width gives both the wrap and the alignment.
    // For 32 bits the mask is 0xfc, and 0x1d000157 lands at 0x54.
    return iopSifRegs + (phys & (kIopSifRegsSize - sizeof(T)));
}

// Updates the control word at 0x40 in the EE's page image; the value written is a command and is
// not stored as it stands. Bits 4 to 7 of the value select flags: if one of them is already set,
// all the selected flags are cleared, otherwise all are set. From 0, writing 0x20 gives 0x2020,
// and writing 0x20 again gives 0x2000.
template <typename T>
void sifControlWrite(T v)
{
    T c = loadAt<T>(eeSifWord(0x40));
    // This has to precede the flag update, which works on the changed word. It replaces bits 12 to
    // 15 with 2 and leaves the flags in bits 4 to 7 alone.
    if ((v & 0xa0) != 0)
        c = T((c & T(~T(0xf000))) | 0x2000);
    T b = T(v & 0xf0);
    if ((c & b) != 0)
        c = T(c & ~b);
    else
        c = T(c | b);
    storeAt<T>(eeSifWord(0x40), c);
}

template <typename T>
T sifRead(uint32_t phys)
{
    // Bits 4 to 7 alone choose the register, so the 256-byte pattern repeats through the page.
    const uint32_t reg = phys & 0xf0;
    T value;
    switch (reg) {
    case 0x00:
    case 0x10:
        value = loadAt<T>(eeSifWord(reg));
        break;
    case 0x20:
    case 0x30:
        // These two registers show the EE's words only to 32-bit reads. A 16-bit read takes the
        // local image, which is also where sifWrite16 puts its values for them.
        value = sizeof(T) == 4 ? loadAt<T>(eeSifWord(reg)) : loadAt<T>(sifImage<T>(phys));
        break;
    case 0x40:
        // The extra bits are added to the result only and the stored word stays as it was. A
        // stored 0x2020 reads as 0xf0002022 at 32 bits and as 0x2022 at 16.
        value = T(loadAt<T>(eeSifWord(0x40)) | T(sizeof(T) == 4 ? 0xf0000002u : 0x0002u));
        break;
    case 0x60:
        value = 0;
        break;
    default:
        value = loadAt<T>(sifImage<T>(phys));
        break;
    }
    if (DevLogFlags & traceMask(kTraceSif))
        traceSif("Sif reg read %x value %x", phys, uint32_t(value));
    return value;
}

void sifWrite16(uint32_t phys, uint16_t value)
{
    switch (phys & 0xf0) {
    case 0x10:
        storeAt<uint16_t>(eeSifWord(0x10), value);
        break;
    case 0x40:
        sifControlWrite<uint16_t>(value);
        break;
    case 0x60:
        // The whole 32-bit word is cleared whatever the value or width of the write.
        storeAt<uint32_t>(eeSifWord(0x60), 0);
        break;
    default:
        storeAt<uint16_t>(sifImage<uint16_t>(phys), value);
        break;
    }
}

void sifWrite32(uint32_t phys, uint32_t value)
{
    if (DevLogFlags & traceMask(kTraceEeUnknownMem))
        traceEeUnknownMem("iop Sif reg write %x value %x", phys, value);
    switch (phys & 0xf0) {
    // A 32-bit write here is dropped, so the EE's word keeps its value.
    case 0x00:
        break;
    case 0x10:
        storeAt<uint32_t>(eeSifWord(0x10), value);
        break;
    case 0x20:
        // Ones in the value clear bits: 0x0f written with 0x05 leaves 0x0a.
        storeAt<uint32_t>(eeSifWord(0x20), loadAt<uint32_t>(eeSifWord(0x20)) & ~value);
        break;
    case 0x30:
        // Ones in the value set bits, the reverse of register 0x20: 0x0a written with 0x05 gives
        // 0x0f.
        storeAt<uint32_t>(eeSifWord(0x30), loadAt<uint32_t>(eeSifWord(0x30)) | value);
        break;
    case 0x40:
        sifControlWrite<uint32_t>(value);
        break;
    case 0x60:
        storeAt<uint32_t>(eeSifWord(0x60), 0);
        break;
    default:
        storeAt<uint32_t>(sifImage<uint32_t>(phys), value);
        break;
    }
}

// Hardware page 0x1F80: pages 1, 3 and 8 have their handlers, the rest is the image.
#define IOP_HW_DISPATCH(call, image)                          \
    switch (phys & 0xf000) {                                  \
    case 0x1000: return iopHwPage1##call;                     \
    case 0x3000: return iopHwPage3##call;                     \
    case 0x8000: return iopHwPage8##call;                     \
    default: return image;                                    \
    }

template <typename T>
inline T image(uint32_t phys)
{
    return loadAt<T>(iopHwRegs + offsetOf(phys));
}
template <typename T>
inline void setImage(uint32_t phys, T v)
{
    storeAt<T>(iopHwRegs + offsetOf(phys), v);
}

// Bits 12 to 15 pick the handler, so 0x1f801450 goes to iopHwPage1Read8 and 0x1f802070 reads the
// image. Each case of the macro returns, so these bodies need nothing after it.
uint8_t hwRead8(uint32_t phys) { IOP_HW_DISPATCH(Read8(phys), image<uint8_t>(phys)) }
uint16_t hwRead16(uint32_t phys) { IOP_HW_DISPATCH(Read16(phys), image<uint16_t>(phys)) }
uint32_t hwRead32(uint32_t phys) { IOP_HW_DISPATCH(Read32(phys), image<uint32_t>(phys)) }
void hwWrite8(uint32_t phys, uint8_t v) { IOP_HW_DISPATCH(Write8(phys, v), setImage(phys, v)) }
void hwWrite16(uint32_t phys, uint16_t v) { IOP_HW_DISPATCH(Write16(phys, v), setImage(phys, v)) }
void hwWrite32(uint32_t phys, uint32_t v) { IOP_HW_DISPATCH(Write32(phys, v), setImage(phys, v)) }
#undef IOP_HW_DISPATCH

// 16- and 32-bit accesses: the hardware page, then the table (with the SIF page), then the
// segments. SPU2 answers only at 16 bits, and only the 16-bit misses are traced.
template <typename T>
T busReadWide(uint32_t address)
{
    // The tests on this constant are ordinary ifs, so both branches must compile for both widths.
    // The casts to T are there for that.
    constexpr bool half = sizeof(T) == 2;
    const uint32_t phys = physOf(address);
    const uint32_t page = pageOf(phys);
    // This has to come before the table lookup. The hardware page has a table entry too, and
    // taking it would read the raw image without the handlers.
    if (page == kPageHw)
        return half ? T(hwRead16(phys)) : T(hwRead32(phys));
    if (const uint8_t* p = iopReadPages[page]) {
        // The SIF image is only 256 bytes long, while a page offset can reach 0xffff, so the plain
        // load below must not be used for this page.
        if (page == kPageSif)
            return sifRead<T>(phys);
        return loadAt<T>(p + offsetOf(phys));
    }
    if (half && page == kPageSpu2)
        return T(SPU2read(phys));
    if (page == kPageDev9)
        return half ? T(DEV9read16(phys)) : T(DEV9read32(phys));
    if (half && unknownMemTrace())
        traceIopUnknownMem("err lh %8.8lx", (unsigned long)phys);
    return 0;
}

template <typename T>
void busWriteWide(uint32_t address, T value)
{
    constexpr bool half = sizeof(T) == 2;
    const uint32_t phys = physOf(address);
    const uint32_t page = pageOf(phys);
    if (page == kPageHw) {
        if (half)
            hwWrite16(phys, uint16_t(value));
        else
            hwWrite32(phys, value);
        return;
    }
    // ROM and the SIF page have no write entry and come out null here. With the cache isolated, a
    // RAM store fails the test as well, matches no segment below and is dropped.
    if (uint8_t* p = iopWritePages[page]; p != nullptr && !cacheIsolated()) {
        storeAt<T>(p + offsetOf(phys), value);
        invalidateWord(phys);
        return;
    }
    if (page == kPageSif) {
        if (half)
            sifWrite16(phys, uint16_t(value));
        else
            sifWrite32(phys, value);
    } else if (half && page == kPageSpu2) {
        SPU2write(phys, uint16_t(value));
    } else if (page == kPageDev9) {
        if (half)
            DEV9write16(phys, uint16_t(value));
        else
            DEV9write32(phys, value);
    } else if (half && unknownMemTrace()) {
        traceIopUnknownMem("err sh %8.8lx = %x", (unsigned long)phys, uint32_t(value));
    }
}

} // namespace

// May be called again: existing allocations are kept and only the pointers into the block are set
// anew. Failure of either allocation throws, and a block already obtained stays in iopMemBlock for
// the next call or psxMemRelease.
void psxMemAlloc()
{
    if (iopMemBlock == nullptr) {
        try {
            iopMemBlock = vtlbBufferAlloc(kIopMemBlockSize, 4096);
        } catch (const Exception::OutOfMemory&) {
            iopMemBlock = nullptr;
        }
        if (iopMemBlock == nullptr)
            throw Exception::OutOfMemory("psxMemAlloc > failed allocating memory for the IOP processor.");
    }
    // One block holds 2 MB of RAM, then 64 KB each for the parallel port and the hardware
    // registers, then the SIF image. These pointers are views into it and must not be freed
    // separately.
    iopRam = iopMemBlock;
    iopParallelPort = iopMemBlock + 0x200000;
    iopHwRegs = iopMemBlock + 0x210000;
    iopSifRegs = iopMemBlock + 0x220000;
    if (iopWritePages == nullptr) {
        iopWritePages = static_cast<uint8_t**>(alignedMalloc(kPageTableBytes, 16));
        if (iopWritePages == nullptr)
            throw Exception::OutOfMemory("psxMemAlloc > failed allocating memory for the IOP page tables.");
        // Null entries mean unmapped, so nothing is reachable through the tables until
        // psxMemRebuild has run.
        std::memset(iopWritePages, 0, kPageTableBytes);
        iopReadPages = iopWritePages + kIopPageCount;
    }
}

void psxMemRelease()
{
    if (iopMemBlock != nullptr)
        vtlbBufferFree(iopMemBlock, kIopMemBlockSize);
    iopMemBlock = iopRam = iopParallelPort = iopHwRegs = iopSifRegs = nullptr;
    // This frees the read table as well, since iopReadPages points into the same allocation. The
    // ROM buffers it refers to are not owned here and stay.
    alignedFree(iopWritePages);
    iopWritePages = iopReadPages = nullptr;
}

// Clears the whole memory block as well as the tables, so guest RAM and the register images are
// lost. ROM is mapped only if its pointers are set by then; a ROM buffer that moves later leaves
// stale entries until the next call.
void psxMemRebuild()
{
    if (iopMemBlock == nullptr || iopWritePages == nullptr)
        return;
    std::memset(iopWritePages, 0, kPageTableBytes);
    std::memset(iopMemBlock, 0, kIopMemBlockSize);
    // 0x80 pages span 8 MB, in which the 2 MB of RAM appear four times. Page 0x25 maps to RAM page
    // 5, so 0x00250010 and 0x00050010 are the same byte.
    for (uint32_t page = 0; page < 0x80; ++page)
        iopReadPages[page] = iopWritePages[page] = iopRam + ((page & 0x1f) << 16);
    iopReadPages[0x1f00] = iopWritePages[0x1f00] = iopParallelPort;
    iopReadPages[kPageHw] = iopWritePages[kPageHw] = iopHwRegs;
    // ROM goes into the read table alone, so guest stores to it find no write entry. 64 pages
    // cover 4 MB from 0x1fc00000.
    if (memRom != nullptr)
        for (uint32_t k = 0; k < 64; ++k)
            iopReadPages[0x1fc0 + k] = memRom + k * 0x10000;
    if (memRom1 != nullptr)
        for (uint32_t k = 0; k < 4; ++k)
            iopReadPages[0x1e00 + k] = memRom1 + k * 0x10000;
    // The missing write entry is deliberate in effect: it sends SIF stores past the table to the
    // register code.
    iopReadPages[kPageSif] = iopSifRegs;
}

uint8_t iopBusRead8(uint32_t address)
{
    const uint32_t phys = physOf(address);
    const uint32_t page = pageOf(phys);
    if (page == kPageHw)
        return hwRead8(phys);
    if (page == kPageCdvd)
        return iopCdvdSegRead8(phys);
    if (const uint8_t* p = iopReadPages[page]) {
        // Byte reads take the local image for every SIF register, even those for which sifRead
        // consults the EE's words.
        if (page == kPageSif)
            return p[phys & 0xff];
        return p[offsetOf(phys)];
    }
    if (page == kPageDev9)
        return DEV9read8(phys);
    if (unknownMemTrace())
        traceIopUnknownMem("err lb %8.8lx", (unsigned long)phys);
    return 0;
}

uint16_t iopBusRead16(uint32_t address) { return busReadWide<uint16_t>(address); }
uint32_t iopBusRead32(uint32_t address) { return busReadWide<uint32_t>(address); }

void iopBusWrite8(uint32_t address, uint32_t value)
{
    const uint32_t phys = physOf(address);
    const uint32_t page = pageOf(phys);
    const uint8_t byte = uint8_t(value);
    if (page == kPageHw)
        return hwWrite8(phys, byte);
    if (page == kPageCdvd)
        return iopCdvdSegWrite8(phys, byte);
    // The same rule as for wider stores: an isolated cache keeps the byte out of memory, and a
    // completed store is reported to the CPU.
    if (uint8_t* p = iopWritePages[page]; p != nullptr && !cacheIsolated()) {
        p[offsetOf(phys)] = byte;
        invalidateWord(phys);
        return;
    }
    if (page == kPageSif) {
        conPrintLine("sw8 [0x%08X]=0x%08X", 0, phys, uint32_t(byte));
        // A byte store changes the local image only, even at offsets where wider stores update the
        // EE's words.
        iopSifRegs[phys & 0xff] = byte;
    } else if (page == kPageDev9) {
        DEV9write8(phys, byte);
    } else if (unknownMemTrace()) {
        traceIopUnknownMem("err sb %8.8lx = %x", (unsigned long)phys, uint32_t(byte));
    }
}

void iopBusWrite16(uint32_t address, uint32_t value) { busWriteWide<uint16_t>(address, uint16_t(value)); }
void iopBusWrite32(uint32_t address, uint32_t value) { busWriteWide<uint32_t>(address, value); }

uint8_t iopCdvdSegRead8(uint32_t address)
{
    // Only the low eight bits select a register, so the set repeats every 256 bytes: 0x1f402005 is
    // register 0x05.
    const uint8_t reg = uint8_t(address & 0xff);
    const uint8_t value = cdvdReadReg(reg);
    if (DevLogFlags & traceMask(kTraceIopHw))
        traceIopHw("HwRead8 from Cdvd [segment 0x1f40], addr 0x%02x = 0x%02x", reg, value);
    return value;
}

void iopCdvdSegWrite8(uint32_t address, uint8_t value)
{
    const uint8_t reg = uint8_t(address & 0xff);
    cdvdWriteReg(reg, value);
    if (DevLogFlags & traceMask(kTraceIopHw))
        traceIopHw("HwWrite8 to Cdvd [segment 0x1f40], addr 0x%02x = 0x%02x", reg, value);
}

// Uses the read table, so ROM addresses resolve too, and register pages give their raw image. For
// the SIF page the offset is not folded into the 256 bytes; iopHostSpan tells whether the pointer
// may be used and for how long.
uint8_t* iopPhysToHost(uint32_t address)
{
    if (iopReadPages == nullptr)
        return nullptr;
    const uint32_t phys = physOf(address);
    uint8_t* p = iopReadPages[pageOf(phys)];
    return p == nullptr ? nullptr : p + offsetOf(phys);
}

// Counts the bytes usable from iopPhysToHost(address) up to the end of its page, or 0 if there are
// none. 0x0001fff0 gives 0x10, and 0x1d000040 gives 0xc0. Neighbouring guest pages need not be
// neighbours in host memory, so the count never crosses a page.
size_t iopHostSpan(uint32_t address)
{
    if (iopPhysToHost(address) == nullptr)
        return 0;
    const uint32_t phys = physOf(address);
    const uint32_t limit = pageOf(phys) == kPageSif ? kIopSifRegsSize : 0x10000;
    const uint32_t offset = offsetOf(phys);
    return offset < limit ? limit - offset : 0;
}

// Copies page by page and stops at the first address without host memory, so a result below size
// means a partial copy. 0x30 bytes from 0x0001fff0 take two rounds, 0x10 and then 0x20.
size_t iopCopyFromGuest(void* dest, uint32_t address, size_t size)
{
    auto* out = static_cast<uint8_t*>(dest);
    size_t done = 0;
    while (done < size) {
        const uint32_t at = address + uint32_t(done);
        const size_t n = std::min(iopHostSpan(at), size - done);
        if (n == 0)
            break;
        std::memcpy(out + done, iopPhysToHost(at), n);
        done += n;
    }
    return done;
}

// The counterpart of iopCopyFromGuest, with the same partial result. It also goes by the read
// table, so the write table and cache isolation play no part, and it does not call
// invalidateRange.
size_t iopCopyToGuest(uint32_t address, const void* src, size_t size)
{
    const auto* in = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < size) {
        const uint32_t at = address + uint32_t(done);
        const size_t n = std::min(iopHostSpan(at), size - done);
        if (n == 0)
            break;
        std::memcpy(iopPhysToHost(at), in + done, n);
        done += n;
    }
    return done;
}

// Returns whether the first address is mapped, not whether the whole string fitted. The text ends
// at a zero byte, at unmapped memory or after max - 1 characters, and is terminated in each case.
// With max 0 nothing is written to dest.
bool iopReadGuestString(uint32_t address, char* dest, size_t max)
{
    size_t len = 0;
    bool mapped = iopHostSpan(address) != 0;
    while (len + 1 < max) {
        const uint32_t at = address + uint32_t(len);
        // Limiting the span before the search keeps memchr inside the mapped page and leaves one
        // byte of dest for the terminator.
        size_t span = std::min(iopHostSpan(at), max - 1 - len);
        if (span == 0)
            break;
        const char* p = reinterpret_cast<const char*>(iopPhysToHost(at));
        const void* nul = std::memchr(p, 0, span);
        const size_t n = nul != nullptr ? size_t(static_cast<const char*>(nul) - p) : span;
        std::memcpy(dest + len, p, n);
        len += n;
        if (nul != nullptr)
            break;
    }
    if (max > 0)
        dest[len] = '\0';
    return mapped;
}
