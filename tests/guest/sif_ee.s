# The EE end of a SIF exchange with tests/guest/sif_iop.s, started by the boot ROM at its
# hand-off address. The EE sends 4 quadwords over SIF1 (one END tag of 5 quadwords: the IOP
# tag, then the data) and receives the IOP's answer over SIF0 through a destination chain
# on channel 5. The two programs meet through the SIF mailbox: MSFLG (0x1000F220, set by
# the EE) and SMFLG (0x1000F230, set by the IOP) carry the start marks, MSCOM (0x1000F200)
# carries the EE's verdict, SMCOM (0x1000F210) the IOP's.
#
# ORDER (0x800f0100, set by the host): 0 the EE starts each channel first, 1 second.
# Results at 0x800f0000:
#   +0x00 channel 6 interrupts        +0x04 channel 5 interrupts
#   +0x08 Cause of the last one       +0x0c DMAC_STAT bits the handler saw
#   +0x10 1 when the SIF0 data is right (8 words, the IOP's 5 rounded up)
#   +0x14 INTC_STAT after the SIF0 start   +0x18 SMCOM, the IOP's verdict
#   +0x1c 0x600dd00e once done
        .set    noreorder
        .set    noat
        .include "install_handler.inc"
        .text
        .globl  _start

        RESULT = 0x800f0000
        ORDER = 0x800f0100
        SIF1_CHAIN = 0x80200000         # EE tag, IOP tag, 16 data words
        SIF0_BUFFER = 0x80210000

_start:
        install_handler 0x80000200

        li      $s0, RESULT
        li      $t0, ORDER
        lw      $s1, 0($t0)

        # The SIF1 chain: END tag of 5 quadwords; the IOP tag (16 words to IOP 0x40000,
        # end); data words 0x51f10000 + i.
        li      $t0, SIF1_CHAIN
        li      $t1, 0x70000005
        sw      $t1, 0($t0)
        sw      $zero, 4($t0)
        sw      $zero, 8($t0)
        sw      $zero, 12($t0)
        li      $t1, 0x40040000
        sw      $t1, 16($t0)
        li      $t1, 16
        sw      $t1, 20($t0)
        sw      $zero, 24($t0)
        sw      $zero, 28($t0)
        li      $t1, 0x51f10000
        li      $t2, 16
        addiu   $t3, $t0, 32
2:      sw      $t1, 0($t3)
        addiu   $t1, $t1, 1
        addiu   $t2, $t2, -1
        bnez    $t2, 2b
        addiu   $t3, $t3, 4

        li      $t0, 0x1000e010         # DMAC_STAT: unmask channels 5 and 6
        li      $t1, 0x00600000
        sw      $t1, 0($t0)
        li      $t0, 0x1000e000         # DMAC_CTRL: DMAE
        li      $t1, 1
        sw      $t1, 0($t0)
        li      $t0, 0x00010c01         # EIE, IM3 (DMAC), IM2 (INTC), IE
        mtc0    $t0, $12
        sync.p

        # SIF1: the EE end first (ORDER 0), or after the IOP's mark (SMFLG bit 0).
        beqz    $s1, 3f
        nop
        li      $a0, 1
        jal     wait_smflg
        nop
3:      li      $t0, 0x1000c400         # channel 6: TADR, QWC 0, CHCR chain + STR
        li      $t1, 0x00200000
        sw      $t1, 0x30($t0)
        sw      $zero, 0x20($t0)
        li      $t1, 0x105
        sw      $t1, 0($t0)
        li      $t0, 0x1000f220         # MSFLG bit 0: SIF1 started
        li      $t1, 1
        sw      $t1, 0($t0)

        # SIF0: the receiving chain on channel 5, first or after SMFLG bit 1.
        beqz    $s1, 4f
        nop
        li      $a0, 2
        jal     wait_smflg
        nop
4:      li      $t0, 0x1000c000
        sw      $zero, 0x20($t0)
        li      $t1, 0x104
        sw      $t1, 0($t0)
        li      $t0, 0x1000f000         # INTC_STAT as the start left it
        lw      $t1, 0($t0)
        sw      $t1, 0x14($s0)
        li      $t0, 0x1000f220         # MSFLG bit 1: SIF0 started
        li      $t1, 2
        sw      $t1, 0($t0)

        # Both DMAC interrupts, then the IOP's verdict (SMFLG bit 2).
5:      lw      $t1, 0x00($s0)
        lw      $t2, 0x04($s0)
        and     $t1, $t1, $t2
        beqz    $t1, 5b
        nop
        li      $a0, 4
        jal     wait_smflg
        nop
        li      $t0, 0x1000f210
        lw      $t1, 0($t0)
        sw      $t1, 0x18($s0)

        # The SIF0 data: 0x50f00000 + i for 8 words, then untouched memory.
        li      $t0, SIF0_BUFFER
        li      $t1, 0x50f00000
        li      $t2, 8
        li      $v0, 1
6:      lw      $t3, 0($t0)
        beq     $t3, $t1, 7f
        nop
        move    $v0, $zero
7:      addiu   $t0, $t0, 4
        addiu   $t1, $t1, 1
        addiu   $t2, $t2, -1
        bnez    $t2, 6b
        nop
        lw      $t3, 0($t0)
        beqz    $t3, 8f
        nop
        move    $v0, $zero
8:      sw      $v0, 0x10($s0)
        li      $t0, 0x1000f200         # MSCOM: the EE's verdict
        li      $t1, 0xee00
        or      $t1, $t1, $v0
        sw      $t1, 0($t0)
        li      $t0, 0x1000f220         # MSFLG bit 2: verdict posted
        li      $t1, 4
        sw      $t1, 0($t0)
        li      $t1, 0x600dd00e
        sw      $t1, 0x1c($s0)
idle:   b       idle
        nop

# Spins until SMFLG has the bits of a0.
wait_smflg:
        li      $t0, 0x1000f230
1:      lw      $t1, 0($t0)
        and     $t1, $t1, $a0
        beqz    $t1, 1b
        nop
        jr      $ra
        nop

# Copied to the RAM interrupt vector; counts the channel 5 and 6 interrupts and clears them.
handler:
        li      $k0, RESULT
        mfc0    $k1, $13
        sw      $k1, 0x08($k0)
        li      $k1, 0x1000e010
        lw      $k1, 0($k1)
        andi    $k1, $k1, 0xffff
        lw      $k0, 0x0c+RESULT-RESULT($k0)
        or      $k0, $k0, $k1
        lui     $at, 0x800f
        sw      $k0, 0x0c($at)
        andi    $k0, $k1, 0x40
        beqz    $k0, 1f
        lw      $k0, 0x00($at)
        addiu   $k0, $k0, 1
        sw      $k0, 0x00($at)
1:      andi    $k0, $k1, 0x20
        beqz    $k0, 2f
        lw      $k0, 0x04($at)
        addiu   $k0, $k0, 1
        sw      $k0, 0x04($at)
2:      lui     $k0, 0x1000
        ori     $k0, $k0, 0xe010
        sw      $k1, 0($k0)             # low-half 1s clear the status bits
        sync.p
        eret
handler_end:
