#include "foundation/trace.h"

#include <cstdarg>
#include <cstdio>

#include "ee/registers.h"
#include "foundation/console.h"
#include "iop/registers.h"

const char* const traceSourceLabels[32] = {
    "Cpu log", "Unknown Memory log", "HW log", "DMA log", "Bios log", "Elf log", "FPU log", "MMI log",
    "VUO log", "COP0 log", "VIF log", "Scratch pad log", "Gif log", "SIF log", "IPU log", "VUMicro log",
    "RPC services log", nullptr, nullptr, nullptr, "IOP cpu log", "Unknown Memory log", "HW log", "Bios log",
    "DMA log", "PAD log", nullptr, "CDR log", nullptr, "Counters log", "EE Counters log", nullptr,
};

namespace {

constexpr size_t kLineSize = 2024;
constexpr int kBodyLimit = 2020;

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
    if (body > kBodyLimit)
        showMsgBox("Source Log Stack Corruption Detected.  Program execution may become unstable.");

    if (DevLogFlags & traceMask(kTraceToConsole)) {
        conPutLine(line);
    } else if (emuLogFile) {
        fputs(line, emuLogFile);
        fputc('\n', emuLogFile);
        fflush(emuLogFile);
    }
}

} // namespace

#define KOVRA_TRACE_DEFINE(name, letter, state)                 \
    void name(const char* fmt, ...)                             \
    {                                                           \
        va_list args;                                           \
        va_start(args, fmt);                                    \
        traceLineV(letter, state.pc, state.cycle, fmt, args);   \
        va_end(args);                                           \
    }

KOVRA_TRACE_DEFINE(traceEeCpu, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceEeUnknownMem, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceEeHw, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceEeDma, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceEeBios, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceElf, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceEeCop0, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceVif, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceScratchpad, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceGif, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceSif, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceIpu, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceVuMicro, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceRpc, 'E', cpuRegs)
KOVRA_TRACE_DEFINE(traceEeCounters, 'E', cpuRegs)

KOVRA_TRACE_DEFINE(traceIopCpu, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceIopUnknownMem, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceIopHw, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceIopBios, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceIopDma, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(tracePad, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceMemcard, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceCdr, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceIopCounters, 'I', iopCpuState)
KOVRA_TRACE_DEFINE(traceIso, 'I', iopCpuState)
