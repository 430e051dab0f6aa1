// The microVU recompiler as the EE video timing reaches it. Stand-in: there is no program
// cache yet, so the per-field ageing has nothing to do.
#pragma once

void microVUVsyncAge(int vuIndex);
