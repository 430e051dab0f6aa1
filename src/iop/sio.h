// SIO serial port: the byte-wise protocol of the two controller ports. Pads answer through
// the port's PAD plugin, multitaps through its multitap queries, memory cards through the
// slot's card file. The record is saved raw in the savestate section "sio".
#pragma once

#include <cstdint>

class StateArchive;

struct SioState {
    uint16_t status;  // 0x1 reset, 0x2 a reply byte waits, 0x4 the reply is exhausted, 0x200 interrupt
    uint16_t mode;    // plain register of the hardware page
    uint16_t control; // 0x2 a device is selected, 0x2000 port 2
    uint16_t baud;    // plain register of the hardware page
    uint8_t reply[256];
    uint32_t replyLast;
    uint32_t replyPos;
    uint32_t cardState;  // 0 idle, 1 command byte expected, 99 data phase
    uint32_t cardStream; // 1 / 2 after card command 0x52 / 0x57
    uint32_t reserved0;
    uint32_t padState; // 0 idle, 1 command byte expected, 2 polling, 3 no pad in the slot
    uint32_t tapState; // 0 idle, 1 command, 2 rest, 0x21 / 0x22 pad / card slot byte expected
    uint32_t byteCount;
    uint8_t cardTerminator;
    uint8_t cardSubMode;
    uint8_t cardCommand;
    uint8_t reserved1;
    uint32_t lastReadSector;
    uint32_t sector;
    uint32_t pageOffset;
    uint32_t dmaStartAllowed;
    uint8_t padSlot[2];
    uint8_t cardSlot[2];
};
static_assert(sizeof(SioState) == 320);
extern SioState sio;

// Per port, further card probes that report no card.
extern int32_t mcdEjectCountdown[2];

inline constexpr uint16_t kSioStatusTxReady = 0x2;
inline constexpr uint16_t kSioStatusRxEmpty = 0x4;
inline constexpr uint16_t kSioStatusIrq = 0x200;

void sioWriteData(uint8_t value);
void sioWriteDataDma(uint8_t value);
uint8_t sioReadData();
void sioSetControl(uint16_t value);
// Handler of IOP event slot 16.
void sioRaiseInterrupt();

void sioReset();
void sioShutdown();
void freezeSio(StateArchive& archive);
// The game sees no card in the port for the next 64 probes; the file is reopened.
void mcdForceReinsert(int port);
