#include "recompiler/fast_memory_hint.h"

// Every access already takes the inline host path when its page allows it, so the hint
// changes nothing.
void recFastMemoryHint(int) {}
