/*
 * Loads a MIPS executable into EE RAM and prepares the CPU registers to start it, or only computes
 * the CRC of one on the disc. loadElfFile lets the BIOS run first, reads the whole file into an
 * ElfObject, checks its headers, copies the segments and scans the sections for the lowest
 * allocated address, below which elfSetBootArgs builds the argument block. gameElfCrc and
 * elfLowestAllocAddr carry results between these steps and to other callers, so their order
 * matters. Broken files leave by exception; a file whose size cannot be found gives -1, or 0 from
 * loadElfCRC.
 */
#include "system/elf.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ee/events.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/trace.h"
#include "iop/iso9660.h"
#include "settings/settings.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/patch_dovex.h"
#include "system/patch_xml.h"

uint32_t elfLowestAllocAddr = 0xffffffff;
char elfBootArgString[256] = "ez.m2v";

namespace {

constexpr uint32_t kRamMask = 0x1ffffff;
constexpr uint32_t kPhdrSize = 32;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kPtLoad = 1;
constexpr const char kOsdsys[] = "rom0:OSDSYS";

bool elfTraceOn()
{
    return (DevLogFlags & traceMask(kTraceElf)) != 0;
}

constexpr int64_t kElfSizeMax = 0x7fffffff;
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfDataLsb = 1;
constexpr uint16_t kEmMips = 8;

// ELF header fields.
enum : uint32_t {
    kEiClass = 4,
    kEiData = 5,
    kEType = 16,
    kEMachine = 18,
    kEVersion = 20,
    kEEntry = 24,
    kEPhoff = 28,
    kEShoff = 32,
    kEFlags = 36,
    kEEhsize = 40,
    kEPhentsize = 42,
    kEPhnum = 44,
    kEShentsize = 46,
    kEShnum = 48,
    kEShstrndx = 50,
};

// size bytes at offset of a disc file (its path without the "cdrom0:" prefix), through the
// disc's file driver.
void readDiscFile(const std::string& path, uint8_t* into, int32_t size, int32_t offset = 0)
{
    // The 7 characters skipped are the device prefix, so path must be at least that long.
    const int32_t fd = isoFsDrvOpen(path.c_str() + 7, 1);
    if (fd < 0)
        throw Exception::FileNotFound(path, "File not found");
    isoFsDrvLseek(fd, offset, 0);
    const int32_t got = size > 0 ? isoFsDrvRead(fd, into, size) : 0;
    isoFsDrvClose(fd);
    // A failed read with a negative count lands here too. The file is already closed, so throwing
    // leaks no descriptor.
    if (got < size)
        throw Exception::EndOfStream(path, "End of stream was encountered");
}

// The size of a disc file, or -1 when the disc has no such file. The size is the directory
// record's claim: a file whose last byte cannot be read ends as a short read here, before
// a buffer of that size is allocated.
int32_t discFileSize(const char* path)
{
    isoFsDrvInit();
    IsoFsEntry entry;
    // Sizes above 0x7fffffff are refused because the size is handed on as a signed 32-bit number.
    if (isoFsFindFile(path + 7, &entry) != 1 || entry.fileSize > 0x7fffffff)
        return -1;
    const int32_t size = int32_t(entry.fileSize);
    if (size > 0) {
        uint8_t last;
        readDiscFile(path, &last, 1, size - 1);
    }
    return size;
}

void readHostFile(const std::string& path, uint8_t* into, int32_t size)
{
    FILE* file = fopen(pathToHost(path).c_str(), "rb");
    if (file == nullptr)
        throw Exception::FileNotFound(path, "File not found");
    const size_t got = size > 0 ? fread(into, 1, size_t(size), file) : 0;
    fclose(file);
    if (got < size_t(size))
        throw Exception::EndOfStream(path, "End of stream was encountered");
}

const char* typeName(uint16_t type)
{
    switch (type) {
    case 0:
        return "no file type";
    case 1:
        return "relocatable";
    case 2:
        return "executable";
    default:
        return nullptr;
    }
}

void traceHeader(const ElfObject& elf)
{
    const uint16_t type = elf.u16(kEType);
    if (const char* name = typeName(type))
        traceElf("type:      %s", name);
    else
        traceElf("type:      unknown %x", type);
    traceElf("machine:   %s", elf.u16(kEMachine) == 8 ? "mips_rs3000" : "unknown");
    traceElf("version:   %d", int(elf.u32(kEVersion)));
    traceElf("entry:     %08x", elf.u32(kEEntry));
    traceElf("flags:     %08x", elf.u32(kEFlags));
    traceElf("eh size:   %08x", elf.u16(kEEhsize));
    traceElf("ph off:    %08x", elf.u32(kEPhoff));
    traceElf("ph entsiz: %08x", elf.u16(kEPhentsize));
    traceElf("ph num:    %08x", elf.u16(kEPhnum));
    traceElf("sh off:    %08x", elf.u32(kEShoff));
    traceElf("sh entsiz: %08x", elf.u16(kEShentsize));
    traceElf("sh num:    %08x", elf.u16(kEShnum));
    traceElf("sh strndx: %08x", elf.u16(kEShstrndx));
}

struct ProgramHeader {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

ProgramHeader programHeader(const ElfObject& elf, uint32_t i)
{
    const uint32_t at = elf.programHeaders + kPhdrSize * i;
    elf.bytes(at, kPhdrSize);
    return { elf.u32(at), elf.u32(at + 4), elf.u32(at + 8), elf.u32(at + 12), elf.u32(at + 16),
        elf.u32(at + 20), elf.u32(at + 24), elf.u32(at + 28) };
}

// Copies one PT_LOAD segment into EE RAM, keeping it inside the 32 MB, and clears the part
// of its memory size that the file does not fill.
void loadSegment(const ElfObject& elf, const ProgramHeader& ph)
{
    // Relies on loadSegments having skipped offsets at or past the end of the file; otherwise the
    // subtraction below would wrap. A segment that the file cuts short is loaded as far as it
    // goes, and the rest of its memory size is cleared.
    uint32_t count = ph.filesz;
    if (uint64_t(ph.offset) + count > elf.size())
        count = elf.size() - ph.offset;
    if (ph.vaddr != ph.paddr)
        conPrintWarn("ElfProgram different load addrs: paddr=0x%8.8x, vaddr=0x%8.8x", 0, ph.paddr, ph.vaddr);

    // Drops the top three address bits, which on MIPS choose the segment and its caching, not the
    // memory: 0x80100000 and 0x00100000 both load at 0x100000.
    const uint32_t phys = ph.vaddr & 0x1fffffff;
    if (phys >= kMemRamSize) {
        conPrintWarn("ElfProgram: segment at 0x%8.8x lies outside EE RAM; not loaded", 0, ph.vaddr);
        return;
    }
    const uint32_t room = kMemRamSize - phys;
    if (count > room || ph.memsz > room)
        conPrintWarn("ElfProgram: segment at 0x%8.8x passes the end of EE RAM; cut there", 0, ph.vaddr);
    if (count > room)
        count = room;
    std::memcpy(memRam + phys, elf.bytes(ph.offset, count), count);
    // For a file size of 0x1000 and a memory size of 0x1800, the last 0x800 bytes are cleared.
    // Programs expect their uninitialised data to be zero, and the BIOS has already used this RAM.
    // count is at most room here, so the length cannot go negative.
    if (ph.memsz > count)
        std::memset(memRam + phys + count, 0, std::min(ph.memsz, room) - count);
}

void loadSegments(const ElfObject& elf)
{
    const uint32_t count = elf.u16(kEPhnum);
    for (uint32_t i = 0; i < count; ++i) {
        const ProgramHeader ph = programHeader(elf, i);
        if (elfTraceOn()) {
            traceElf("Elf32 Program Header");
            if (ph.type == kPtLoad)
                traceElf("type:      load");
            else
                traceElf("type:      unknown %x", ph.type);
        }
        // Other segment types describe the file and take no memory of their own.
        if (ph.type != kPtLoad || ph.offset >= elf.size())
            continue;
        loadSegment(elf, ph);
        if (elfTraceOn()) {
            traceElf("\t*LOADED*");
            traceElf("offset:    %08x", ph.offset);
            traceElf("vaddr:     %08x", ph.vaddr);
            traceElf("paddr:     %08x", ph.paddr);
            traceElf("file size: %08x", ph.filesz);
            traceElf("mem size:  %08x", ph.memsz);
            traceElf("flags:     %08x", ph.flags);
            traceElf("palign:    %08x", ph.align);
        }
    }
}

void scanSections(const ElfObject& elf)
{
    // Section headers are not needed to run a program, so a table placed past the end of the file
    // is ignored. elfLowestAllocAddr then keeps 0xffffffff and the program gets no argument block.
    if (!elf.hasSectionHeaders || elf.sectionHeaders > elf.size())
        return;
    const uint32_t count = elf.u16(kEShnum);
    uint32_t strIndex = elf.u16(kEShstrndx);
    // 0xffff is ELF's escape for an index too large for this field. The string table is used only
    // for the names in the trace.
    if (strIndex == 0xffff)
        strIndex = 0;
    const uint32_t strTable = elf.sectionHeaders + kShdrSize * strIndex;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = elf.sectionHeaders + kShdrSize * i;
        elf.bytes(at, kShdrSize);
        if (elfTraceOn()) {
            const std::string name = elf.text(elf.u32(strTable + 16) + elf.u32(at));
            traceElf("Elf32 Section Header [%x] %s", i, name.c_str());
        }
        if ((elf.u32(at + 8) & kShfAlloc) != 0) {
            // The mask reduces the address to an offset within 32 MB, so cached and uncached
            // addresses compare alike and the result can index memRam.
            const uint32_t addr = elf.u32(at + 12) & kRamMask;
            if (addr < elfLowestAllocAddr)
                elfLowestAllocAddr = addr;
        }
    }
}

// Replaces every "rom0:OSDSYS" the BIOS left in the first megabyte by the program's path.
void replaceOsdsys(const char* path)
{
    const size_t length = std::strlen(path) + 1;
    constexpr uint32_t kEnd = 0x100000;
    // memchr finds the candidates: a compare at every byte of the megabyte is slow.
    for (uint32_t i = 0; i < kEnd; ++i) {
        const void* at = std::memchr(memRam + i, kOsdsys[0], kEnd - i);
        if (at == nullptr)
            break;
        i = uint32_t(static_cast<const uint8_t*>(at) - memRam);
        // sizeof counts the closing zero, so only the complete string matches, not a longer path
        // that begins with it.
        if (std::memcmp(memRam + i, kOsdsys, sizeof kOsdsys) != 0)
            continue;
        std::memcpy(memRam + i, path, length);
        conPrintInfo("addr %x \"%s\" -> \"%s\"", 0, i, kOsdsys, path);
    }
}

// The EE runs 32-bit little-endian MIPS code only; any other ELF would be taken apart with
// the wrong field layout.
void checkIdentity(const ElfObject& elf)
{
    const uint8_t elfClass = elf.u8(kEiClass), elfData = elf.u8(kEiData);
    const uint16_t machine = elf.u16(kEMachine);
    if (elfClass == kElfClass32 && elfData == kElfDataLsb && machine == kEmMips)
        return;
    throw Exception::CpuStateShutdown(strFromFormat(
        "%s > This is not a 32-bit little-endian MIPS ELF (class %d, data %d, machine %d); Kovra can't run it",
        elf.name.c_str(), elfClass, elfData, machine));
}

void ramWrite32(uint32_t addr, uint32_t value)
{
    std::memcpy(memRam + addr, &value, 4);
}

} // namespace

// The constructor fills data before it reads any header field, and those reads are bounds-checked,
// so a file shorter than an ELF header throws here. The identity is not checked: loadElfFile does
// that itself, while loadElfCRC accepts any file long enough.
ElfObject::ElfObject(const std::string& path, int32_t fileSize)
    : name(path)
    , data(fileSize, "ELF headers")
{
    if (elfIsDiscPath(path.c_str()))
        readDiscFile(path, data.block, fileSize);
    else
        readHostFile(path, data.block, fileSize);

    if (u16(kEPhnum) != 0) {
        hasProgramHeaders = true;
        programHeaders = u32(kEPhoff);
    }
    if (u16(kEShnum) != 0) {
        hasSectionHeaders = true;
        sectionHeaders = u32(kEShoff);
    }
    // An unusual entry size only gives a warning; the tables are still walked in steps of 40 and
    // 32 bytes.
    if (hasSectionHeaders && u16(kEShentsize) != kShdrSize)
        conPutErr("ElfLoader Warning > Size of section headers is not standard");
    if (hasProgramHeaders && u16(kEPhentsize) != kPhdrSize)
        conPutErr("ElfLoader Warning > Size of program headers is not standard");
    if (elfTraceOn())
        traceHeader(*this);
}

// Checks the first and the last byte, which covers the block between them. The pointer leads into
// data and is valid only as long as the object lives.
const uint8_t* ElfObject::bytes(uint32_t offset, uint32_t count) const
{
    const uint8_t* first = data.elementAddress(int32_t(offset));
    if (count > 1)
        data.elementAddress(
            int32_t(uint32_t(uint64_t(offset) + count - 1 > 0x7fffffff ? 0xffffffff : offset + count - 1)));
    return first;
}

uint8_t ElfObject::u8(uint32_t offset) const
{
    return *bytes(offset, 1);
}

uint16_t ElfObject::u16(uint32_t offset) const
{
    uint16_t v;
    // Copying instead of casting the pointer allows odd offsets. The bytes are taken in host
    // order, which is the file's order on a little-endian host.
    std::memcpy(&v, bytes(offset, 2), 2);
    return v;
}

uint32_t ElfObject::u32(uint32_t offset) const
{
    uint32_t v;
    std::memcpy(&v, bytes(offset, 4), 4);
    return v;
}

std::string ElfObject::text(uint32_t offset) const
{
    const uint8_t* start = bytes(offset, 1);
    // The one-byte read above has shown that offset is inside the file, so room is at least 1.
    const size_t room = size() - offset;
    return std::string(
        reinterpret_cast<const char*>(start), strnlen(reinterpret_cast<const char*>(start), room));
}

uint32_t ElfObject::crc() const
{
    uint32_t crc = 0;
    // One to three bytes left over at the end do not count: a 10-byte file uses the words at 0 and
    // 4.
    for (uint32_t i = 0; i + 4 <= size(); i += 4)
        crc ^= u32(i);
    return crc;
}

bool elfIsDiscPath(const char* path)
{
    return strncasecmp(path, "cdrom0:", 7) == 0 || strncasecmp(path, "cdrom1:", 7) == 0;
}

// Lays out, upwards from the returned address, a flag word, the argument count, the argv pointers,
// the file name and 256 bytes of argument text that end exactly at the old elfLowestAllocAddr.
// When there is no room it returns 0 before anything is written to RAM.
uint32_t elfSetBootArgs(const char* path)
{
    if (elfLowestAllocAddr == 0xffffffff || elfLowestAllocAddr <= 264)
        return 0;
    const uint32_t block = elfLowestAllocAddr - 256;

    const char* fileName = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            fileName = p + 1;
    const uint32_t nameLength = uint32_t(std::strlen(fileName));
    if (nameLength + 1 > block)
        return 0;
    // With the lowest address at 0x100000 and the path "cdrom0:\GAME.ELF;1", block is 0xfff00, and
    // the 10-character name with its zero starts at 0xffef5.
    const uint32_t name = block - (nameLength + 1);

    // The region from name to the end of the arguments: file name, zero, arguments text
    // (its unused tail cleared). Split it into words here, then write it only when the
    // argv array fits below it.
    elfBootArgString[255] = '\0';
    std::vector<char> region(nameLength + 1 + 256, '\0');
    std::memcpy(region.data(), fileName, nameLength);
    std::memcpy(region.data() + nameLength + 1, elfBootArgString, std::strlen(elfBootArgString));

    std::vector<uint32_t> words; // last word first
    // Starts just past the zero that closes the arguments, so the first step back always happens
    // and region[pos] stays inside the vector. The scan runs from the end to the start and splits
    // at blanks, including blanks in the file name.
    int32_t pos = int32_t(nameLength + std::strlen(elfBootArgString) + 2);
    while (pos > 0) {
        while (pos > 0 && (region[pos - 1] == '\0' || region[pos - 1] == ' '))
            --pos;
        if (pos == 0)
            break;
        // A blank after a word becomes its closing zero, so each pointer leads to a string of its
        // own.
        if (region[pos] == ' ')
            region[pos] = '\0';
        while (pos > 0 && region[pos - 1] != '\0' && region[pos - 1] != ' ')
            --pos;
        words.push_back(name + uint32_t(pos));
    }

    const uint32_t argc = uint32_t(words.size());
    // Rounded down to a multiple of 4, because the EE faults on a word access at an unaligned
    // address.
    const uint32_t entries = name & ~3u;
    if (entries < 8 + 4 * argc)
        return 0;

    std::memcpy(memRam + name, region.data(), region.size());
    for (uint32_t k = 0; k < argc; ++k)
        ramWrite32(entries - 4 * (k + 1), words[k]);
    const uint32_t flag = entries - 8 - 4 * argc;
    ramWrite32(flag + 4, argc);
    ramWrite32(flag, argc > 0 ? 1 : 0);
    // Moves the limit below the strings just written. A second call would therefore build another
    // block further down, not replace this one.
    elfLowestAllocAddr = name;
    return argc > 0 ? flag : 0;
}

int loadElfFile(const char* path)
{
    sysSelectCpuProviders();
    if (path == nullptr || path[0] == '\0') {
        conPutWarn("Running the PS2 BIOS...");
        return -1;
    }
    // The BIOS has to run before anything is loaded: it uses EE RAM and the registers set below,
    // and it leaves the strings that replaceOsdsys looks for. A file that turns out to be missing
    // is therefore reported only after this run.
    ExecuteBios();
    conPrintInfo("loadElfFile: %s", 0, path);

    int32_t size;
    if (elfIsDiscPath(path)) {
        conPutLine("Loading from a CD rom or CD image");
        size = discFileSize(path);
        if (size < 0)
            return -1;
    } else {
        conPutLine("Loading from a file (or non-cd image)");
        const int64_t hostSize = statFileSize(pathToHost(path));
        if (hostSize < 0)
            return -1;
        // The whole file is held in memory, which a 32-bit host cannot give it past 2 GB.
        if (hostSize > kElfSizeMax)
            throw Exception::BadStream(
                path, "This ELF file is too large to load (" + std::to_string(hostSize) + " bytes)");
        size = int32_t(hostSize);
    }
    conPrintLine("loadElfFile: %d", 0, size);

    ElfObject elf(path, size);
    if (!elf.hasProgramHeaders)
        throw Exception::CpuStateShutdown(strFromFormat(
            "%s > This ELF has no program headers; Kovra can't run what doesn't exist...", path));
    // Comes before the first write to EE RAM, so a refused file leaves there what the BIOS left.
    checkIdentity(elf);

    // scanSections only ever lowers this value, so the previous program's address has to be
    // cleared first.
    elfLowestAllocAddr = 0xffffffff;
    loadSegments(elf);
    scanSections(elf);

    cpuRegs.pc = elf.u32(kEEntry);
    if (elfTraceOn())
        traceElf("PC set to: %8.8lx", static_cast<unsigned long>(cpuRegs.pc));
    // By MIPS convention register 29 is the stack pointer, 28 the global pointer and 4 the first
    // argument, a0. The stack starts at physical 0x1f00000, 1 MB below the end of the 32 MB. Only
    // the low 32 bits of each register are written.
    cpuRegs.GPR[29].UL[0] = 0x81f00000;
    cpuRegs.GPR[28].UL[0] = 0x81f80000;
    // Needs the lowest address found by scanSections, so it cannot move above that call.
    cpuRegs.GPR[4].UL[0] = elfSetBootArgs(path);

    replaceOsdsys(path);

    // Must be set before gameStartPatches, which builds the caption and the patch lookup from it.
    gameElfCrc = elf.crc();
    conPrintInfo("loadElfFile: %s; CRC = %8.8X", 0, path, gameElfCrc);
    gameStartPatches();
    return 0;
}

uint32_t loadElfCRC(const char* path)
{
    isoFsDrvInit();
    conPrintLine("loadElfCRC: %s", 0, path);
    const int32_t size = discFileSize(path);
    if (size < 0)
        return 0;
    conPrintLine("loadElfFile: %d bytes", 0, size);
    // The whole file is read, since the CRC covers every word and not just the loaded segments. No
    // segment is copied and no register is set.
    const ElfObject elf(path, size);
    const uint32_t crc = elf.crc();
    conPrintInfo("loadElfFile: %s; CRC = %8.8X", 0, path, crc);
    return crc;
}

void gameStartPatches()
{
    // Padded to eight lower-case digits, the key both patch loaders receive: 0x1a2b becomes
    // "00001a2b".
    const std::string crc = strFromFormat("%8.8x", gameElfCrc);
    conSetCaption(strFromFormat("Game running [CRC=%s]", crc.c_str()).c_str());
    // With patching off the caption is still set, but no patch is loaded or applied.
    if (emuSettings.Patching == 0)
        return;
    // Nonzero means that the XML patches failed to load; only then is the second format tried, so
    // the two are never mixed.
    if (xmlPatchLoad(crc) != 0) {
        conPutLine("XML Loader returned an error. Trying to load a dovex...");
        dovexLoadFile(crc);
    } else {
        conPutLine("XML Loading success. Will not load from dovex...");
    }
    patchApplyAll(0);
}
