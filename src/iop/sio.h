// SIO serial port. Stand-in until the port unit arrives: no pad or memory card is attached,
// and only the register fields the hardware page reads and writes exist.
#pragma once

#include <cstdint>

struct SioState {
    uint16_t status; // 0x1 reset, 0x2 a reply byte waits, 0x4 the reply is exhausted
    uint16_t mode;
    uint16_t control;
    uint16_t baud;
};
extern SioState sio;

// Data register: with no device attached no reply byte ever waits, so reads give 0xFF.
uint8_t sioReadData();
void sioWriteData(uint8_t value);

void sioReset();
void sioShutdown();

class StateArchive;
// The savestate section "sio"; revision-0 states hold the shorter record.
void freezeSio(StateArchive& archive);
