// Block moves and compares written with MMX and SSE. The copies leave the caller's MMX and
// XMM registers as they found them: recompiled code keeps guest state there.
#pragma once

#include <cstddef>

// Copies in ascending address order; the blocks must not overlap.
void mmxCopyBlock(void* dst, const void* src, size_t count);

// 0 when the count bytes are equal, 1 when they differ. Uses MM0-MM7 without saving them.
int mmxCompareBlock(const void* first, const void* second, size_t count);

// Both addresses 16-byte aligned, count a multiple of 16.
void sseCopyBlock16(void* dst, const void* src, size_t count);

// Stores at result the XOR of all 8-byte words of src; count a multiple of 8, at least 8.
void mmxXorBlock(void* result, const void* src, size_t count);
