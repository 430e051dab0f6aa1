/*
 * Defines the run-mode word as 0: no ELF file run.
 */
#include "system/lifecycle_pending.h"

int32_t bootMode = 0;
