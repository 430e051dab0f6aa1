// SIO serial port. Stand-in until the port unit arrives: no pad or memory card is attached.
#pragma once

void sioReset();
void sioShutdown();
