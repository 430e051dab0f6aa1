// Aligned heap blocks with a small header: the word below the returned address holds the
// raw allocation, the word below that the requested size.
#pragma once

#include <cstddef>

// alignment must be a power of two. Null when the memory cannot be had.
void* alignedMalloc(size_t size, size_t alignment);
void alignedFree(void* ptr);

// A null pointer yields null. Otherwise a new block holding the smaller of the old and new
// sizes; on failure null is returned and the old block stays valid and owned by the caller.
void* alignedRealloc(void* ptr, size_t newSize, size_t alignment);

// The requested size recorded in a block's header.
size_t alignedBlockSize(const void* ptr);
