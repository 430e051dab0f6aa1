# Branches, jumps, links and kernel-segment memory on the EE interpreter.
# Linked at 0x00100000 (the low alias of RAM). The host test runs it slice by slice:
# the first two slices have exact costs; then it runs to the loop at `done` and checks
#   results (s0, kseg0 0x80020000): word i = 1 when check i took the expected path
#   errors  (s3, 0x80021000):     word i != 0 when check i took the wrong path
#   links   (s4, 0x80022000):     word i = link register minus its expected value
#   t9 = delay slots run, t6 = likely delay slots run that should have been skipped
	.set noreorder
	.set noat
	.text
	.globl _start
_start:
	# Slice 1: ten 9-eighth instructions, J and its delay slot = 108 eighths.
	addiu	$t0, $zero, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 1
	j	slice2
	addiu	$t0, $t0, 1
done:					# 0x00100030
	j	done
	nop

slice2:
	# Slice 2: BEQL not taken skips its slot (11), ADDIU (9), JAL and its slot (9 + 9).
	beql	$zero, $t0, done
	addiu	$t0, $t0, 100
	addiu	$t0, $t0, 1
	jal	main
	addiu	$t0, $t0, 1

# Expected taken: writes 1, counts the delay slot; falling through is an error.
.macro TK slot, insn:vararg
	\insn, 91f
	addiu	$t9, $t9, 1
	addiu	$t7, $zero, 1
	sw	$t7, (\slot * 4)($s3)
91:	addiu	$t8, $zero, 1
	sw	$t8, (\slot * 4)($s0)
.endm

# Expected not taken (ordinary branch): the delay slot still runs.
.macro NT slot, insn:vararg
	\insn, 91f
	addiu	$t9, $t9, 1
	addiu	$t8, $zero, 1
	sw	$t8, (\slot * 4)($s0)
	beq	$zero, $zero, 92f
	nop
91:	addiu	$t7, $zero, 1
	sw	$t7, (\slot * 4)($s3)
92:
.endm

# Expected not taken (likely branch): the delay slot must be skipped.
.macro NTL slot, insn:vararg
	\insn, 91f
	addiu	$t6, $t6, 1
	addiu	$t8, $zero, 1
	sw	$t8, (\slot * 4)($s0)
	beq	$zero, $zero, 92f
	nop
91:	addiu	$t7, $zero, 1
	sw	$t7, (\slot * 4)($s3)
92:
.endm

# Taken branch with link: the link is the address after the delay slot.
.macro TKL slot, insn:vararg
	\insn, 91f
	addiu	$t9, $t9, 1
90:	addiu	$t7, $zero, 1
	sw	$t7, (\slot * 4)($s3)
91:	la	$t8, 90b
	subu	$t8, $ra, $t8
	sw	$t8, (\slot * 4)($s4)
	addiu	$t8, $zero, 1
	sw	$t8, (\slot * 4)($s0)
.endm

# Not-taken branch with link: the link is written all the same, with the address after the
# delay slot (which a likely branch skips).
.macro NTLK slot, likely, insn:vararg
	addiu	$ra, $zero, 0x1234
	\insn, 91f
	.if \likely
	addiu	$t6, $t6, 1
	.else
	addiu	$t9, $t9, 1
	.endif
90:	la	$t8, 90b
	subu	$t8, $ra, $t8
	sw	$t8, (\slot * 4)($s4)
	addiu	$t8, $zero, 1
	sw	$t8, (\slot * 4)($s0)
	beq	$zero, $zero, 92f
	nop
91:	addiu	$t7, $zero, 1
	sw	$t7, (\slot * 4)($s3)
92:
.endm

main:
	la	$t8, slice2 + 20	# JAL's link: the address after its delay slot
	subu	$t8, $ra, $t8
	lui	$s0, 0x8002
	lui	$s3, 0x8002
	ori	$s3, $s3, 0x1000
	lui	$s4, 0x8002
	ori	$s4, $s4, 0x2000
	sw	$t8, 0($s4)		# link slot 0: JAL
	addiu	$t9, $zero, 0
	addiu	$t6, $zero, 0

	# Operands: a0 = 1, a1 = 1 + 2^32 (same low word, different doubleword),
	# a2 = -1, a3 = 2^63 + 1 (negative as a doubleword, positive low word).
	addiu	$a0, $zero, 1
	addiu	$a1, $zero, 1
	dsll32	$a1, $a1, 0
	ori	$a1, $a1, 1
	addiu	$a2, $zero, -1
	addiu	$a3, $zero, 1
	dsll32	$a3, $a3, 31
	ori	$a3, $a3, 1

	TK	1, beq $a0, $a0
	NT	2, beq $a0, $a1
	TK	3, bne $a0, $a1
	NT	4, bne $a1, $a1
	TK	5, blez $zero
	NT	6, blez $a0
	TK	7, bgtz $a0
	NT	8, bgtz $a3
	TK	9, bltz $a3
	NT	10, bltz $zero
	TK	11, bgez $zero
	NT	12, bgez $a2
	TKL	13, bltzal $a2
	NTLK	14, 0, bltzal $a0
	TKL	15, bgezal $a0
	NTLK	16, 0, bgezal $a3
	TK	17, beql $a1, $a1
	NTL	18, beql $a0, $a1
	TK	19, bnel $a0, $a1
	NTL	20, bnel $a0, $a0
	TK	21, blezl $a2
	NTL	22, blezl $a0
	TK	23, bgtzl $a0
	NTL	24, bgtzl $zero
	TK	25, bltzl $a2
	NTL	26, bltzl $a0
	TK	27, bgezl $a0
	NTL	28, bgezl $a3
	TKL	29, bltzall $a3
	NTLK	30, 1, bltzall $zero
	TKL	31, bgezall $zero
	NTLK	32, 1, bgezall $a2

	# JR, and JALR with rd = rs: the jump goes to the old value.
	la	$t0, 1f
	jr	$t0
	addiu	$t9, $t9, 1
	addiu	$t7, $zero, 1
	sw	$t7, (33 * 4)($s3)
1:	addiu	$t8, $zero, 1
	sw	$t8, (33 * 4)($s0)
	la	$t1, 2f
	.word	0x01204809		# jalr $t1, $t1 (the assembler refuses rd = rs)
	addiu	$t9, $t9, 1
3:	addiu	$t7, $zero, 1
	sw	$t7, (34 * 4)($s3)
2:	la	$t8, 3b
	subu	$t8, $t1, $t8
	sw	$t8, (34 * 4)($s4)
	addiu	$t8, $zero, 1
	sw	$t8, (34 * 4)($s0)

	# Memory through kseg0 (s5), kseg1 (s6) and the low alias (s7) of physical 0x30000.
	lui	$s5, 0x8003
	lui	$s6, 0xa003
	lui	$s7, 0x0003
	lui	$t0, 0x1122
	ori	$t0, $t0, 0x3344
	sw	$t0, 0($s5)
	lw	$v0, 0($s6)		# v0 = 0x11223344
	lbu	$v1, 3($s7)		# v1 = 0x11
	lb	$t1, 0($s7)		# t1 = 0x44
	addiu	$t2, $zero, -2
	sh	$t2, 6($s7)
	lh	$t3, 6($s6)		# t3 = -2
	lhu	$t4, 6($s5)		# t4 = 0xfffe
	sb	$t2, 8($s6)
	lbu	$t5, 8($s5)		# t5 = 0xfe
	dsll32	$s1, $t0, 0
	or	$s1, $s1, $t0		# s1 = 0x1122334411223344
	sd	$s1, 16($s7)
	ld	$s2, 16($s5)		# s2 = s1
	lq	$a0, 0($s6)		# a0 = the first quadword, read through kseg1
	sq	$a0, 32($s5)
	lw	$a1, 32($s7)		# a1 = 0x11223344
	j	done
	nop
