# A guest for the patch dialogs: the three words of the routine that "Skip MPEG" patches sit
# at WORDS (the patch rewrites WORDS + 8), and the word at COUNTER grows by one at every
# vblank start. Linked at 0x00200000.
        .set    noreorder
        .text
        .globl  _start

        WORDS = 0x00200100
        COUNTER = 0x00200200

_start:
        li      $s0, 0x1000f000         # INTC_STAT
        li      $s1, COUNTER
field:
        lw      $t0, 0($s0)
        andi    $t0, $t0, 4
        beq     $t0, $zero, field
        nop
        li      $t0, 4                  # clear the vblank-start line
        sw      $t0, 0($s0)
        lw      $t1, 0($s1)
        addiu   $t1, $t1, 1
        b       field
        sw      $t1, 0($s1)

        .org    WORDS - 0x00200000
        .word   0x8C830040, 0x03E00008, 0x8C620000
        .org    COUNTER - 0x00200000
        .word   1000
