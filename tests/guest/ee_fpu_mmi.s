# COP1 and multimedia instructions on the EE interpreter. Linked at 0x00300000.
# Results are stored from s0 = kseg0 0x80030000; the host test compares them once the
# program spins at `done` (0x00300008).
	.set noreorder
	.set noat
	.text
	.globl _start
_start:
	j	main
	nop
done:
	j	done
	nop

main:
	lui	$s0, 0x8003

	# Floating point: 1.5 and 2.0.
	lui	$t0, 0x3fc0
	mtc1	$t0, $f1
	lui	$t0, 0x4000
	mtc1	$t0, $f2
	add.s	$f3, $f1, $f2		# 3.5
	mul.s	$f4, $f1, $f2		# 3.0
	div.s	$f5, $f4, $f2		# 1.5
	.word	0x46020184		# sqrt.s $f6, $f2: the R5900 takes its operand from ft
	mula.s	$f1, $f2		# ACC = 3.0
	madd.s	$f7, $f1, $f1		# ACC + 2.25 = 5.25
	trunc.w.s $f8, $f3		# 3
	cvt.s.w	$f9, $f8		# 3.0
	swc1	$f3, 0x00($s0)
	swc1	$f4, 0x04($s0)
	swc1	$f5, 0x08($s0)
	swc1	$f6, 0x0c($s0)
	swc1	$f7, 0x10($s0)
	swc1	$f8, 0x14($s0)
	swc1	$f9, 0x18($s0)

	# 1.5 < 2.0: BC1T is taken and skips the marker store.
	c.lt.s	$f1, $f2
	bc1t	1f
	addiu	$t1, $zero, 1		# delay slot: runs
	sw	$t1, 0x1c($s0)
1:	sw	$t1, 0x20($s0)

	# The largest float times two stays the largest float and raises overflow.
	lui	$t0, 0x7f7f
	ori	$t0, $t0, 0xffff
	mtc1	$t0, $f10
	mul.s	$f11, $f10, $f2
	swc1	$f11, 0x24($s0)
	cfc1	$t2, $31
	sw	$t2, 0x28($s0)

	# Multimedia: two quadword operands from the table below.
	lui	$t0, %hi(operands)
	addiu	$t0, $t0, %lo(operands)
	lq	$t3, 0($t0)
	lq	$t4, 16($t0)
	paddw	$t5, $t3, $t4
	sq	$t5, 0x40($s0)
	psubsh	$t5, $t3, $t4
	sq	$t5, 0x50($s0)
	pextlw	$t5, $t3, $t4
	sq	$t5, 0x60($s0)
	pcpyld	$t5, $t3, $t4
	sq	$t5, 0x70($s0)
	pmultw	$t5, $t3, $t4
	sq	$t5, 0x80($s0)
	pmfhl.lw $t6
	sq	$t6, 0x90($s0)
	mtsab	$zero, 4
	qfsrv	$t5, $t3, $t4
	sq	$t5, 0xa0($s0)
	plzcw	$t5, $t3
	sd	$t5, 0xb0($s0)
	j	done
	nop

	.align	4
operands:
	.word	1, 0x7fff8000, 0xfffffffd, 4
	.word	10, 0x00010001, 30, 40
