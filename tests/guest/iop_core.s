# IOP core program, started by the boot ROM: every implemented R3000A instruction leaves
# its result in the result area, in order, and each exception taken leaves a record.
#
#   0x8001fffc  0x600dd00e once the program is done
#   0x80020000  results, one word each (R)
#   0x80030000  exception records: Cause, EPC, Status as the handler saw them

        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        .macro  R reg
        sw      \reg, 0($s0)
        addiu   $s0, $s0, 4
        .endm

_start:
        # The exception handler goes to the RAM vector 0x80000080.
        install_handler 0x80000080
        lui     $t0, 0x8000
        lui     $t1, 0x8003
        sw      $t1, 0x100($t0)         # next exception record
        lui     $s0, 0x8002

        # Arithmetic and logic, no overflow trap.
        li      $t0, 0x7fffffff
        li      $t1, 1
        lui     $t2, 0x8000
        li      $t3, -7
        li      $t4, 2
        add     $v0, $t0, $t1
        R       $v0                     # 0: 0x80000000
        addu    $v0, $t0, $t1
        R       $v0                     # 1: 0x80000000
        sub     $v0, $t2, $t1
        R       $v0                     # 2: 0x7fffffff
        subu    $v0, $t3, $t4
        R       $v0                     # 3: 0xfffffff7
        addi    $v0, $t0, 1
        R       $v0                     # 4: 0x80000000
        addiu   $v0, $t3, -1
        R       $v0                     # 5: 0xfffffff8
        and     $v0, $t0, $t3
        R       $v0                     # 6: 0x7ffffff9
        or      $v0, $t2, $t1
        R       $v0                     # 7: 0x80000001
        xor     $v0, $t0, $t3
        R       $v0                     # 8: 0x80000006
        nor     $v0, $t1, $t4
        R       $v0                     # 9: 0xfffffffc
        slt     $v0, $t3, $t4
        R       $v0                     # 10: 1
        sltu    $v0, $t3, $t4
        R       $v0                     # 11: 0
        slti    $v0, $t3, -6
        R       $v0                     # 12: 1
        slti    $v0, $t4, 2
        R       $v0                     # 13: 0
        sltiu   $v0, $t4, -1
        R       $v0                     # 14: 1
        sltiu   $v0, $t3, 5
        R       $v0                     # 15: 0
        andi    $v0, $t3, 0xff00
        R       $v0                     # 16: 0xff00
        ori     $v0, $t2, 0x8001
        R       $v0                     # 17: 0x80008001
        xori    $v0, $t3, 0xffff
        R       $v0                     # 18: 0xffff0006
        lui     $v0, 0x1234
        R       $v0                     # 19: 0x12340000

        # Shifts; the variable forms use the low five bits of rs.
        li      $t5, 0x80000010
        li      $t6, 36
        sll     $v0, $t5, 4
        R       $v0                     # 20: 0x00000100
        srl     $v0, $t5, 4
        R       $v0                     # 21: 0x08000001
        sra     $v0, $t5, 4
        R       $v0                     # 22: 0xf8000001
        sllv    $v0, $t5, $t6
        R       $v0                     # 23: 0x00000100
        srlv    $v0, $t5, $t6
        R       $v0                     # 24: 0x08000001
        srav    $v0, $t5, $t6
        R       $v0                     # 25: 0xf8000001

        # Multiply and divide.
        mult    $t3, $t4
        mflo    $v0
        R       $v0                     # 26: 0xfffffff2
        mfhi    $v0
        R       $v0                     # 27: 0xffffffff
        multu   $t3, $t4
        mflo    $v0
        R       $v0                     # 28: 0xfffffff2
        mfhi    $v0
        R       $v0                     # 29: 1
        div     $zero, $t3, $t4
        mflo    $v0
        R       $v0                     # 30: 0xfffffffd
        mfhi    $v0
        R       $v0                     # 31: 0xffffffff
        li      $t7, -1
        div     $zero, $t2, $t7
        mflo    $v0
        R       $v0                     # 32: 0x80000000
        mfhi    $v0
        R       $v0                     # 33: 0
        mthi    $t1
        mtlo    $t4
        div     $zero, $t3, $zero
        mflo    $v0
        R       $v0                     # 34: 2 (kept)
        mfhi    $v0
        R       $v0                     # 35: 1 (kept)
        divu    $zero, $t3, $t4
        mflo    $v0
        R       $v0                     # 36: 0x7ffffffc
        mfhi    $v0
        R       $v0                     # 37: 1
        divu    $zero, $t4, $zero
        mflo    $v0
        R       $v0                     # 38: 0x7ffffffc (kept)
        mfhi    $v0
        R       $v0                     # 39: 1 (kept)

        # Loads without a load delay, and stores.
        la      $a0, data
        lb      $v0, 7($a0)
        R       $v0                     # 40: 0xffffff88
        lbu     $v0, 7($a0)
        R       $v0                     # 41: 0x88
        lh      $v0, 6($a0)
        R       $v0                     # 42: 0xffff8899
        lhu     $v0, 6($a0)
        R       $v0                     # 43: 0x8899
        lw      $v0, 0($a0)
        addu    $v1, $v0, $v0
        R       $v1                     # 44: 0x88664422
        li      $v0, 0xaabbccdd
        lwl     $v0, 1($a0)
        R       $v0                     # 45: 0x2211ccdd
        li      $v0, 0xaabbccdd
        lwr     $v0, 1($a0)
        R       $v0                     # 46: 0xaa443322
        lwr     $v0, 2($a0)
        lwl     $v0, 5($a0)
        R       $v0                     # 47: 0xaabb4433
        li      $v0, 0x11223344
        sw      $v0, 8($a0)
        sb      $t4, 8($a0)
        li      $v1, 0xbeef
        sh      $v1, 10($a0)
        lw      $v0, 8($a0)
        R       $v0                     # 48: 0xbeef3302
        li      $v0, 0xaabbccdd
        swl     $v0, 13($a0)
        lw      $v1, 12($a0)
        R       $v1                     # 49: 0x0000aabb
        swr     $v0, 14($a0)
        lw      $v1, 12($a0)
        R       $v1                     # 50: 0xccddaabb
        addu    $zero, $t0, $t1
        lw      $zero, 0($a0)
        R       $zero                   # 51: 0

        # Branches: a taken branch runs its delay slot, a branch not taken runs on.
        li      $v0, 0
        beq     $t1, $t1, 1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 100
1:      R       $v0                     # 52: 1
        li      $v0, 0
        bne     $t1, $t1, 1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 10
1:      R       $v0                     # 53: 11
        li      $v0, 0
        blez    $t3, 1f
        nop
        ori     $v0, $v0, 0x01
1:      blez    $t4, 1f
        nop
        ori     $v0, $v0, 0x02
1:      bgtz    $t4, 1f
        nop
        ori     $v0, $v0, 0x04
1:      bgtz    $zero, 1f
        nop
        ori     $v0, $v0, 0x08
1:      bltz    $t3, 1f
        nop
        ori     $v0, $v0, 0x10
1:      bltz    $zero, 1f
        nop
        ori     $v0, $v0, 0x20
1:      bgez    $zero, 1f
        nop
        ori     $v0, $v0, 0x40
1:      bgez    $t3, 1f
        nop
        ori     $v0, $v0, 0x80
1:      R       $v0                     # 54: 0xaa (the branches not taken)

        # The linking forms write r31 whether or not they are taken.
        li      $ra, 0x1234
l_bltzal:
        bltzal  $t4, 1f
        nop
1:      la      $v1, l_bltzal
        subu    $v0, $ra, $v1
        R       $v0                     # 55: 8
        li      $ra, 0
        li      $v0, 0
l_bgezal:
        bgezal  $t4, 1f
        nop
        ori     $v0, $v0, 1
1:      R       $v0                     # 56: 0 (taken)
        la      $v1, l_bgezal
        subu    $v0, $ra, $v1
        R       $v0                     # 57: 8

        # Jumps.
        li      $v0, 0
        j       1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 100
1:      R       $v0                     # 58: 1
        jal     add5
        li      $v0, 10
l_after_jal:
        R       $v0                     # 59: 15
        la      $v1, l_after_jal
        subu    $v0, $ra, $v1
        R       $v0                     # 60: 0
        la      $t0, ret_s1
        jalr    $s1, $t0
        nop
l_after_jalr:
        la      $v1, l_after_jalr
        subu    $v0, $s1, $v1
        R       $v0                     # 61: 0
        li      $v0, 0
        la      $t0, 1f
        jr      $t0
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 100
1:      R       $v0                     # 62: 1

        # COP0 storage and the processor id.
        li      $t0, 0x12345678
        mtc0    $t0, $3
        mfc0    $v0, $3
        R       $v0                     # 63: 0x12345678
        mfc0    $v0, $15
        R       $v0                     # 64: 0x1f

        # SYSCALL in the delay slot of a taken branch: EPC is the branch, BD set, and the
        # branch target is never reached. The handler returns with RFE.
        lui     $t1, 0x8000
        la      $t0, cont_sys_bd
        sw      $t0, 0x104($t1)
        li      $t2, 0x1090000d
        mtc0    $t2, $12
l_sys_branch:
        beq     $zero, $zero, never
        syscall
        b       never
        nop
cont_sys_bd:
        mfc0    $v0, $12
        R       $v0                     # 65: 0x1090003d (after RFE)
        la      $v1, l_sys_branch
        R       $v1                     # 66: the branch's address (record 0 EPC)

        # SYSCALL and BREAK outside a delay slot.
        la      $t0, cont_sys
        sw      $t0, 0x104($t1)
l_sys:  syscall
        b       never
        nop
cont_sys:
        la      $v1, l_sys
        R       $v1                     # 67: record 1 EPC
        la      $t0, cont_brk
        sw      $t0, 0x104($t1)
l_brk:  break
        b       never
        nop
cont_brk:
        la      $v1, l_brk
        R       $v1                     # 68: record 2 EPC

        # An interrupt: enabled by MTC0, taken at the next taken branch only.
        la      $t0, cont_int
        sw      $t0, 0x104($t1)
        # IREG bit 4 comes from counter 0 reaching its target 1 (guest writes to IREG
        # only clear bits); the wait gives the counter event its test.
        lui     $t3, 0xbf80
        li      $t4, 1
        sh      $t4, 0x1108($t3)        # counter 0 target
        li      $t4, 0x10
        sh      $t4, 0x1104($t3)        # counter 0 mode: interrupt at target
        li      $t5, 64
1:      bnez    $t5, 1b
        addiu   $t5, $t5, -1
        sw      $t4, 0x1074($t3)        # IMASK
        li      $t4, 1
        sw      $t4, 0x1078($t3)        # ICTRL
        li      $t2, 0x10900401
        mtc0    $t2, $12
        li      $v0, 7
        R       $v0                     # 69: 7 (still running)
        b       l_int_target
        nop
l_int_target:
        b       never
        nop
cont_int:
        la      $v1, l_int_target
        R       $v1                     # 70: record 3 EPC
        mfc0    $v0, $12
        R       $v0                     # 71: 0x10900401 (after RFE)

        # Unassigned encodings warn and run on: a COP2 word and a COP1 word.
        .word   0x48000000
        .word   0x44000000
        li      $v0, 0x600d
        R       $v0                     # 72: 0x600d

        # CFC0 and CTC0 reach the COP0 registers as MFC0 and MTC0 do.
        li      $t0, 0x0badf00d
        ctc0    $t0, $7
        mfc0    $v0, $7
        R       $v0                     # 73: 0x0badf00d
        li      $t0, 0x600df00d
        mtc0    $t0, $7
        cfc0    $v0, $7
        R       $v0                     # 74: 0x600df00d

        # JALR with rd = rs reads rs before it writes the link: the jump goes to the old rs,
        # and rd holds the address after the delay slot.
        la      $t0, l_jalr_old
        la      $t1, l_jalr_link
        .word   0x01004009              # jalr t0, t0
        nop
l_jalr_link:
        li      $v0, 0xdead
        R       $v0
l_jalr_old:
        subu    $v0, $t0, $t1
        R       $v0                     # 75: 0

        lui     $t0, 0x8002
        li      $v0, 0x600dd00e
        sw      $v0, -4($t0)
idle:   b       idle
        nop

never:  li      $v0, 0xdead
        R       $v0
        b       idle
        nop

add5:   addiu   $v0, $v0, 5
        jr      $ra
        nop

ret_s1: jr      $s1
        nop

        .align  2
data:   .word   0x44332211, 0x8899aabb, 0, 0

# Copied to 0x80000080: notes Cause, EPC and Status, switches the interrupt controller off,
# and returns to the continuation word at 0x80000104 with RFE in the delay slot.
handler:
        lui     $k0, 0x8000
        lw      $k1, 0x100($k0)
        mfc0    $k0, $13
        sw      $k0, 0($k1)
        mfc0    $k0, $14
        sw      $k0, 4($k1)
        mfc0    $k0, $12
        sw      $k0, 8($k1)
        addiu   $k1, $k1, 12
        lui     $k0, 0x8000
        sw      $k1, 0x100($k0)
        lui     $k1, 0xbf80
        sw      $zero, 0x1078($k1)
        lw      $k0, 0x104($k0)
        jr      $k0
        rfe
handler_end:
