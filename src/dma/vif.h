// VIF0 and VIF1: the event-slot routines of their DMA channels and the unit resets.
#pragma once

void vif0Interrupt();
void vif1Interrupt();
void vifMFIFOEvent();
void vif0ResetState();
void vif1ResetState();
