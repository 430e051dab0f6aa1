// Micro programs for the microVU compile tests, one lower instruction per pair with a NOP
// upper, and the lower words of the integer, flag, move and branch instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "vu/micro_machine.h"

namespace mvuprog {

using namespace vuenc;

// Branches: the offset is in pairs from the pair after the branch.
inline uint32_t b(int32_t off)
{
    return lo(0x20, 0, 0, 0, uint32_t(off));
}
inline uint32_t bal(uint32_t it, int32_t off)
{
    return lo(0x21, 0, it, 0, uint32_t(off));
}
inline uint32_t jr(uint32_t is)
{
    return lo(0x24, 0, 0, is, 0);
}
inline uint32_t jalr(uint32_t it, uint32_t is)
{
    return lo(0x25, 0, it, is, 0);
}
inline uint32_t ibeq(uint32_t it, uint32_t is, int32_t off)
{
    return lo(0x28, 0, it, is, uint32_t(off));
}
inline uint32_t ibne(uint32_t it, uint32_t is, int32_t off)
{
    return lo(0x29, 0, it, is, uint32_t(off));
}
inline uint32_t ibltz(uint32_t is, int32_t off)
{
    return lo(0x2c, 0, 0, is, uint32_t(off));
}
inline uint32_t ibgtz(uint32_t is, int32_t off)
{
    return lo(0x2d, 0, 0, is, uint32_t(off));
}
inline uint32_t iblez(uint32_t is, int32_t off)
{
    return lo(0x2e, 0, 0, is, uint32_t(off));
}
inline uint32_t ibgez(uint32_t is, int32_t off)
{
    return lo(0x2f, 0, 0, is, uint32_t(off));
}

// Integer instructions.
inline uint32_t iadd(uint32_t id, uint32_t is, uint32_t it)
{
    return los(0x30, it, is, id);
}
inline uint32_t isub(uint32_t id, uint32_t is, uint32_t it)
{
    return los(0x31, it, is, id);
}
inline uint32_t iaddi(uint32_t it, uint32_t is, int32_t imm5)
{
    return los(0x32, it, is, uint32_t(imm5) & 31);
}
inline uint32_t iand(uint32_t id, uint32_t is, uint32_t it)
{
    return los(0x34, it, is, id);
}
inline uint32_t ior(uint32_t id, uint32_t is, uint32_t it)
{
    return los(0x35, it, is, id);
}
inline uint32_t imm15(uint32_t op, uint32_t it, uint32_t is, uint32_t imm)
{
    return lo(op, (imm >> 11) & 15, it, is, imm & 0x7ff);
}
inline uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm)
{
    return imm15(0x08, it, is, imm);
}
inline uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm)
{
    return imm15(0x09, it, is, imm);
}

// Flag instructions.
inline uint32_t imm12(uint32_t op, uint32_t it, uint32_t imm)
{
    return lo(op, (imm >> 11) & 1, it, 0, imm & 0x7ff);
}
inline uint32_t fseq(uint32_t it, uint32_t imm)
{
    return imm12(0x14, it, imm);
}
inline uint32_t fsset(uint32_t imm)
{
    return imm12(0x15, 0, imm);
}
inline uint32_t fsand(uint32_t it, uint32_t imm)
{
    return imm12(0x16, it, imm);
}
inline uint32_t fsor(uint32_t it, uint32_t imm)
{
    return imm12(0x17, it, imm);
}
inline uint32_t fmeq(uint32_t it, uint32_t is)
{
    return lo(0x18, 0, it, is, 0);
}
inline uint32_t fmand(uint32_t it, uint32_t is)
{
    return lo(0x1a, 0, it, is, 0);
}
inline uint32_t fmor(uint32_t it, uint32_t is)
{
    return lo(0x1b, 0, it, is, 0);
}
inline uint32_t fceq(uint32_t imm)
{
    return 0x10u << 25 | (imm & 0xffffff);
}
inline uint32_t fcset(uint32_t imm)
{
    return 0x11u << 25 | (imm & 0xffffff);
}
inline uint32_t fcand(uint32_t imm)
{
    return 0x12u << 25 | (imm & 0xffffff);
}
inline uint32_t fcor(uint32_t imm)
{
    return 0x13u << 25 | (imm & 0xffffff);
}
inline uint32_t fcget(uint32_t it)
{
    return lo(0x1c, 0, it, 0, 0);
}

// Moves; mask x = 8 .. w = 1.
inline uint32_t move(uint32_t mask, uint32_t ft, uint32_t fs)
{
    return lox(0, 0x0c, mask, ft, fs);
}
inline uint32_t mr32(uint32_t mask, uint32_t ft, uint32_t fs)
{
    return lox(1, 0x0c, mask, ft, fs);
}
inline uint32_t mtir(uint32_t it, uint32_t fs, uint32_t fsf)
{
    return lox(0, 0x0f, fsf, it, fs);
}
inline uint32_t mfir(uint32_t mask, uint32_t ft, uint32_t is)
{
    return lox(1, 0x0f, mask, ft, is);
}

inline constexpr uint32_t nop = kNopLower;

// Pairs with a NOP upper; E, M or I bits may be added per pair.
struct Prog {
    std::vector<VuPair> pairs;
    uint32_t at() const { return uint32_t(pairs.size()); }
    Prog& op(uint32_t lower, uint32_t upperBits = 0)
    {
        pairs.push_back({ kNopUpper | upperBits, lower });
        return *this;
    }
    // The offset from a branch at pair from to pair to.
    static int32_t off(uint32_t from, uint32_t to) { return int32_t(to) - int32_t(from) - 1; }
    // An E-bit pair and its delay slot.
    Prog& end()
    {
        op(nop, kE);
        return op(nop);
    }
};

} // namespace mvuprog
