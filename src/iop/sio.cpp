#include "iop/sio.h"

#include <cstring>

#include "system/state_archive.h"

SioState sio;

uint8_t sioReadData() { return 0xff; }

// No device answers, so a written byte starts nothing.
void sioWriteData(uint8_t) {}

void sioReset()
{
    std::memset(&sio, 0, sizeof sio);
    sio.status = 5;
}

// No card files exist yet.
void sioShutdown() {}

// The port record (320 bytes, 316 in revision-0 states) and the two cards' checksums; no
// card is attached, so the checksums are zero.
void freezeSio(StateArchive& archive)
{
    archive.freezeSection("sio");
    freezePaddedRecord(archive, &sio, sizeof sio, (archive.version & 0xffff) == 0 ? 316 : 320);
    uint64_t checksums[2] = {};
    archive.freezeBytes(checksums, sizeof checksums);
}
