/*
 * Drives the EE one step at a time for the debugger and turns registers, code and memory into text
 * lines or dump files. Each run command brackets its work with begin() and end(): begin() clears
 * the break flag and the last fault, step() records a raised exception in eeDebugger.fault, and
 * end() zeroes both list tops so that the next listing starts at the new pc. Long runs call the
 * pump now and then, which lets a "Break" set breakFlag and end the loop. EE code and memory are
 * read through host pointers, without the guest's handlers.
 */
#include "debugger/ee_debugger.h"

#include <cstring>
#include <exception>

#include "debugger/ee_disasm.h"
#include "debugger/iop_disasm.h"
#include "ee/cpu_provider.h"
#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/syscall.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "vu/vumicro.h"

EeDebuggerState eeDebugger;

namespace {

// SYSCALL with an empty code field: opcode 0, function 0x0C. A syscall with a non-zero code field
// does not match and is listed by the ordinary disassembler.
constexpr uint32_t kSyscallWord = 0x0000000C;
// Steps between two looks at the window's messages.
constexpr int kPumpEvery = 2048;

bool readPhysWord(uint32_t address, uint32_t& word)
{
    // Dropping the top three bits folds the kernel segments onto physical addresses: 0x80001000
    // and 0xA0001000 both read 0x1000. On failure word keeps its old value.
    const void* host = vtlbPhysToHost(address & 0x1FFFFFFF);
    if (host == nullptr)
        return false;
    std::memcpy(&word, host, 4);
    return true;
}

// A word on plain memory, read without the handlers (which may fault or deliver the
// guest's exception in place).
bool readDirectWord(uint32_t address, uint32_t& word)
{
    const void* host = vtlbDirectHost(address);
    if (host == nullptr)
        return false;
    std::memcpy(&word, host, 4);
    return true;
}

std::string nullMemoryLine(uint32_t address)
{
    return strFromFormat("%8.8lx 00000000: NULL MEMORY", static_cast<unsigned long>(address));
}

// The handler id of a page that is not plain memory.
int handlerOf(uint32_t address)
{
    // Pages are 4 KiB, so the upper 20 address bits index the map, and the low byte of the entry
    // is the id.
    return int(uint32_t(vtlbVirtMap[address >> 12]) & 0xff);
}

// Tells pages whose access faults (TLB miss or bus error) from device pages, which have a working
// handler.
bool isFaultPage(uint32_t address)
{
    const int id = handlerOf(address);
    return id == vtlbMissUserId || id == vtlbMissKernelId || id == vtlbBusErrorLowId || id == vtlbBusErrorHighId;
}

// One step of the active EE provider; a raised guest or emulator fault ends the run.
bool step()
{
    // Catching here lets the caller still reach end(), which clears running. The message outlives
    // the run, since fault is emptied only by the next begin().
    try {
        eeActiveCpu->stepOnce();
        return true;
    } catch (const R5900Exception::BaseExcept& ex) {
        eeDebugger.fault = ex.message;
    } catch (const Exception::BaseException& ex) {
        eeDebugger.fault = ex.message;
    } catch (const std::exception& ex) {
        eeDebugger.fault = ex.what();
    }
    return false;
}

// The count belongs to the caller's run and rises only when there is a pump, so the first call
// comes after the 2048th step.
void pumpSometimes(DbgPump pump, int& count)
{
    if (pump != nullptr && ++count % kPumpEvery == 0)
        pump();
}

void begin()
{
    eeDebugger.running = 1;
    eeDebugger.breakFlag = 0;
    eeDebugger.fault.clear();
}

// Hands ok through, so that a command can finish with a single return. The fault text is left for
// the window to show.
bool end(bool ok)
{
    eeDebugger.running = 0;
    eeDebugger.breakFlag = 0;
    eeDebugger.eeTop = 0;
    eeDebugger.iopTop = 0;
    return ok;
}

void put(FILE* file, const char* text)
{
    std::fputs(text, file);
}

// fmt must take exactly four unsigned values. UL[3] goes first, so the text reads as one 128-bit
// number from its high end.
std::string wide(const Gpr128& r, const char* fmt)
{
    return strFromFormat(fmt, r.UL[3], r.UL[2], r.UL[1], r.UL[0]);
}

std::string vector4(const VuVector& v)
{
    return strFromFormat("%f_%f_%f_%f", double(v.f[3]), double(v.f[2]), double(v.f[1]), double(v.f[0]));
}

} // namespace

// Entries of type 0 match nothing. At cycle 1000 a count entry matches for values 990 to 1010, so
// a counter that jumps over the exact value can still hit.
int dbgBreakpointHit()
{
    for (const DebuggerBreakpoint& b : eeDebugger.breakpoints) {
        if (b.type == 1 && cpuRegs.pc == b.value)
            return 1;
        if (b.type == 2 && b.value >= cpuRegs.cycle - 10 && b.value <= cpuRegs.cycle + 10)
            return 1;
    }
    return 0;
}

std::vector<std::string> dbgEeListLines()
{
    if (eeDebugger.eeTop == 0)
        eeDebugger.eeTop = cpuRegs.pc;
    std::vector<std::string> lines;
    std::string text;
    for (uint32_t i = 0, a = eeDebugger.eeTop; i < uint32_t(kDbgEeListLines); ++i, a += 4) {
        uint32_t word = 0, before = 0;
        if (!readPhysWord(a, word)) {
            // An unreadable word still takes its line, so the list keeps 29 entries and line i
            // stays at top + 4 * i.
            lines.push_back(nullMemoryLine(a));
            continue;
        }
        // The upper half 0x2403 is "addiu v1, zero", which loads the call number: 0x2403003C
        // before the syscall gives n = 0x3C and the name at index 60. Numbers outside 0 to 255,
        // negative ones included, fail the mask and get the plain text.
        if (word == kSyscallWord && readPhysWord(a - 4, before) && (before & 0xFFFFFF00) == 0x24030000) {
            const uint32_t n = before & 0xFF;
            if (n < 128)
                lines.push_back(strFromFormat("%08X:\tsyscall\t%s", a, biosCallNames[n]));
            else
                lines.push_back(strFromFormat("%08X:\tsyscall\t0x%02X", a, n));
            continue;
        }
        eeDisassemble(text, word, a);
        if (text.size() > 255)
            text.resize(255);
        lines.push_back(text);
    }
    return lines;
}

std::vector<std::string> dbgIopListLines()
{
    if (eeDebugger.iopTop == 0)
        eeDebugger.iopTop = iopCpuState.pc;
    std::vector<std::string> lines;
    // The bound of 41 lets offset 40 in: 0, 4, up to 40 are eleven words.
    for (uint32_t a = eeDebugger.iopTop; a < eeDebugger.iopTop + 41; a += 4)
        lines.push_back(iopDisassemblePlain(iopBusRead32(a), a));
    return lines;
}

bool dbgStepInto()
{
    begin();
    return end(step());
}

// The loop stops in front of the matching instruction, and the step behind it then executes that
// instruction. If a breakpoint matches at the start, the whole run is that one step. A "Break"
// gets the extra step too; a fault does not.
bool dbgGo(DbgPump pump)
{
    begin();
    int n = 0;
    bool ok = true;
    while (ok && eeDebugger.breakFlag == 0 && !dbgBreakpointHit()) {
        ok = step();
        pumpSometimes(pump, n);
    }
    if (ok)
        ok = step();
    return end(ok);
}

bool dbgRunOver(DbgPump pump)
{
    begin();
    const uint32_t pc = cpuRegs.pc;
    uint32_t word = 0;
    // An unreadable pc is stepped, so that the fetch raises its fault.
    if (readDirectWord(pc, word))
        cpuRegs.code = word;
    uint32_t target = 0;
    // Opcode 3 is JAL, which returns behind its delay slot: called at 0x1000, it comes back to
    // 0x1008. SYSCALL has no delay slot and returns to 0x1004. Everything else, JALR included, is
    // a single step.
    if (word >> 26 == 3)
        target = pc + 8;
    else if (word >> 26 == 0 && (word & 0x3F) == 0x0C)
        target = pc + 4;
    else
        return end(step());
    // Breakpoints are not tested while the call runs; only the target pc, a fault or breakFlag
    // ends it.
    int n = 0;
    bool ok = true;
    while (ok && eeDebugger.breakFlag == 0 && cpuRegs.pc != target) {
        ok = step();
        pumpSometimes(pump, n);
    }
    return end(ok);
}

// If the pc is already at target, nothing executes and the result is true.
bool dbgRunToCursor(uint32_t target, bool testBreakpoints, DbgPump pump)
{
    begin();
    int n = 0;
    bool ok = true;
    while (ok && eeDebugger.breakFlag == 0 && cpuRegs.pc != target) {
        if (testBreakpoints && dbgBreakpointHit()) {
            ok = step();
            break;
        }
        ok = step();
        pumpSometimes(pump, n);
    }
    return end(ok);
}

// Counts in EE steps, as the IOP has no step of its own here: at least one, then more until the
// IOP pc moves. An IOP instruction that jumps to itself keeps the run going until a "Break" or a
// fault.
bool dbgStepIop(DbgPump pump)
{
    begin();
    const uint32_t iopPc = iopCpuState.pc;
    int n = 0;
    bool ok = step();
    while (ok && eeDebugger.breakFlag == 0 && iopCpuState.pc == iopPc) {
        ok = step();
        pumpSometimes(pump, n);
    }
    return end(ok);
}

void dbgSkip()
{
    // This is no run: begin() and end() are not involved, so eeTop has to be cleared here for the
    // list to follow the pc.
    cpuRegs.pc += 4;
    eeDebugger.eeTop = 0;
}

void dbgToggleLog()
{
    // With flags set, only bit 31 is cleared and the others stay: 0x80000005 becomes 5. From 0 bit
    // 31 is set alone.
    if (DevLogFlags != 0)
        DevLogFlags &= ~0x80000000u;
    else
        DevLogFlags = 0x80000000u;
}

uint32_t dbgHexField(const char* text, size_t maxChars)
{
    // Fifteen characters and the zero fill the buffer, hence the cap on maxChars. The scan accepts
    // a 0x prefix and stops at the first character that is no hex digit: "12G4" gives 0x12.
    char field[16] = "";
    std::snprintf(field, sizeof field, "%.*s", int(maxChars < 15 ? maxChars : 15), text);
    unsigned value = 0;
    if (std::sscanf(field, "%x", &value) != 1)
        return 0;
    return value;
}

void dbgJumpTo(const char* text)
{
    // 0x38 is fourteen words. "00100002" is rounded down to 0x00100000, and the list then starts
    // at 0x000FFFC8.
    eeDebugger.eeTop = (dbgHexField(text, 8) & ~3u) - 0x38;
}

void dbgDumpEeCode(FILE* file, uint32_t start, uint32_t end)
{
    start &= ~3u;
    end &= ~3u;
    put(file, "----------------------------------\n");
    put(file, "EE DISASM TEXT DOCUMENT BY KOVRA  \n");
    put(file, "----------------------------------\n");
    // Both ends are word aligned: the loop meets end exactly, also at 0xFFFFFFFC.
    for (uint32_t a = start; start <= end; a += 4) {
        // Branch and jump targets are computed from disasmPc, so it must hold this address before
        // the disassembler runs.
        disasmPc = a;
        uint32_t word = 0;
        if (!readDirectWord(a, word)) {
            std::fprintf(file, "%s\n", nullMemoryLine(a).c_str());
        } else {
            // The opcode lookup takes no argument; it and the disassembler work from cpuRegs.code.
            cpuRegs.code = word;
            std::string text = dbgBreakpointHit() ? "*" : "";
            eeOpcodeLookup()->disassemble(text);
            std::fprintf(file, "%08X %08X: %s\n", a, word, text.c_str());
        }
        if (a == end)
            break;
    }
    put(file, "\n\n\n----------------------------------\n");
    put(file, "EE REGISTER DISASM TEXT DOCUMENT BY KOVRA  \n");
    put(file, "----------------------------------\n");
    dbgWriteEeRegisters(file);
}

void dbgDumpIopCode(FILE* file, uint32_t start, uint32_t end)
{
    start &= ~3u;
    end &= ~3u;
    put(file, "----------------------------------\n");
    put(file, "IOP DISASM TEXT DOCUMENT BY KOVRA \n");
    put(file, "----------------------------------\n");
    // As in the EE dump, the condition tests only start against end, and the break inside ends the
    // loop.
    for (uint32_t a = start; start <= end; a += 4) {
        const uint32_t word = iopBusRead32(a);
        const char* text = iopDisassemblePlain(word, a);
        // The listing prints the address itself, so only the text behind the first tab is used, or
        // all of it when there is no tab.
        const char* tab = std::strchr(text, '\t');
        std::fprintf(file, "%08X %08X: %s\n", a, word, tab != nullptr ? tab + 1 : text);
        if (a == end)
            break;
    }
    put(file, "\n\n\n----------------------------------\n");
    put(file, "IOP REGISTER DISASM TEXT DOCUMENT BY KOVRA  \n");
    put(file, "----------------------------------\n");
    dbgWriteIopRegisters(file);
}

void dbgWriteEeRegisters(FILE* file)
{
    // The printed numbers run one above the array index: "GPR Register 1" is GPR[0]. The COP0
    // lines below count the same way.
    for (int n = 1; n <= 32; ++n)
        std::fprintf(file, "GPR Register %d: %s\n", n, wide(cpuRegs.GPR[n - 1], "%x_%x_%x_%x").c_str());
    std::fprintf(file, "PC Register : 0x%x\n", cpuRegs.pc);
    std::fprintf(file, "GPR Register HI: %s\n", wide(cpuRegs.HI, "%x_%x_%x_%x").c_str());
    std::fprintf(file, "GPR Register LO: %s\n", wide(cpuRegs.LO, "%x_%x_%x_%x").c_str());
    for (int n = 1; n <= 32; ++n)
        std::fprintf(file, "COP0 Register %d: 0x%x\n", n, cpuRegs.CP0[n - 1]);
}

void dbgWriteIopRegisters(FILE* file)
{
    for (int n = 1; n <= 32; ++n)
        std::fprintf(file, "GPR Register %d: %x\n", n, iopCpuState.GPR[n - 1]);
    std::fprintf(file, "PC Register : 0x%x\n", iopCpuState.pc);
    // HI and LO follow the 32 general registers in the IOP's array, at 32 and 33.
    std::fprintf(file, "GPR Register HI: %x\n", iopCpuState.GPR[32]);
    std::fprintf(file, "GPR Register LO: %x\n", iopCpuState.GPR[33]);
}

// The position is the contract with the page: 0 to 31 are the general registers, 32 the pc, 33 HI
// and 34 LO. regTextsEe keeps the same order.
std::vector<std::string> regTextsIop()
{
    std::vector<std::string> t;
    for (int i = 0; i < 32; ++i)
        t.push_back(strFromFormat("0x%08X", iopCpuState.GPR[i]));
    t.push_back(strFromFormat("%x", iopCpuState.pc));
    t.push_back(strFromFormat("0x%08X", iopCpuState.GPR[32]));
    t.push_back(strFromFormat("0x%08X", iopCpuState.GPR[33]));
    return t;
}

std::vector<std::string> regTextsEe()
{
    const char* const fmt = "0x%08X_%08X_%08X_%08X";
    std::vector<std::string> t;
    for (int i = 0; i < 32; ++i)
        t.push_back(wide(cpuRegs.GPR[i], fmt));
    t.push_back(strFromFormat("%x", cpuRegs.pc));
    t.push_back(wide(cpuRegs.HI, fmt));
    t.push_back(wide(cpuRegs.LO, fmt));
    return t;
}

std::vector<std::string> regTextsCop0()
{
    std::vector<std::string> t;
    for (int i = 0; i < 32; ++i)
        t.push_back(strFromFormat("%x", cpuRegs.CP0[i]));
    return t;
}

std::vector<std::string> regTextsCop1()
{
    // Reinterprets the register's bits instead of converting their integer value: 0x3F800000 shows
    // as 1.000000.
    auto asFloat = [](uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return double(f);
    };
    std::vector<std::string> t;
    for (int i = 0; i < 32; ++i)
        t.push_back(strFromFormat("%f", asFloat(cop1Regs.FPR[i])));
    t.push_back(strFromFormat("%x", cop1Regs.FCR[0]));
    t.push_back(strFromFormat("%x", cop1Regs.FCR[31]));
    t.push_back(strFromFormat("%f", asFloat(cop1Regs.ACC)));
    return t;
}

std::vector<std::string> regTextsVuFloat(const VuUnitState& vu)
{
    std::vector<std::string> t;
    for (const VuVector& v : vu.vf)
        t.push_back(vector4(v));
    return t;
}

std::vector<std::string> regTextsVuInt(const VuUnitState& vu)
{
    std::vector<std::string> t;
    for (const VuSlot& s : vu.vi)
        t.push_back(strFromFormat("%x", s.u));
    // The accumulator comes last, as a float vector behind the hexadecimal entries.
    t.push_back(vector4(vu.acc));
    return t;
}

std::string memViewLine(uint32_t address)
{
    std::string line = strFromFormat("%08X:  ", address);
    // Sixteen characters and a zero that is never overwritten, so that the array can be appended
    // as a string.
    char chars[17] = {};
    for (uint32_t i = 0; i < 16; ++i) {
        // Each byte is looked up on its own, so a line may cross into a page of another kind.
        const uint32_t a = address + i;
        const auto* host = static_cast<const uint8_t*>(vtlbDirectHost(a));
        if (host != nullptr) {
            strAppendFormat(line, "%02X ", *host);
            // Bytes 0x20 to 0x7F are shown as they are; others become a blank, which keeps the
            // column aligned.
            chars[i] = *host < 0x20 || *host > 0x7F ? ' ' : char(*host);
        } else {
            line += isFaultPage(a) ? "00 " : "?? ";
            chars[i] = ' ';
        }
        if (i == 7)
            line += ' ';
    }
    line += ' ';
    line += chars;
    return line;
}

bool memViewPatch(uint32_t address, uint32_t value)
{
    // The plain memory test comes first, because the map entry is a handler id only on other
    // pages. Device pages pass, and their handler receives the write.
    if ((address & 3) != 0 || (vtlbDirectHost(address) == nullptr && isFaultPage(address)))
        return false;
    try {
        vtlbWrite32(address, value);
    } catch (const R5900Exception::BaseExcept&) {
        return false;
    }
    return true;
}

uint32_t memDumpRaw(FILE* file, uint32_t start, uint32_t end)
{
    uint32_t unreadable = 0;
    for (uint32_t a = start; a < end; ++a) {
        const auto* host = static_cast<const uint8_t*>(vtlbDirectHost(a));
        // The filler byte keeps each file offset equal to address minus start.
        std::fputc(host != nullptr ? *host : 0, file);
        if (host == nullptr)
            ++unreadable;
    }
    if (unreadable != 0)
        conPrintWarn("Raw dump: %u bytes outside plain memory were written as 0", 0, unreadable);
    return unreadable;
}
