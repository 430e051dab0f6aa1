// The MMX and XMM register caches of guest values.
// Stand-in until those caches land: nothing is ever cached in MMX or XMM registers, so
// every drop, flush and free has nothing to write back.
#pragma once

void mmxCacheReset();
void xmmCacheReset();
void mmxFreeAll();
void xmmFreeAll();
void mmxFlushAll();
void xmmFlushAll();
void mmxDropReg(int reg, int how);
void xmmDropGpr(int gpr, int how);
void mmxClearNeeded();
void xmmClearNeeded();
