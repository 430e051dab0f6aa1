# A guest that keeps changing the word a per-frame patch rewrites: it adds 1 to the word at
# 0x00180000 forever. Linked at the boot ROM's hand-off address 0x00100008.
	.set noreorder
	.text
	.globl _start
_start:
	lui	$a0, 0x0018
loop:
	lw	$t0, 0($a0)
	addiu	$t0, $t0, 1
	sw	$t0, 0($a0)
	b	loop
	nop
