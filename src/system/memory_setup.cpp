/*
 * Allocates the emulated memories in a fixed order and frees them in reverse. The fault filter is
 * installed last and removed before the memories are freed.
 */
#include "system/memory_setup.h"

#include "ee/events.h"
#include "ee/memory.h"
#include "ee/ram_protect.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "iop/memory.h"
#include "vu/vumicro.h"

uint8_t sysRecFailMask;

bool sysAllocMemory()
{
    try {
        vtlbReserveBuffer();
        memAlloc();
        psxMemAlloc();
        vuMicroMemInit();
        mmapFaultFilterInstall();
        return true;
    } catch (const Exception::OutOfMemory& ex) {
        showMsgBoxFmt("Failed to allocate memory needed to run kovra.\n\nError: %s", 0, ex.message.c_str());
        // Covers a failure part-way too, since sysFreeMemory accepts steps that were never
        // reached.
        sysFreeMemory();
        return false;
    }
}

// The reverse of the allocation; each release tolerates what was never allocated.
void sysFreeMemory()
{
    eeCpuShutdown();
    mmapFaultFilterRemove();
    vuMicroMemRelease();
    psxMemRelease();
    memFree();
    vtlbReleaseBuffer();
}
