// Kept apart from the recompiler's entry points so that a test can replace those at link
// time while the EE video timing still finds this one.
#include "microvu/microvu.h"

// Stand-in: without a program cache the per-field ageing has nothing to do.
void microVUVsyncAge(int) {}
