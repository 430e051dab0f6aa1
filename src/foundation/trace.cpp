#include "foundation/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/console.h"

const char* const traceSourceLabels[32] = {
    "Cpu log", "Unknown Memory log", "HW log", "DMA log", "Bios log", "Elf log", "FPU log", "MMI log",
    "VUO log", "COP0 log", "VIF log", "Scratch pad log", "Gif log", "SIF log", "IPU log", "VUMicro log",
    "RPC services log", nullptr, nullptr, nullptr, "IOP cpu log", "Unknown Memory log", "HW log", "Bios log",
    "DMA log", "PAD log", nullptr, "CDR log", nullptr, "Counters log", "EE Counters log", nullptr,
};

namespace {

constexpr size_t kLineSize = 2024;
constexpr int kBodyLimit = 2020;

// The remote console's channel word and node byte: nothing sets them, so every line goes
// out on channel 0 with node 0.
uint16_t remoteChannel = 0;
uint8_t remoteNode = 0;
std::atomic<const TraceRemoteText*> remoteText{nullptr};

void traceLineV(char letter, uint32_t pc, uint32_t cycle, const char* fmt, va_list args)
{
    if (!logEnabled)
        return;
    char line[kLineSize];
    int prefix = snprintf(line, sizeof line, "%c/%8.8lx %8.8lx: ", letter, static_cast<unsigned long>(pc),
                          static_cast<unsigned long>(cycle));
    // vsnprintf reports the length the whole body would have had, so an over-long body
    // is caught without ever writing past the line.
    int body = vsnprintf(line + prefix, sizeof line - prefix, fmt, args);
    if (body < 0)
        line[prefix] = '\0';
    // Said on the console rather than in a box: a box would hold the tracing thread (the
    // emulation or the remote run thread) until someone clicks, once per line.
    if (body > kBodyLimit)
        conPutErr("Source Log Stack Corruption Detected.  Program execution may become unstable.");

    if (DevLogFlags & traceMask(kTraceToConsole)) {
        conPutLine(line);
    } else if (emuLogFile) {
        fputs(line, emuLogFile);
        fputc('\n', emuLogFile);
        fflush(emuLogFile);
    }

    const TraceRemoteText* remote = remoteText.load(std::memory_order_acquire);
    if (remote != nullptr && *remote->connected == 1 && remoteChannel < 16)
        remote->send(remoteChannel, remoteNode, line);
}

} // namespace

void traceSetRemoteText(const TraceRemoteText* remote)
{
    remoteText.store(remote, std::memory_order_release);
}

#define KOVRA_TRACE_DEFINE(name, letter, state)                 \
    void name(const char* fmt, ...)                             \
    {                                                           \
        va_list args;                                           \
        va_start(args, fmt);                                    \
        traceLineV(letter, *state.pc, *state.cycle, fmt, args); \
        va_end(args);                                           \
    }

KOVRA_TRACE_DEFINE(traceEeCpu, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceEeUnknownMem, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceEeHw, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceEeDma, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceEeBios, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceElf, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceEeCop0, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceVif, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceScratchpad, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceGif, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceSif, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceIpu, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceVuMicro, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceRpc, 'E', traceHooks.ee)
KOVRA_TRACE_DEFINE(traceEeCounters, 'E', traceHooks.ee)

KOVRA_TRACE_DEFINE(traceIopCpu, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceIopUnknownMem, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceIopHw, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceIopBios, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceIopDma, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(tracePad, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceMemcard, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceCdr, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceIopCounters, 'I', traceHooks.iop)
KOVRA_TRACE_DEFINE(traceIso, 'I', traceHooks.iop)
