/*
 * Holds the single, zero-initialised register state that the IOP code shares.
 */
#include "iop/registers.h"

IopCpuState iopCpuState;
