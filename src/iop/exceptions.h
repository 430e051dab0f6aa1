// IOP exception entry.
#pragma once

#include <cstdint>

// code is Cause's exception field already shifted (0 interrupt, 0x20 SYSCALL, 0x24 BREAK).
void iopException(uint32_t code, uint32_t inDelaySlot);
