/*
 * Turns plugin notifications into IOP interrupts. SPU2 and FW interrupts are raised on the spot,
 * while DEV9 and USB ones are first scheduled as IOP events, whose routines then consult the
 * plugin's handler. A finished SPU2 DMA is reported through its channel's own DMA interrupt
 * instead.
 */
#include "iop/plugin_callbacks.h"

#include "ee/intc.h"
#include "iop/dma.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "plugin_host/plugins.h"

namespace {

constexpr int kIntSpu = 9;
constexpr int kIntPcmcia = 13;
constexpr int kIntUsb = 22;
constexpr int kIntFwre = 24;

// The line reaches the EE as well, as INTC bit 1.
void raiseWithEe(int n)
{
    iopRaiseIrq(n);
    intcRaise(1);
}

void handlerEvent(PluginIrqHandler handler, int n)
{
    if (handler != nullptr && handler() != 1)
        return;
    raiseWithEe(n);
}

} // namespace

void PS2E_CALL spu2IrqCallback() { raiseWithEe(kIntSpu); }

void PS2E_CALL spu2Dma4Done()
{
    SPU2interruptDMA4();
    // Bit 24 marks the channel as running, so it is cleared before the interrupt that reports the
    // end.
    iopHwSetWord(0x10c8, iopHwWord(0x10c8) & ~0x01000000u);
    iopDmaIrq(4);
}

void PS2E_CALL spu2Dma7Done()
{
    SPU2interruptDMA7();
    iopHwSetWord(0x1508, iopHwWord(0x1508) & ~0x01000000u);
    // Channel 7 is number 0 in the second DMA bank.
    iopDma2Irq(0);
}

void PS2E_CALL dev9IrqSchedule(int32_t cycles) { iopScheduleEvent(kIopEventDev9, cycles); }
void PS2E_CALL usbIrqSchedule(int32_t cycles) { iopScheduleEvent(kIopEventUsb, cycles); }
void PS2E_CALL fwIrqCallback() { raiseWithEe(kIntFwre); }

void dev9IrqEvent() { handlerEvent(dev9IrqHandler, kIntPcmcia); }
void usbIrqEvent() { handlerEvent(usbIrqHandler, kIntUsb); }
