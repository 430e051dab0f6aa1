// The machine's life: the host report, allocation of the memories and recompilers, the
// choice of the EE and IOP back ends, the run request and the execution loop, suspend,
// reset and the releases at program end. GUI thread only.
#pragma once

#include <csignal>
#include <cstdint>

#include "foundation/execmem.h"
#include "system/memory_setup.h"

// A machine state exists: a run request resumes it instead of resetting.
extern bool sysStateLive;
// The execution loop leaves at its next turn.
extern bool sysExitRequested;
extern bool sysReportDone;
// The last run could not start or ended on an error (its message was shown).
extern bool sysRunFailed;
// Set from outside the run (a signal handler): the loop's next turn ends the run as Escape does.
extern volatile std::sig_atomic_t sysStopRequested;
// CRC of the running ELF; 0 after a reset.
extern uint32_t gameElfCrc;
// Run mode: 1 while an ELF file is being run (a failing CDVD open then passes).
extern int32_t bootMode;

void sysReportHost();
// Each recompiler that cannot start is reported, marked in sysRecFailMask and released.
void sysAllocRecompilers();
void sysSelectCpuProviders();
// True when the EE and IOP recompilers run: the selection and the loop share this rule.
bool sysUseRecompilers();
// Runs the ELF file at path, or (null) the disc's boot file or, with biosOnly, the BIOS;
// false when the run could not start or ended on an error. Throws for a boot file that is
// missing or broken.
bool sysRunProgram(const char* elfPath, bool biosOnly);
void sysExecuteLoop();
void sysPollPadKeys();
void sysSuspendRun();
void stateRecoveryCapture();
void sysResetMachine();
void sysFreeRecompilers();
