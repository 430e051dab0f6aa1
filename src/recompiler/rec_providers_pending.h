// Stand-in for the EE and IOP recompilers until their translators land: their reserve
// throws, so start-up marks them failed and the interpreters run.
#pragma once

#include "ee/cpu_provider.h"
#include "iop/cpu_provider.h"

extern const EeCpuProvider eeRecProvider;
extern const IopCpuProvider iopRecProvider;

// The EE recompiler's run loop; with no translator there is nothing to run, so it throws.
void eeRecRunLoop();
