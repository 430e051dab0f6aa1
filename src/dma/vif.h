// VIF0 and VIF1: the event-slot routines and start routines of their DMA channels, the
// register writers and FIFO transfers the hardware page forwards, and the unit resets.
#pragma once

#include <cstdint>

void vif0Interrupt();
void vif1Interrupt();
void vifMFIFOEvent();
void vif0ResetState();
void vif1ResetState();

// The state of one VIF: the done flag, which a VIF1 channel start clears, and the command
// being decoded (0x50 DIRECT, 0x51 DIRECTHL), which the GIF reads for path arbitration.
struct VifUnitState {
    uint8_t done;
    uint8_t cmd;
};
extern VifUnitState vif1Unit;

void dmaVIF0();
void dmaVIF1();
// SPR0's hand-off of the qwords it added to the MFIFO ring VIF1 drains.
void mfifoVIF1transfer(int qwc);

// Feeds words through the VIF's command and data processing.
int VIF0transfer(uint32_t* data, int words, int flag);
int VIF1transfer(uint32_t* data, int words, int flag);

// 32-bit register writes: VIF0 0x10003800-0x10003BFF, VIF1 0x10003C00-0x10003FFF.
void vif0RegWrite32(uint32_t address, uint32_t value);
void vif1RegWrite32(uint32_t address, uint32_t value);

void vif0HwInit();
void vif1HwInit();
void vifInitNop();
