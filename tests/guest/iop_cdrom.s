# The older CD-ROM controller from guest code, started by the boot ROM: CdlSetloc 00:02:16,
# an optional CdlSetmode, CdlReadN, then the data request and DMA 3 of the sector's 2048
# bytes of user data. Every answer reaches the handler at 0x80000080 through IOP interrupt 2;
# the handler notes it and acknowledges it.
#
#   0x8001fff8  the CdlSetmode byte, or 0 for none (set by the test)
#   0x8001fffc  0x600dd00e once the program is done
#   0x80020000  results:
#                 +0   interrupts taken
#                 +4   ICR after the transfer
#                 +8   CHCR after the transfer
#                 +16  per interrupt, 12 bytes: counter 3's count, Stat (register 3 in
#                      bank 1), the first answer byte
#   0x80040000  DMA 3 destination

        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

_start:
        install_handler 0x80000080

        lui     $t3, 0xbf80
        lui     $s0, 0x8002
        sh      $zero, 0x1484($t3)      # counter 3 counts IOP cycles
        li      $t4, 4
        sw      $t4, 0x1074($t3)        # IMASK: the CD-ROM line alone
        li      $t4, 1
        sw      $t4, 0x1078($t3)        # ICTRL
        li      $t2, 0x10900401
        mtc0    $t2, $12

        # CdlSetloc 00:02:16 in bank 0.
        sb      $zero, 0x1800($t3)
        sb      $zero, 0x1802($t3)
        li      $t4, 0x02
        sb      $t4, 0x1802($t3)
        li      $t4, 0x16
        sb      $t4, 0x1802($t3)
        li      $t4, 0x02
        sb      $t4, 0x1801($t3)
        jal     wait
        li      $a0, 1

        lw      $s1, -8($s0)
        li      $a0, 2
        beqz    $s1, 2f
        nop
        sb      $zero, 0x1800($t3)
        sb      $s1, 0x1802($t3)
        li      $t4, 0x0e
        sb      $t4, 0x1801($t3)
        jal     wait
        nop
        li      $a0, 3

        # CdlReadN: its acknowledge, then the sector.
2:      sb      $zero, 0x1800($t3)
        li      $t4, 0x06
        sb      $t4, 0x1801($t3)
        jal     wait
        addiu   $a0, $a0, 1

        # Data request, then DMA 3 of 0x200 words with its completion interrupt enabled.
        sb      $zero, 0x1800($t3)
        li      $t4, 0x80
        sb      $t4, 0x1803($t3)
        lui     $t4, 0x0004
        sw      $t4, 0x10b0($t3)        # MADR
        li      $t4, 0x00010200
        sw      $t4, 0x10b4($t3)        # BCR
        lw      $t4, 0x10f0($t3)
        nop
        ori     $t4, $t4, 0x8000
        sw      $t4, 0x10f0($t3)        # PCR: channel 3 on
        lui     $t4, 0x0008
        sw      $t4, 0x10f4($t3)        # ICR: channel 3 completion
        lui     $t4, 0x1100
        sw      $t4, 0x10b8($t3)        # CHCR: start
        lw      $t4, 0x10f4($t3)
        nop
        sw      $t4, 4($s0)
        lw      $t4, 0x10b8($t3)
        nop
        sw      $t4, 8($s0)

        li      $v0, 0x600dd00e
        sw      $v0, -4($s0)
idle:   b       idle
        nop

# Waits until a0 interrupts were taken.
wait:   lw      $t5, 0($s0)
        nop
        bne     $t5, $a0, wait
        nop
        jr      $ra
        nop

# Copied to 0x80000080: notes the count, Stat and the first answer byte, acknowledges in
# bank 1, clears IREG bit 2 and returns with the bank it found.
handler:
        lui     $k0, 0x8002
        lui     $k1, 0xbf80
        lw      $t6, 0($k0)
        nop
        sll     $t7, $t6, 2
        sll     $t8, $t6, 3
        addu    $t7, $t7, $t8
        addu    $t7, $t7, $k0           # 12 bytes a record
        lw      $t8, 0x1480($k1)
        nop
        sw      $t8, 16($t7)
        lbu     $t9, 0x1800($k1)
        li      $t8, 1
        sb      $t8, 0x1800($k1)
        lbu     $t8, 0x1803($k1)
        nop
        andi    $t8, $t8, 7
        sw      $t8, 20($t7)
        lbu     $t8, 0x1801($k1)
        nop
        sw      $t8, 24($t7)
        li      $t8, 7
        sb      $t8, 0x1803($k1)
        andi    $t9, $t9, 3
        sb      $t9, 0x1800($k1)
        addiu   $t6, $t6, 1
        sw      $t6, 0($k0)
        li      $t6, -5
        sw      $t6, 0x1070($k1)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
handler_end:
