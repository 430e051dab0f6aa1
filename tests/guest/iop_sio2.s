# SIO2 from guest code, started by the boot ROM: three transfers as the card driver runs
# them, each through SEND3, DMA 11 for the command bytes and DMA 12 for the replies, then
# a control write that ends the transfer with interrupt 17.
#
#   0x8001fffc  0x600dd00e once the program is done
#   0x80020000  results:
#                 +0   RECV1 after the probe
#                 +4   RECV3 after the probe, +8 the same register read again
#                 +12  IREG after the probe's closing control write
#   0x80020100  the probe's replies (12 bytes)
#   0x80020200  the set-page replies (12 bytes)
#   0x80020300  the read's replies (136 bytes)

        .set    noreorder
        .set    noat

# Waits until the busy bit of the channel control register at off($s3) clears.
        .macro  wait_channel off
1:      lw      $t1, \off($s3)
        nop
        srl     $t1, $t1, 24
        andi    $t1, $t1, 1
        bnez    $t1, 1b
        nop
        .endm

        .text
        .globl  _start

_start:
        li      $s2, 0xbf808200         # SIO2
        li      $s3, 0xbf801500         # DMA channels 7-13
        lui     $s0, 0x8002
        lw      $t0, 0x70($s3)          # PCR2: channels 11 and 12 on
        li      $t1, 0x00880000
        or      $t0, $t0, $t1
        sw      $t0, 0x70($s3)

        # Probe: 9 bytes on port 1.
        la      $a0, probe
        li      $a1, 3
        li      $a2, 0x900
        li      $a3, 0x20100
        jal     transfer
        nop
        lw      $t0, 0x6c($s2)
        nop
        sw      $t0, 0($s0)
        lw      $t0, 0x74($s2)
        nop
        sw      $t0, 4($s0)
        lw      $t0, 0x74($s2)
        nop
        sw      $t0, 8($s0)
        lui     $t1, 0xbf80
        lw      $t0, 0x1070($t1)
        nop
        sw      $t0, 12($s0)

        # Page 16, then a read of 128 bytes.
        la      $a0, setpage
        li      $a1, 3
        li      $a2, 0x900
        li      $a3, 0x20200
        jal     transfer
        nop
        la      $a0, read
        li      $a1, 34
        li      $a2, 0x8600
        li      $a3, 0x20300
        jal     transfer
        nop

        li      $v0, 0x600dd00e
        sw      $v0, -4($s0)
idle:   b       idle
        nop

# a0 command bytes, a1 words of them, a2 the SEND3 word, a3 where the replies go.
transfer:
        li      $t0, 0xbc               # empty the FIFO, restart the list
        sw      $t0, 0x68($s2)
        sw      $a2, 0($s2)
        sw      $zero, 4($s2)
        sw      $a0, 0x40($s3)          # DMA 11: one block of a1 words
        lui     $t0, 1
        or      $t0, $t0, $a1
        sw      $t0, 0x44($s3)
        li      $t1, 0x01000201
        sw      $t1, 0x48($s3)
        wait_channel 0x48
        sw      $a3, 0x50($s3)          # DMA 12: the same size back
        sw      $t0, 0x54($s3)
        li      $t1, 0x41000200
        sw      $t1, 0x58($s3)
        wait_channel 0x58
        li      $t0, 0xbd               # done: interrupt 17
        jr      $ra
        sw      $t0, 0x68($s2)

        .align  2
probe:  .byte   0x81, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .align  2
setpage:
        .byte   0x81, 0x21, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0, 0
        .align  2
read:   .byte   0x81, 0x43, 0x80
        .space  133
