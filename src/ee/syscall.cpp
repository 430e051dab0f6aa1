/*
 * Handles the guest's SYSCALL and BREAK instructions, both of which end in a CPU exception. Before
 * raising it, SYSCALL works out the call number, writes trace lines when they are on, and serves
 * debug output itself: call 0x7c either prints a text or goes to Deci2Call. There, operation 1
 * stores a host pointer to the guest's control block in deci2Block, and operation 3 prints the
 * text that block describes, so an open must come before a send.
 */
#include "ee/syscall.h"

#include <string>

#include "ee/exceptions.h"
#include "ee/memory.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "settings/settings.h"

uint32_t* deci2Block;
char deci2Text[256];

const char* const biosCallNames[128] = {
    "RFU000_FullReset", "ResetEE", "SetGsCrt", "RFU003", "Exit", "RFU005", "LoadExecPS2",
    "ExecPS2", "RFU008", "RFU009", "AddSbusIntcHandler", "RemoveSbusIntcHandler",
    "Interrupt2Iop", "SetVTLBRefillHandler", "SetVCommonHandler", "SetVInterruptHandler",
    "AddIntcHandler", "RemoveIntcHandler", "AddDmacHandler", "RemoveDmacHandler", "_EnableIntc",
    "_DisableIntc", "_EnableDmac", "_DisableDmac", "_SetAlarm", "_ReleaseAlarm", "_iEnableIntc",
    "_iDisableIntc", "_iEnableDmac", "_iDisableDmac", "_iSetAlarm", "_iReleaseAlarm",
    "CreateThread", "DeleteThread", "StartThread", "ExitThread", "ExitDeleteThread",
    "TerminateThread", "iTerminateThread", "DisableDispatchThread", "EnableDispatchThread",
    "ChangeThreadPriority", "iChangeThreadPriority", "RotateThreadReadyQueue",
    "iRotateThreadReadyQueue", "ReleaseWaitThread", "iReleaseWaitThread", "GetThreadId",
    "ReferThreadStatus", "iReferThreadStatus", "SleepThread", "WakeupThread", "_iWakeupThread",
    "CancelWakeupThread", "iCancelWakeupThread", "SuspendThread", "iSuspendThread",
    "ResumeThread", "iResumeThread", "JoinThread", "RFU060", "RFU061", "EndOfHeap", "RFU063",
    "CreateSema", "DeleteSema", "SignalSema", "iSignalSema", "WaitSema", "PollSema",
    "iPollSema", "ReferSemaStatus", "iReferSemaStatus", "RFU073", "SetOsdConfigParam",
    "GetOsdConfigParam", "GetGsHParam", "GetGsVParam", "SetGsHParam", "SetGsVParam",
    "RFU080_CreateEventFlag", "RFU081_DeleteEventFlag", "RFU082_SetEventFlag",
    "RFU083_iSetEventFlag", "RFU084_ClearEventFlag", "RFU085_iClearEventFlag",
    "RFU086_WaitEventFlag", "RFU087_PollEventFlag", "RFU088_iPollEventFlag",
    "RFU089_ReferEventFlagStatus", "RFU090_iReferEventFlagStatus", "RFU091_GetEntryAddress",
    "EnableIntcHandler_iEnableIntcHandler", "DisableIntcHandler_iDisableIntcHandler",
    "EnableDmacHandler_iEnableDmacHandler", "DisableDmacHandler_iDisableDmacHandler", "KSeg0",
    "EnableCache", "DisableCache", "GetCop0", "FlushCache", "RFU101", "CpuConfig", "iGetCop0",
    "iFlushCache", "RFU105", "iCpuConfig", "sceSifStopDma", "SetCPUTimerHandler",
    "SetCPUTimer", "SetOsdConfigParam2", "SetOsdConfigParam2", "GsGetIMR_iGsGetIMR",
    "GsGetIMR_iGsPutIMR", "SetPgifHandler", "SetVSyncFlag", "RFU116", "print",
    "sceSifDmaStat_isceSifDmaStat", "sceSifSetDma_isceSifSetDma",
    "sceSifSetDChain_isceSifSetDChain", "sceSifSetReg", "sceSifGetReg", "ExecOSD", "Deci2Call",
    "PSMode", "MachineType", "GetMemorySize",
};

namespace {

inline bool biosTraceOn() { return DevLogFlags & traceMask(kTraceEeBios); }

const char* callName(uint32_t n) { return n < 128 ? biosCallNames[n] : "unknown"; }

// Host pointer of a run of guest words at a physical address; null unless every word is
// host memory in one run, so that no read runs past the end of a mapped region.
uint32_t* physHostWords(uint32_t guest, uint32_t words)
{
    uint32_t pa = guest & 0x1fffffff;
    auto* first = static_cast<uint8_t*>(vtlbPhysToHost(pa));
    if (first == nullptr)
        return nullptr;
    // Both ends are looked up and must lie words * 4 - 1 bytes apart on the host. Eight words at
    // 0x00100ff0 end at 0x0010100f, so the next page has to follow directly in host memory. The
    // ends are enough for the short blocks used here, which touch at most two pages.
    uint32_t lastPa = pa + words * 4 - 1;
    if (lastPa >= 0x20000000 || vtlbPhysToHost(lastPa) != first + (words * 4 - 1))
        return nullptr;
    return reinterpret_cast<uint32_t*>(first);
}

constexpr uint32_t kDeci2BlockWords = 8;
constexpr uint32_t kParamBlockWords = 4;
constexpr uint32_t kTransferRecordWords = 4;

// Reads guest bytes at a physical address page by page, so that no read runs past the end
// of host-mapped guest memory. Returns the number of bytes read before a page that is not
// host memory; stops early at a terminator when stopAtNul is set.
uint32_t copyPhys(uint32_t phys, char* out, uint32_t max, bool stopAtNul, bool* sawNul)
{
    *sawNul = false;
    uint32_t n = 0;
    while (n < max) {
        uint32_t pa = phys + n;
        if (pa >= 0x20000000)
            break;
        const char* host = static_cast<const char*>(vtlbPhysToHost(pa));
        if (host == nullptr)
            break;
        // The host address is looked up again at each page boundary: from 0x1ff8 the first chunk
        // is 8 bytes, later ones up to 4096.
        uint32_t chunk = 0x1000 - (pa & 0xfff);
        for (uint32_t i = 0; i < chunk && n < max; ++i) {
            char c = host[i];
            if (stopAtNul && c == '\0') {
                *sawNul = true;
                return n;
            }
            out[n++] = c;
        }
    }
    return n;
}

// The guest's print: a zero-terminated text at a guest address.
void printGuestText(uint32_t textAddr)
{
    std::string text(kDeci2PrintMax, '\0');
    bool terminated;
    uint32_t n = copyPhys(textAddr & 0x1fffffff, text.data(), kDeci2PrintMax, true, &terminated);
    // A full count means that no zero was met in 4096 bytes, so the longest text printed has 4095
    // characters; a smaller count means that the copy ran off host-mapped memory.
    if (!terminated) {
        if (n == kDeci2PrintMax)
            conPrintWarn("Deci2Call: text at 0x%8.8x has no terminator within %u bytes; not printed.",
                         0, textAddr, kDeci2PrintMax);
        else
            conPrintWarn("Deci2Call: text at 0x%8.8x runs outside guest memory; not printed.",
                         0, textAddr);
        return;
    }
    text.resize(n);
    conPutColor(kColorCyan, text.c_str());
}

// The text of a send: in the scratchpad, or in physical memory by the DMA address rule.
// The scratchpad is read from its host block, not through a TLB mapping the guest may not
// have made.
bool copySendText(uint32_t t, uint32_t count)
{
    uint32_t n = 0;
    // Bit 31, or bits 28 to 30 all set, selects the scratchpad. The mask brings the start into it,
    // but the copy stops at its end instead of wrapping round.
    if ((t & 0x80000000) || (t & 0x70000000) == 0x70000000) {
        for (uint32_t off = t & (kMemScratchpadSize - 1); n < count && off < kMemScratchpadSize; ++off)
            deci2Text[n++] = char(memScratchpad[off]);
    } else {
        uint32_t phys = (t & 0x1ffffff0) + (t & 0xf);
        // Only the first page decides on failure: without host memory there the send prints
        // nothing, while a later gap just shortens the text.
        if (vtlbPhysToHost(t & 0x1ffffff0) == nullptr) {
            conPrintErr("*KOVRA*: DMA error: %8.8x", 0, t);
            return false;
        }
        bool unused;
        n = copyPhys(phys, deci2Text, count, false, &unused);
    }
    // count is at most 255, so the terminator fits into the 256 bytes.
    deci2Text[n] = '\0';
    return true;
}

void deci2ReqSend(uint32_t* block)
{
    if (biosTraceOn() && deci2Block != nullptr) {
        std::string head = block ? strFromFormat("%x %x %x %x", block[3], block[2], block[1], block[0]) : "NULL";
        traceEeBios("deci2reqsend: %s: deci2addr: %x,%x,%x,buf=%x %x,%x,len=%x,%x", head.c_str(),
                        deci2Block[7], deci2Block[6], deci2Block[5], deci2Block[4], deci2Block[3],
                        deci2Block[2], deci2Block[1], deci2Block[0]);
    }
    // The pointer is null before the first open, and also after an open whose block address did
    // not resolve.
    if (deci2Block == nullptr)
        return;
    uint32_t length = deci2Block[1];
    if (length > 12) {
        // The text begins 12 bytes into the buffer: a length of 20 prints 8 bytes, and a length of
        // 300 is cut from 288 to 255.
        uint32_t count = length - 12 > 255 ? 255 : length - 12;
        if (copySendText(deci2Block[4] + 12, count))
            conPutColor(kColorCyan, deci2Text);
    }
    // Word 3 is cleared after a short or failed send as well.
    deci2Block[3] = 0;
}

} // namespace

void Deci2Call(int32_t op, uint32_t* block)
{
    switch (op) {
    case 1:
        if (block == nullptr) {
            conPutWarn("Deci2Call.Open > NULL address ignored.");
            return;
        }
        // Word 1 of the parameter block holds the control block's guest address. The host pointer
        // is kept, so a later send reads what the guest has written there since.
        deci2Block = physHostWords(block[1], kDeci2BlockWords);
        if (biosTraceOn())
            traceEeBios("deci2open: %x,%x,%x,%x", block[3], block[2], block[1], block[0]);
        return;
    case 3:
        deci2ReqSend(block);
        return;
    case 4:
        if (block != nullptr && biosTraceOn())
            traceEeBios("deci2poll: %x,%x,%x,%x\n", block[3], block[2], block[1], block[0]);
        return;
    default:
        return;
    }
}

void interpSYSCALL()
{
    uint32_t v = cpuRegs.GPR[3].UL[0];
    // A negative number is negated within its low byte: 0xffffff84 has 0x84, and 256 - 0x84 gives
    // 0x7c, so both forms of a call share one number.
    uint32_t n = int32_t(v) < 0 ? (256 - (v & 0xff)) & 0xff : v & 0xff;
    uint32_t a0 = cpuRegs.GPR[4].UL[0];
    uint32_t a1 = cpuRegs.GPR[5].UL[0];

    if (biosTraceOn())
        traceEeBios("Bios call: %s (%x)", callName(n), n);

    if (n == 0x7c) {
        // a1 points to a word holding the text's address. That word is read through the virtual
        // map, so a TLB miss can throw from here, before pc is changed.
        if (a0 == 0x10)
            printGuestText(vtlbRead32(a1));
        else
            Deci2Call(int32_t(a0), physHostWords(a1, kParamBlockWords));
    }

    if (n == 0x77 && biosTraceOn()) {
        // a1 counts 16-byte records at a0 and only the last is traced: with 3 records it is the
        // one at a0 + 32.
        int32_t last = int32_t(a1) - 1;
        if (last >= 0) {
            const uint32_t* rec = physHostWords(a0 + 16 * uint32_t(last), kTransferRecordWords);
            if (rec != nullptr)
                traceEeBios("bios_%s: n_transfer=%d, size=%x, attr=%x, dest=%x, src=%x",
                                callName(0x77), last, rec[2], rec[3], rec[1], rec[0]);
        }
    }

    // pc is moved back by one instruction so that the exception is raised for the SYSCALL itself.
    // Calls served above, such as 0x7c, come through here too.
    cpuRegs.pc -= 4;
    cpuException(kCauseSyscall, cpuRegs.branchPending);
}

void interpBREAK()
{
    cpuRegs.pc -= 4;
    cpuException(kCauseBreak, cpuRegs.branchPending);
}
