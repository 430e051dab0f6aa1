#include "recompiler/fast_memory_hint.h"

// Stand-in until the recompiler has a fast-memory mode to switch.
void recFastMemoryHint(int) {}
