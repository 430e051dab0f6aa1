// Points the COP1 arithmetic, compare and conversion records at interpreter calls while it
// lives, leaving the transfers and the BC1 branches recompiled. For streams that draw any
// bit pattern and any rounding: on those the recompiled arithmetic differs from the
// interpreter by design (clamps, operand alignment, the MXCSR's rounding, O and U left
// alone), which fpu_rec_test.cpp covers where both define the same bits.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ee/opcodes.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_rec.h"

namespace fpuinterp {

#define FPU_INTERP_RECORDS(X)                                                                                \
    X(ADD_S, 0)                                                                                              \
    X(SUB_S, 1) X(MUL_S, 2) X(DIV_S, 3) X(SQRT_S, 4) X(ABS_S, 5) X(MOV_S, 6) X(NEG_S, 7) X(RSQRT_S, 22)      \
        X(ADDA_S, 24) X(SUBA_S, 25) X(MULA_S, 26) X(MADD_S, 28) X(MSUB_S, 29) X(MADDA_S, 30) X(MSUBA_S, 31)  \
            X(CVT_W, 36) X(MAX_S, 40) X(MIN_S, 41) X(C_F, 48) X(C_EQ, 50) X(C_LT, 52) X(C_LE, 54)

#define FPU_INTERP_CALL(name, fn)                                                                            \
    inline void via##name()                                                                                  \
    {                                                                                                        \
        recInterpCallPlain(interp##name);                                                                    \
    }
FPU_INTERP_RECORDS(FPU_INTERP_CALL)
#undef FPU_INTERP_CALL
inline void viaCVT_S()
{
    recInterpCallPlain(interpCVT_S);
}

class Scope {
public:
    Scope()
    {
        auto& t = const_cast<EeOpcodeTables&>(eeOpcodeTables);
        writable(true);
#define FPU_INTERP_SWAP(name, fn) swap(t.cop1S[fn], via##name);
        FPU_INTERP_RECORDS(FPU_INTERP_SWAP)
#undef FPU_INTERP_SWAP
        swap(t.cop1W[32], viaCVT_S);
        writable(false);
    }
    ~Scope()
    {
        writable(true);
        for (auto& [record, routine] : saved_)
            record->recompile = routine;
        writable(false);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    void swap(EeOpcodeInfo& record, EeOpcodeRoutine routine)
    {
        saved_.push_back({ &record, record.recompile });
        record.recompile = routine;
    }
    static void writable(bool on)
    {
        const uintptr_t start = uintptr_t(&eeOpcodeTables) & ~uintptr_t(0xfff);
        const uintptr_t end
            = (uintptr_t(&eeOpcodeTables) + sizeof(eeOpcodeTables) + 0xfff) & ~uintptr_t(0xfff);
        hostPagesAccess(
            reinterpret_cast<void*>(start), end - start, on ? kPagesReadWrite : kPagesReadOnly, true);
    }
    std::vector<std::pair<EeOpcodeInfo*, EeOpcodeRoutine>> saved_;
};

#undef FPU_INTERP_RECORDS

} // namespace fpuinterp
