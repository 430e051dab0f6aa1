# One stub per integer instruction, 16 bytes apart from 0x00200000: the instruction under test
# (operands a0 = rs, a1 = rt, v0 = destination), then a return through ra. The host test sets
# the operands, runs a stub and checks the registers and memory it leaves. The order of the
# stubs is the order of the host test's stub list.
	.set noreorder
	.set noat
	.text
.macro CASE insn:vararg
	.balign 16
	\insn
	jr	$ra
	nop
.endm
	CASE addiu $v0, $a0, 1
	CASE daddiu $v0, $a0, -1
	CASE andi $v0, $a0, 0x8000
	CASE ori $v0, $a0, 0x8000
	CASE xori $v0, $a0, 0xffff
	CASE slti $v0, $a0, -1
	CASE sltiu $v0, $a0, -1
	CASE lui $v0, 0x8001
	CASE addu $v0, $a0, $a1
	CASE subu $v0, $a0, $a1
	CASE daddu $v0, $a0, $a1
	CASE dsubu $v0, $a0, $a1
	CASE and $v0, $a0, $a1
	CASE or $v0, $a0, $a1
	CASE xor $v0, $a0, $a1
	CASE nor $v0, $a0, $a1
	CASE slt $v0, $a0, $a1
	CASE sltu $v0, $a0, $a1
	CASE addi $v0, $a0, 1
	CASE add $v0, $a0, $a1
	CASE daddi $v0, $a0, 1
	CASE dadd $v0, $a0, $a1
	CASE sub $v0, $a0, $a1
	CASE dsub $v0, $a0, $a1
	CASE movz $v0, $a0, $a1
	CASE movn $v0, $a0, $a1
	CASE sll $v0, $a1, 4
	CASE srl $v0, $a1, 0
	CASE sra $v0, $a1, 4
	CASE sllv $v0, $a1, $a0
	CASE srlv $v0, $a1, $a0
	CASE srav $v0, $a1, $a0
	CASE dsll $v0, $a1, 4
	CASE dsrl $v0, $a1, 4
	CASE dsra $v0, $a1, 4
	CASE dsll32 $v0, $a1, 4
	CASE dsrl32 $v0, $a1, 4
	CASE dsra32 $v0, $a1, 4
	CASE dsllv $v0, $a1, $a0
	CASE dsrlv $v0, $a1, $a0
	CASE dsrav $v0, $a1, $a0
	CASE mult $v0, $a0, $a1
	CASE multu $v0, $a0, $a1
	CASE mult1 $v0, $a0, $a1
	CASE multu1 $v0, $a0, $a1
	CASE madd $v0, $a0, $a1
	CASE maddu $v0, $a0, $a1
	CASE madd1 $v0, $a0, $a1
	CASE maddu1 $v0, $a0, $a1
	CASE div $zero, $a0, $a1
	CASE divu $zero, $a0, $a1
	CASE div1 $zero, $a0, $a1
	CASE divu1 $zero, $a0, $a1
	CASE mfhi $v0
	CASE mflo $v0
	CASE mthi $a0
	CASE mtlo $a0
	CASE mfhi1 $v0
	CASE mflo1 $v0
	CASE mthi1 $a0
	CASE mtlo1 $a0
	CASE mfsa $v0
	CASE mtsa $a0
	CASE mtsab $a0, 3
	CASE mtsah $a0, 0
	CASE lb $v0, 7($a0)
	CASE lbu $v0, 7($a0)
	CASE lh $v0, 6($a0)
	CASE lhu $v0, 6($a0)
	CASE lw $v0, 4($a0)
	CASE lwu $v0, 4($a0)
	CASE ld $v0, 8($a0)
	CASE lq $v0, 0($a0)
	CASE sb $a1, 1($a0)
	CASE sh $a1, 2($a0)
	CASE sw $a1, 4($a0)
	CASE sd $a1, 8($a0)
	CASE sq $a1, 0($a0)
	CASE lwl $v0, 0($a0)
	CASE lwr $v0, 0($a0)
	CASE ldl $v0, 0($a0)
	CASE ldr $v0, 0($a0)
	CASE swl $a1, 0($a0)
	CASE swr $a1, 0($a0)
	CASE sdl $a1, 0($a0)
	CASE sdr $a1, 0($a0)
	CASE tge $a0, $a1, 0x155
	CASE tgeu $a0, $a1, 0x155
	CASE tlt $a0, $a1, 0x155
	CASE tltu $a0, $a1, 0x155
	CASE teq $a0, $a1, 0x155
	CASE tne $a0, $a1, 0x155
	CASE tgei $a0, -1
	CASE tgeiu $a0, -1
	CASE tlti $a0, -1
	CASE tltiu $a0, -1
	CASE teqi $a0, -1
	CASE tnei $a0, -1
	CASE sync
	CASE pref 0, 0($a0)
	CASE add $zero, $a0, $a1
	CASE ld $zero, 0($a0)
	CASE lwl $v0, 3($a0)
	CASE lwr $v0, 3($a0)
