#include "iop/cdrom.h"

#include <cstring>

CdromState cdrom;

// Without a controller every register reads 0 and writes are ignored.
uint8_t cdrRead0() { return 0; }
uint8_t cdrRead1() { return 0; }
uint8_t cdrRead2() { return 0; }
uint8_t cdrRead3() { return 0; }
void cdrWrite0(uint8_t) {}
void cdrWrite1(uint8_t) {}
void cdrWrite2(uint8_t) {}
void cdrWrite3(uint8_t) {}

// No sector is handed out here yet, so a transfer moves nothing and the channel stays busy;
// the DVD drive controller delivers its own sectors when they are due.
void cdrDmaStart(uint32_t, uint32_t, uint32_t) {}

void cdrReset()
{
    std::memset(&cdrom, 0, sizeof cdrom);
    cdrom.CurTrack = 1;
    cdrom.File = 1;
    cdrom.Channel = 1;
}
