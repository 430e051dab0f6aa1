#!/usr/bin/env python3
"""Writes the case table of the VU upper instructions as a C++ header.

The expected results come from a model of the VU float rule written here from scratch:
operands are sanitised, arithmetic runs on Python floats (IEEE double: products of two
singles are exact, sums round to double), and the result is rounded once to single, ties to
even, by exact rational arithmetic. MAC and status flags are derived from that result.
"""
import math
import random
import struct
import sys
from fractions import Fraction

SIGN = 0x80000000
MAX_FINITE = 0x7F7FFFFF
INF = 0x7F800000


def bits_to_float(b):
    return struct.unpack('<f', struct.pack('<I', b & 0xFFFFFFFF))[0]


def sanitize(b):
    exp = (b >> 23) & 0xFF
    if exp == 0:
        return b & SIGN
    if exp == 255:
        return (b & SIGN) | MAX_FINITE
    return b


def operand(b):
    return bits_to_float(sanitize(b))


def to_single(x):
    """Rounds a double to single, ties to even; overflow gives a signed infinity."""
    sign = SIGN if math.copysign(1.0, x) < 0 else 0
    if x == 0:
        return sign
    f = Fraction(abs(x))
    e = f.numerator.bit_length() - f.denominator.bit_length()
    if Fraction(2) ** e > f:
        e -= 1
    q = max(e, -126) - 23
    n = round(f / Fraction(2) ** q)  # Fraction rounds half to even
    if n == 1 << 24:
        n >>= 1
        q += 1
    if n == 0:
        return sign
    if n < 1 << 23:
        return sign | n
    biased = q + 23 + 127
    if biased >= 255:
        return sign | INF
    result = sign | (biased << 23) | (n - (1 << 23))
    # The host's own conversion agrees wherever it does not overflow.
    assert struct.unpack('<I', struct.pack('<f', x))[0] == result, hex(result)
    return result


class Flags:
    """The unit's MAC, status and clip words."""

    def __init__(self, mac, status, clip):
        self.mac, self.status, self.clip = mac, status, clip

    def update(self, c, bits):
        shift = 3 - c
        self.mac &= ~(0x1111 << shift) & 0xFFFFFFFF
        if bits & SIGN:
            self.mac |= 0x10 << shift
        exp = (bits >> 23) & 0xFF
        if bits & 0x7FFFFFFF == 0:
            self.mac |= 1 << shift
            return bits
        if exp == 0:
            self.mac |= 0x101 << shift
            return bits & SIGN
        if exp == 255:
            self.mac |= 0x1000 << shift
            return (bits & SIGN) | MAX_FINITE
        return bits

    def clear(self, c):
        self.mac &= ~(0x1111 << (3 - c)) & 0xFFFFFFFF

    def fold(self):
        now = 0
        for i in range(4):
            if self.mac & (0xF << (4 * i)):
                now |= 1 << i
        self.status = (self.status & 0xC30) | ((self.status & 0xF) << 6) | now


class Unit:
    def __init__(self, vf, acc, i, q, flags):
        self.vf = {r: list(v) for r, v in vf.items()}
        self.vf[0] = [0, 0, 0, 0x3F800000]
        self.acc = list(acc)
        self.i, self.q = i, q
        self.flags = flags


FMAC = {
    'ADD': lambda a, s, t: s + t,
    'SUB': lambda a, s, t: s - t,
    'MUL': lambda a, s, t: s * t,
    'MADD': lambda a, s, t: a + s * t,
    'MSUB': lambda a, s, t: a - s * t,
}
FORMS = ['', 'i', 'q', 'x', 'y', 'z', 'w']
MINMAX_FORMS = ['', 'i', 'x', 'y', 'z', 'w']


def sm_key(b):
    """Sign-magnitude order of a pattern: -0 sits just below +0."""
    mag = b & 0x7FFFFFFF
    return -mag - 1 if b & SIGN else mag


def second(u, form, ft, c):
    if form == 'i':
        return u.i
    if form == 'q':
        return u.q
    if form == '':
        return u.vf[ft][c]
    return u.vf[ft]['xyzw'.index(form)]


def execute(op, u, mask, fs, ft, fd):
    """Runs one instruction on the model. mask bit 3 is x ... bit 0 is w."""
    sel = [(mask >> (3 - c)) & 1 for c in range(4)]
    for kind in FMAC:
        for acc_form in (False, True):
            name = kind + ('A' if acc_form else '')
            for form in FORMS:
                if op != name + form:
                    continue
                fixed = None if form == '' else operand(second(u, form, ft, 0))
                out = [None] * 4
                for c in range(4):
                    if not sel[c]:
                        u.flags.clear(c)
                        continue
                    t = fixed if fixed is not None else operand(u.vf[ft][c])
                    r = FMAC[kind](operand(u.acc[c]), operand(u.vf[fs][c]), t)
                    out[c] = u.flags.update(c, to_single(r))
                u.flags.fold()
                dest = u.acc if acc_form else (u.vf[fd] if fd != 0 else [0] * 4)
                for c in range(4):
                    if out[c] is not None:
                        dest[c] = out[c]
                return
    for name, pick in (('MAX', max), ('MINI', min)):
        for form in MINMAX_FORMS:
            if op != name + form:
                continue
            if fd == 0:
                return
            b_fixed = None if form == '' else second(u, form, ft, 0)
            res = list(u.vf[fd])
            for c in range(4):
                if sel[c]:
                    b = b_fixed if b_fixed is not None else u.vf[ft][c]
                    res[c] = pick(u.vf[fs][c], b, key=sm_key)
            u.vf[fd] = res
            return
    s, t = u.vf[fs], u.vf[ft]
    if op == 'OPMULA':
        for c, (i, j) in enumerate(((1, 2), (2, 0), (0, 1))):
            u.acc[c] = u.flags.update(c, to_single(operand(s[i]) * operand(t[j])))
        u.flags.fold()
        return
    if op == 'OPMSUB':
        src_s, src_t = [operand(x) for x in s[:3]], [operand(x) for x in t[:3]]
        out = []
        for c, (i, j) in enumerate(((1, 2), (2, 0), (0, 1))):
            out.append(u.flags.update(c, to_single(operand(u.acc[c]) - src_s[i] * src_t[j])))
        u.flags.fold()
        if fd != 0:
            u.vf[fd][:3] = out
        return
    if op == 'ABS':
        if ft != 0:
            res = list(u.vf[ft])
            for c in range(4):
                if sel[c]:
                    res[c] = sanitize(s[c]) & 0x7FFFFFFF
            u.vf[ft] = res
        return
    if op.startswith('FTOI'):
        scale = {'0': 1, '4': 16, '12': 4096, '15': 32768}[op[4:]]
        if ft != 0:
            res = list(u.vf[ft])
            for c in range(4):
                if sel[c]:
                    v = operand(s[c]) * scale
                    res[c] = int(v) & 0xFFFFFFFF if -2**31 <= int(v) < 2**31 else 0x80000000
            u.vf[ft] = res
        return
    if op.startswith('ITOF'):
        scale = {'0': 1.0, '4': 0.0625, '12': 1 / 4096, '15': 1 / 32768}[op[4:]]
        if ft != 0:
            res = list(u.vf[ft])
            for c in range(4):
                if sel[c]:
                    n = s[c] - (1 << 32) if s[c] & SIGN else s[c]
                    res[c] = to_single(n * scale)
            u.vf[ft] = res
        return
    if op == 'CLIP':
        w = abs(operand(t[3]))
        clip = u.flags.clip << 6
        for c in range(3):
            v = operand(s[c])
            if v > w:
                clip |= 1 << (2 * c)
            if v < -w:
                clip |= 2 << (2 * c)
        u.flags.clip = clip & 0xFFFFFF
        return
    if op == 'NOP':
        return
    raise ValueError(op)


ALL_OPS = ([k + a + f for k in FMAC for a in ('', 'A') for f in FORMS] +
           [n + f for n in ('MAX', 'MINI') for f in MINMAX_FORMS] +
           ['OPMULA', 'OPMSUB', 'ABS'] + ['FTOI' + s for s in ('0', '4', '12', '15')] +
           ['ITOF' + s for s in ('0', '4', '12', '15')] + ['CLIP', 'NOP'])
assert len(ALL_OPS) == 95


def random_float(rng):
    """A pattern from one of the exponent classes the rule treats differently."""
    sign = rng.choice((0, SIGN))
    kind = rng.randrange(10)
    mant = rng.getrandbits(23)
    if kind == 0:
        return sign
    if kind == 1:
        return sign | max(mant, 1)  # denormal
    if kind == 2:
        return sign | INF | (mant if rng.randrange(2) else 0)  # infinity or NaN
    if kind == 3:
        return sign | (rng.randint(1, 40) << 23) | mant  # products underflow
    if kind == 4:
        return sign | (rng.randint(215, 254) << 23) | mant  # products and sums overflow
    if kind == 5:
        return sign | (rng.randint(60, 70) << 23) | mant  # products near the denormal range
    if kind == 6:
        return rng.getrandbits(32)
    return sign | (rng.randint(112, 142) << 23) | mant  # ordinary magnitudes


def random_int_word(rng):
    return rng.choice((rng.getrandbits(32), rng.getrandbits(12), 0x80000000, 0x7FFFFFFF,
                       0xFFFFFFFF, rng.getrandbits(24) << 8))


class Row:
    def __init__(self, op, note, mask, fs, ft, fd, regs, acc, i, q, mac, status, clip):
        self.op, self.note, self.mask = op, note, mask
        self.fs, self.ft, self.fd = fs, ft, fd
        self.regs = {r: list(v) for r, v in regs.items() if r != 0}
        self.acc, self.i, self.q = list(acc), i, q
        self.mac, self.status, self.clip = mac, status, clip
        u = Unit(self.regs, acc, i, q, Flags(mac, status, clip))
        execute(op, u, mask, fs, ft, fd)
        self.out = {r: v for r, v in u.vf.items() if r != 0 and v != self.regs.get(r)}
        self.acc_out = u.acc
        self.flags_out = u.flags


def random_rows(rng, op, count):
    rows = []
    for n in range(count):
        shape = n % 6
        fs, ft, fd = rng.sample(range(1, 32), 3)
        if shape == 1:
            fd = ft  # destination overwrites the broadcast source
        elif shape == 2:
            fd = fs
        elif shape == 3:
            fd = 0  # scratch destination
        elif shape == 4:
            fs = 0  # VF00 as a source
        elif shape == 5 and op[:4] in ('ABS', 'FTOI', 'ITOF'):
            ft = 0
        is_int = op.startswith('ITOF')
        regs = {}
        for r in (fs, ft, fd):
            if r != 0:
                regs[r] = [random_int_word(rng) if is_int else random_float(rng) for _ in range(4)]
        mask = rng.choice((0xF, 0xF, 0x8, 0x4, 0x2, 0x1, 0xA, 0x5, 0x0, rng.randrange(16)))
        rows.append(Row(op, 'random', mask, fs, ft, fd, regs,
                        [random_float(rng) for _ in range(4)], random_float(rng), random_float(rng),
                        rng.getrandbits(16), rng.getrandbits(12), rng.getrandbits(24)))
    return rows


def fixed_rows():
    one = 0x3F800000
    rows = []

    def row(op, note, mask=0xF, fs=1, ft=2, fd=3, regs=None, acc=(0, 0, 0, 0), i=0, q=0,
            mac=0, status=0, clip=0):
        rows.append(Row(op, note, mask, fs, ft, fd, regs or {}, acc, i, q, mac, status, clip))
        return rows[-1]

    def vec(*values):
        return [struct.unpack('<I', struct.pack('<f', v))[0] for v in values]

    r = row('MADDx', 'product not rounded before the add', mask=0x8,
            regs={1: [0x3F800002, 0, 0, 0], 2: [0x3F7FFFFF, 0, 0, 0], 3: [0, 0, 0, 0]},
            acc=(one, 0, 0, 0))
    assert r.out[3][0] == 0x40000001
    r = row('MADD', 'rounded once, not fused',
            regs={1: [0x3F800001] * 4, 2: [0x337FFFFE] * 4, 3: [0] * 4}, acc=[0x3F800001] * 4)
    assert r.out[3] == [0x3F800002] * 4
    r = row('MUL', '1e-20 squared is a denormal: +0 with Z and U',
            regs={1: vec(1e-20, 1e-20, 1e-20, 1e-20), 2: vec(1e-20, 1e-20, 1e-20, 1e-20), 3: [7] * 4})
    assert r.out[3] == [0] * 4 and r.flags_out.mac == 0x0F0F
    r = row('MUL', '1e-30 squared rounds to +0: Z alone',
            regs={1: vec(1e-30, 1, 1, 1), 2: vec(1e-30, 1, 1, 1), 3: [7] * 4}, mask=0x8)
    assert r.out[3][0] == 0 and r.flags_out.mac == 0x0008
    r = row('ADD', '3e38 + 3e38 overflows to the largest finite value with O',
            regs={1: vec(3e38, -3e38, 1, 1), 2: vec(3e38, -3e38, 1, 1), 3: [0] * 4})
    assert r.out[3][:2] == [MAX_FINITE, SIGN | MAX_FINITE] and r.flags_out.mac & 0xC000 == 0xC000
    row('ADD', 'NaN, infinity and denormal operands',
        regs={1: [0x7FC00000, 0xFF800000, 0x00000001, 0x80400000], 2: [0, 0, one, one], 3: [0] * 4})
    row('ADD', '-0 result sets Z and S', regs={1: [SIGN, SIGN, 0, 0], 2: [SIGN, 0, SIGN, 0], 3: [1] * 4})
    row('SUB', 'denormal difference stores a signed zero',
        regs={1: [0x00800001, 0x80800001, 0, 0], 2: [0x00800000, 0x80800000, 0, 0], 3: [1] * 4})
    row('ADD', 'fd = 0 writes scratch but sets flags', fd=0, regs={1: vec(1, -2, 0, 3), 2: vec(1, 1, 0, 0)})
    row('ADDx', 'broadcast read before ft is overwritten', fs=1, ft=2, fd=2,
        regs={1: vec(1, 2, 3, 4), 2: vec(10, 20, 30, 40)})
    row('MUL', 'mask x only clears the other flags', mask=0x8, mac=0xFFFF,
        regs={1: vec(2, 2, 2, 2), 2: vec(3, 3, 3, 3), 3: vec(9, 9, 9, 9)})
    row('MAX', 'fd = 0 changes nothing', fd=0, mac=0x1234, status=0x3C5,
        regs={1: vec(1, 2, 3, 4), 2: vec(5, 6, 7, 8)})
    r = row('MAX', '-infinity against a NaN pattern, +0 against -0',
            regs={1: [0xFF800000, 0, SIGN, 0x80000005], 2: [0x7FC00000, SIGN, 0, 0x80000003], 3: [0] * 4})
    assert r.out[3] == [0x7FC00000, 0, 0, 0x80000003]
    r = row('MINI', '+0 against -0 in either order',
            regs={1: [0, SIGN, 0x3F800000, 0xBF800000], 2: [SIGN, 0, 0x3F800001, 0xBF800001], 3: [1] * 4})
    assert r.out[3] == [SIGN, SIGN, 0x3F800000, 0xBF800001]
    r = row('FTOI4', 'out of range and truncation', fs=1, ft=2,
            regs={1: vec(3e9, -3e9, -1.9, 1.99), 2: [0] * 4})
    assert r.out[2] == [0x80000000, 0x80000000, 0xFFFFFFE2, 31]
    r = row('FTOI0', 'infinity sanitises and is out of range', fs=1, ft=2,
            regs={1: [0x7F800000, 0xFF800000] + vec(-1.9, 2147483520.0), 2: [0] * 4})
    assert r.out[2] == [0x80000000, 0x80000000, 0xFFFFFFFF, 2147483520]
    r = row('ITOF12', 'fixed-point one', fs=1, ft=2, regs={1: [0x1000, 0xFFFFF000, 1, 0x7FFFFFFF], 2: [0] * 4})
    assert r.out[2][:2] == vec(1.0, -1.0)
    r = row('ITOF15', 'most negative integer', fs=1, ft=2, regs={1: [0x80000000, 0, 0x8000, 3], 2: [0] * 4})
    assert r.out[2][0] == vec(-65536.0)[0]
    r = row('CLIP', 'judged against |w|', fs=1, ft=2, regs={1: vec(3, -3, 1, 0), 2: vec(0, 0, 0, -2)}, clip=0x3F)
    assert r.flags_out.clip == (0x3F << 6) | 0x9
    row('ABS', 'sanitised magnitudes', fs=1, ft=2,
        regs={1: [0x80000001, 0xFF800000, 0x7FC00000, 0xC0000000], 2: [5] * 4})
    row('OPMSUB', 'reads all six sources before writing fd', fs=1, ft=2, fd=1,
        regs={1: vec(1, 2, 3, 4), 2: vec(4, 5, 6, 7)}, acc=vec(0, 0, 0, 9))
    row('OPMULA', 'ACC.w and the w flags stay', fs=1, ft=2, mac=0x1111, acc=vec(0, 0, 0, 9),
        regs={1: vec(1, 2, 3, 4), 2: vec(4, 5, 6, 7)})
    return rows


def c_words(ws):
    return '{' + ', '.join('0x%08X' % w for w in ws) + '}'


def c_regs(regs, limit):
    items = sorted(regs.items())
    assert len(items) <= limit
    parts = ['{%d, %s}' % (r, c_words(v)) for r, v in items]
    return '{' + ', '.join(parts) + '}', len(items)


def main():
    out_path = sys.argv[1]
    rng = random.Random(0x5EED25)
    rows = fixed_rows()
    for op in ALL_OPS:
        rows += random_rows(rng, op, 18)
    lines = ['// Generated by gen_upper_cases.py; do not edit.', '#pragma once',
             '#include "vu/upper_case.h"', 'inline const UpperCase kUpperCases[] = {']
    for r in rows:
        word = (r.mask << 21) | (r.ft << 16) | (r.fs << 11) | (r.fd << 6)
        regs_in, n_in = c_regs(r.regs, 3)
        regs_out, n_out = c_regs(r.out, 2)
        f = r.flags_out
        lines.append('    {"%s", "%s", 0x%08X, %s, 0x%08X, 0x%08X, 0x%04X, 0x%03X, 0x%06X, %s, %d,'
                     ' %s, 0x%04X, 0x%03X, 0x%06X, %s, %d},'
                     % (r.op, r.note, word, c_words(r.acc), r.i, r.q, r.mac, r.status, r.clip,
                        regs_in, n_in, c_words(r.acc_out), f.mac, f.status, f.clip, regs_out, n_out))
    lines.append('};')
    with open(out_path, 'w') as fh:
        fh.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
