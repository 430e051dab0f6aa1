/*
 * Holds the storage of the MMX-use flag, zero at start.
 */
#include "recompiler/ee_rec_hooks.h"

uint16_t mmxStateUsed;
