# The EE side of a drive read: takes INTC line 1 (the drive's command completion) at the
# RAM interrupt vector. Linked at the boot ROM's hand-off address 0x00100008.
#
# Results at 0x80010000 (RESULT):
#   +0x00 1 once the program is ready        +0x04 INTC line 1 interrupts taken
#   +0x08 INTC_STAT seen by the handler       +0x0c Cause of the last interrupt
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        RESULT = 0x80010000

_start:
        install_handler 0x80000200

        li      $t0, 0x1000f000         # INTC_STAT: drop what is pending from the boot
        lw      $t1, 0($t0)
        sw      $t1, 0($t0)
        li      $t0, 0x1000f010         # INTC_MASK: writing 1 toggles, so bit 1 is now set
        li      $t1, 2
        sw      $t1, 0($t0)

        li      $t0, 0x00010401         # EIE, IM0 (INTC), IE; BEV and ERL clear
        mtc0    $t0, $12
        sync.p

        li      $s0, RESULT
        li      $t1, 1
        sw      $t1, 0x00($s0)
idle:
        b       idle
        nop

# Copied to the RAM interrupt vector; position-independent.
handler:
        li      $k0, 0x1000f000         # INTC_STAT: writing the raised bits clears them
        lw      $k1, 0($k0)
        sw      $k1, 0($k0)
        li      $k0, RESULT
        sw      $k1, 0x08($k0)
        andi    $k1, $k1, 2
        beqz    $k1, 1f
        nop
        lw      $k1, 0x04($k0)
        addiu   $k1, $k1, 1
        sw      $k1, 0x04($k0)
1:      mfc0    $k1, $13
        sw      $k1, 0x0c($k0)
        sync.p
        eret
handler_end:
