# The idle guest of the whole-machine benchmark: a jump to itself, with nothing enabled.
# Linked at the boot ROM's hand-off address 0x00100008.
        .set    noreorder
        .text
        .globl  _start
_start:
        j       _start
        nop
