# The IOP end of the SIF exchange with tests/guest/sif_ee.s, started by the boot ROM. It
# receives the EE's 16 words over SIF1 through DMA 10 into 0x40000, answers with 5 words
# over SIF0 through DMA 9 from a tag in IOP RAM (the EE tag behind it), and takes both
# channels' DMA interrupts at its handler at 0x80000080.
#
# ORDER (0x8001fff0, set by the host): 0 the IOP starts each channel second, 1 first.
#   0x8001fffc  0x600dd00e once done
#   0x80020000  results:
#                 +0x00 channel 10 interrupts   +0x04 channel 9 interrupts
#                 +0x08 ICR2 flags the handler saw   +0x0c IREG bits the handler saw
#                 +0x10 1 when the SIF1 data is right   +0x14 MSCOM, the EE's verdict
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

_start:
        install_handler 0x80000080

        lui     $s0, 0x8002             # results
        lw      $s1, -16($s0)           # ORDER
        lui     $s2, 0xbf80             # hardware page
        lui     $s3, 0xbd00             # SIF registers

        # The SIF0 source: a tag at 0x50000 for 5 words at 0x51000 that ends the chain
        # (bit 31), the EE tag behind it (END, 2 quadwords to EE 0x210000); 8 words of data
        # so that the 3 that the rounding adds are known too.
        lui     $t0, 0x8005
        lui     $t1, 0x8005
        ori     $t1, $t1, 0x1000
        sw      $t1, 0($t0)
        li      $t1, 5
        sw      $t1, 4($t0)
        li      $t1, 0x70000002
        sw      $t1, 8($t0)
        li      $t1, 0x00210000
        sw      $t1, 12($t0)
        sw      $zero, 16($t0)
        sw      $zero, 20($t0)
        ori     $t0, $t0, 0x1000
        li      $t1, 0x50f00000
        li      $t2, 8
2:      sw      $t1, 0($t0)
        addiu   $t1, $t1, 1
        addiu   $t2, $t2, -1
        bnez    $t2, 2b
        addiu   $t0, $t0, 4

        li      $t1, 0x8800             # PCR2: channels 9 and 10
        sw      $t1, 0x1570($s2)
        lui     $t1, 0x000c             # ICR2: interrupts of channels 9 and 10
        sw      $t1, 0x1574($s2)
        li      $t1, 8                  # IMASK: INT_DMA
        sw      $t1, 0x1074($s2)
        li      $t1, 1
        sw      $t1, 0x1078($s2)        # ICTRL
        li      $t2, 0x10900401
        mtc0    $t2, $12

        # SIF1: after the EE's mark (ORDER 0) or first, then SMFLG bit 0.
        bnez    $s1, 3f
        nop
        li      $a0, 1
        jal     wait_msflg
        nop
3:      li      $t0, 0x01000201
        sw      $t0, 0x1538($s2)        # channel 10 CHCR: start
        li      $t0, 1
        sw      $t0, 0x30($s3)          # SMFLG bit 0
4:      lw      $t0, 0x00($s0)          # the channel 10 interrupt
        nop
        beqz    $t0, 4b
        nop

        # The SIF1 data: 0x51f10000 + i for 16 words, then untouched memory.
        lui     $t0, 0x8004
        li      $t1, 0x51f10000
        li      $t2, 16
        li      $v0, 1
5:      lw      $t3, 0($t0)
        nop
        beq     $t3, $t1, 6f
        nop
        move    $v0, $zero
6:      addiu   $t0, $t0, 4
        addiu   $t1, $t1, 1
        addiu   $t2, $t2, -1
        bnez    $t2, 5b
        nop
        lw      $t3, 0($t0)
        nop
        beqz    $t3, 7f
        nop
        move    $v0, $zero
7:      sw      $v0, 0x10($s0)

        # SIF0: after the EE's mark (ORDER 0) or first, then SMFLG bit 1.
        bnez    $s1, 8f
        nop
        li      $a0, 2
        jal     wait_msflg
        nop
8:      lui     $t0, 0x0005
        sw      $t0, 0x152c($s2)        # channel 9 TADR
        li      $t0, 0x01000201
        sw      $t0, 0x1528($s2)        # channel 9 CHCR: start
        li      $t0, 2
        sw      $t0, 0x30($s3)          # SMFLG bit 1
9:      lw      $t0, 0x04($s0)          # the channel 9 interrupt
        nop
        beqz    $t0, 9b
        nop

        # The verdict in SMCOM, SMFLG bit 2; then the EE's verdict.
        li      $t0, 0x10b00
        or      $t0, $t0, $v0
        sw      $t0, 0x10($s3)
        li      $t0, 4
        sw      $t0, 0x30($s3)
        li      $a0, 4
        jal     wait_msflg
        nop
        lw      $t0, 0x00($s3)
        nop
        sw      $t0, 0x14($s0)

        li      $v0, 0x600dd00e
        sw      $v0, -4($s0)
idle:   b       idle
        nop

# Spins until MSFLG has the bits of a0.
wait_msflg:
1:      lw      $t0, 0x20($s3)
        nop
        and     $t0, $t0, $a0
        beqz    $t0, 1b
        nop
        jr      $ra
        nop

# Copied to 0x80000080: counts the channel 9 and 10 interrupts, clears their ICR2 flags
# and IREG bit 3, and returns.
handler:
        lui     $k0, 0x8002
        lui     $k1, 0xbf80
        lw      $t6, 0x1574($k1)        # ICR2
        nop
        lw      $t7, 8($k0)
        nop
        or      $t7, $t7, $t6
        sw      $t7, 8($k0)
        lui     $t8, 0x0800             # flag of channel 10
        and     $t8, $t8, $t6
        beqz    $t8, 1f
        nop
        lw      $t8, 0($k0)
        nop
        addiu   $t8, $t8, 1
        sw      $t8, 0($k0)
1:      lui     $t8, 0x0400             # flag of channel 9
        and     $t8, $t8, $t6
        beqz    $t8, 2f
        nop
        lw      $t8, 4($k0)
        nop
        addiu   $t8, $t8, 1
        sw      $t8, 4($k0)
2:      sw      $t6, 0x1574($k1)        # flags clear where written with 1
        lw      $t6, 0x1070($k1)        # IREG
        nop
        lw      $t7, 12($k0)
        nop
        or      $t7, $t7, $t6
        sw      $t7, 12($k0)
        li      $t6, -9
        sw      $t6, 0x1070($k1)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
handler_end:
