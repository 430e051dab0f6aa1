// The COP0 and COP1 branches.
#include "ee/code_fields.h"
#include "ee/hw_page.h"
#include "ee/interpreter.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "settings/settings.h"

namespace {

inline void traceCop0Line(const char* text)
{
    if (DevLogFlags & traceMask(kTraceEeCop0))
        traceEeCop0("%s", text);
}

constexpr uint32_t kFcr31Condition = 0x00800000;

// The DMAC registers as 16-bit values, from the hardware page image.
inline uint32_t dmacReg16(uint32_t offset) { return hwImageRead32(offset) & 0xffff; }

inline void branchIf(bool taken)
{
    if (taken)
        intBranchTo(codeBranchTarget());
}

inline void branchLikely(bool taken)
{
    if (taken)
        intBranchTo(codeBranchTarget());
    else
        intSkipDelaySlot();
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
