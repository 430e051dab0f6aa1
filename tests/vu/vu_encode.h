// Encoders of VU micro instruction words for the tests: upper and lower words in their
// table sections, with the register fields in place.
#pragma once

#include <cstdint>

namespace vuenc {

// upperMain: bits 0-5 the opcode, fd at bits 6-10.
constexpr uint32_t up(uint32_t op, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
{
    return dest << 21 | ft << 16 | fs << 11 | fd << 6 | op;
}

// upperExt group g (bits 0-1), entry at bits 6-10.
constexpr uint32_t upx(uint32_t group, uint32_t entry, uint32_t dest, uint32_t ft, uint32_t fs)
{
    return dest << 21 | ft << 16 | fs << 11 | entry << 6 | 0x3c | group;
}

// lowerMain: bits 25-31 the opcode, imm11 in bits 0-10.
constexpr uint32_t lo(uint32_t op, uint32_t dest, uint32_t it, uint32_t is, uint32_t imm11)
{
    return op << 25 | dest << 21 | it << 16 | is << 11 | (imm11 & 0x7ff);
}

// lowerSpecial: lowerMain 0x40, bits 0-5 the opcode, id (or imm5) at bits 6-10.
constexpr uint32_t los(uint32_t op, uint32_t it, uint32_t is, uint32_t id)
{
    return 0x40u << 25 | it << 16 | is << 11 | (id & 31) << 6 | op;
}

// lowerSpecialExt group g, entry at bits 6-10.
constexpr uint32_t lox(uint32_t group, uint32_t entry, uint32_t dest, uint32_t ft, uint32_t fs)
{
    return 0x40u << 25 | dest << 21 | ft << 16 | fs << 11 | entry << 6 | 0x3c | group;
}

// The dest field of the single-component forms: fsf in bits 21-22, ftf in bits 23-24.
constexpr uint32_t comps(uint32_t fsf, uint32_t ftf) { return fsf | ftf << 2; }

// The do-nothing halves and the control bits of the upper word.
inline constexpr uint32_t kNopUpper = 0x2ff; // upperExt 3 entry 0x0B
inline constexpr uint32_t kNopLower = 0x8000033c; // MOVE with every field zero
inline constexpr uint32_t kE = 0x40000000;
inline constexpr uint32_t kI = 0x80000000;
inline constexpr uint32_t kM = 0x20000000;
inline constexpr uint32_t kD = 0x10000000;
inline constexpr uint32_t kT = 0x08000000;

} // namespace vuenc
