// R5900 loads and stores: the plain forms with their alignment checks, the quadword forms
// and the unaligned merges. Every access goes through the virtual TLB.
#include <cstring>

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

// Writes the low 64 bits of rt and leaves the upper doubleword of the 128-bit register as it was.
// A load into register 0 is dropped here, after its memory access.
inline void setRt(uint64_t v)
{
    if (codeRt() != 0)
        rtReg().UD[0] = v;
}

// The mask is the access size minus one: 0x1002 with mask 3 leaves 2 and throws. Callers check
// before they touch memory, so a misaligned access has no side effect.
inline void checkAlign(uint32_t a, uint32_t mask, bool store)
{
    if (a & mask)
        throw R5900Exception::AddressError(a, store);
}

// The sink has two doublewords because LQ uses this pointer as the start of a 16-byte destination.
inline uint64_t* loadTarget64(int dword) { return codeRt() != 0 ? &rtReg().UD[dword] : loadSink; }

// A read whose value a register or a merging store takes afterwards: false when it raised
// the guest's TLB miss, which must leave the register, or the memory, as it was.
template <typename T>
inline bool guestRead(T (*read)(uint32_t), uint32_t a, T& out)
{
    if (const void* host = vtlbDirectHost(a)) {
        std::memcpy(&out, host, sizeof(T));
        return true;
    }
    // The flag may still be set from an earlier access, so it is cleared first; otherwise a good
    // read would be taken for a miss.
    cpuAccessFaulted = 0;
    out = read(a);
    return cpuAccessFaulted == 0;
}
inline bool guestRead64(uint32_t a, uint64_t& out)
{
    if (const void* host = vtlbDirectHost(a)) {
        std::memcpy(&out, host, sizeof(out));
        return true;
    }
    cpuAccessFaulted = 0;
    vtlbRead64(a, &out);
    return cpuAccessFaulted == 0;
}

// The read of a merging store: a miss on it is the store's, whether the guest's exception
// or a host one (which the flag must not outlive).
struct MergeReadScope {
    // Tied to a scope so that the flag is also cleared when the read leaves by a host exception.
    MergeReadScope() { cpuReadForStore = 1; }
    ~MergeReadScope() { cpuReadForStore = 0; }
};
inline bool mergeRead(uint32_t a, uint32_t& out)
{
    MergeReadScope scope;
    return guestRead(vtlbRead32, a, out);
}
inline bool mergeRead(uint32_t a, uint64_t& out)
{
    MergeReadScope scope;
    return guestRead64(a, out);
}

template <typename T>
inline void guestWrite(void (*write)(uint32_t, T), uint32_t a, T value)
{
    if (void* host = vtlbDirectHost(a))
        std::memcpy(host, &value, sizeof(T));
    else
        write(a, value);
}

} // namespace

void interpLB()
{
    uint8_t v;
    if (guestRead(vtlbRead8, codeAddress(), v))
        setRt(uint64_t(int64_t(int8_t(v))));
}

void interpLBU()
{
    uint8_t v;
    if (guestRead(vtlbRead8, codeAddress(), v))
        setRt(v);
}

void interpLH()
{
    uint32_t a = codeAddress();
    checkAlign(a, 1, false);
    uint16_t v;
    if (guestRead(vtlbRead16, a, v))
        setRt(uint64_t(int64_t(int16_t(v))));
}

void interpLHU()
{
    uint32_t a = codeAddress();
    checkAlign(a, 1, false);
    uint16_t v;
    if (guestRead(vtlbRead16, a, v))
        setRt(v);
}

void interpLW()
{
    uint32_t a = codeAddress();
    checkAlign(a, 3, false);
    uint32_t v;
    if (guestRead(vtlbRead32, a, v))
        setRt(sext32(v));
}

void interpLWU()
{
    uint32_t a = codeAddress();
    checkAlign(a, 3, false);
    uint32_t v;
    if (guestRead(vtlbRead32, a, v))
        setRt(v);
}

void interpLD()
{
    uint32_t a = codeAddress();
    checkAlign(a, 7, false);
    vtlbRead64(a, loadTarget64(0));
}

// Drops the low four address bits instead of checking them: 0x1009 loads the quadword at 0x1000.
void interpLQ() { vtlbRead128(codeAddress() & ~15u, loadTarget64(0)); }

void interpSB() { guestWrite(vtlbWrite8, codeAddress(), rtReg().UC[0]); }

void interpSH()
{
    uint32_t a = codeAddress();
    checkAlign(a, 1, true);
    guestWrite(vtlbWrite16, a, rtReg().US[0]);
}

void interpSW()
{
    uint32_t a = codeAddress();
    checkAlign(a, 3, true);
    guestWrite(vtlbWrite32, a, rtReg().UL[0]);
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
    uint32_t m;
    if (!guestRead(vtlbRead32, a & ~3u, m))
        return;
    uint32_t r = rtReg().UL[0];
    // Offset 1 gives shift 8: m = 0x44332211 and r = 0xaabbccdd make 0x2211ccdd. At offset 3 the
    // mask is 0 and the whole word comes from memory.
    setRt(sext32((m << (24 - shift)) | (r & (0x00ffffffu >> shift))));
}

void interpLWR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m;
    if (!guestRead(vtlbRead32, a & ~3u, m))
        return;
    // Tested after the read, which must happen even for register 0, and tested here because the
    // writes below bypass setRt.
    if (codeRt() == 0)
        return;
    uint32_t r = rtReg().UL[0];
    uint32_t merged = (m >> shift) | (r & ~(0xffffffffu >> shift));
    // An aligned address replaces the whole word, so the result is sign-extended to 64 bits.
    // Otherwise the upper word of rt is kept: offset 1 with the values above LWL's merge gives
    // 0xaa443322 in the low word alone.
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
    if (!guestRead64(a & ~7u, m))
        return;
    uint64_t r = rtReg().UD[0];
    // At offset 7 the shift is 56 and all eight bytes are loaded; at offset 0 one memory byte
    // lands in the top byte of rt.
    setRt((m << (56 - shift)) | (r & (0x00ffffffffffffffull >> shift)));
}

void interpLDR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 7) * 8;
    uint64_t m;
    if (!guestRead64(a & ~7u, m))
        return;
    uint64_t r = rtReg().UD[0];
    setRt((m >> shift) | (r & ~(~0ull >> shift)));
}

void interpSWL()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m;
    // Without the old word there is nothing to merge with, so a miss ends the store before any
    // write.
    if (!mergeRead(a & ~3u, m))
        return;
    uint32_t r = rtReg().UL[0];
    // Offset 1 with r = 0xaabbccdd and m = 0x44332211 stores 0x4433aabb: the top two register
    // bytes go into the low two memory bytes.
    guestWrite(vtlbWrite32, a & ~3u, (r >> (24 - shift)) | (m & (0xffffff00u << shift)));
}

void interpSWR()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 3) * 8;
    uint32_t m;
    if (!mergeRead(a & ~3u, m))
        return;
    uint32_t r = rtReg().UL[0];
    // The mirror of SWL: the same values at offset 1 store 0xbbccdd11, and offset 0 stores the
    // register word whole.
    guestWrite(vtlbWrite32, a & ~3u, (r << shift) | (m & ((1u << shift) - 1)));
}

void interpSDL()
{
    uint32_t a = codeAddress();
    uint32_t shift = (a & 7) * 8;
    uint64_t m;
    if (!mergeRead(a & ~7u, m))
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
    if (!mergeRead(a & ~7u, m))
        return;
    uint64_t r = rtReg().UD[0];
    // At offset 7 the top memory byte takes the low byte of rt and the 56 bits below it are kept.
    uint64_t v = (r << shift) | (m & ((1ull << shift) - 1));
    vtlbWrite64(a & ~7u, &v);
}
