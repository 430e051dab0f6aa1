// SIO2, the PS2-mode front end of the controller ports: up to 16 SEND3 command words name a
// port and a length each, command bytes arrive through the FIFO register or IOP DMA 11 and
// go to the SIO state machine, and its replies collect in a FIFO emptied through the FIFO
// register or IOP DMA 12. The record is saved raw in the savestate section "sio2".
#pragma once

#include <cstdint>

class StateArchive;

inline constexpr uint32_t kSio2FifoSize = 8448;

struct Sio2State {
    uint32_t Recv1; // 0x1100 a device answered, 0x1D100 none, 0x1600 / 0x1700 card end after write / read
    uint32_t send1[4];
    uint32_t send2[4];
    uint32_t reserved0;
    uint32_t send3[16]; // bit 0 port, bits 8-16 command length; a zero word ends the list
    uint32_t Recv3;     // card reply code, 0 once read
    uint32_t sendSize;  // reply bytes in fifo
    uint32_t reserved1[9];
    uint32_t ctrl;
    uint32_t intr;
    uint32_t reg8278;
    uint32_t reg827C;
    uint32_t fifoReadPos;
    uint32_t reserved2;
    uint32_t cmdport;   // next SEND3 word to start
    uint32_t cmdlength; // bytes left in the current command
    uint8_t fifo[kSio2FifoSize];
};
static_assert(sizeof(Sio2State) == 8628);
extern Sio2State sio2;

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
void sio2FifoInDma(uint8_t value);
uint8_t sio2FifoOut();

// IOP DMA channels 11 (memory to SIO2) and 12 (SIO2 to memory), and their completions,
// the handlers of IOP event slots 11 and 12.
void sio2DmaIn(uint32_t madr, uint32_t bcr, uint32_t chcr);
void sio2DmaOut(uint32_t madr, uint32_t bcr, uint32_t chcr);
void sio2DmaInDone();
void sio2DmaOutDone();

void sio2Reset();
void freezeSio2(StateArchive& archive);
