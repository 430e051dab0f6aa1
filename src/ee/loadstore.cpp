// R5900 loads and stores: the plain forms with their alignment checks, the quadword forms
// and the unaligned merges. Every access goes through the virtual TLB.
#include "ee/code_fields.h"
#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/vtlb.h"

namespace {

// LD and LQ into register 0 still read memory (a hardware register read may have effects).
alignas(16) uint64_t loadSink[2];

inline Gpr128& rtReg() { return cpuRegs.GPR[codeRt()]; }
inline uint64_t sext32(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }

inline void setRt(uint64_t v)
{
    if (codeRt() != 0)
        rtReg().UD[0] = v;
}

inline void checkAlign(uint32_t a, uint32_t mask, bool store)
{
    if (a & mask)
        throw R5900Exception::AddressError(a, store);
}

inline uint64_t* loadTarget64(int dword) { return codeRt() != 0 ? &rtReg().UD[dword] : loadSink; }

// Reads whose value a register takes afterwards: a read that raised the guest's TLB miss
// must leave the register, or the memory of a merging store, as it was.
template <typename T>
inline T guestRead(T (*read)(uint32_t), uint32_t a)
{
    cpuAccessFaulted = 0;
    return read(a);
}
inline void guestRead64(uint32_t a, uint64_t* dest)
{
    cpuAccessFaulted = 0;
    vtlbRead64(a, dest);
}
inline bool faulted() { return cpuAccessFaulted != 0; }

} // namespace

void interpLB()
{
    uint8_t v = guestRead(vtlbRead8, codeAddress());
    if (!faulted())
        setRt(uint64_t(int64_t(int8_t(v))));
}

void interpLBU()
{
    uint8_t v = guestRead(vtlbRead8, codeAddress());
    if (!faulted())
        setRt(v);
}

void interpLH()
{
    uint32_t a = codeAddress();
    checkAlign(a, 1, false);
    uint16_t v = guestRead(vtlbRead16, a);
    if (!faulted())
        setRt(uint64_t(int64_t(int16_t(v))));
}

void interpLHU()
{
    uint32_t a = codeAddress();
    checkAlign(a, 1, false);
    uint16_t v = guestRead(vtlbRead16, a);
    if (!faulted())
        setRt(v);
}

void interpLW()
{
    uint32_t a = codeAddress();
    checkAlign(a, 3, false);
    uint32_t v = guestRead(vtlbRead32, a);
    if (!faulted())
        setRt(sext32(v));
}

void interpLWU()
{
    uint32_t a = codeAddress();
    checkAlign(a, 3, false);
    uint32_t v = guestRead(vtlbRead32, a);
    if (!faulted())
        setRt(v);
}

void interpLD()
{
    uint32_t a = codeAddress();
    checkAlign(a, 7, false);
    vtlbRead64(a, loadTarget64(0));
}

void interpLQ() { vtlbRead128(codeAddress() & ~15u, loadTarget64(0)); }

void interpSB() { vtlbWrite8(codeAddress(), rtReg().UC[0]); }

void interpSH()
{
    uint32_t a = codeAddress();
    checkAlign(a, 1, true);
    vtlbWrite16(a, rtReg().US[0]);
}

void interpSW()
{
    uint32_t a = codeAddress();
    checkAlign(a, 3, true);
    vtlbWrite32(a, rtReg().UL[0]);
}

void interpSD()
{
    uint32_t a = codeAddress();
    checkAlign(a, 7, true);
    vtlbWrite64(a, &rtReg().UD[0]);
}

void interpSQ() { vtlbWrite128(codeAddress() & ~15u, &rtReg().UD[0]); }

void interpLWL()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m = guestRead(vtlbRead32, a & ~3u);
    if (faulted())
        return;
    uint32_t r = rtReg().UL[0];
    setRt(sext32((m << (24 - shift)) | (r & (0x00ffffffu >> shift))));
}

void interpLWR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m = guestRead(vtlbRead32, a & ~3u);
    if (faulted())
        return;
    if (codeRt() == 0)
        return;
    uint32_t r = rtReg().UL[0];
    uint32_t merged = (m >> shift) | (r & ~(0xffffffffu >> shift));
    if (shift == 0)
        rtReg().UD[0] = sext32(merged);
    else
        rtReg().UL[0] = merged;
}

void interpLDL()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 7) * 8;
    uint64_t m;
    guestRead64(a & ~7u, &m);
    if (faulted())
        return;
    uint64_t r = rtReg().UD[0];
    setRt((m << (56 - shift)) | (r & (0x00ffffffffffffffull >> shift)));
}

void interpLDR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 7) * 8;
    uint64_t m;
    guestRead64(a & ~7u, &m);
    if (faulted())
        return;
    uint64_t r = rtReg().UD[0];
    setRt((m >> shift) | (r & ~(~0ull >> shift)));
}

void interpSWL()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m = guestRead(vtlbRead32, a & ~3u);
    if (faulted())
        return;
    uint32_t r = rtReg().UL[0];
    vtlbWrite32(a & ~3u, (r >> (24 - shift)) | (m & (0xffffff00u << shift)));
}

void interpSWR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m = guestRead(vtlbRead32, a & ~3u);
    if (faulted())
        return;
    uint32_t r = rtReg().UL[0];
    vtlbWrite32(a & ~3u, (r << shift) | (m & ((1u << shift) - 1)));
}

void interpSDL()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 7) * 8;
    uint64_t m;
    guestRead64(a & ~7u, &m);
    if (faulted())
        return;
    uint64_t r = rtReg().UD[0];
    uint64_t v = (r >> (56 - shift)) | (m & (0xffffffffffffff00ull << shift));
    vtlbWrite64(a & ~7u, &v);
}

void interpSDR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 7) * 8;
    uint64_t m;
    guestRead64(a & ~7u, &m);
    if (faulted())
        return;
    uint64_t r = rtReg().UD[0];
    uint64_t v = (r << shift) | (m & ((1ull << shift) - 1));
    vtlbWrite64(a & ~7u, &v);
}
