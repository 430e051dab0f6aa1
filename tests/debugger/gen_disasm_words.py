"""Instruction words for the disassembler cross-checks against GNU objdump, as assembler source.

Usage: gen_disasm_words.py ee|iop OUT.s [SLOT_WORDS.s ...]
The slot words of the other generators are copied first; then one word per slot of the R3000A
tables (iop) and a few thousand random words from fixed seeds, the same on every build.
"""
import random
import sys

kind, out_path, extra = sys.argv[1], sys.argv[2], sys.argv[3:]


def iop_slot_words():
    base = (4 << 21) | (5 << 16) | (6 << 11) | 0x10
    for op in range(64):
        if op in (6, 7):
            yield op << 26 | 4 << 21 | 0x10  # blez, bgtz: no rt
        elif op == 15:
            yield op << 26 | 5 << 16 | 0x10  # lui: no rs
        elif op not in (0, 1, 16, 18):
            yield op << 26 | base
    special = {0: 5 << 16 | 6 << 11 | 3 << 6, 8: 4 << 21, 9: 4 << 21 | 6 << 11, 16: 6 << 11, 17: 4 << 21,
               18: 6 << 11, 19: 4 << 21, 24: 4 << 21 | 5 << 16, 25: 4 << 21 | 5 << 16,
               26: 4 << 21 | 5 << 16, 27: 4 << 21 | 5 << 16}
    special[2] = special[3] = special[0]
    for fn in range(64):
        yield special.get(fn, 4 << 21 | 5 << 16 | 6 << 11) | fn
    for rt in range(32):
        yield 1 << 26 | 4 << 21 | rt << 16 | 0x10
    for rs in range(32):
        yield 0x42000010 if rs == 16 else 16 << 26 | rs << 21 | 5 << 16 | 12 << 11
    for fn in range(1, 64):
        yield 18 << 26 | 1 << 25 | fn
    for rs in range(32):
        yield 18 << 26 | rs << 21 | 5 << 16 | 6 << 11


def random_words(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        yield rng.getrandbits(32)


lines = []
for path in extra:
    with open(path) as f:
        lines += [l.rstrip("\n") for l in f if l.strip().startswith(".word")]
if kind == "iop":
    lines += ["\t.word 0x%08x" % w for w in iop_slot_words()]
    seeds = (0x3000, 0x3001)
else:
    seeds = (0x5900, 0x5901)
# The random words start at offset 0x1000 (the gap disassembles as nops), so that the test
# tells them from the slot words.
assert len(lines) < 0x400
lines.append("\t.org 0x1000")
# Half the random words from the whole space; half with a primary opcode drawn first, so
# that every table is hit as well.
lines += ["\t.word 0x%08x" % w for w in random_words(seeds[0], 3000)]
rng = random.Random(seeds[1])
lines += ["\t.word 0x%08x" % (rng.randrange(64) << 26 | rng.getrandbits(26)) for _ in range(3000)]

with open(out_path, "w") as out:
    out.write("\t.set noreorder\n\t.text\n" + "\n".join(lines) + "\n")
