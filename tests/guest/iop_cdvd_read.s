# One drive read from IOP code, started by the boot ROM: DMA channel 3 is set for three
# blocks of 512 words, the read's parameters and command 0x06 go through the drive's
# registers, and the program waits for the drive's interrupt (IOP interrupt 2) in its
# handler at 0x80000080.
#
#   0x8001fff8  the first sector to read, placed by the test
#   0x8001fffc  0x600dd00e once the program is done
#   0x80020000  results:
#                 +0   drive interrupts taken
#                 +4   IREG as the handler saw it
#                 +8   the drive's N-command ready byte after the interrupt
#                 +12  its status byte in the handler

        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        .equ    MADR, 0x00100000
        .equ    BCR, 0x00030200         # 3 blocks of 512 words
        .equ    CHCR, 0x41000200

_start:
        install_handler 0x80000080

        lui     $s0, 0x8002
        lui     $t3, 0xbf80
        lui     $t5, 0xbf40

        # DMA 3: enabled in PCR, its completion flag enabled in ICR, then the channel.
        lw      $t4, 0x10f0($t3)
        nop
        ori     $t4, $t4, 0x8000
        sw      $t4, 0x10f0($t3)
        lui     $t4, 0x0088
        sw      $t4, 0x10f4($t3)
        li      $t4, MADR
        sw      $t4, 0x10b0($t3)
        li      $t4, BCR
        sw      $t4, 0x10b4($t3)
        li      $t4, CHCR
        sw      $t4, 0x10b8($t3)

        # Parameters: sector (4 bytes), count 3 (4 bytes), retries, spindle, mode 0.
        lw      $t6, -8($s0)
        li      $t7, 4
2:      sb      $t6, 0x2005($t5)
        addiu   $t7, $t7, -1
        bnez    $t7, 2b
        srl     $t6, $t6, 8
        li      $t4, 3
        sb      $t4, 0x2005($t5)
        sb      $zero, 0x2005($t5)
        sb      $zero, 0x2005($t5)
        sb      $zero, 0x2005($t5)
        sb      $zero, 0x2005($t5)
        sb      $zero, 0x2005($t5)
        sb      $zero, 0x2005($t5)

        # Only the drive's interrupt is unmasked.
        sw      $zero, 0x1070($t3)
        li      $t4, 4
        sw      $t4, 0x1074($t3)
        li      $t4, 1
        sw      $t4, 0x1078($t3)
        li      $t2, 0x10900401
        mtc0    $t2, $12

        li      $t4, 6
        sb      $t4, 0x2004($t5)

3:      lw      $t6, 0($s0)
        nop
        beqz    $t6, 3b
        nop
        lbu     $t6, 0x2005($t5)
        nop
        sw      $t6, 8($s0)

        li      $v0, 0x600dd00e
        sw      $v0, -4($s0)
idle:   b       idle
        nop

# Copied to 0x80000080: notes IREG, acknowledges the drive and clears IREG bit 2.
handler:
        lui     $k0, 0x8002
        lui     $k1, 0xbf80
        lw      $t6, 0x1070($k1)
        nop
        sw      $t6, 4($k0)
        lw      $t7, 0($k0)
        nop
        addiu   $t7, $t7, 1
        sw      $t7, 0($k0)
        lui     $t8, 0xbf40
        lbu     $t7, 0x2008($t8)
        nop
        sw      $t7, 12($k0)
        li      $t7, 2
        sb      $t7, 0x2008($t8)
        li      $t6, -5
        sw      $t6, 0x1070($k1)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
handler_end:
