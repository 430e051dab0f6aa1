#include "recompiler/simd_cache.h"

void mmxCacheReset() { }
void xmmCacheReset() { }
void mmxFreeAll() { }
void xmmFreeAll() { }
void mmxFlushAll() { }
void xmmFlushAll() { }
void mmxDropReg(int, int) { }
void xmmDropGpr(int, int) { }
void mmxClearNeeded() { }
void xmmClearNeeded() { }
