// The page-fault filter of the emulation thread: a fault whose data address lies in
// the registered range goes to the registered routine with the offset into the range,
// and the faulting instruction runs again; any other fault is passed on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

using PageFaultRoutine = void (*)(uint32_t offset);

// Installs the host's fault handler (once; later calls do nothing).
void pageFaultInstall();
// Removes it, giving faults back to the handler that was there before.
void pageFaultRemove();
void pageFaultSetRange(void* base, size_t size, PageFaultRoutine routine);
void pageFaultClearRange();

// Called by the host handler with the faulting data address: true when the fault
// was handed to the routine and the instruction may be resumed.
bool pageFaultDispatch(uintptr_t address);

// Host side (pagefault_posix.cpp / pagefault_win32.cpp).
void pageFaultHostInstall();
void pageFaultHostRemove();
