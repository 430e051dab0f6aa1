// The local EE debugger's workings, apart from its windows: the two code lists, the run
// commands with their breakpoint test, the code and register listings, the register pages'
// texts and the memory view's lines. Everything runs on the GUI thread while no emulation
// runs; guest faults of the reads and writes here are contained.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct VuUnitState;

// Type 1: execution (value = EE address); type 2: count (value = EE cycle); 0: empty.
struct DebuggerBreakpoint {
    uint32_t type;
    uint32_t value;
};
static_assert(sizeof(DebuggerBreakpoint) == 8);

inline constexpr int kDbgEeListLines = 29;
inline constexpr uint32_t kDbgEeListBytes = 4 * kDbgEeListLines; // 116: the list's page step
inline constexpr uint32_t kDbgIopListBytes = 44; // eleven words: the IOP list's page step
inline constexpr int kMemViewLines = 21;

struct EeDebuggerState {
    uint32_t eeTop = 0; // first address of the EE list; 0: the pc
    uint32_t iopTop = 0; // first address of the IOP list; 0: the IOP pc
    volatile int running = 0;
    volatile int breakFlag = 0;
    DebuggerBreakpoint breakpoints[8] = {};
    std::string fault; // what the step that ended the last run raised; empty when none
};

extern EeDebuggerState eeDebugger;

// 1 when an entry matches: the pc equal to a type 1 value, or a type 2 value within the
// cycle counter - 10 .. + 10 (unsigned arithmetic).
int dbgBreakpointHit();

// The EE list's 29 lines from the top address (0 becomes the pc first).
std::vector<std::string> dbgEeListLines();
// The IOP list's eleven lines from its top address (0 becomes the IOP pc first).
std::vector<std::string> dbgIopListLines();

// Handles the window's waiting messages during a run, so that "Break" can end it.
using DbgPump = void (*)();

// The run commands; each is one run. False when a step raised (its text in fault).
bool dbgStepInto();
bool dbgGo(DbgPump pump);
bool dbgRunOver(DbgPump pump);
// Runs until the pc is target; with testBreakpoints ("Step to Cursor") a hit breakpoint
// steps once more and stops.
bool dbgRunToCursor(uint32_t target, bool testBreakpoints, DbgPump pump);
bool dbgStepIop(DbgPump pump);
// The pc past the current instruction, unexecuted.
void dbgSkip();
// "Un/Set Log": traces to the log file when any trace is on, else every trace to the console.
void dbgToggleLog();

// At most maxChars characters of text as hexadecimal; 0 for none.
uint32_t dbgHexField(const char* text, size_t maxChars);
// "Jump to ADDR": the address shown as the list's fifteenth line.
void dbgJumpTo(const char* text);

// The code dumps and the register listings of the dump files. The EE dump covers start to
// end inclusive (low two bits cleared); start above end writes only headers and listings.
void dbgDumpEeCode(FILE* file, uint32_t start, uint32_t end);
void dbgDumpIopCode(FILE* file, uint32_t start, uint32_t end);
void dbgWriteEeRegisters(FILE* file);
void dbgWriteIopRegisters(FILE* file);

// The register pages' texts, in the order of their edit controls.
std::vector<std::string> regTextsIop();
std::vector<std::string> regTextsEe();
std::vector<std::string> regTextsCop0();
std::vector<std::string> regTextsCop1();
std::vector<std::string> regTextsVuFloat(const VuUnitState& vu);
std::vector<std::string> regTextsVuInt(const VuUnitState& vu);

// One line of the memory view: 16 bytes from address. Bytes on unmapped pages read as 00,
// bytes of device pages (read only through their handlers) show as "??".
std::string memViewLine(uint32_t address);
// "Patch It": false for a misaligned address or one whose page faults.
bool memViewPatch(uint32_t address, uint32_t value);
// The raw dump of start up to but excluding end; bytes that are not plain memory go out as
// 0, with one console warning. The number of such bytes.
uint32_t memDumpRaw(FILE* file, uint32_t start, uint32_t end);
