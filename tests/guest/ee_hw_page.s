# The BIOS's memory-controller handshake and the character output port, from guest code.
# Linked at 0x00100000. Results at 0x80010000: +0x00..+0x08 the three reads of 0x1000F440
# after the device-count query, +0x0c 1 once done; then the program spins in `done`.
        .set    noreorder
        .set    noat
        .text
        .globl  _start

        RESULT = 0x80010000

_start:
        li      $s0, RESULT
        li      $t0, 0x1000f430
        li      $t1, 0x00210040         # device-count query with the index reset
        sw      $t1, 0($t0)
        li      $t1, 0x00210000         # device-count read
        sw      $t1, 0($t0)
        lw      $t2, 0x10($t0)          # 0x1000F440
        sw      $t2, 0x00($s0)
        lw      $t2, 0x10($t0)
        sw      $t2, 0x04($s0)
        lw      $t2, 0x10($t0)
        sw      $t2, 0x08($s0)

        li      $t0, 0x1000f180
        li      $t1, 0x41               # 'A'
        sb      $t1, 0($t0)
        li      $t1, 0x42               # 'B'
        sb      $t1, 0($t0)
        li      $t1, 13
        sb      $t1, 0($t0)

        li      $t1, 1
        sw      $t1, 0x0c($s0)
done:
        b       done
        nop
