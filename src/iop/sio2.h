// SIO2, the PS2-mode front end of the controller ports. Stand-in until the SIO2 unit
// arrives: its registers store and return what is written, no command reaches SIO and the
// reply FIFO stays empty.
#pragma once

#include <cstdint>

uint32_t sio2GetSend1(uint32_t n);
uint32_t sio2GetSend2(uint32_t n);
uint32_t sio2GetSend3(uint32_t n);
void sio2SetSend1(uint32_t n, uint32_t value);
void sio2SetSend2(uint32_t n, uint32_t value);
void sio2SetSend3(uint32_t n, uint32_t value);
uint32_t sio2GetCtrl();
void sio2SetCtrl(uint32_t value);
uint32_t sio2GetRecv1();
uint32_t sio2GetRecv2();
uint32_t sio2GetRecv3();
uint32_t sio2Get8278();
uint32_t sio2Get827C();
void sio2Set8278(uint32_t value);
void sio2Set827C(uint32_t value);
uint32_t sio2GetIntr();
void sio2SetIntr(uint32_t value);

void sio2_fifoIn(uint8_t value);
uint8_t sio2FifoOut();

// IOP DMA channels 11 (memory to SIO2) and 12 (SIO2 to memory).
void sio2DmaIn(uint32_t madr, uint32_t bcr, uint32_t chcr);
void sio2DmaOut(uint32_t madr, uint32_t bcr, uint32_t chcr);

class StateArchive;
// The savestate section "sio2".
void freezeSio2(StateArchive& archive);
