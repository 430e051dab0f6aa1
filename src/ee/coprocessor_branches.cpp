// The COP0 and COP1 branches and the COP1 word loads and stores.
#include "ee/hw_page.h"
#include "ee/interpreter.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/trace.h"

namespace {

inline void traceCop0Line(const char* text)
{
    if (DevLogFlags & traceMask(kTraceEeCop0))
        traceEeCop0("%s", text);
}

constexpr uint32_t kFcr31Condition = 0x00800000;

inline uint32_t target() { return cpuRegs.pc + (uint32_t(int32_t(int16_t(cpuRegs.code & 0xffff))) << 2); }
inline uint32_t address() { return cpuRegs.GPR[(cpuRegs.code >> 21) & 0x1f].UL[0] + uint32_t(int32_t(int16_t(cpuRegs.code & 0xffff))); }
inline uint32_t ft() { return (cpuRegs.code >> 16) & 0x1f; }

// The DMAC registers as 16-bit values, from the hardware page image.
inline uint32_t dmacReg16(uint32_t offset) { return hwImageRead32(offset) & 0xffff; }

inline void branchIf(bool taken)
{
    if (taken)
        intBranchTo(target());
}

inline void branchLikely(bool taken)
{
    if (taken)
        intBranchTo(target());
    else
        cpuRegs.pc += 4;
}

inline bool cop1Condition() { return (cop1Regs.FCR[31] & kFcr31Condition) != 0; }

// True when every DMA channel selected in DMAC_PCR has its status bit set.
bool cop0Cpcond0()
{
    return ((~dmacReg16(kHwDmacPcr) | dmacReg16(kHwDmacStat)) & 0x3ff) == 0x3ff;
}

} // namespace

void interpBC0F()
{
    branchIf(!cop0Cpcond0());
    traceCop0Line("COP0 > BC0F");
}

void interpBC0T()
{
    branchIf(cop0Cpcond0());
    traceCop0Line("COP0 > BC0T");
}

void interpBC0FL()
{
    branchLikely(!cop0Cpcond0());
    traceCop0Line("COP0 > BC0FL");
}

void interpBC0TL()
{
    branchLikely(cop0Cpcond0());
    traceCop0Line("COP0 > BCOTL");
}

void interpBC1F() { branchIf(!cop1Condition()); }
void interpBC1T() { branchIf(cop1Condition()); }
void interpBC1FL() { branchLikely(!cop1Condition()); }
void interpBC1TL() { branchLikely(cop1Condition()); }

// Unlike the integer word accesses, a misaligned COP1 access is reported and skipped.
void interpLWC1()
{
    uint32_t a = address();
    if (a & 3) {
        conPutErr("FPU (LWC1 Opcode): Invalid Unaligned Memory Address");
        return;
    }
    cop1Regs.FPR[ft()] = vtlbRead32(a);
}

void interpSWC1()
{
    uint32_t a = address();
    if (a & 3) {
        conPutErr("FPU (SWC1 Opcode): Invalid Unaligned Memory Address");
        return;
    }
    vtlbWrite32(a, cop1Regs.FPR[ft()]);
}
