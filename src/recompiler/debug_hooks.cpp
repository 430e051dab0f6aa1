#include "recompiler/debug_hooks.h"

void recDumpRegsHook(uint32_t, uint32_t) {}
