// PS1 CD-ROM controller. Stand-in until the controller unit arrives: no drive answers.
#pragma once

#include <cstdint>

// Registers 0x1F801800-0x1F801803.
uint8_t cdrRead0();
uint8_t cdrRead1();
uint8_t cdrRead2();
uint8_t cdrRead3();
void cdrWrite0(uint8_t value);
void cdrWrite1(uint8_t value);
void cdrWrite2(uint8_t value);
void cdrWrite3(uint8_t value);

// Start of IOP DMA channel 3.
void cdrDmaStart(uint32_t madr, uint32_t bcr, uint32_t chcr);

void cdrReset();

class StateArchive;
// The savestate section "cdrom".
void freezeCdrom(StateArchive& archive);
