# A guest that works across several fields: at each vblank start it stirs a 4 KB buffer
# with a running LCG and sends one GIF path-3 packet (A+D, the LCG value and the field
# number) by GIF DMA; then a VIF1 DMA chain unpacks the same values into VU1 data memory
# (V4-32 at the field's quadword) and sends the packet again through DIRECT (path 2).
# After FIELDS fields it stores a checksum of the buffer and spins.
# Linked at the boot ROM's hand-off address 0x00100008.
#
# RESULT: +0 1 when done, +4 the checksum, +8 fields seen.
        .set    noreorder
        .set    noat
        .text
        .globl  _start

        RESULT = 0x00180000
        BUF = 0x00190000
        PKT = 0x001a0000
        VIFPKT = 0x001a1000
        FIELDS = 8

_start:
        li      $s0, RESULT
        li      $s1, BUF
        li      $s2, 0x1000f000         # INTC_STAT
        li      $s3, 0x1000a000         # GIF CHCR
        li      $t0, 0x1000e000         # D_CTRL: DMA on
        li      $t1, 1
        sw      $t1, 0($t0)
        li      $s4, 0x12345678
        move    $s5, $zero

field:
        lw      $t0, 0($s2)
        andi    $t0, $t0, 4
        beq     $t0, $zero, field
        nop
        li      $t0, 4                  # clear the vblank-start line
        sw      $t0, 0($s2)
        addiu   $s5, $s5, 1
        sw      $s5, 8($s0)

        move    $t2, $s1
        li      $t3, 1024
stir:
        li      $t5, 1664525
        mult    $s4, $t5
        mflo    $s4
        li      $t5, 1013904223
        addu    $s4, $s4, $t5
        lw      $t4, 0($t2)
        xor     $t4, $t4, $s4
        sw      $t4, 0($t2)
        addiu   $t3, $t3, -1
        bne     $t3, $zero, stir
        addiu   $t2, $t2, 4

        li      $t2, PKT
        li      $t0, 0x00008001         # NLOOP 1, EOP
        sw      $t0, 0($t2)
        li      $t0, 0x10000000         # NREG 1, PACKED
        sw      $t0, 4($t2)
        li      $t0, 0xe                # A+D
        sw      $t0, 8($t2)
        sw      $zero, 12($t2)
        sw      $s4, 16($t2)
        sw      $s5, 20($t2)
        li      $t0, 0x42
        sw      $t0, 24($t2)
        sw      $zero, 28($t2)
        sw      $t2, 0x10($s3)          # MADR
        li      $t0, 2
        sw      $t0, 0x20($s3)          # QWC
        li      $t0, 0x100
        sw      $t0, 0($s3)             # CHCR: STR
gifwait:
        lw      $t0, 0($s3)
        andi    $t0, $t0, 0x100
        bne     $t0, $zero, gifwait
        nop

        # VIF1: NOP NOP NOP UNPACK | 4 data words | NOP NOP NOP DIRECT 2 | the packet.
        li      $t2, VIFPKT
        sw      $zero, 0($t2)
        sw      $zero, 4($t2)
        sw      $zero, 8($t2)
        lui     $t0, 0x6c01             # UNPACK V4-32, NUM 1, at quadword s5
        or      $t0, $t0, $s5
        sw      $t0, 12($t2)
        sw      $s4, 16($t2)
        sw      $s5, 20($t2)
        sw      $s4, 24($t2)
        sw      $s5, 28($t2)
        sw      $zero, 32($t2)
        sw      $zero, 36($t2)
        sw      $zero, 40($t2)
        lui     $t0, 0x5000             # DIRECT, 2 quadwords
        ori     $t0, $t0, 2
        sw      $t0, 44($t2)
        li      $t3, PKT
        li      $t4, 32
copy:
        lw      $t0, 0($t3)
        sw      $t0, 48($t2)
        addiu   $t3, $t3, 4
        addiu   $t4, $t4, -4
        bne     $t4, $zero, copy
        addiu   $t2, $t2, 4
        li      $t2, VIFPKT
        li      $s6, 0x10009000         # VIF1 CHCR
        sw      $t2, 0x10($s6)          # MADR
        li      $t0, 5
        sw      $t0, 0x20($s6)          # QWC
        li      $t0, 0x101
        sw      $t0, 0($s6)             # CHCR: STR, from memory
vifwait:
        lw      $t0, 0($s6)
        andi    $t0, $t0, 0x100
        bne     $t0, $zero, vifwait
        nop

        li      $t0, FIELDS
        bne     $s5, $t0, field
        nop

        move    $t2, $s1
        li      $t3, 1024
        move    $t6, $zero
sum:
        lw      $t4, 0($t2)
        addu    $t6, $t6, $t4
        sll     $t7, $t6, 5
        srl     $t6, $t6, 27
        or      $t6, $t6, $t7
        addiu   $t3, $t3, -1
        bne     $t3, $zero, sum
        addiu   $t2, $t2, 4
        sw      $t6, 4($s0)
        li      $t0, 1
        sw      $t0, 0($s0)
done:
        b       done
        nop
