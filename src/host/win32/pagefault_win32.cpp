/*
 * Hands the address of each access violation to pageFaultDispatch and, when that returns true,
 * lets the faulting instruction run again.
 */
#include "foundation/pagefault.h"

#include <windows.h>

namespace {

void* handlerHandle = nullptr;

LONG CALLBACK onException(EXCEPTION_POINTERS* ep)
{
    const EXCEPTION_RECORD* rec = ep->ExceptionRecord;
    if (rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || rec->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // Element 1 holds the data address that was touched; element 0 only tells the kind of access.
    if (!pageFaultDispatch(static_cast<uintptr_t>(rec->ExceptionInformation[1])))
        return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

void pageFaultHostInstall()
{
    handlerHandle = AddVectoredExceptionHandler(1, onException);
}

void pageFaultHostRemove()
{
    if (handlerHandle)
        RemoveVectoredExceptionHandler(handlerHandle);
    handlerHandle = nullptr;
}
