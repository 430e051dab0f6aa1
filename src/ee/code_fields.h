// Fields of the instruction word being executed (cpuRegs.code), as the interpret routines
// read them.
#pragma once

#include <cstdint>

#include "ee/registers.h"

inline uint32_t codeRs() { return (cpuRegs.code >> 21) & 0x1f; }
inline uint32_t codeRt() { return (cpuRegs.code >> 16) & 0x1f; }
inline uint32_t codeRd() { return (cpuRegs.code >> 11) & 0x1f; }
inline uint32_t codeSa() { return (cpuRegs.code >> 6) & 0x1f; }

// The COP1 register fields sit where rt, rd and sa do.
inline uint32_t codeFt() { return codeRt(); }
inline uint32_t codeFs() { return codeRd(); }
inline uint32_t codeFd() { return codeSa(); }

inline uint32_t codeImm() { return cpuRegs.code & 0xffff; }
inline uint32_t codeSimm() { return uint32_t(int32_t(int16_t(cpuRegs.code & 0xffff))); }

// A branch's target: pc, which is the branch's address + 4, plus the offset in words.
inline uint32_t codeBranchTarget() { return cpuRegs.pc + (codeSimm() << 2); }
// A load's or store's address: the low word of the base register plus the offset.
inline uint32_t codeAddress() { return cpuRegs.GPR[codeRs()].UL[0] + codeSimm(); }
