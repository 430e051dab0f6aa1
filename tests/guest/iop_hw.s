# IOP hardware pages from guest code, started by the boot ROM: the STDOUT port prints its
# lines, counter 0's target interrupt reaches the handler at 0x80000080, and so do two
# vblank interrupts, at which the handler notes counter 1's count of lines.
#
#   0x8001fffc  0x600dd00e once the program is done
#   0x80020000  results:
#                 +0   IREG as the handler saw it
#                 +4   counter 0's count in the handler
#                 +8   ICTRL as the handler read it
#                 +12  ICTRL after that read
#                 +16  Cause in the handler
#                 +20  the handler's entries
#                 +24  counter 0's count right after its mode write
#                 +40  vblank interrupts taken
#                 +44  counter 1's line count at the first two of them

        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        .equ    TARGET, 0x800

_start:
        install_handler 0x80000080

        # "AB" and its line feed; a lone line feed prints nothing, a carriage return an
        # empty line.
        lui     $t3, 0xbf80
        li      $t4, 0x41
        sb      $t4, 0x380c($t3)
        li      $t4, 0x42
        sb      $t4, 0x380c($t3)
        li      $t4, 0x0a
        sb      $t4, 0x380c($t3)
        sb      $t4, 0x380c($t3)
        li      $t4, 0x0d
        sb      $t4, 0x380c($t3)

        # Counter 0: the target, then the mode with the target interrupt; the count
        # starts at the mode write.
        lui     $s0, 0x8002
        li      $t4, TARGET
        sh      $t4, 0x1108($t3)
        li      $t4, 0x10
        sh      $t4, 0x1104($t3)
        lhu     $t5, 0x1100($t3)
        nop
        sw      $t5, 24($s0)
        sw      $t4, 0x1074($t3)        # IMASK bit 4
        li      $t4, 1
        sw      $t4, 0x1078($t3)        # ICTRL
        li      $t2, 0x10900401
        mtc0    $t2, $12
2:      lw      $t5, 20($s0)
        nop
        beqz    $t5, 2b
        nop

        # Counter 1 counts lines; the vblank interrupt alone is unmasked.
        li      $t4, 0x100
        sh      $t4, 0x1114($t3)
        li      $t4, -2
        sw      $t4, 0x1070($t3)        # drop a vblank already pending
        li      $t4, 1
        sw      $t4, 0x1074($t3)
        sw      $t4, 0x1078($t3)
        li      $s1, 2
3:      lw      $t5, 40($s0)
        nop
        bne     $t5, $s1, 3b
        nop

        li      $v0, 0x600dd00e
        sw      $v0, -4($s0)
idle:   b       idle
        nop

# Copied to 0x80000080: notes what it sees, clears the IREG bit it served and returns.
handler:
        lui     $k0, 0x8002
        lui     $k1, 0xbf80
        lw      $t6, 0x1070($k1)
        nop
        andi    $t7, $t6, 1
        bnez    $t7, vblank
        nop
        sw      $t6, 0($k0)
        lhu     $t6, 0x1100($k1)
        nop
        sw      $t6, 4($k0)
        lw      $t6, 0x1078($k1)
        nop
        sw      $t6, 8($k0)
        lw      $t6, 0x1078($k1)
        nop
        sw      $t6, 12($k0)
        mfc0    $t6, $13
        nop
        sw      $t6, 16($k0)
        lw      $t6, 20($k0)
        nop
        addiu   $t6, $t6, 1
        sw      $t6, 20($k0)
        li      $t6, -17
        b       return
        sw      $t6, 0x1070($k1)
vblank:
        lw      $t7, 40($k0)
        nop
        sltiu   $t8, $t7, 2
        beqz    $t8, 4f                 # two noted: the rest only clear the bit
        sll     $t8, $t7, 2
        addu    $t8, $t8, $k0
        lhu     $t9, 0x1110($k1)
        nop
        sw      $t9, 44($t8)
        addiu   $t7, $t7, 1
        sw      $t7, 40($k0)
4:      li      $t6, -2
        sw      $t6, 0x1070($k1)
return:
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
handler_end:
