#include "iop/counters.h"

uint8_t iopHblankGate;

void iopCounterHblankStart(uint32_t) {}
void iopCounterHblankEnd(uint32_t) {}
void iopCounterVblankStart() {}
void iopCounterVblankEnd() {}
