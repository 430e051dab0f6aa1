// Developer aids of the recompilers: the text dump of a compiled EE block and the hooks the
// user interface calls. They change no emulated or compiled state.
#pragma once

#include <cstdint>

// The register-dump key's hook: called with the EE pc and 0; dumps nothing.
void recDumpRegsHook(uint32_t eePc, uint32_t unused);

// Writes "dumps\R5900dump<START>.txt" for the block just compiled at start: its symbol, its
// disassembly and the liveness bytes of its records 1..n, with columns chosen from record 0.
// Valid only right after the block's compilation (it reads the block compiler's state). A
// file that cannot be created gives an error line naming it and writes nothing.
void recDumpBlock(uint32_t start);
