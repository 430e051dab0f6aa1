# VU0 as coprocessor 2 in macro mode. Linked at 0x00100000.
# The program moves two vectors into VU0, adds and scales them, reads the results and the
# flags back, writes and reads VU0 integer registers, copies a micro program into VU0's
# micro memory and calls it, reads its results with interlocked transfers, and branches on
# VU1 activity (VU1 is idle).
#
# Results at 0x80010000 (RESULT):
#   +0x00 VF3 = VF1 + VF2 (qmfc2)      +0x10 VF4 = VF3 * VF1x (sqc2)
#   +0x20 Status, +0x24 MAC (cfc2)     +0x28 VI02 = VI01 + 5, +0x2c VI01 (cfc2)
#   +0x30 VF5 of the micro program     +0x40 VI03 of the micro program
#   +0x44 branch trace                 +0x48 TPC after the call
#   +0x4c 1 when done
        .set    noreorder
        .set    noat
        .text
        .globl  _start

        RESULT = 0x80010000
        VU0_MICRO = 0x11000000

_start:
        li      $s0, RESULT
        la      $t9, vectors
        lq      $t0, 0($t9)
        lq      $t1, 16($t9)
        qmtc2   $t0, $vf1
        qmtc2   $t1, $vf2
        vadd.xyzw $vf3, $vf1, $vf2
        vmulx.xyzw $vf4, $vf3, $vf1x
        qmfc2   $t2, $vf3
        sq      $t2, 0x00($s0)
        sqc2    $vf4, 0x10($s0)
        cfc2    $t3, $vi16
        sw      $t3, 0x20($s0)
        cfc2    $t3, $vi17
        sw      $t3, 0x24($s0)
        li      $t4, 0x1234
        ctc2    $t4, $vi1
        viaddi  $vi2, $vi1, 5
        cfc2    $t5, $vi2
        sw      $t5, 0x28($s0)
        cfc2    $t5, $vi1
        sw      $t5, 0x2c($s0)

        # The micro program goes to VU0 address 0x40.
        la      $t0, micro
        la      $t1, micro_end
        li      $t2, VU0_MICRO + 0x40
copy:
        lw      $t3, 0($t0)
        sw      $t3, 0($t2)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, copy
        addiu   $t2, $t2, 4

        vcallms 0x40
        qmfc2.i $t6, $vf5
        sq      $t6, 0x30($s0)
        cfc2.i  $t7, $vi3
        sw      $t7, 0x40($s0)
        cfc2    $t7, $vi26
        sw      $t7, 0x48($s0)

        # VU1 idle: BC2F is taken (its slot runs), BC2T falls through, BC2TL skips its slot.
        move    $t8, $zero
        bc2f    1f
        addiu   $t8, $t8, 1
        addiu   $t8, $t8, 0x10
1:      bc2t    2f
        nop
        addiu   $t8, $t8, 0x100
2:      bc2tl   3f
        addiu   $t8, $t8, 0x1000
        addiu   $t8, $t8, 0x2000
3:      sw      $t8, 0x44($s0)

        li      $t0, 1
        sw      $t0, 0x4c($s0)
done:
        b       done
        nop

        .align  4
vectors:
        .float  1.0, 2.0, 3.0, 4.0
        .float  10.0, 20.0, 30.0, 40.0

# ADD.xyzw VF05, VF01, VF02 with E | IADDIU VI03, VI00, 7; then NOP | NOP.
micro:
        .word   0x10030007, 0x41e20968
        .word   0x8000033c, 0x000002ff
micro_end:
