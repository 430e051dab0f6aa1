// SIF, the EE-IOP link: the EE side's DMA completion routines (EE event slots 5 and 6).
#pragma once

void sif0EeDmaEnd();
void sif1EeDmaEnd();
