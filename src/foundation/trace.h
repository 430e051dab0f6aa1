// Trace lines by source. The caller tests its source's bit of DevLogFlags, then calls the
// source's writer; a line reads "E/<pc> <cycle>: <body>" with the processor's letter.
#pragma once

#include <cstdint>

// Bit numbers of DevLogFlags.
enum TraceBit : int {
    kTraceEeCpu = 0,
    kTraceEeUnknownMem = 1,
    kTraceEeHw = 2,
    kTraceEeDma = 3,
    kTraceEeBios = 4,
    kTraceElf = 5,
    kTraceFpu = 6,
    kTraceMmi = 7,
    kTraceVu0 = 8,
    kTraceEeCop0 = 9,
    kTraceVif = 10,
    kTraceScratchpad = 11,
    kTraceGif = 12,
    kTraceSif = 13,
    kTraceIpu = 14,
    kTraceVuMicro = 15,
    kTraceRpc = 16,
    kTraceIopCpu = 20,
    kTraceIopUnknownMem = 21,
    kTraceIopHw = 22,
    kTraceIopBios = 23,
    kTraceIopDma = 24,
    kTracePad = 25,
    kTraceCdr = 27,
    kTraceIopCounters = 29,
    kTraceEeCounters = 30,
    kTraceToConsole = 31, // not a source: trace lines go to the console instead of the log
};

constexpr uint32_t traceMask(TraceBit bit) { return 1u << bit; }

// The trace mask (bits 0-30 enable the sources, bit 31 sends the lines to the console) and
// the master switch. Both are settings and are defined with the settings record.
extern uint32_t DevLogFlags;
extern bool logEnabled;

// The pc and cycle each processor's lines are stamped with. The system layer defines the
// record; it points at static storage, so it is fixed at link time.
struct TraceCpuState {
    const uint32_t* pc;
    const uint32_t* cycle;
};
struct TraceHooks {
    TraceCpuState ee;
    TraceCpuState iop;
};
extern const TraceHooks traceHooks;

// A remote console for the finished lines: while *connected is 1, every line goes to send
// with the writers' channel word and node byte (channels 0-15 only). The remote debugger
// installs it; null means no remote console.
struct TraceRemoteText {
    const volatile int32_t* connected;
    void (*send)(uint16_t channel, uint8_t node, const char* line);
};
void traceSetRemoteText(const TraceRemoteText* remote);

// Labels of the logging dialog by bit number; null for bits without a source.
extern const char* const traceSourceLabels[32];

#define KOVRA_TRACE_WRITER(name) void name(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)))

// EE side: letter E, cpuRegs.pc and cpuRegs.cycle.
KOVRA_TRACE_WRITER(traceEeCpu);
KOVRA_TRACE_WRITER(traceEeUnknownMem);
KOVRA_TRACE_WRITER(traceEeHw);
KOVRA_TRACE_WRITER(traceEeDma);
KOVRA_TRACE_WRITER(traceEeBios);
KOVRA_TRACE_WRITER(traceElf);
KOVRA_TRACE_WRITER(traceEeCop0);
KOVRA_TRACE_WRITER(traceVif);
KOVRA_TRACE_WRITER(traceScratchpad);
KOVRA_TRACE_WRITER(traceGif);
KOVRA_TRACE_WRITER(traceSif);
KOVRA_TRACE_WRITER(traceIpu);
KOVRA_TRACE_WRITER(traceVuMicro);
KOVRA_TRACE_WRITER(traceRpc);
KOVRA_TRACE_WRITER(traceEeCounters);

// IOP side: letter I, iopCpuState.pc and iopCpuState.cycle.
KOVRA_TRACE_WRITER(traceIopCpu);
KOVRA_TRACE_WRITER(traceIopUnknownMem);
KOVRA_TRACE_WRITER(traceIopHw);
KOVRA_TRACE_WRITER(traceIopBios);
KOVRA_TRACE_WRITER(traceIopDma);
KOVRA_TRACE_WRITER(tracePad);
KOVRA_TRACE_WRITER(traceMemcard);
KOVRA_TRACE_WRITER(traceCdr);
KOVRA_TRACE_WRITER(traceIopCounters);
KOVRA_TRACE_WRITER(traceIso); // called without a bit test

#undef KOVRA_TRACE_WRITER
