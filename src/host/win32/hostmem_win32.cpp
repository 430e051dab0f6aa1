#include "foundation/hostmem.h"

#include "foundation/i18n.h"
#include "foundation/paths.h"

#include <windows.h>

namespace {

constexpr uintptr_t kLowLimit = 0x80000000u;

constexpr uintptr_t kGranularity = 0x10000;
constexpr uintptr_t kPageMask = 0xfff;

// A reservation starts on a 64 KB boundary: an asked address off it is reserved from the
// boundary below and only the asked pages are committed, so that the block sits where it
// was asked, as on POSIX.
void* mapAt(void* addr, size_t size)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    if ((a & kPageMask) != 0 || a + size > kLowLimit)
        return nullptr;
    uintptr_t base = a & ~(kGranularity - 1);
    void* r = VirtualAlloc(reinterpret_cast<void*>(base), a + size - base, MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (r == nullptr)
        return nullptr;
    if (r != reinterpret_cast<void*>(base) || !VirtualAlloc(addr, size, MEM_COMMIT, PAGE_EXECUTE_READWRITE)) {
        VirtualFree(r, 0, MEM_RELEASE);
        return nullptr;
    }
    return addr;
}

} // namespace

void* hostPagesMap(void* addr, size_t size)
{
    if (size == 0 || size >= kLowLimit)
        return nullptr;
    if (addr)
        return mapAt(addr, size);
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!p)
        return nullptr;
    // A 32-bit process without large-address awareness never sees higher blocks,
    // but check rather than trust the link flags.
    if (reinterpret_cast<uintptr_t>(p) + size > kLowLimit) {
        VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    return p;
}

void hostPagesUnmap(void* addr, size_t size)
{
    if (!addr)
        return;
    VirtualFree(addr, size, MEM_DECOMMIT);
    // The reservation may start below the block (see mapAt).
    MEMORY_BASIC_INFORMATION info;
    void* base = VirtualQuery(addr, &info, sizeof info) != 0 ? info.AllocationBase : addr;
    VirtualFree(base, 0, MEM_RELEASE);
}

bool hostPagesAccess(void* addr, size_t size, int mode, bool execute)
{
    DWORD prot;
    switch (mode) {
    case kPagesNoAccess: prot = execute ? PAGE_EXECUTE : PAGE_NOACCESS; break;
    case kPagesReadOnly: prot = execute ? PAGE_EXECUTE_READ : PAGE_READONLY; break;
    case kPagesReadWrite: prot = execute ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE; break;
    default: return false;
    }
    DWORD old;
    return VirtualProtect(addr, size, prot, &old) != 0;
}

uint32_t dllLastError = 0;

namespace {

char dllErrorText[4096];

} // namespace

void* winDllOpen(const char* name)
{
    // A failed open keeps the system's reason for winDllError, as a failed lookup does.
    HMODULE lib = LoadLibraryA(pathToHost(name).c_str());
    if (!lib) {
        DWORD code = GetLastError();
        dllLastError = code ? code : ERROR_MOD_NOT_FOUND;
    }
    return lib;
}

void* winDllSymbol(void* lib, const char* name)
{
    void* sym = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
    dllLastError = sym ? 0 : GetLastError();
    return sym;
}

const char* winDllError()
{
    if (dllLastError == 0)
        return nullptr;
    DWORD code = dllLastError;
    dllLastError = 0;
    dllErrorText[0] = '\0';
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, dllErrorText,
                   sizeof dllErrorText - 1, nullptr);
    return tr(dllErrorText);
}

void winDllClose(void* lib)
{
    if (lib)
        FreeLibrary(static_cast<HMODULE>(lib));
}
