/*
 * Maps pages at the preferred address, then anywhere, and gives back a block that breaks the
 * bound.
 */
#include "foundation/execmem.h"

#include "foundation/console.h"
#include "foundation/hostmem.h"

void* sysAllocAtAddress(uint32_t base, uint32_t size, uint32_t bound, const char* label)
{
    // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFF000 + 0x2000 is 0x100001000,
    // above any bound, where 32 bits would give 0x1000.
    auto fits = [&](void* block) {
        return bound == 0 || uint64_t(reinterpret_cast<uintptr_t>(block)) + size <= bound;
    };
    void* block = hostPagesMap(reinterpret_cast<void*>(uintptr_t(base)), size);
    if (block != nullptr && fits(block))
        return block;

    conPrintWarn("First try failed allocating %s at address 0x%x", 0, label, base);
    hostPagesUnmap(block, size);
    block = hostPagesMap(nullptr, size);
    if (block == nullptr || fits(block))
        return block;

    conPrintErr(
        "Fatal Error:\n\tSecond try failed allocating %s, block ptr 0x%x does not meet required criteria.", 0,
        label, unsigned(reinterpret_cast<uintptr_t>(block)));
    hostPagesUnmap(block, size);
    return nullptr;
}
