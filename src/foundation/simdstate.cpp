/*
 * Loads the SSE control word for EE code and parks the host's MMX and XMM registers in static
 * memory around host C code. Both savers count their nesting, so a save needs its matching
 * restore, and only the outermost pair moves registers. The emit functions generate code that uses
 * the same XMM slots but leaves the counters alone.
 */
#include "foundation/simdstate.h"

#include "foundation/cpudetect.h"
#include "x86emit/modrm.h"
#include "x86emit/simd.h"

uint32_t activeEeMxcsr = kMxcsrDefault;
uint32_t activeVuMxcsr = kMxcsrDefault;

alignas(16) uint64_t mmxStashArea[8];
XmmStashSlot xmmStashArea[8];

uint8_t g_globalMMXSaved = 0;
uint8_t g_globalXMMSaved = 0;
uint8_t eeRecCodeActive = 0;

void applyMxcsrConfig(uint32_t eeValue, uint32_t vuValue)
{
    // ldmxcsr faults when a reserved upper bit is set, so 0x1FFC0 is cut to 0xFFC0 here.
    eeValue &= 0xFFFF;
    vuValue &= 0xFFFF;
    if (!hostCpu.hasSse2) {
        eeValue &= ~kMxcsrDenormalsAreZero;
        vuValue &= ~kMxcsrDenormalsAreZero;
    }
    activeEeMxcsr = eeValue;
    activeVuMxcsr = vuValue;
    asm volatile("ldmxcsr %0" : : "m"(activeEeMxcsr));
}

void stashMmxRegs(bool save)
{
    if (save) {
        ++g_globalMMXSaved;
        // The area already holds the outermost caller's registers; storing again would overwrite
        // them with host values.
        if (g_globalMMXSaved > 1)
            return;
        // The closing emms marks the x87 registers empty, so that host floating-point code can use
        // them.
        asm volatile(
            "movntq %%mm0, 0(%0)\n\t"
            "movntq %%mm1, 8(%0)\n\t"
            "movntq %%mm2, 16(%0)\n\t"
            "movntq %%mm3, 24(%0)\n\t"
            "movntq %%mm4, 32(%0)\n\t"
            "movntq %%mm5, 40(%0)\n\t"
            "movntq %%mm6, 48(%0)\n\t"
            "movntq %%mm7, 56(%0)\n\t"
            "emms"
            :
            : "r"(mmxStashArea)
            : "memory");
        return;
    }
    // A restore without a save is ignored; decrementing would wrap the counter to 255.
    if (g_globalMMXSaved == 0)
        return;
    if (--g_globalMMXSaved != 0)
        return;
    asm volatile(
        "movq 0(%0), %%mm0\n\t"
        "movq 8(%0), %%mm1\n\t"
        "movq 16(%0), %%mm2\n\t"
        "movq 24(%0), %%mm3\n\t"
        "movq 32(%0), %%mm4\n\t"
        "movq 40(%0), %%mm5\n\t"
        "movq 48(%0), %%mm6\n\t"
        "movq 56(%0), %%mm7\n\t"
        "emms"
        :
        : "r"(mmxStashArea)
        : "memory");
}

void stashXmmRegs(bool save)
{
    if (save) {
        ++g_globalXMMSaved;
        if (g_globalXMMSaved > 1)
            return;
        // movaps faults on an unaligned address; XmmStashSlot's 16-byte alignment rules that out.
        asm volatile(
            "movaps %%xmm0, 0(%0)\n\t"
            "movaps %%xmm1, 16(%0)\n\t"
            "movaps %%xmm2, 32(%0)\n\t"
            "movaps %%xmm3, 48(%0)\n\t"
            "movaps %%xmm4, 64(%0)\n\t"
            "movaps %%xmm5, 80(%0)\n\t"
            "movaps %%xmm6, 96(%0)\n\t"
            "movaps %%xmm7, 112(%0)\n\t"
            :
            : "r"(xmmStashArea)
            : "memory");
        return;
    }
    if (g_globalXMMSaved == 0)
        return;
    if (--g_globalXMMSaved != 0)
        return;
    asm volatile(
        "movaps 0(%0), %%xmm0\n\t"
        "movaps 16(%0), %%xmm1\n\t"
        "movaps 32(%0), %%xmm2\n\t"
        "movaps 48(%0), %%xmm3\n\t"
        "movaps 64(%0), %%xmm4\n\t"
        "movaps 80(%0), %%xmm5\n\t"
        "movaps 96(%0), %%xmm6\n\t"
        "movaps 112(%0), %%xmm7\n\t"
        :
        : "r"(xmmStashArea)
        : "memory");
}

void stashHostRegs(bool save)
{
    if (!eeRecCodeActive)
        return;
    stashXmmRegs(save);
    stashMmxRegs(save);
}

void emitXmmStash(int xmmReg)
{
    // 0x29 without a prefix is the movaps store. Register 3 goes to slot 3, byte 48, where
    // stashXmmRegs also puts it.
    emitSimdOpcode(kSimdPrefixNone, 0x29);
    emitModRMAbs(static_cast<uint32_t>(xmmReg), &xmmStashArea[xmmReg & 7]);
}

void emitXmmUnstash(int xmmReg)
{
    emitSimdOpcode(kSimdPrefixNone, 0x28);
    emitModRMAbs(static_cast<uint32_t>(xmmReg), &xmmStashArea[xmmReg & 7]);
}
