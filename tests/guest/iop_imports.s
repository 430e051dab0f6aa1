# IOP module calls through IRX import stubs, started by the boot ROM. Each stub is a jump
# back with the function number in an ADDIU to r0 in its delay slot, after an import table
# header naming the module.
#
#   0x8001fffc  0x600dd00e once the program is done
#   0x80020000  a2 after the write to descriptor 1
#   0x80040000  sp during the Kprintf call; the program fills its 16 bytes beforehand

        .set    noreorder
        .set    noat
        .text
        .globl  _start


_start:
        lui     $sp, 0x8004
        li      $t0, 0x11111111
        sw      $t0, 0($sp)
        li      $t0, 0x22222222
        sw      $t0, 4($sp)
        li      $t0, 0x33333333
        sw      $t0, 8($sp)
        li      $t0, 0x44444444
        sw      $t0, 12($sp)
        li      $t0, 0x55555555
        sw      $t0, 16($sp)

        la      $a0, fmt
        li      $a1, 5
        la      $a2, str_ab
        li      $a3, 0x77
        jal     sysmem_Kprintf
        nop

        li      $a0, 1
        la      $a1, str_abc
        li      $a2, 3
        jal     ioman_write
        nop
        lui     $t0, 0x8002
        sw      $a2, 0($t0)

        li      $a0, 1000
        li      $a2, 0x1234
        jal     intrman_RegisterIntrHandler
        nop

        la      $a0, library
        jal     loadcore_RegisterLibraryEntries
        nop

        li      $a1, 0x80000001
        jal     sifcmd_sceSifRegisterRpc
        nop

        lui     $t0, 0x8002
        li      $v0, 0x600dd00e
        sw      $v0, -4($t0)
idle:   b       idle
        nop

        .align  2
fmt:    .asciiz "x=%d y=%s\n"
str_ab: .asciiz "ab"
str_abc: .ascii "abc"
        .align  2
library: .word  0, 0, 0
        .ascii  "testlib!"

        .align  2
        .word   0x41e00000, 0, 0x00000101
        .ascii  "sysmem\0\0"
sysmem_Kprintf:
        jr      $ra
        addiu   $zero, $zero, 14
        .word   0

        .word   0x41e00000, 0, 0x00000101
        .ascii  "ioman\0\0\0"
ioman_write:
        jr      $ra
        addiu   $zero, $zero, 7
        .word   0

        .word   0x41e00000, 0, 0x00000101
        .ascii  "intrman\0"
intrman_RegisterIntrHandler:
        jr      $ra
        addiu   $zero, $zero, 4
        .word   0

        .word   0x41e00000, 0, 0x00000101
        .ascii  "loadcore"
loadcore_RegisterLibraryEntries:
        jr      $ra
        addiu   $zero, $zero, 6
        .word   0

        .word   0x41e00000, 0, 0x00000101
        .ascii  "sifcmd\0\0"
sifcmd_sceSifRegisterRpc:
        jr      $ra
        addiu   $zero, $zero, 17
        .word   0
