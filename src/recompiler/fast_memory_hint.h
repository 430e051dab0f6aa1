// The fast-memory hint that a game's patch file can give the EE recompiler.
#pragma once

// Stand-in: the recompiler takes no hint yet, so the call has no effect.
void recFastMemoryHint(int enable);
