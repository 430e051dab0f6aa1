# A long VU0 micro program started by VCALLMS and read back through interlocked transfers.
# Linked at 0x00100000.
# The program counts VI01 down from 300 while it adds VF2 into VF5 and 3 into VI02 (well over
# one 768-cycle slice), sets VI04 and VF6 in a pair with the M bit, then sets VI05 and VF7,
# counts VI06 down from the word at +8 of the image (700) and ends setting VI07. The EE reads
# before and after the M bit.
#
# Results at 0x80010000 (RESULT):
#   +0x00 VF5 (qmfc2.i, the first wait)   +0x10 VF6 (qmfc2)
#   +0x20 VI02 (cfc2.i)  +0x24 VI04       +0x28 VI07 read right after the first wait (cfc2)
#   +0x2c VI07 (cfc2.i, the second wait)  +0x30 VF7 (qmfc2)
#   +0x40 VI05  +0x44 VI06  +0x48 Status  +0x4c MAC  +0x50 TPC  +0x54 VPU-STAT
#   +0x58 VPU-STAT right after the first wait
#   +0x5c 1 when done
        .set    noreorder
        .set    noat
        .text
        .globl  _start

        RESULT = 0x80010000
        VU0_MICRO = 0x11000000

# Micro instruction words: lower word first, then the upper word of the pair.
        .macro  vu_ilo op, it, is, imm
        .word   (\op << 25) | ((\imm >> 11) << 21) | (\it << 16) | (\is << 11) | ((\imm) & 0x7ff)
        .endm
        .macro  vu_iaddiu it, is, imm
        vu_ilo  0x08, \it, \is, \imm
        .endm
        .macro  vu_isubiu it, is, imm
        vu_ilo  0x09, \it, \is, \imm
        .endm
        .macro  vu_ibne it, is, off
        .word   (0x29 << 25) | (\it << 16) | (\is << 11) | ((\off) & 0x7ff)
        .endm
        .macro  vu_nopl
        .word   0x8000033c
        .endm
        # upper op with dest xyzw; bits are the E/M/I bits
        .macro  vu_up op, fd, fs, ft, bits=0
        .word   \bits | (0xf << 21) | (\ft << 16) | (\fs << 11) | (\fd << 6) | \op
        .endm
        .macro  vu_nopu bits=0
        .word   \bits | 0x2ff
        .endm
        VU_ADD = 0x28
        VU_MUL = 0x2a
        VU_E = 0x40000000
        VU_M = 0x20000000

_start:
        b       start
        nop
post_count:
        .word   700
start:
        li      $s0, RESULT
        la      $t9, vectors
        lq      $t0, 0($t9)
        lq      $t1, 16($t9)
        qmtc2   $t0, $vf1
        qmtc2   $t1, $vf2
        qmtc2   $zero, $vf5
        ctc2    $zero, $vi2
        la      $t0, post_count
        lw      $t0, 0($t0)
        ctc2    $t0, $vi6

        la      $t0, micro
        la      $t1, micro_end
        li      $t2, VU0_MICRO
copy:
        lw      $t3, 0($t0)
        sw      $t3, 0($t2)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, copy
        addiu   $t2, $t2, 4

        vcallms 0
        qmfc2.i $t4, $vf5
        sq      $t4, 0x00($s0)
        qmfc2   $t4, $vf6
        sq      $t4, 0x10($s0)
        cfc2.i  $t5, $vi2
        sw      $t5, 0x20($s0)
        cfc2    $t5, $vi4
        sw      $t5, 0x24($s0)
        cfc2    $t5, $vi7
        sw      $t5, 0x28($s0)
        cfc2    $t5, $vi29
        sw      $t5, 0x58($s0)

        cfc2.i  $t5, $vi7
        sw      $t5, 0x2c($s0)
        qmfc2   $t4, $vf7
        sq      $t4, 0x30($s0)
        cfc2    $t5, $vi5
        sw      $t5, 0x40($s0)
        cfc2    $t5, $vi6
        sw      $t5, 0x44($s0)
        cfc2    $t5, $vi16
        sw      $t5, 0x48($s0)
        cfc2    $t5, $vi17
        sw      $t5, 0x4c($s0)
        cfc2    $t5, $vi26
        sw      $t5, 0x50($s0)
        cfc2    $t5, $vi29
        sw      $t5, 0x54($s0)

        li      $t0, 1
        sw      $t0, 0x5c($s0)
done:
        b       done
        nop

        .align  4
vectors:
        .float  1.0, 2.0, 3.0, 4.0
        .float  0.5, 0.25, -0.125, 2.0

        .align  3
micro:
        vu_iaddiu 1, 0, 300             # 0x00
        vu_nopu
        vu_isubiu 1, 1, 1               # 0x08: loop
        vu_up   VU_ADD, 5, 5, 2         # ADD VF05, VF05, VF02
        vu_iaddiu 2, 2, 3               # 0x10
        vu_nopu
        vu_ibne 1, 0, -3                # 0x18
        vu_nopu
        vu_nopl                         # 0x20
        vu_nopu
        vu_iaddiu 4, 0, 77              # 0x28: the M bit
        vu_up   VU_ADD, 6, 5, 1, VU_M   # ADD VF06, VF05, VF01
        vu_iaddiu 5, 0, 55              # 0x30
        vu_up   VU_MUL, 7, 6, 2         # MUL VF07, VF06, VF02
        vu_nopl                         # 0x38
        vu_nopu
        vu_isubiu 6, 6, 1               # 0x40: loop
        vu_nopu
        vu_nopl                         # 0x48
        vu_nopu
        vu_ibne 6, 0, -3                # 0x50
        vu_nopu
        vu_nopl                         # 0x58
        vu_nopu
        vu_iaddiu 7, 0, 99              # 0x60: the end
        vu_nopu VU_E
        vu_nopl                         # 0x68
        vu_nopu
micro_end:
