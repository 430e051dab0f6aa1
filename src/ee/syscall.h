// SYSCALL, BREAK and the DECI2 debug call that the guest's debug library makes through
// SYSCALL 0x7c.
#pragma once

#include <cstdint>

extern const char* const biosCallNames[128];

// Guest DECI2 control block (eight words), set by the open operation.
extern uint32_t* deci2Block;
extern char deci2Text[256];

// Longest guest text the print operation copies before it gives up on a terminator.
inline constexpr uint32_t kDeci2PrintMax = 4096;

void Deci2Call(int32_t op, uint32_t* block);
