#include "iop/memory.h"

#include <cstring>

#include "ee/vtlb.h"
#include "foundation/exceptions.h"

uint8_t* iopMemBlock;
uint8_t* iopRam;
uint8_t* iopParallelPort;
uint8_t* iopHwRegs;
uint8_t* iopSifRegs;

void psxMemAlloc()
{
    if (iopMemBlock == nullptr) {
        try {
            iopMemBlock = vtlbBufferAlloc(kIopMemBlockSize, 4096);
        } catch (const Exception::OutOfMemory&) {
            iopMemBlock = nullptr;
        }
        if (iopMemBlock == nullptr)
            throw Exception::OutOfMemory("psxMemAlloc > failed allocating memory for the IOP processor.");
    }
    iopRam = iopMemBlock;
    iopParallelPort = iopMemBlock + 0x200000;
    iopHwRegs = iopMemBlock + 0x210000;
    iopSifRegs = iopMemBlock + 0x220000;
}

void psxMemRebuild()
{
    if (iopMemBlock == nullptr)
        return;
    std::memset(iopRam, 0, kIopRamSize);
    std::memset(iopHwRegs, 0, 0x10000);
    std::memset(iopSifRegs, 0, 0x100);
}

void psxMemRelease()
{
    vtlbBufferFree(iopMemBlock, kIopMemBlockSize);
    iopMemBlock = iopRam = iopParallelPort = iopHwRegs = iopSifRegs = nullptr;
}

// The drive controller is not attached yet: its registers read 0 and ignore writes.
uint8_t iopCdvdSegRead8(uint32_t) { return 0; }
void iopCdvdSegWrite8(uint32_t, uint8_t) {}
