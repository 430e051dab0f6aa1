#include "iop/cdrom.h"

#include "system/state_archive.h"

// Without a controller every register reads 0 and writes are ignored.
uint8_t cdrRead0() { return 0; }
uint8_t cdrRead1() { return 0; }
uint8_t cdrRead2() { return 0; }
uint8_t cdrRead3() { return 0; }
void cdrWrite0(uint8_t) {}
void cdrWrite1(uint8_t) {}
void cdrWrite2(uint8_t) {}
void cdrWrite3(uint8_t) {}

// No sector is buffered, so a transfer moves nothing and the channel stays busy.
void cdrDmaStart(uint32_t, uint32_t, uint32_t) {}

// No controller state exists yet, so there is nothing to reset.
void cdrReset() {}

// No controller state exists yet: the 39,348-byte record travels as zeros.
void freezeCdrom(StateArchive& archive)
{
    archive.freezeSection("cdrom");
    freezePaddedRecord(archive, nullptr, 0, 39348);
}
