// The fast-memory hint that a game's patch file can give the EE recompiler.
#pragma once

// Called with 1 by the patch loaders when a patch file asks for fast memory; it has no
// effect.
void recFastMemoryHint(int enable);
