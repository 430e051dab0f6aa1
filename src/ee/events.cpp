#include "ee/events.h"

#include "ee/registers.h"

// No event sources are attached yet: the check only sets its next point, at most 3072
// cycles ahead.
uint8_t eeEventCheck()
{
    eeNextCheckCycle = cpuRegs.cycle + 3072;
    return 0;
}

void eeHwIrqCheck() {}
