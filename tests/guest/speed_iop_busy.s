# The IOP half of the DMA-busy guest of the whole-machine benchmark: an integer kernel that
# never ends, started by the boot ROM from IOP RAM 0x00010000. Every 256th pass it counts
# at IOP RAM 0x0001fff0.
        .set    noreorder
        .set    noat
        .text
        .globl  _start

_start:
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
