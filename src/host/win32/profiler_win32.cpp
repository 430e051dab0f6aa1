#include "foundation/profiler.h"

#include <windows.h>

namespace {

constexpr DWORD kModulePathMax = 512;

HANDLE target = nullptr;

// File name of the image mapped at the region's allocation base; empty for anything
// that is not an image (free memory, heap, generated code).
std::string imagePath(const MEMORY_BASIC_INFORMATION& mbi)
{
    if (mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE || !mbi.AllocationBase)
        return std::string();
    char buf[kModulePathMax];
    DWORD n = GetModuleFileNameA(static_cast<HMODULE>(mbi.AllocationBase), buf, kModulePathMax);
    return n ? std::string(buf, n) : std::string();
}

} // namespace

bool profHostAttach()
{
    return DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &target, 0, FALSE,
                           DUPLICATE_SAME_ACCESS) != 0;
}

void profHostDetach()
{
    if (target)
        CloseHandle(target);
    target = nullptr;
}

void profHostRaisePriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

bool profHostSample(uintptr_t& ip)
{
    // The context of a running thread is not reliable: hold it for the read.
    if (SuspendThread(target) == static_cast<DWORD>(-1))
        return false;
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    bool ok = GetThreadContext(target, &ctx) != 0;
    ResumeThread(target);
    if (ok)
        ip = ctx.Eip;
    return ok;
}

std::string profHostModulePath(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi))
        return std::string();
    return imagePath(mbi);
}

bool profHostModuleRange(uintptr_t address, uintptr_t& start, uint32_t& size, std::string& path)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi))
        return false;
    start = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
    size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize - start);
    path = imagePath(mbi);
    if (path.empty())
        return true;
    // Sections of the same image follow as further regions.
    while (VirtualQuery(reinterpret_cast<void*>(start + size), &mbi, sizeof mbi) && mbi.Type == MEM_IMAGE &&
           imagePath(mbi) == path)
        size += static_cast<uint32_t>(mbi.RegionSize);
    return true;
}
