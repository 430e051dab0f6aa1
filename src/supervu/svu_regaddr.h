// Where superVU keeps a VI-space register for the instruction being emitted.
#pragma once

#include <cstdint>

// read 0: the instruction writes the register, 1: it reads it, 2: the previous write.
// Stand-in until superVU's emission lands: throws Exception::LogicError.
uint32_t SuperVUGetRegAddr(int reg, int read);
