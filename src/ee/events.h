// The EE event check: run after every completed interpreted branch and from recompiled
// block ends; brings due work up to date and sets the next check point.
#pragma once

#include <cstdint>

// Returns 1 when a vertical-blank end happened during the check.
uint8_t eeEventCheck();

// Re-tests the interrupt sources after a change of Status, INTC or DMAC state.
void eeHwIrqCheck();
