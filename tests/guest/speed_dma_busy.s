# The EE half of the DMA-busy guest of the whole-machine benchmark (its IOP half is
# speed_iop_busy.s): back to back, a GIF path-3 transfer of an IMAGE packet (A+D set-up,
# then 1024 quadwords of pixels) and a VIF1 chain of nine tags, each STCYCL and an UNPACK
# V4-32 of 32 quadwords into VU1 data memory; both run at the same time and the guest waits
# for both before it starts them again. A handler counts the vertical-blank starts of INTC
# line 2 and keeps the trace of speed_trace.inc. Linked at the boot ROM's hand-off address.
#
#   RESULT +0x00 interrupts taken   +0x04 rounds of both transfers
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .include "speed_trace.inc"
        .text
        .globl  _start

        GIFPKT = 0x00200000
        GIFQWC = 6 + 1024
        VIFCHAIN = 0x00240000
        VIFTAGS = 9
        VIFTAGQWC = 33                  # the VIFcode quadword and 32 of data

_start:
        install_handler 0x80000200
        li      $s0, SPEED_RESULT

        # The GIF packet: A+D for BITBLTBUF, TRXPOS, TRXREG (64 x 64) and TRXDIR, then IMAGE.
        li      $t2, GIFPKT
        li      $t0, 4                  # NLOOP 4
        sw      $t0, 0($t2)
        li      $t0, 0x10000000         # NREG 1, PACKED
        sw      $t0, 4($t2)
        li      $t0, 0xe                # A+D
        sw      $t0, 8($t2)
        sw      $zero, 12($t2)
        li      $t0, 0x00010000         # BITBLTBUF: DBW 1 at 0
        sw      $zero, 16($t2)
        sw      $t0, 20($t2)
        li      $t0, 0x50
        sw      $t0, 24($t2)
        sw      $zero, 28($t2)
        sw      $zero, 32($t2)          # TRXPOS 0
        sw      $zero, 36($t2)
        li      $t0, 0x51
        sw      $t0, 40($t2)
        sw      $zero, 44($t2)
        li      $t0, 64                 # TRXREG: 64 x 64
        sw      $t0, 48($t2)
        sw      $t0, 52($t2)
        li      $t0, 0x52
        sw      $t0, 56($t2)
        sw      $zero, 60($t2)
        sw      $zero, 64($t2)          # TRXDIR 0: host to local
        sw      $zero, 68($t2)
        li      $t0, 0x53
        sw      $t0, 72($t2)
        sw      $zero, 76($t2)
        li      $t0, 0x8000 | 1024      # NLOOP 1024, EOP
        sw      $t0, 80($t2)
        li      $t0, 0x08000000         # IMAGE
        sw      $t0, 84($t2)
        sw      $zero, 88($t2)
        sw      $zero, 92($t2)
        addiu   $t2, $t2, 96
        li      $s4, 0x12345678
        jal     fill
        li      $t3, 1024 * 4

        # The VIF1 chain: eight CNT tags and an END tag, each with its quadwords.
        li      $t2, VIFCHAIN
        li      $t7, VIFTAGS
vifchain:
        li      $t0, 0x10000000 | VIFTAGQWC # CNT
        li      $t1, 1
        bne     $t7, $t1, 1f
        nop
        li      $t0, 0x70000000 | VIFTAGQWC # END
1:      sw      $t0, 0($t2)
        sw      $zero, 4($t2)
        sw      $zero, 8($t2)
        sw      $zero, 12($t2)
        li      $t0, 0x01000101         # STCYCL 1, 1
        sw      $t0, 16($t2)
        sw      $zero, 20($t2)
        sw      $zero, 24($t2)
        li      $t0, 0x6c200000         # UNPACK V4-32, NUM 32, at 0
        sw      $t0, 28($t2)
        addiu   $t2, $t2, 32
        jal     fill
        li      $t3, 32 * 4
        addiu   $t7, $t7, -1
        bne     $t7, $zero, vifchain
        nop

        li      $t0, 0x1000e000         # D_CTRL: DMA on
        li      $t1, 1
        sw      $t1, 0($t0)
        li      $t0, 0x1000f010         # INTC_MASK: writing 1 toggles, so bit 2 is now set
        li      $t1, 4
        sw      $t1, 0($t0)
        li      $t0, 0x00010401         # EIE, IM0 (INTC), IE; BEV, EXL and ERL clear
        mtc0    $t0, $12
        sync.p

        li      $s1, 0x1000a000         # GIF CHCR
        li      $s2, 0x10009000         # VIF1 CHCR
round:
        li      $t0, GIFPKT
        sw      $t0, 0x10($s1)          # MADR
        li      $t0, GIFQWC
        sw      $t0, 0x20($s1)          # QWC
        li      $t0, 0x101
        sw      $t0, 0($s1)             # CHCR: STR, from memory
        li      $t0, VIFCHAIN
        sw      $t0, 0x30($s2)          # TADR
        sw      $zero, 0x20($s2)        # QWC
        li      $t0, 0x105
        sw      $t0, 0($s2)             # CHCR: STR, source chain, from memory
wait:
        lw      $t0, 0($s1)
        lw      $t1, 0($s2)
        or      $t0, $t0, $t1
        andi    $t0, $t0, 0x100
        bne     $t0, $zero, wait
        nop
        lw      $t0, 4($s0)
        addiu   $t0, $t0, 1
        b       round
        sw      $t0, 4($s0)

# Fills $t3 words at $t2 with a running LCG in $s4; leaves $t2 past them.
fill:
        li      $t5, 1664525
        mult    $s4, $t5
        mflo    $s4
        li      $t5, 1013904223
        addu    $s4, $s4, $t5
        sw      $s4, 0($t2)
        addiu   $t3, $t3, -1
        bne     $t3, $zero, fill
        addiu   $t2, $t2, 4
        jr      $ra
        nop

handler:
        speed_trace_interrupt
        sync.p
        eret
handler_end:
