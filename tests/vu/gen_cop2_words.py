"""One COP2 instruction word per slot of the four COP2 tables, as assembler source.

The words carry dest = xyzw, ft = 3, fs = 2, fd = 1 (rt = 8, rd = 1 for the transfers),
except where an instruction's encoding fixes a field: GNU objdump names a word only when
those fields hold their fixed values.
"""
import sys

XYZW, XYZ, X = 0xF, 0xE, 0x8

# Slot -> (dest, ft, fs, fd) where the default does not encode the instruction.
IQ = (XYZW, 0, 2, 1)  # the i and q forms have no ft
SPECIAL1 = {i: IQ for i in range(0x1C, 0x28)}
SPECIAL1.update({
    0x2E: (XYZ, 3, 2, 1),  # VOPMSUB
    0x30: (0, 3, 2, 1), 0x31: (0, 3, 2, 1), 0x32: (0, 3, 2, 1),  # VIADD VISUB VIADDI
    0x34: (0, 3, 2, 1), 0x35: (0, 3, 2, 1),  # VIAND VIOR
    0x38: (0, 3, 2, 1), 0x39: (0, 0, 0, 0),  # VCALLMS VCALLMSR
})
SPECIAL2 = {i: IQ for i in (0x1C, 0x1E) + tuple(range(0x20, 0x28))}
SPECIAL2.update({
    0x1F: (XYZ, 3, 2, None),  # VCLIP
    0x2E: (XYZ, 3, 2, None),  # VOPMULA
    0x2F: (0, 0, 0, None),  # VNOP
    0x39: (0b1101, 3, 0, None),  # VSQRT: ftf, and bit 21 as GNU as writes it
    0x3B: (0, 0, 0, None),  # VWAITQ
    0x3C: (0, 3, 2, None),  # VMTIR: fsf only
    0x3E: (X, 3, 2, None), 0x3F: (X, 3, 2, None),  # VILWR VISWR
    0x40: (XYZW, 3, 0, None), 0x41: (XYZW, 3, 0, None),  # VRNEXT VRGET
    0x42: (0, 0, 2, None), 0x43: (0, 0, 2, None),  # VRINIT VRXOR: fsf only
})


def words():
    for rs in range(0x10):
        yield 0x48000000 | rs << 21 | 8 << 16 | 1 << 11
    for rt in range(32):
        yield 0x49000000 | rt << 16 | 1
    for i in range(64):
        dest, ft, fs, fd = SPECIAL1.get(i, (XYZW, 3, 2, 1))
        yield 0x4A000000 | dest << 21 | ft << 16 | fs << 11 | fd << 6 | i
    for i in range(128):
        dest, ft, fs, _ = SPECIAL2.get(i, (XYZW, 3, 2, None))
        yield 0x4A000000 | dest << 21 | ft << 16 | fs << 11 | (i >> 2) << 6 | 0x3C | (i & 3)


with open(sys.argv[1], "w") as out:
    out.write("".join(".word 0x%08x\n" % w for w in words()))
