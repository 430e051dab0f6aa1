// Where superVU keeps a VI-space register for the instruction being emitted, and the small
// services of the block builder: branch-delay detection and delayed writes as
// pseudo-instructions.
#pragma once

#include <cstdint>

struct SvuInst;
struct SvuWriteback;

// read 0: the instruction writes the register, 1: it reads it, 2: the previous write.
uint32_t SuperVUGetRegAddr(int reg, int read);

// The earliest of up to four pairs just before a branch, each issuing exactly one cycle
// after the one before, whose VI results the branch compares; null for none.
SvuInst* svuFindDelayInst(SvuInst* branch);
// Fills a pseudo-instruction for a delayed write made visible at cycle.
void svuWritebackToInst(const SvuWriteback& writeback, SvuInst& inst, uint32_t cycle);
// Orders writebacks by their cycle (signed).
bool svuWritebackEarlier(const SvuWriteback& a, const SvuWriteback& b);
