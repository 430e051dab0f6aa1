# The IOP half of the DMA-busy guest of the whole-machine benchmark: an integer kernel that
# never ends, started by the boot ROM from IOP RAM 0x00010000, and a handler at the RAM vector
# of the vertical-blank-start interrupt (IREG bit 0, raised by the EE's video timing) and of
# root counter 0 reaching its target every 40000 cycles (IREG bit 4, from the IOP's own time).
#   0x8001fff0 kernel passes (every 256th pass)   0x8001fff8 interrupts taken
#   0x80020000 + 8 * (n mod 256): EPC of interrupt n and the kernel's counter at that point
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

_start:
        install_handler 0x80000080
        lui     $t0, 0xbf80
        li      $t1, 40000
        sw      $t1, 0x1108($t0)        # counter 0 target
        li      $t1, 0x58               # reset at the target, interrupt there, repeatedly
        sw      $t1, 0x1104($t0)        # counter 0 mode
        li      $t1, 0x11
        sw      $t1, 0x1074($t0)        # IMASK: the vertical-blank start and counter 0
        li      $t1, 1
        sw      $t1, 0x1078($t0)        # ICTRL: interrupts on
        li      $t0, 0x10000401         # COP0 usable, IM bit 10, IEc; BEV clear
        mtc0    $t0, $12

        lui     $s0, 0x8002
        addiu   $s0, $s0, -0x10         # 0x8001fff0
        lui     $t1, 0x8003             # the kernel's two words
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
        lw      $t6, 0($s0)
        addiu   $t6, $t6, 1
        j       kernel
        sw      $t6, 0($s0)

handler:
        lui     $k0, 0x8002
        lw      $k1, -8($k0)
        addiu   $k1, $k1, 1
        sw      $k1, -8($k0)
        addiu   $k1, $k1, -1
        andi    $k1, $k1, 0xff
        sll     $k1, $k1, 3
        addu    $k1, $k1, $k0
        mfc0    $k0, $14
        sw      $k0, 0($k1)
        sw      $t0, 4($k1)
        lui     $k1, 0xbf80
        lw      $k0, 0x1070($k1)
        andi    $k0, $k0, 0x11
        nor     $k0, $k0, $zero
        sw      $k0, 0x1070($k1)        # IREG: acknowledge what was raised
        mfc0    $k0, $14
        jr      $k0
        rfe
handler_end:
