// Field decoding and small helpers the lower-instruction emitters share.
#pragma once

#include <cstdint>

#include "recompiler/x86_cache.h"
#include "supervu/vu_info.h"
#include "x86emit/modrm.h"

namespace vulower {

inline int fieldFt(uint32_t w)
{
    return int((w >> 16) & 31);
}
inline int fieldFs(uint32_t w)
{
    return int((w >> 11) & 31);
}
inline int fieldIt(uint32_t w)
{
    return int((w >> 16) & 15);
}
inline int fieldIs(uint32_t w)
{
    return int((w >> 11) & 15);
}
inline int fieldId(uint32_t w)
{
    return int((w >> 6) & 15);
}
inline int fieldDest(uint32_t w)
{
    return int((w >> 21) & 15);
}
inline int fsf(uint32_t w)
{
    return int((w >> 21) & 3);
}
inline int ftf(uint32_t w)
{
    return int((w >> 23) & 3);
}
inline int imm5(uint32_t w)
{
    return int32_t(w << 21) >> 27;
}
inline int imm11(uint32_t w)
{
    return int32_t(w << 21) >> 21;
}
inline uint32_t imm12(uint32_t w)
{
    return ((w >> 10) & 0x800) | (w & 0x7ff);
}
inline uint32_t imm15(uint32_t w)
{
    return ((w >> 10) & 0x7800) | (w & 0x7ff);
}
inline uint32_t imm24(uint32_t w)
{
    return w & 0xffffff;
}

inline uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
inline bool isVu0(const VuUnitState& vu)
{
    return &vu == &vu0State;
}
inline int viKind(const VuUnitState& vu)
{
    return isVu0(vu) ? kX86Vi : (kX86Vi | kX86Vu1);
}
inline uint32_t viAddress(const VuUnitState& vu, int reg)
{
    return addressOf(&vu.vi[reg]);
}

// A VI register in an x86 register; outside superVU never EBP.
int allocVi(const VuUnitState& vu, VuInfoWord info, int reg, int mode);
int findVi(const VuUnitState& vu, int reg, int mode);
// The operand clamp of the extra mode and the result clamp, by lane mask, with EAX.
void extraClamp(VuInfoWord info, int reg, int mask);
void resultClamp(VuInfoWord info, int reg, int mask);
// [base + offset], or [indexReg + base + offset].
X86MemOperand memAt(int indexReg, uint32_t base, int32_t offset);
void sseMem(uint8_t prefix, uint16_t opcode, int xmm, const X86MemOperand& operand);

} // namespace vulower
