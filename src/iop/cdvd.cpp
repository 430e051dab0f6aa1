#include "iop/cdvd.h"

// Without a drive every register reads 0 and writes are ignored.
uint8_t cdvdReadReg(uint8_t) { return 0; }
void cdvdWriteReg(uint8_t, uint8_t) {}
void cdvdReset() {}

// There is no clock to advance yet.
void cdvdRtcTick() {}
