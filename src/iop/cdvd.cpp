#include "iop/cdvd.h"

#include "system/state_archive.h"

// Without a drive every register reads 0 and writes are ignored.
uint8_t cdvdReadReg(uint8_t) { return 0; }
void cdvdWriteReg(uint8_t, uint8_t) {}
void cdvdReset() {}

// There is no clock to advance yet.
void cdvdRtcTick() {}

// No drive state exists yet: the 65,756-byte record travels as zeros.
void freezeCdvd(StateArchive& archive)
{
    archive.freezeSection("cdvd");
    freezePaddedRecord(archive, nullptr, 0, 65756);
}
