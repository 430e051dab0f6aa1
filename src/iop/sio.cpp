#include "iop/sio.h"

#include <cstring>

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
