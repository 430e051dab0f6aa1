# One guest store into RAM offset 0x1004 through kseg0, then a spin. Linked at 0x00100000.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        li      $t0, 0x80001000
        li      $t1, 0x600d5703
        sw      $t1, 4($t0)
        li      $t2, 1
done:
        b       done
        nop
