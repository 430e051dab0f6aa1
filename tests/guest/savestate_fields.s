# A guest that works across several fields: at each vblank start it stirs a 4 KB buffer
# with a running LCG and sends one GIF path-3 packet (A+D, the LCG value and the field
# number) by GIF DMA; then a VIF1 DMA chain unpacks the same values into VU1 data memory
# (V4-32 at the field's quadword), starts VU1's micro program on them (ITOP = field, MSCAL,
# FLUSHE) and sends the packet again through DIRECT (path 2).
# At the start a VIF1 MPG puts the micro program at VU1 address 0. It keeps running sums
# across fields: VF03 += ITOF0 of the field's quadword, VI02 += field. From them it builds a
# path-1 packet at VU1 quadword 0x20 (A+D: FTOI0(VF03.x / 65536) and the field number, to
# register 0x42), kicks it, and leaves VI02 at quadword 0x22 and VF03 at 0x23.
# After FIELDS fields (or as many as the word at RESULT+12 says, when the host put one there)
# it stores a checksum of the buffer and spins.
# Linked at the boot ROM's hand-off address 0x00100008.
#
# RESULT: +0 1 when done, +4 the checksum, +8 fields seen, +12 fields to run (0: FIELDS).
        .set    noreorder
        .set    noat
        .text
        .globl  _start

        RESULT = 0x00180000
        BUF = 0x00190000
        PKT = 0x001a0000
        VIFPKT = 0x001a1000
        MPGPKT = 0x001a2000
        MICRO_PAIRS = 24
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

        # VIF1: NOP NOP NOP MPG at 0 | the micro program.
        li      $t2, MPGPKT
        sw      $zero, 0($t2)
        sw      $zero, 4($t2)
        sw      $zero, 8($t2)
        li      $t0, 0x4a000000 | (MICRO_PAIRS << 16)
        sw      $t0, 12($t2)
        addiu   $t2, $t2, 16
        la      $t3, micro
        jal     copywords
        li      $t4, MICRO_PAIRS * 8
        li      $t2, MPGPKT
        jal     vif1send
        li      $t1, 1 + MICRO_PAIRS / 2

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

        # VIF1: NOP NOP NOP UNPACK | 4 data words | ITOP MSCAL FLUSHE DIRECT 2 | the packet.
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
        lui     $t0, 0x0400             # ITOP: the field, for XITOP
        or      $t0, $t0, $s5
        sw      $t0, 32($t2)
        lui     $t0, 0x1400             # MSCAL 0
        sw      $t0, 36($t2)
        lui     $t0, 0x1000             # FLUSHE: the program has ended before DIRECT
        sw      $t0, 40($t2)
        lui     $t0, 0x5000             # DIRECT, 2 quadwords
        ori     $t0, $t0, 2
        sw      $t0, 44($t2)
        addiu   $t2, $t2, 48
        li      $t3, PKT
        jal     copywords
        li      $t4, 32
        li      $t2, VIFPKT
        jal     vif1send
        li      $t1, 5

        lw      $t0, 12($s0)
        bne     $t0, $zero, 1f
        nop
        li      $t0, FIELDS
1:      bne     $s5, $t0, field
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

# Copies $t4 bytes from $t3 to $t2, a word at a time.
copywords:
        lw      $t0, 0($t3)
        sw      $t0, 0($t2)
        addiu   $t3, $t3, 4
        addiu   $t4, $t4, -4
        bne     $t4, $zero, copywords
        addiu   $t2, $t2, 4
        jr      $ra
        nop

# Sends the $t1 quadwords at $t2 by VIF1 DMA and waits for the end.
vif1send:
        li      $t0, 0x10009000         # VIF1 CHCR
        sw      $t2, 0x10($t0)          # MADR
        sw      $t1, 0x20($t0)          # QWC
        li      $t1, 0x101
        sw      $t1, 0($t0)             # CHCR: STR, from memory
vif1wait:
        lw      $t1, 0($t0)
        andi    $t1, $t1, 0x100
        bne     $t1, $zero, vif1wait
        nop
        jr      $ra
        nop

# VU1 micro program: each pair is the lower word, then the upper; the comments read
# upper | lower.
micro:
        .word   0x800106bd, 0x000002ff  # NOP                | XITOP VI01
        .word   0x10040020, 0x000002ff  # NOP                | IADDIU VI04, VI00, 0x20
        .word   0x01e10800, 0x000002ff  # NOP                | LQ.xyzw VF01, 0(VI01)
        .word   0x800110b0, 0x01e2093c  # ITOF0.xyzw VF02, VF01 | IADD VI02, VI02, VI01
        .word   0x11030000, 0x01e218e8  # ADD.xyzw VF03, VF03, VF02 | IADDIU VI03, VI00, 0x4000
        .word   0x37800000, 0x800002ff  # NOP, I = 1/65536
        .word   0x800318f0, 0x0100191e  # MULi.x VF04, VF03, I | IADD VI03, VI03, VI03
        .word   0x10031801, 0x0104217c  # FTOI0.x VF04, VF04 | IADDIU VI03, VI03, 1
        .word   0x10000000, 0x800002ff  # NOP, I = 0x10000000 (the tag's NREG 1, PACKED)
        .word   0x0b032000, 0x00800162  # ADDi.y VF05, VF00, I | ISW.x VI03, 0(VI04)
        .word   0x1005000e, 0x000002ff  # NOP                | IADDIU VI05, VI00, 0xe
        .word   0x0a452000, 0x000002ff  # NOP                | ISW.z VI05, 0(VI04)
        .word   0x0a202000, 0x000002ff  # NOP                | ISW.w VI00, 0(VI04)
        .word   0x02842800, 0x000002ff  # NOP                | SQ.y VF05, 0(VI04)
        .word   0x03042001, 0x000002ff  # NOP                | SQ.x VF04, 1(VI04)
        .word   0x0a812001, 0x000002ff  # NOP                | ISW.y VI01, 1(VI04)
        .word   0x10050042, 0x000002ff  # NOP                | IADDIU VI05, VI00, 0x42
        .word   0x0a452001, 0x000002ff  # NOP                | ISW.z VI05, 1(VI04)
        .word   0x0a202001, 0x000002ff  # NOP                | ISW.w VI00, 1(VI04)
        .word   0x0b022002, 0x000002ff  # NOP                | ISW.x VI02, 2(VI04)
        .word   0x03e41803, 0x000002ff  # NOP                | SQ.xyzw VF03, 3(VI04)
        .word   0x800026fc, 0x000002ff  # NOP                | XGKICK VI04
        .word   0x8000033c, 0x400002ff  # NOP[E]             | NOP
        .word   0x8000033c, 0x000002ff  # NOP                | NOP
