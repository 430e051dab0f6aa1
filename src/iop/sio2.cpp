#include "iop/sio2.h"

#include "system/state_archive.h"

namespace {

struct Sio2Registers {
    uint32_t send1[4];
    uint32_t send2[4];
    uint32_t send3[16];
    uint32_t ctrl;
    uint32_t intr;
    uint32_t reg8278;
    uint32_t reg827C;
};
Sio2Registers sio2Regs;

} // namespace

uint32_t sio2GetSend1(uint32_t n) { return sio2Regs.send1[n & 3]; }
uint32_t sio2GetSend2(uint32_t n) { return sio2Regs.send2[n & 3]; }
uint32_t sio2GetSend3(uint32_t n) { return sio2Regs.send3[n & 15]; }
void sio2SetSend1(uint32_t n, uint32_t value) { sio2Regs.send1[n & 3] = value; }
void sio2SetSend2(uint32_t n, uint32_t value) { sio2Regs.send2[n & 3] = value; }
void sio2SetSend3(uint32_t n, uint32_t value) { sio2Regs.send3[n & 15] = value; }
uint32_t sio2GetCtrl() { return sio2Regs.ctrl; }
void sio2SetCtrl(uint32_t value) { sio2Regs.ctrl = value; }

// No device has answered: the status of an empty port, the constant RECV2, no card code.
uint32_t sio2GetRecv1() { return 0x1d100; }
uint32_t sio2GetRecv2() { return 0xf; }
uint32_t sio2GetRecv3() { return 0; }

uint32_t sio2Get8278() { return sio2Regs.reg8278; }
uint32_t sio2Get827C() { return sio2Regs.reg827C; }
void sio2Set8278(uint32_t value) { sio2Regs.reg8278 = value; }
void sio2Set827C(uint32_t value) { sio2Regs.reg827C = value; }
uint32_t sio2GetIntr() { return sio2Regs.intr; }
void sio2SetIntr(uint32_t value) { sio2Regs.intr = value; }

void sio2_fifoIn(uint8_t) {}
uint8_t sio2FifoOut() { return 0; }

// Nothing moves and the channels stay busy: no completion is ever raised.
void sio2DmaIn(uint32_t, uint32_t, uint32_t) {}
void sio2DmaOut(uint32_t, uint32_t, uint32_t) {}

// The register words lead the 8,628-byte record.
void freezeSio2(StateArchive& archive)
{
    archive.freezeSection("sio2");
    freezePaddedRecord(archive, &sio2Regs, sizeof sio2Regs, 8628);
}
