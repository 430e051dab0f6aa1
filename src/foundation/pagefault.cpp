#include "foundation/pagefault.h"

namespace {

// Read by the handler on whatever thread faults; written only while no fault of the
// range can be in flight.
volatile uintptr_t rangeBase = 0;
volatile size_t rangeSize = 0;
PageFaultRoutine volatile rangeRoutine = nullptr;
bool installed = false;

} // namespace

void pageFaultInstall()
{
    if (installed)
        return;
    pageFaultHostInstall();
    installed = true;
}

void pageFaultRemove()
{
    if (!installed)
        return;
    pageFaultHostRemove();
    installed = false;
}

void pageFaultSetRange(void* base, size_t size, PageFaultRoutine routine)
{
    rangeRoutine = nullptr;
    rangeBase = reinterpret_cast<uintptr_t>(base);
    rangeSize = size;
    rangeRoutine = routine;
}

void pageFaultClearRange()
{
    rangeRoutine = nullptr;
    rangeSize = 0;
    rangeBase = 0;
}

bool pageFaultDispatch(uintptr_t address)
{
    PageFaultRoutine routine = rangeRoutine;
    uintptr_t offset = address - rangeBase;
    if (!routine || offset >= rangeSize)
        return false;
    routine(static_cast<uint32_t>(offset));
    return true;
}
