/*
 * Names an IRX import call and mirrors selected ones on the host. iopInterpADDIU enters
 * iopLogImportCall for an ADDIU to r0; findModuleName searches guest memory back from pc for the
 * module, and functionName turns the number in the instruction word into a name from
 * irxModuleTable. The pair goes to the bios trace and, for chosen calls, to a console line or to
 * bios_write and bios_printf. Arguments are read straight from iopCpuState, so the guest registers
 * must still hold them, and pc must already be past the ADDIU, as step leaves it.
 */
#include "iop/import_log.h"

#include <cstdio>
#include <cstring>

#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/bios_hle.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "settings/settings.h"

// clang-format off
const IrxModuleNames irxModuleTable[kIrxModuleCount] = {
    {"sysmem",
     {"start", "init_memory", "retonly", "return_addr_of_memsize", "AllocSysMemory", "FreeSysMemory",
      "QueryMemSize", "QueryMaxFreeMemSize", "QueryTotalFreeMemSize", "QueryBlockTopAddress",
      "QueryBlockSize", "retonly", "retonly", "retonly", "Kprintf", "set_Kprintf",},
     16},
    {"loadcore",
     {"start", "retonly", "retonly_", "return_LibraryEntryTable", "FlushIcache", "FlushDcache",
      "RegisterLibraryEntries", "ReleaseLibraryEntries", "findFixImports", "restoreImports",
      "RegisterNonAutoLinkEntries", "QueryLibraryEntryTable", "QueryBootMode", "RegisterBootMode",
      "setFlag", "resetFlag", "linkModule", "unlinkModule", "retonly_", "retonly_", "registerFunc",
      "jumpA0001B34", "read_header", "load_module", "findImageInfo",},
     25},
    {"excepman",
     {"start", "reinit", "deinit", "getcommon", "RegisterExceptionHandler",
      "RegisterPriorityExceptionHandler", "RegisterDefaultExceptionHandler", "ReleaseExceptionHandler",
      "ReleaseDefaultExceptionHandler",},
     9},
    {"intrman",
     {"start", "return_0", "deinit", "call3", "RegisterIntrHandler", "ReleaseIntrHandler", "EnableIntr",
      "DisableIntr", "CpuDisableIntr", "CpuEnableIntr", "syscall04", "syscall08", "resetICTRL",
      "setICTRL", "syscall0C", "call15", "call16", "CpuSuspendIntr", "CpuResumeIntr", "CpuSuspendIntr",
      "CpuResumeIntr", "syscall10", "syscall14", "QueryIntrContext", "QueryIntrStack", "iCatchMultiIntr",
      "retonly", "call27", "set_h1", "reset_h1", "set_h2", "reset_h2",},
     32},
    {"ssbusc",
     {"start", "retonly", "return_0", "retonly", "setTable1", "getTable1", "setTable2", "getTable2",
      "setCOM_DELAY_1st", "getCOM_DELAY_1st", "setCOM_DELAY_2nd", "getCOM_DELAY_2nd", "setCOM_DELAY_3rd",
      "getCOM_DELAY_3rd", "setCOM_DELAY_4th", "getCOM_DELAY_4th", "setCOM_DELAY", "getCOM_DELAY",},
     18},
    {"dmacman",
     {"start", "retonly", "deinit", "retonly", "SetD_MADR", "GetD_MADR", "SetD_BCR", "GetD_BCR",
      "SetD_CHCR", "GetD_CHCR", "SetD_TADR", "GetD_TADR", "Set_4_9_A", "Get_4_9_A", "SetDPCR", "GetDPCR",
      "SetDPCR2", "GetDPCR2", "SetDPCR3", "GetDPCR3", "SetDICR", "GetDICR", "SetDICR2", "GetDICR2",
      "SetBF80157C", "GetBF80157C", "SetBF801578", "GetBF801578", "SetDMA", "SetDMA_chainedSPU_SIF0",
      "SetDMA_SIF0", "SetDMA_SIF1", "StartTransfer", "SetVal", "EnableDMAch", "DisableDMAch",},
     36},
    {"timrman",
     {"start", "retonly", "retonly", "call3", "AllocHardTimer", "ReferHardTimer", "FreeHardTimer",
      "SetTimerMode", "GetTimerStatus", "SetTimerCounter", "GetTimerCounter", "SetTimerCompare",
      "GetTimerCompare", "SetHoldMode", "GetHoldMode", "GetHoldReg", "GetHardTimerIntrCode",},
     17},
    {"sysclib",
     {"start", "reinit", "retonly", "retonly", "setjmp", "longjmp", "toupper", "tolower",
      "look_ctype_table", "get_ctype_table", "memchr", "memcmp", "memcpy", "memmove", "memset", "bcmp",
      "bcopy", "bzero", "prnt", "sprintf", "strcat", "strchr", "strcmp", "strcpy", "strcspn", "index",
      "rindex", "strlen", "strncat", "strncmp", "strncpy", "strpbrk", "strrchr", "strspn", "strstr",
      "strtok", "strtol", "atob", "strtoul", "wmemcopy", "wmemset", "vsprintf", "",},
     43},
    {"heaplib",
     {"start", "retonly", "retonly", "retonly", "CreateHeap", "DestroyHeap", "HeapMalloc", "HeapFree",
      "HeapSize", "retonly", "retonly", "call11", "call12", "call13", "call14", "call15", "retonly",
      "retonly",},
     18},
    {"stdio",
     {"start", "unknown", "unknown", "unknown", "printf",},
     5},
    {"sifman",
     {"start", "retonly", "deinit", "retonly", "sceSif2Init", "sceSifInit", "sceSifSetDChain",
      "sceSifSetDma", "sceSifDmaStat", "sceSifSend", "sceSifSendSync", "sceSifIsSending",
      "sceSifSetSIF0DMA", "sceSifSendSync0", "sceSifIsSending0", "sceSifSetSIF1DMA", "sceSifSendSync1",
      "sceSifIsSending1", "sceSifSetSIF2DMA", "sceSifSendSync2", "sceSifIsSending2", "getEEIOPflags",
      "setEEIOPflags", "getIOPEEflags", "setIOPEEflags", "getEErcvaddr", "getIOPrcvaddr", "setIOPrcvaddr",
      "call28", "sceSifCheckInit", "setSif0CB", "resetSif0CB", "retonly", "retonly", "retonly", "retonly",},
     36},
    {"sifcmd",
     {"start", "retonly", "deinit", "retonly", "sceSifInitCmd", "sceSifExitCmd", "sceSifGetSreg",
      "sceSifSetSreg", "sceSifSetCmdBuffer", "sceSifSetSysCmdBuffer", "sceSifAddCmdHandler",
      "sceSifRemoveCmdHandler", "sceSifSendCmd", "isceSifSendCmd", "sceSifInitRpc", "sceSifBindRpc",
      "sceSifCallRpc", "sceSifRegisterRpc", "sceSifCheckStatRpc", "sceSifSetRpcQueue",
      "sceSifGetNextRequest", "sceSifExecRequest", "sceSifRpcLoop", "sceSifGetOtherData",
      "sceSifRemoveRpc", "sceSifRemoveRpcQueue", "setSif1CB", "resetSif1CB", "retonly", "retonly",
      "retonly", "retonly",},
     32},
    {"cdvdman",
     {"start", "retonly", "deinit", "retonly", "call4", "call5", "call6", "call7", "call8", "call9",
      "call10", "call11", "call12", "call13", "call14", "call15", "call16", "call17", "call18", "call19",
      "call20", "call21", "call22", "call23", "call24", "call25", "call26", "call27", "call28", "call29",
      "call30", "call31", "call32", "call33", "call34", "call35", "call36", "call37", "call38", "call39",
      "call40", "call41", "call42", "call43", "call44", "call45", "call46", "call47", "call48", "call49",
      "call50", "call51", "call52", "call53", "call54", "call55", "call56", "call57", "call58", "call59",
      "call60", "call61",},
     62},
    {"sio2man",
     {"start", "retonly", "deinit", "retonly", "set8268_ctrl", "get8268_ctrl", "get826C_recv1",
      "call7_send1", "call8_send1", "call9_send2", "call10_send2", "get8270_recv2", "call12_set_params",
      "call13_get_params", "get8274_recv3", "set8278", "get8278", "set827C", "get827C", "set8260_datain",
      "get8264_dataout", "set8280_intr", "get8280_intr", "signalExchange1", "signalExchange2",
      "packetExchange",},
     26},
};

// Indexed by the interrupt number, so the order matters and unnamed slots need their placeholders:
// INT_1A stands at 26 and INT_dmaSPU2 at 40. INT_MAX, at 64, is the last valid index.
const char* const intrmanIntrNames[kIntrmanIntrCount] = {
    "INT_VBLANK", "INT_GM", "INT_CDROM", "INT_DMA", "INT_RTC0", "INT_RTC1", "INT_RTC2", "INT_SIO0",
    "INT_SIO1", "INT_SPU", "INT_PIO", "INT_EVBLANK", "INT_DVD", "INT_PCMCIA", "INT_RTC3", "INT_RTC4",
    "INT_RTC5", "INT_SIO2", "INT_HTR0", "INT_HTR1", "INT_HTR2", "INT_HTR3", "INT_USB", "INT_EXTR",
    "INT_FWRE", "INT_FDMA", "INT_1A", "INT_1B", "INT_1C", "INT_1D", "INT_1E", "INT_1F", "INT_dmaMDECi",
    "INT_dmaMDECo", "INT_dmaGPU", "INT_dmaCD", "INT_dmaSPU", "INT_dmaPIO", "INT_dmaOTC", "INT_dmaBERR",
    "INT_dmaSPU2", "INT_dma8", "INT_dmaSIF0", "INT_dmaSIF1", "INT_dmaSIO2i", "INT_dmaSIO2o", "INT_2E",
    "INT_2F", "INT_30", "INT_31", "INT_32", "INT_33", "INT_34", "INT_35", "INT_36", "INT_37", "INT_38",
    "INT_39", "INT_3A", "INT_3B", "INT_3C", "INT_3D", "INT_3E", "INT_3F", "INT_MAX",
};
// clang-format on

namespace {

IopCpuState& r = iopCpuState;

// Tested before strings are fetched from guest memory, so that work is skipped while the trace is
// off.
inline bool biosTraceOn() { return (DevLogFlags & traceMask(kTraceIopBios)) != 0; }

// The module name of the import table that the stub before pc belongs to; "unknown" when no
// marker lies within the scan range.
void findModuleName(char (&name)[9])
{
    // Clears all nine bytes: the copy below asks for at most eight, so a name of full length still
    // ends in a zero.
    std::memset(name, 0, sizeof name);
    const uint32_t from = r.pc;
    // Goes down one word at a time, starting at pc itself, so the nearest marker wins. The limit
    // of 0x10000 bytes means up to 16384 bus reads when no marker is found.
    for (uint32_t back = 0; back < kIrxMarkerScanBytes; back += 4) {
        const uint32_t at = from - back;
        if (iopBusRead32(at) == kIrxImportMarker) {
            // The module name lies 12 bytes after the marker word. A zero result from the copy
            // counts as failure, and the search still ends here rather than trying a lower marker.
            if (iopCopyFromGuest(name, at + 12, 8) == 0)
                std::strcpy(name, "(null)");
            return;
        }
    }
    std::strcpy(name, "unknown");
}

// Both ways of missing give "unknown": a module without a table and a number at or past the
// module's count. For example, sysmem has 16 entries, so 14 is "Kprintf" and 16 is "unknown".
const char* functionName(const char* module, uint32_t fn)
{
    for (const IrxModuleNames& m : irxModuleTable)
        if (std::strncmp(m.name, module, 8) == 0)
            return fn < m.count ? m.names[fn] : "unknown";
    return "unknown";
}

// Compares the first n characters, so with n equal to the literal's length this is a prefix test:
// a longer module name that begins with the literal matches as well.
inline bool moduleIs(const char* module, const char* literal, size_t n)
{
    return std::strncmp(module, literal, n) == 0;
}

// A guest string for a console or trace line: cut at 1023 characters, "(null)" if unmapped.
struct GuestText {
    char text[1024];
    // The text is copied into the object, so it can be used for as long as the object lives,
    // without touching guest memory again.
    explicit GuestText(uint32_t address)
    {
        if (!iopReadGuestString(address, text, sizeof text))
            std::strcpy(text, "(null)");
    }
};

} // namespace

void iopLogImportCall()
{
    // This gate covers the trace too: with the console window off nothing below runs, even if the
    // bios trace is enabled.
    if (emuSettings.ConsoleWindow == 0)
        return;
    char module[9];
    findModuleName(module);
    // The immediate is taken unsigned, giving 0 to 0xffff; the register fields of the instruction
    // play no part.
    const uint32_t fn = r.code & 0xffff;
    const char* fname = functionName(module, fn);
    // GPR 4 to 7 are a0 to a3, the first four arguments of the MIPS calling convention; arguments
    // on the stack are not shown.
    if (biosTraceOn())
        traceIopBios("%s: %s (%x) (%x, %x, %x, %x)", module, fname, fn, r.GPR[4], r.GPR[5], r.GPR[6],
                     r.GPR[7]);

    // First argument 1 is the standard output descriptor, so writes to other files are left alone.
    // ioman has no entry in irxModuleTable, so its calls are traced with the function name
    // "unknown".
    if (moduleIs(module, "ioman", 5) && fn == 7 && r.GPR[4] == 1) {
        // pc is put back so that bios_write cannot redirect the guest. Other registers it may
        // change are not restored.
        const uint32_t pc = r.pc;
        bios_write();
        r.pc = pc;
    }
    if (moduleIs(module, "sysmem", 6) && fn == 14) {
        bios_printf();
        // r31 holds the caller's return address. If the ADDIU sits in a delay slot, completeBranch
        // sets pc to the branch target after this returns, which replaces the value stored here.
        r.pc = r.GPR[31];
    }
    if (moduleIs(module, "loadcore", 8) && fn == 6) {
        // Nine zeroed bytes for a name of up to eight characters, so it is terminated in either
        // branch.
        char library[9] = {};
        // The first argument points to the library's table, whose name is at offset 12, as in an
        // import table. The address is checked first so that an unmapped one prints as "(null)".
        if (iopHostSpan(r.GPR[4] + 12) == 0)
            std::strcpy(library, "(null)");
        else
            iopCopyFromGuest(library, r.GPR[4] + 12, 8);
        // The format cuts and pads to eight characters, so "stdio" is printed with three leading
        // spaces. pc here is the address just after the ADDIU.
        conPrintLine("loadcore RegisterLibraryEntries (%x): %8.8s", 0, r.pc, library);
    }
    if (moduleIs(module, "intrman", 7) && fn == 4) {
        // Declared outside the branch because intr may point into it until the line is printed.
        // Twelve bytes hold the longest value, 4294967295, with its terminator.
        char number[12];
        const char* intr = intrmanIntrNames[0];
        // The unsigned comparison also keeps out values that are negative to the guest: 0xffffffff
        // is printed as 4294967295 instead of indexing the table.
        if (r.GPR[4] < uint32_t(kIntrmanIntrCount)) {
            intr = intrmanIntrNames[r.GPR[4]];
        } else {
            std::snprintf(number, sizeof number, "%u", r.GPR[4]);
            intr = number;
        }
        conPrintLine("intrman RegisterIntrHandler (%x): intr %s, handler %x", 0, r.pc, intr, r.GPR[6]);
    }
    // The id is the second argument, in r5.
    if (moduleIs(module, "sifcmd", 6) && fn == 17)
        conPrintLine("sifcmd sceSifRegisterRpc (%x): rpc_id %x", 0, r.pc, r.GPR[5]);
    if (moduleIs(module, "sysclib", 8) && biosTraceOn()) {
        // Number 22 is strcmp in irxModuleTable, so both operands are shown. The GuestText
        // temporaries live until the end of the full statement, which keeps their text valid
        // during the call.
        if (fn == 22)
            traceIopBios(" \"%s\": \"%s\"", GuestText(r.GPR[4]).text, GuestText(r.GPR[5]).text);
        else if (fn == 30)
            traceIopBios(" \"%s\"", GuestText(r.GPR[5]).text);
    }
}
