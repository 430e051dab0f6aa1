#include "recompiler/ee_rec_hooks.h"

uint16_t mmxStateUsed;

// No code generator yet, so there are no stubs to rebuild.
void vtlbGenDispatchStubs() {}
