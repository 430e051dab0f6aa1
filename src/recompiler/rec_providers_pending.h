// Stand-in for the IOP recompiler until its translators land. The EE and IOP recompilers
// start or fail together, so this one never fails: it runs the IOP interpreter.
#pragma once

#include "iop/cpu_provider.h"
#include "recompiler/ee_rec.h"

extern const IopCpuProvider iopRecProvider;
