/*
 * Raising a line or writing either register changes the hardware register image. A raise or a mask
 * write then calls intcCheckPending, because either can leave an unmasked line set. intcInterrupt
 * reads both registers afresh and enters the exception only if such a line remains.
 */
#include "ee/intc.h"

#include "ee/counters.h"
#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/hw_page.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"

namespace {

inline bool hwTrace() { return (DevLogFlags & traceMask(kTraceEeHw)) != 0; }

} // namespace

void intcRaise(int n)
{
    hwReg(kHwIntcStat) |= 1u << n;
    intcCheckPending();
}

void intcStatWrite(uint32_t value, bool wide)
{
    if (hwTrace())
        traceEeHw(wide ? "INTC_STAT Write 64bit %x" : "INTC_STAT Write 32bit %x", value);
    // Ones clear and zeros keep: 6 written with 2 leaves 4. Clearing cannot make a line pending,
    // so no check follows.
    hwReg(kHwIntcStat) &= ~value;
}

void intcMaskWrite(uint32_t value, bool wide)
{
    if (hwTrace())
        traceEeHw(wide ? "INTC_MASK Write 64bit %x" : "INTC_MASK Write 32bit %x", value);
    hwReg(kHwIntcMask) ^= value & 0xffff;
    intcCheckPending();
}

void intcInterrupt()
{
    if ((cpuRegs.CP0[cop0Status] & kStatusIM0) == 0)
        return;
    const uint32_t stat = hwImageRead32(kHwIntcStat);
    if (stat == 0) {
        conPutWarn("*KOVRA*: intcInterrupt already cleared");
        return;
    }
    // A line cleared or masked since the event was scheduled ends here without an exception.
    const uint32_t pending = stat & hwImageRead32(kHwIntcMask);
    if (pending == 0)
        return;
    if (hwTrace())
        traceEeHw("intcInterrupt %x", pending);
    // The IOP-side line latches timers 0 and 1 into their hold registers.
    if (stat & 2) {
        eeCounters[0].hold = eeCounterReadCount(0);
        eeCounters[1].hold = eeCounterReadCount(1);
    }
    cpuException(kCauseIntc, cpuRegs.branchPending);
}
