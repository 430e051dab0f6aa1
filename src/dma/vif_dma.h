// VIF DMA: channel 0 to VIF0 and channel 1 to and from VIF1 in normal and source-chain mode,
// the block and tag steps, the event-slot routines and VIF1's GS download; VIF1 draining the
// MFIFO ring that SPR0 fills.
#pragma once

#include <cstdint>

#include "ee/dmac.h"

// Ring quadwords SPR0 has added that VIF1 has not taken yet.
extern uint16_t vifMfifoQwc;
// The last chain tag each unit read.
extern const DmaTag* vifLastTag0;
extern const DmaTag* vifLastTag1;

struct VifUnitState;
struct VifRegisterBlock;

// The interrupt of a counted i-bit: STAT.INT and INTC line; true when a stop bit parks the
// channel (FQC 0, STR 0) until FBRST.STC.
bool vifRaiseIbit(VifUnitState& vif, VifRegisterBlock& regs, DmaChannelRegs& ch, int line);

// The block step: the channel's block through the decoder (result -2: the decoder stopped).
int vif1ChainStep();
// VIF1 to memory: QWC quadwords read back from the GS to MADR.
void vif1FifoRead();

// The block at the channel's MADR through transfer, run by run of host memory: stalled
// skips the words consumed before the stop. Memory that cannot be had drops the block.
int vifFeedBlock(int channel, int (*transfer)(uint32_t*, int, int), bool stalled);
