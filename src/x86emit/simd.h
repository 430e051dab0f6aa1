// The prefix, escape and opcode bytes that open every MMX/SSE instruction.
#pragma once

#include <cstdint>

// Mandatory prefixes (0 = none).
inline constexpr uint8_t kSimdPrefixNone = 0x00;
inline constexpr uint8_t kSimdPrefix66 = 0x66;
inline constexpr uint8_t kSimdPrefixF2 = 0xF2;
inline constexpr uint8_t kSimdPrefixF3 = 0xF3;

// Opcode values: xx for the two-byte map 0F xx; for the three-byte maps 0F 38 xx and
// 0F 3A xx the low byte names the map and the high byte is xx (0F 38 1D is 0x1D38).
inline constexpr uint16_t kSimdMap0F38 = 0x38;
inline constexpr uint16_t kSimdMap0F3A = 0x3A;

constexpr uint16_t simdOpcode0F38(uint8_t op) { return static_cast<uint16_t>(op << 8 | kSimdMap0F38); }
constexpr uint16_t simdOpcode0F3A(uint8_t op) { return static_cast<uint16_t>(op << 8 | kSimdMap0F3A); }

constexpr bool simdIsThreeByte(uint16_t opcode)
{
    return (opcode & 0xFF) == kSimdMap0F38 || (opcode & 0xFF) == kSimdMap0F3A;
}

// Writes the prefix when non-zero, 0F, then the opcode byte or the map byte and the opcode.
void emitSimdOpcode(uint8_t prefix, uint16_t opcode);
