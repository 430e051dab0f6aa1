# An idle loop that takes interrupts: the main program waits in `b .` while the vertical-blank
# line of the INTC and the COP0 timer interrupt it; the handler traces each one (EPC and
# Count, speed_trace.inc) and sets Compare an odd number of cycles on from Count, so that the
# timer falls at varying points of the idle passes. Linked at the boot ROM's hand-off address.
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .include "speed_trace.inc"
        .text
        .globl  _start

        TIMER_STEP = 40001

_start:
        install_handler 0x80000200
        li      $t0, 0x1000f010         # INTC_MASK: writing 1 toggles, so bit 2 is now set
        li      $t1, 4
        sw      $t1, 0($t0)
        mfc0    $t0, $9
        li      $t1, TIMER_STEP
        addu    $t0, $t0, $t1
        mtc0    $t0, $11
        li      $t0, 0x00018401         # EIE, IM7 (timer), IM0 (INTC), IE
        mtc0    $t0, $12
        sync.p
idle:
        b       idle
        nop

handler:
        speed_trace_interrupt
        mfc0    $k0, $9
        lui     $k1, TIMER_STEP >> 16
        ori     $k1, $k1, TIMER_STEP & 0xffff
        addu    $k0, $k0, $k1
        mtc0    $k0, $11                # a new Compare; drops a timer interrupt held
        sync.p
        eret
handler_end:
