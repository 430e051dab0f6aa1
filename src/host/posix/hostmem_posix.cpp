/*
 * Maps, protects and frees anonymous pages, handing out only those that lie wholly below 2 GB, and
 * wraps the dynamic loader. A request without an address tries the kernel's choice, then fixed
 * addresses in steps through the low range. Loader failures leave a text and a flag in shared
 * variables; winDllError reports them once and clears the flag.
 */
#include "foundation/hostmem.h"

#include "foundation/i18n.h"
#include "foundation/paths.h"

#include <cstdio>
#include <dlfcn.h>
#include <sys/mman.h>

namespace {

constexpr uintptr_t kLowLimit = 0x80000000u;
constexpr uintptr_t kSearchStart = 0x10000000u;
constexpr uintptr_t kSearchStep = 0x01000000u;

bool isLow(void* p, size_t size)
{
    return p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + size <= kLowLimit;
}

void* mapAt(void* addr, size_t size)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // Without this flag the address is only a hint; with it the call fails on an occupied range
    // instead of replacing what is mapped there.
    if (addr)
        flags |= MAP_FIXED_NOREPLACE;
    void* p = mmap(addr, size, PROT_READ | PROT_WRITE | PROT_EXEC, flags, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Older kernels treat MAP_FIXED_NOREPLACE as a hint only.
    if ((addr && p != addr) || !isLow(p, size)) {
        munmap(p, size);
        return nullptr;
    }
    return p;
}

} // namespace

void* hostPagesMap(void* addr, size_t size)
{
    if (size == 0 || size >= kLowLimit)
        return nullptr;
    if (addr)
        return mapAt(addr, size);
    // Anywhere: the kernel's own choice first, then a walk of the low half.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (isLow(p, size))
        return p;
    if (p != MAP_FAILED)
        munmap(p, size);
    // Tries 0x10000000, 0x11000000 and so on; for 0x01000000 bytes the last try is 0x7F000000,
    // which ends exactly at the limit. As size is below the limit, the sum cannot wrap even in 32
    // bits.
    for (uintptr_t a = kSearchStart; a + size <= kLowLimit; a += kSearchStep) {
        if (void* q = mapAt(reinterpret_cast<void*>(a), size))
            return q;
    }
    return nullptr;
}

void hostPagesUnmap(void* addr, size_t size)
{
    if (addr)
        munmap(addr, size);
}

bool hostPagesAccess(void* addr, size_t size, int mode, bool execute)
{
    int prot;
    switch (mode) {
    case kPagesNoAccess: prot = PROT_NONE; break;
    case kPagesReadOnly: prot = PROT_READ; break;
    case kPagesReadWrite: prot = PROT_READ | PROT_WRITE; break;
    default: return false;
    }
    if (execute)
        prot |= PROT_EXEC;
    // mprotect needs a page-aligned start and rounds the length up itself: address 0x10001234 with
    // 0x10 bytes gives start 0x10001000 and length 0x244, so that whole page changes.
    uintptr_t start = reinterpret_cast<uintptr_t>(addr) & ~uintptr_t(4095);
    uintptr_t end = reinterpret_cast<uintptr_t>(addr) + size;
    return mprotect(reinterpret_cast<void*>(start), end - start, prot) == 0;
}

uint32_t dllLastError = 0;

namespace {

char dllErrorText[4096];

} // namespace

void* winDllOpen(const char* name)
{
    void* lib = dlopen(pathToHost(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed open keeps the loader's reason for winDllError, as a failed lookup does.
    if (!lib) {
        const char* err = dlerror();
        snprintf(dllErrorText, sizeof dllErrorText, "%s", err ? err : "cannot open the library");
        dllLastError = 1;
    }
    return lib;
}

void* winDllSymbol(void* lib, const char* name)
{
    // Clears an old error first, because a symbol may validly be null and only a fresh dlerror
    // text tells a failure.
    dlerror();
    void* sym = dlsym(lib, name);
    if (const char* err = dlerror()) {
        snprintf(dllErrorText, sizeof dllErrorText, "%s", err);
        dllLastError = 1;
        return nullptr;
    }
    dllLastError = 0;
    return sym;
}

const char* winDllError()
{
    if (dllLastError == 0)
        return nullptr;
    dllLastError = 0;
    return tr(dllErrorText);
}

void winDllClose(void* lib)
{
    if (lib)
        dlclose(lib);
}
