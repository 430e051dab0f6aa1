// The card-probe guest: it starts its IOP half (below) from the boot ROM, then
// prints every change the IOP half sees in slot 1 through the debug-output call (SYSCALL
// 0x7c), one line "card probe N: present" or "card probe N: missing" each, and waits for
// more until the host ends the run.

#include "c_guest.h"

extern const unsigned iopProbeStart[];
extern const unsigned iopProbeEnd[];

// The IOP half of the card-probe guest: the EE half copies these words to IOP RAM 0x10000,
// where the boot ROM starts them. Once per field (the vblank bit of IREG) the program
// probes the card in slot 1 as the card driver does (SIO2 command 0x81 0x11 through DMA 11
// and 12) and notes RECV1. Each change of RECV1 adds an entry:
//
//   0x80020000  probes made
//   0x80020008  entries (at most 256)
//   0x80020010  entries: the probe's number, then RECV1 (0x1100 a card, 0x1d100 none)
//   0x00030000  the probe's replies
//
// The code runs away from where the EE links it: it branches only PC-relative and finds
// its probe bytes at a fixed place, right after its first branch.
__asm__(
    "    .set    noreorder\n"
    "    .set    noat\n"
    "    .section .rodata\n"
    "    .align  2\n"
    "    .globl  iopProbeStart\n"
    "    .globl  iopProbeEnd\n"
    "iopProbeStart:\n"
    "    b       iopMain\n"
    "    nop\n"
    "probe: .byte   0x81, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"
    "    .align  2\n"
    "iopMain:\n"
    "    li      $s2, 0xbf808200\n"  // SIO2
    "    li      $s3, 0xbf801500\n"  // DMA channels 7-13
    "    li      $s1, 0xbf801070\n"  // IREG
    "    lui     $s0, 0x8002\n"  // results
    "    sw      $zero, 0($s0)\n"
    "    sw      $zero, 8($s0)\n"
    "    li      $s4, -1\n"  // no RECV1 seen yet
    "    lw      $t0, 0x70($s3)\n"  // PCR2: channels 11 and 12 on
    "    li      $t1, 0x00880000\n"
    "    or      $t0, $t0, $t1\n"
    "    sw      $t0, 0x70($s3)\n"
    "field: lw      $t0, 0($s1)\n"
    "    nop\n"
    "    andi    $t0, $t0, 1\n"
    "    beqz    $t0, field\n"
    "    nop\n"
    "    li      $t0, 0xfffffffe\n"  // the vblank bit seen
    "    sw      $t0, 0($s1)\n"
    "    li      $a0, 0x10008\n"  // the probe's bytes, after the first branch
    "    li      $a1, 3\n"
    "    li      $a2, 0x900\n"
    "    li      $a3, 0x30000\n"
    "    bal     transfer\n"
    "    nop\n"
    "    lw      $t0, 0x6c($s2)\n"  // RECV1
    "    lw      $t1, 0($s0)\n"
    "    beq     $t0, $s4, counted\n"
    "    nop\n"
    "    lw      $t2, 8($s0)\n"
    "    nop\n"
    "    sltiu   $t3, $t2, 256\n"
    "    beqz    $t3, counted\n"
    "    nop\n"
    "    sll     $t3, $t2, 3\n"
    "    addu    $t3, $t3, $s0\n"
    "    sw      $t1, 0x10($t3)\n"
    "    sw      $t0, 0x14($t3)\n"
    "    addiu   $t2, $t2, 1\n"
    "    sw      $t2, 8($s0)\n"
    "    move    $s4, $t0\n"
    "counted:\n"
    "    addiu   $t1, $t1, 1\n"
    "    b       field\n"
    "    sw      $t1, 0($s0)\n"
    "transfer:\n"
    "    li      $t0, 0xbc\n"  // empty the FIFO, restart the list
    "    sw      $t0, 0x68($s2)\n"
    "    sw      $a2, 0($s2)\n"
    "    sw      $zero, 4($s2)\n"
    "    sw      $a0, 0x40($s3)\n"  // DMA 11: one block of a1 words
    "    lui     $t0, 1\n"
    "    or      $t0, $t0, $a1\n"
    "    sw      $t0, 0x44($s3)\n"
    "    li      $t1, 0x01000201\n"
    "    sw      $t1, 0x48($s3)\n"
    "1:     lw      $t1, 0x48($s3)\n"
    "    nop\n"
    "    srl     $t1, $t1, 24\n"
    "    andi    $t1, $t1, 1\n"
    "    bnez    $t1, 1b\n"
    "    nop\n"
    "    sw      $a3, 0x50($s3)\n"  // DMA 12: the same size back
    "    sw      $t0, 0x54($s3)\n"
    "    li      $t1, 0x41000200\n"
    "    sw      $t1, 0x58($s3)\n"
    "2:     lw      $t1, 0x58($s3)\n"
    "    nop\n"
    "    srl     $t1, $t1, 24\n"
    "    andi    $t1, $t1, 1\n"
    "    bnez    $t1, 2b\n"
    "    nop\n"
    "    li      $t0, 0xbd\n"  // done: interrupt 17
    "    jr      $ra\n"
    "    sw      $t0, 0x68($s2)\n"
    "    .align  2\n"
    "iopProbeEnd:\n"
    ".set reorder\n"
    ".set at\n"
    ".previous\n");

// IOP RAM as the EE sees it, uncached.
#define IOP_RAM ((volatile unsigned*)0xbc000000)
#define IOP_MARKER 0x10b0071eu
#define RECV_PRESENT 0x1100u

__attribute__((noreturn, used)) void probeMain(void)
{
    installSyscallHandler();

    const unsigned words = (unsigned)(iopProbeEnd - iopProbeStart);
    for (unsigned i = 0; i < words; ++i)
        IOP_RAM[0x10000 / 4 + i] = iopProbeStart[i];
    IOP_RAM[0xfffc / 4] = IOP_MARKER;
    put("The card probe runs.\n");

    unsigned shown = 0;
    for (;;) {
        const unsigned entries = IOP_RAM[0x20008 / 4];
        while (shown < entries && shown < 256) {
            const unsigned probe = IOP_RAM[0x20010 / 4 + 2 * shown];
            const unsigned recv1 = IOP_RAM[0x20014 / 4 + 2 * shown];
            const char* state = recv1 == RECV_PRESENT ? ": present" : ": missing";
            endLine(append(appendNumber(append(line, "card probe "), probe), state));
            ++shown;
        }
    }
}

GUEST_ENTRY(probeMain);
