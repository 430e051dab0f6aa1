# The EE-busy guest of the whole-machine benchmark: an integer kernel (loads, stores, ALU
# work and branches) that never ends, and a handler that counts the vertical-blank starts
# of INTC line 2. Linked at the boot ROM's hand-off address 0x00100008.
#
# The handler keeps a trace of the interrupts it takes, so that two runs can be compared:
#   RESULT +0x00 interrupts taken   +0x04 kernel passes (every 256th pass)
#   RESULT +0x100 + 8 * (n mod 1024): EPC and Count of interrupt n
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .include "speed_trace.inc"
        .text
        .globl  _start

_start:
        install_handler 0x80000200
        li      $t0, 0x1000f010         # INTC_MASK: writing 1 toggles, so bit 2 is now set
        li      $t1, 4
        sw      $t1, 0($t0)
        li      $t0, 0x00010401         # EIE, IM0 (INTC), IE; BEV, EXL and ERL clear
        mtc0    $t0, $12
        sync.p

        li      $s0, SPEED_RESULT
        li      $t1, 0x80040000         # the kernel's two words
        move    $t0, $zero
kernel:
        lw      $t2, 0($t1)
        addu    $t2, $t2, $t0
        xor     $t3, $t2, $t0
        sll     $t4, $t3, 3
        sw      $t4, 4($t1)
        addiu   $t0, $t0, 1
        andi    $t5, $t0, 0xff
        bne     $t5, $zero, kernel
        sltu    $t3, $t1, $t4
        lw      $t6, 4($s0)
        addiu   $t6, $t6, 1
        j       kernel
        sw      $t6, 4($s0)

handler:
        speed_trace_interrupt
        sync.p
        eret
handler_end:
