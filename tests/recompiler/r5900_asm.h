// Small R5900 instruction encoders for the recompiler tests.
#pragma once

#include <cstdint>

namespace r5900 {

// Packs register numbers, immediates and function codes into 32-bit instruction words that a test
// can place in guest memory. Two packers do the shifting, one for the register layout and one for
// the 16-bit immediate layout; apart from the jumps and SYSCALL, the mnemonics hand their operands
// to these, directly or through the opcode-0 form. Everything is constexpr and holds no state.
// Register numbers and shift amounts are not masked, so a value above 31 would run into the
// neighbouring field.
constexpr uint32_t rType(uint32_t op, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t iType(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    // The mask keeps a negative offset inside its 16 bits: beq(0, 0, -1) gives 0x1000ffff, where
    // unmasked sign bits would overwrite the opcode and both registers.
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xffff);
}
constexpr uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return rType(0, rs, rt, rd, sa, fn);
}

constexpr uint32_t NOP = 0;
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return iType(15, 0, rt, imm); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return iType(13, rs, rt, imm); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return iType(9, rs, rt, imm); }
constexpr uint32_t daddiu(uint32_t rt, uint32_t rs, uint32_t imm) { return iType(25, rs, rt, imm); }
// Arguments come in assembler order, destination first, and are rearranged into field order:
// addu(3, 1, 2) gives 0x00221821.
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return special(rs, rt, rd, 0, 33); }
constexpr uint32_t daddu(uint32_t rd, uint32_t rs, uint32_t rt) { return special(rs, rt, rd, 0, 45); }
// The CPU adds 32 to sa, so an sa of 4 shifts by 36.
constexpr uint32_t dsll32(uint32_t rd, uint32_t rt, uint32_t sa) { return special(0, rt, rd, sa, 60); }
constexpr uint32_t lw(uint32_t rt, uint32_t base, uint32_t off) { return iType(35, base, rt, off); }
constexpr uint32_t sw(uint32_t rt, uint32_t base, uint32_t off) { return iType(43, base, rt, off); }
constexpr uint32_t ld(uint32_t rt, uint32_t base, uint32_t off) { return iType(55, base, rt, off); }
constexpr uint32_t sd(uint32_t rt, uint32_t base, uint32_t off) { return iType(63, base, rt, off); }

// Branch offsets count words from the delay slot.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return iType(4, rs, rt, uint32_t(off)); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return iType(5, rs, rt, uint32_t(off)); }
constexpr uint32_t blez(uint32_t rs, int32_t off) { return iType(6, rs, 0, uint32_t(off)); }
constexpr uint32_t bgtz(uint32_t rs, int32_t off) { return iType(7, rs, 0, uint32_t(off)); }
// The likely forms run their delay slot only when the branch is taken.
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t off) { return iType(20, rs, rt, uint32_t(off)); }
constexpr uint32_t bnel(uint32_t rs, uint32_t rt, int32_t off) { return iType(21, rs, rt, uint32_t(off)); }
constexpr uint32_t blezl(uint32_t rs, int32_t off) { return iType(22, rs, 0, uint32_t(off)); }
constexpr uint32_t bgtzl(uint32_t rs, int32_t off) { return iType(23, rs, 0, uint32_t(off)); }
// REGIMM: rt 0 BLTZ, 1 BGEZ, 2 BLTZL, 3 BGEZL, 16 BLTZAL, 17 BGEZAL, 18 BLTZALL, 19 BGEZALL.
constexpr uint32_t regimm(uint32_t kind, uint32_t rs, int32_t off) { return iType(1, rs, kind, uint32_t(off)); }
// Takes a byte address and keeps its word index in 26 bits: 0x00100000 gives 0x08040000. The top
// four address bits come from the delay slot's address at run time.
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3ffffff); }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3ffffff); }
constexpr uint32_t jr(uint32_t rs) { return special(rs, 0, 0, 0, 8); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return special(rs, 0, rd, 0, 9); }
constexpr uint32_t teq(uint32_t rs, uint32_t rt) { return special(rs, rt, 0, 0, 52); }
constexpr uint32_t tne(uint32_t rs, uint32_t rt) { return special(rs, rt, 0, 0, 54); }
constexpr uint32_t syscall() { return 12; }
// COP1: MTC1 rt -> fs; BC1F/BC1T/BC1FL/BC1TL by kind 0-3; C.EQ.S.
constexpr uint32_t mtc1(uint32_t rt, uint32_t fs) { return rType(17, 4, rt, fs, 0, 0); }
constexpr uint32_t bc1(uint32_t kind, int32_t off) { return iType(17, 8, kind, uint32_t(off)); }
constexpr uint32_t ceqs(uint32_t fs, uint32_t ft) { return rType(17, 16, ft, fs, 0, 50); }
// The final loop every program ends in.
constexpr uint32_t kStopLoop = beq(0, 0, -1);

} // namespace r5900
