/*
 * Over-allocates with malloc and rounds the address up, leaving room below it for the raw pointer
 * and the size. alignedFree and alignedRealloc read that header back, so they accept just null or
 * a pointer that alignedMalloc returned.
 */
#include "foundation/alignedmem.h"

#include <cstdint>
#include <cstdlib>

#include "foundation/blockcopy.h"

static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4, "the header holds two 32-bit words");

void* alignedMalloc(size_t size, size_t alignment)
{
    if (size > SIZE_MAX - alignment - 8)
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + alignment + 8));
    if (!raw)
        return nullptr;
    // Skipping 8 bytes before rounding keeps the header inside the allocation: raw 0x1008 with
    // alignment 16 gives 0x1010, with the header at 0x1008.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 8 + alignment - 1) & ~(alignment - 1);
    void** header = reinterpret_cast<void**>(aligned);
    header[-1] = raw;
    reinterpret_cast<size_t*>(header)[-2] = size;
    return header;
}

void alignedFree(void* ptr)
{
    if (!ptr)
        return;
    std::free(static_cast<void**>(ptr)[-1]);
}

size_t alignedBlockSize(const void* ptr)
{
    return static_cast<const size_t*>(ptr)[-2];
}

void* alignedRealloc(void* ptr, size_t newSize, size_t alignment)
{
    if (!ptr)
        return nullptr;
    void* fresh = alignedMalloc(newSize, alignment);
    if (!fresh)
        return nullptr;
    size_t oldSize = alignedBlockSize(ptr);
    mmxCopyBlock(fresh, ptr, oldSize < newSize ? oldSize : newSize);
    alignedFree(ptr);
    return fresh;
}
