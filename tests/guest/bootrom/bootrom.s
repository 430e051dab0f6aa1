# The project's boot ROM: a fixture that walks the EE's real boot path. Both processors
# start here at 0xBFC00000; the EE sets up Status, installs an exception handler in RAM,
# takes the COP0 timer interrupt through the boot-time vector and then through the RAM
# vector, maps a page and the scratchpad through the TLB, leaves the boot path
# "rom0:OSDSYS" at two RAM addresses and hands off at 0x00100008.
# The IOP idles until a test places a program in IOP RAM at 0x00010000 with the marker
# word IOP_MARKER just before it, then jumps to the program.
#
# Results, in RAM at 0x80001000 (RESULT):
#   +0x00 timer interrupts taken at the boot-time vector   +0x04 ... at the RAM vector
#   +0x08 Cause seen at the boot-time vector               +0x0c Cause seen at the RAM vector
#   +0x10 first word of the ROM1 module                    +0x14 word read through the TLB page
#   +0x18 word written through the TLB page, read back     +0x1c Index after TLBP
#   +0x20 EPC seen at the boot-time vector                 +0x24 0x600db007 once the ROM is done
#   +0x28 scratchpad word read back                        +0x2c Cause of an unexpected exception

        .set    noreorder
        .set    noat
        .text
        .globl  _start

        RESULT  = 0x1000
        EE_PRID = 0x2e
        IOP_MARKER = 0x10b0071e         # at IOP RAM 0x0000fffc
        OSDSYS_A = 0x1100               # "rom0:OSDSYS" at 0x80001100 and 0x80060000
        OSDSYS_B = 0x80060000

_start:
        mfc0    $t0, $15                # PRId: 0x2e20 on the EE, 0x1f on the IOP
        srl     $t0, $t0, 8
        li      $t1, EE_PRID
        bne     $t0, $t1, iop_idle
        nop
        b       ee_main
        nop

iop_idle:
        lui     $t0, 0xa001             # uncached: the word a test writes is seen at once
        lw      $t1, -4($t0)
        lui     $t2, IOP_MARKER >> 16
        ori     $t2, $t2, IOP_MARKER & 0xffff
        beq     $t1, $t2, iop_start
        nop
        b       iop_idle
        nop
iop_start:
        lui     $t0, 0x0001             # the address the program is linked at
        jr      $t0
        nop

# Boot-time vectors (Status.BEV set): TLB refill at +0x200, general at +0x380, interrupt at +0x400.
        .org    0x200
        b       unexpected
        nop

        .org    0x380
        b       unexpected
        nop

        .org    0x400
bev_interrupt:
        mfc0    $k0, $9                 # push Compare far ahead before anything branches
        lui     $k1, 0x1000
        addu    $k0, $k0, $k1
        mtc0    $k0, $11
        lui     $k0, 0x8000
        lw      $k1, RESULT+0x00($k0)
        addiu   $k1, $k1, 1
        sw      $k1, RESULT+0x00($k0)
        mfc0    $k1, $13
        sw      $k1, RESULT+0x08($k0)
        mfc0    $k1, $14
        sw      $k1, RESULT+0x20($k0)
        sync.p
        eret

# Any other exception: note its Cause and hand off at once, so the run always ends.
unexpected:
        lui     $k0, 0x8000
        mfc0    $k1, $13
        sw      $k1, RESULT+0x2c($k0)
        lui     $k0, 0x0010
        ori     $k0, $k0, 0x0008
        jr      $k0
        nop

# Copied to the RAM interrupt vector 0x80000200; position-independent.
ram_handler:
        mfc0    $k0, $9
        lui     $k1, 0x1000
        addu    $k0, $k0, $k1
        mtc0    $k0, $11
        lui     $k0, 0x8000
        lw      $k1, RESULT+0x04($k0)
        addiu   $k1, $k1, 1
        sw      $k1, RESULT+0x04($k0)
        mfc0    $k1, $13
        sw      $k1, RESULT+0x0c($k0)
        sync.p
        eret
ram_handler_end:

ee_main:
        lui     $t0, 0x7041             # COP0-2 usable, BEV, EIE, IE and the timer line (IM7);
        ori     $t0, $t0, 0x8001        # ERL and EXL clear
        mtc0    $t0, $12
        sync.p
        lui     $s0, 0x8000
        ori     $s0, $s0, RESULT

        # Install the RAM interrupt handler.
        la      $t0, ram_handler
        la      $t1, ram_handler_end
        lui     $t2, 0x8000
        ori     $t2, $t2, 0x200
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t2)
        bne     $t0, $t1, 1b
        addiu   $t2, $t2, 4

        # The ROM1 module sits at physical 0x1E000000.
        lui     $t0, 0xbe00
        lw      $t1, 0($t0)
        sw      $t1, 0x10($s0)

        # Timer through the boot-time vector.
        mtc0    $zero, $9
        li      $t0, 200
        mtc0    $t0, $11
        li      $t2, 100000
2:      lw      $t1, 0x00($s0)
        bne     $t1, $zero, 3f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 2b
        nop
3:
        # Timer through the RAM vector.
        lui     $t0, 0x7001
        ori     $t0, $t0, 0x8001
        mtc0    $t0, $12
        sync.p
        mfc0    $t0, $9
        addiu   $t0, $t0, 200
        mtc0    $t0, $11
        li      $t2, 100000
4:      lw      $t1, 0x04($s0)
        bne     $t1, $zero, 5f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 4b
        nop
5:
        # TLB entry 1: virtual 0x40000000 onto physical 0x00020000, even half only.
        lui     $t0, 0x8002
        lui     $t1, 0x1234
        ori     $t1, $t1, 0xabcd
        sw      $t1, 0($t0)
        li      $t0, 1
        mtc0    $t0, $0
        mtc0    $zero, $5
        lui     $t0, 0x4000
        mtc0    $t0, $10
        li      $t0, (0x20 << 6) | 0x1f # PFN 0x20, cached, dirty, valid, global
        mtc0    $t0, $2
        li      $t0, 1                  # odd half invalid, global
        mtc0    $t0, $3
        sync.p
        tlbwi
        sync.p
        lui     $t0, 0x4000
        lw      $t1, 0($t0)
        sw      $t1, 0x14($s0)
        li      $t1, 0x55aa
        sw      $t1, 4($t0)
        lui     $t2, 0x8002
        lw      $t3, 4($t2)
        sw      $t3, 0x18($s0)
        mtc0    $zero, $0
        tlbp
        mfc0    $t0, $0
        sw      $t0, 0x1c($s0)

        # TLB entry 2: the scratchpad at 0x70000000.
        li      $t0, 2
        mtc0    $t0, $0
        lui     $t0, 0x7000
        mtc0    $t0, $10
        lui     $t0, 0x8000
        ori     $t0, $t0, 0x7
        mtc0    $t0, $2
        li      $t0, 1
        mtc0    $t0, $3
        sync.p
        tlbwi
        sync.p
        lui     $t0, 0x7000
        lui     $t1, 0xc0ff
        ori     $t1, $t1, 0xee11
        sw      $t1, 0x10($t0)
        lw      $t2, 0x10($t0)
        sw      $t2, 0x28($s0)

        lui     $t0, 0x600d
        ori     $t0, $t0, 0xb007
        sw      $t0, 0x24($s0)

        # The boot path a console BIOS keeps for its system menu, left at two places in
        # RAM; a loader writes the path of the program it runs over each.
        la      $t0, osdsys_text
        lui     $t1, 0x8000
        ori     $t1, $t1, OSDSYS_A
        lui     $t2, OSDSYS_B >> 16
6:      lbu     $t3, 0($t0)
        sb      $t3, 0($t1)
        sb      $t3, 0($t2)
        addiu   $t0, $t0, 1
        addiu   $t1, $t1, 1
        bne     $t3, $zero, 6b
        addiu   $t2, $t2, 1

        # Hand off to the loaded program.
        lui     $t0, 0x0010
        ori     $t0, $t0, 0x0008
        jr      $t0
        nop

osdsys_text:
        .asciz  "rom0:OSDSYS"

# The ROM directory: RESET covers the code up to here, then the directory itself, then
# ROMVER, then an empty module that gives the image the size of a whole dump.
        .org    0x2000
        .ascii  "RESET\0\0\0\0\0"
        .hword  0
        .word   0x2000
        .ascii  "ROMDIR\0\0\0\0"
        .hword  0
        .word   0x50
        .ascii  "ROMVER\0\0\0\0"
        .hword  0
        .word   0x10
        .ascii  "PADDING\0\0\0"
        .hword  0
        .word   0x4000
        .space  16
        .ascii  "0120EC20240101\0\0"
        .space  0x4000
