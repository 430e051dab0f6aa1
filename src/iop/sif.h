// SIF, the EE-IOP link: the EE side's DMA routines.
#pragma once

void sif0EeDmaEnd();
void sif1EeDmaEnd();

// The EE side's channel start routines (DMA channels 5, 6 and 7) and the link's reset.
void dmaSIF0();
void dmaSIF1();
void dmaSIF2();
void sifClearState();

class StateArchive;
// The savestate section "SIFdma": both channels' records and the busy words.
void freezeSifDma(StateArchive& archive);
