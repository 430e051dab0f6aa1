# EE timers and the vblank lines seen by guest code. Linked at 0x00100000.
# The program copies its handler to 0x80000200 and first spins with interrupts off until
# the host writes a non-zero word at GO. Then it unmasks INTC lines 2 (vblank start),
# 3 (vblank end) and 9 (timer 0), starts timer 0 in mode 0x280 (bus clock, overflow
# interrupt), enables the interrupts and spins. The handler counts each line it sees,
# clears the INTC bits by writing them back, and on a timer interrupt keeps T0_MODE and
# writes it back, which clears the flags it holds.
#
# Results at 0x80010000 (RESULT):
#   +0x00 1 once interrupts are on       +0x04 vblank starts     +0x08 vblank ends
#   +0x0c timer 0 interrupts             +0x10 T0_MODE seen last +0x14 spins
#   +0x30, +0x34 the handler's save area +0x40 GO, written by the host
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        RESULT = 0x80010000

_start:
        install_handler 0x80000200

        li      $s0, RESULT
wait:
        lw      $t1, 0x14($s0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x14($s0)
        lw      $t1, 0x40($s0)
        beq     $t1, $zero, wait
        nop

        li      $t0, 0x1000f010         # INTC_MASK: writing 1 toggles lines 2, 3 and 9 on
        li      $t1, 0x20c
        sw      $t1, 0($t0)
        li      $t0, 0x10000010         # T0_MODE
        li      $t1, 0x280
        sw      $t1, 0($t0)
        li      $t0, 0x00010401         # EIE, IM0 (INTC), IE; BEV and ERL clear
        mtc0    $t0, $12
        sync.p
        li      $t1, 1
        sw      $t1, 0x00($s0)
idle:
        lw      $t1, 0x14($s0)
        addiu   $t1, $t1, 1
        b       idle
        sw      $t1, 0x14($s0)

# Copied to the RAM interrupt vector; position-independent.
handler:
        lui     $k0, 0x8001             # RESULT
        sw      $t0, 0x30($k0)
        sw      $t1, 0x34($k0)
        lui     $t0, 0x1000
        ori     $t0, $t0, 0xf000        # INTC_STAT
        lw      $k1, 0($t0)
        sw      $k1, 0($t0)
        andi    $t1, $k1, 0x4
        beq     $t1, $zero, 1f
        nop
        lw      $t1, 0x04($k0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x04($k0)
1:      andi    $t1, $k1, 0x8
        beq     $t1, $zero, 2f
        nop
        lw      $t1, 0x08($k0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x08($k0)
2:      andi    $t1, $k1, 0x200
        beq     $t1, $zero, 3f
        nop
        lw      $t1, 0x0c($k0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x0c($k0)
        lui     $t0, 0x1000
        ori     $t0, $t0, 0x0010        # T0_MODE
        lw      $t1, 0($t0)
        sw      $t1, 0x10($k0)
        sw      $t1, 0($t0)
3:      lw      $t0, 0x30($k0)
        lw      $t1, 0x34($k0)
        sync.p
        eret
handler_end:
