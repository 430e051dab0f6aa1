// Developer hooks of the recompilers that the user interface calls.
#pragma once

#include <cstdint>

// The register-dump key's hook: called with the EE pc and 0; dumps nothing.
void recDumpRegsHook(uint32_t eePc, uint32_t unused);
