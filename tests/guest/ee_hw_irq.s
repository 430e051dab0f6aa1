# INTC and DMAC interrupts through the RAM interrupt vector. Linked at 0x00100000.
# The program copies its handler to 0x80000200, unmasks INTC line 2 and DMAC channel 5,
# enables the DMAC and the interrupts, marks itself ready and spins in `idle`. The host
# test raises the lines; the handler notes Cause, clears the raised bits by writing them
# back and returns.
#
# Results at 0x80010000 (RESULT):
#   +0x00 1 once the program is ready        +0x04 interrupts taken
#   +0x08 Cause of the last one               +0x0c INTC_STAT seen by the handler
#   +0x10 DMAC_STAT seen by the handler       +0x14 spins of the idle loop
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        RESULT = 0x80010000

_start:
        install_handler 0x80000200

        li      $t0, 0x1000f010         # INTC_MASK: writing 1 toggles, so bit 2 is now set
        li      $t1, 4
        sw      $t1, 0($t0)
        li      $t0, 0x1000e010         # DMAC_STAT: a high-half 1 toggles the mask of channel 5
        li      $t1, 0x00200000
        sw      $t1, 0($t0)
        li      $t0, 0x1000e000         # DMAC_CTRL: DMAE
        li      $t1, 1
        sw      $t1, 0($t0)

        li      $t0, 0x00010c01         # EIE, IM1 (DMAC), IM0 (INTC), IE; BEV and ERL clear
        mtc0    $t0, $12
        sync.p

        li      $s0, RESULT
        li      $t1, 1
        sw      $t1, 0x00($s0)
idle:
        lw      $t1, 0x14($s0)
        addiu   $t1, $t1, 1
        b       idle
        sw      $t1, 0x14($s0)

# Copied to the RAM interrupt vector; position-independent.
handler:
        li      $k0, RESULT
        mfc0    $k1, $13
        sw      $k1, 0x08($k0)
        lw      $k1, 0x04($k0)
        addiu   $k1, $k1, 1
        sw      $k1, 0x04($k0)
        li      $k0, 0x1000f000         # INTC_STAT: writing the raised bits clears them
        lw      $k1, 0($k0)
        sw      $k1, 0($k0)
        li      $k0, RESULT
        sw      $k1, 0x0c($k0)
        li      $k0, 0x1000e010         # DMAC_STAT: low-half 1s clear the status bits
        lw      $k1, 0($k0)
        andi    $k1, $k1, 0xffff
        sw      $k1, 0($k0)
        li      $k0, RESULT
        sw      $k1, 0x10($k0)
        sync.p
        eret
handler_end:
