#!/usr/bin/env python3
"""Writes the case table of the VU divider and EFU instructions as a C++ header.

The model is written here from scratch: operands are sanitised, the arithmetic runs on Python
floats (IEEE double, correctly rounded division and square root), and the result is rounded
once to single, ties to even. The divider sanitises its result and keeps its status bits; the
EFU stores its result as it comes. The transcendental functions use Python's math module and
are compared within one unit in the last place.
"""
import math
import random
import struct
import sys

from gen_upper_cases import MAX_FINITE, SIGN, bits_to_float, operand as val, sanitize


def f32(x):
    """Rounds a double to single, ties to even; overflow, or an infinite input, gives a signed
    infinity."""
    try:
        return struct.unpack('<I', struct.pack('<f', x))[0]
    except OverflowError:
        return 0xFF800000 if x < 0 else 0x7F800000


def lox(group, entry, dest, ft, fs):
    return 0x40 << 25 | dest << 21 | ft << 16 | fs << 11 | entry << 6 | 0x3C | group


# --- Divider ------------------------------------------------------------------------------

DIVIDER = {'DIV': (0, 0x0E), 'SQRT': (1, 0x0E), 'RSQRT': (2, 0x0E)}


def div_status_start(old):
    return (((old & ~0xF) << 6) | old) & 0xFCF


def divider(op, raw_s, raw_t, status):
    s, t = val(raw_s), val(raw_t)
    st = div_status_start(status)
    sign = (raw_s ^ raw_t) & SIGN
    if op == 'DIV':
        if t == 0:
            return sign | MAX_FINITE, st | (0x10 if s == 0 else 0x20)
        return sanitize(f32(s / t)), st
    if op == 'SQRT':
        if t < 0:
            st |= 0x10
        return sanitize(f32(math.sqrt(abs(t)))), st
    if t == 0:
        st |= 0x20
        if s == 0:
            return sign, st | 0x10
        return sign | MAX_FINITE, st
    if t < 0:
        st |= 0x10
    root = bits_to_float(f32(math.sqrt(abs(t))))
    return sanitize(f32(s / root)), st


# --- EFU ----------------------------------------------------------------------------------

EFU = {
    'ESADD': (0, 0x1C, True), 'ERSADD': (1, 0x1C, True), 'ELENG': (2, 0x1C, True),
    'ERLENG': (3, 0x1C, True), 'EATANxy': (0, 0x1D, True), 'EATANxz': (1, 0x1D, True),
    'ESUM': (2, 0x1D, True), 'ERCPR': (2, 0x1E, False), 'ESQRT': (0, 0x1E, False),
    'ERSQRT': (1, 0x1E, False), 'ESIN': (0, 0x1F, False), 'EATAN': (1, 0x1F, False),
    'EEXP': (2, 0x1F, False),
}
HOST_LIBRARY = {'EATANxy', 'EATANxz', 'ESIN', 'EATAN', 'EEXP'}


def recip_or_zero(v):
    return 0.0 if v == 0 else 1.0 / v


def efu(op, vec, fsf):
    x, y, z, w = (val(b) for b in vec)
    v = val(vec[fsf])
    squares = x * x + y * y + z * z
    if op == 'ESADD':
        return f32(squares)
    if op == 'ERSADD':
        return f32(recip_or_zero(squares))
    length = math.sqrt(bits_to_float(f32(squares)))
    if op == 'ELENG':
        return f32(length)
    if op == 'ERLENG':
        return f32(recip_or_zero(length))
    if op == 'ESUM':
        return f32(x + y + z + w)
    if op == 'EATANxy':
        return f32(0.0 if x == 0 else math.atan2(y, x))
    if op == 'EATANxz':
        return f32(0.0 if x == 0 else math.atan2(z, x))
    if op == 'ERCPR':
        return f32(recip_or_zero(v))
    if op == 'ESQRT':
        return f32(v if v < 0 else math.sqrt(v))
    if op == 'ERSQRT':
        return f32(v if v < 0 else recip_or_zero(math.sqrt(v)))
    if op == 'ESIN':
        return f32(math.sin(v))
    if op == 'EATAN':
        return f32(math.atan(v))
    try:
        return f32(math.exp(-v))
    except OverflowError:
        return 0x7F800000


# --- Inputs -------------------------------------------------------------------------------

def f(x):
    return f32(x)


SPECIALS = [0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
            MAX_FINITE, 0x00800000, 0x3F800000, 0xBF800000]


def random_value(rng, lo=100, hi=154):
    return rng.randrange(2) << 31 | rng.randrange(lo, hi) << 23 | rng.randrange(1 << 23)


def small_value(rng):
    """Magnitudes up to 16, where every host library agrees within one unit."""
    return random_value(rng, 110, 131)


def main(out_path):
    rng = random.Random(0x5EED26)
    rows = []

    def divider_row(op, s, t, status, note, fsf=1, ftf=3):
        fs = [random_value(rng) for _ in range(4)]
        ft = [random_value(rng) for _ in range(4)]
        fs[fsf], ft[ftf] = s, t
        group, entry = DIVIDER[op]
        q, st = divider(op, s, t, status)
        rows.append((op, note, lox(group, entry, fsf | ftf << 2, 3, 2), fs, ft, status, q, st, 0))

    named = [
        ('DIV', f(0.0), f(0.0), 0, '0/0: invalid'), ('DIV', f(1.0), f(0.0), 0, '1/0: divide'),
        ('DIV', f(-1.0), f(0.0), 0, '-1/+0: negative largest'), ('DIV', f(0.0), 0x80000000, 0, '+0/-0'),
        ('DIV', f(3.0), 0x00000005, 0, 'denormal divisor is zero'),
        ('DIV', f(6.0), f(-3.0), 0x031, 'old bits 4 and 5 move to 10 and 11'),
        ('DIV', f(1.0), f(0.0), 0x031, 'sticky bits with a new divide'),
        ('DIV', f(0.0), f(0.0), 0xFFF, 'every old bit'),
        ('DIV', MAX_FINITE, 0x00800000, 0, 'overflow sanitised to the largest'),
        ('DIV', 0x00800000, MAX_FINITE, 0, 'underflow sanitised to zero'),
        ('DIV', 0x7F800000, f(2.0), 0, 'infinite dividend'), ('DIV', 0x7FC00000, f(1.0), 0, 'NaN dividend'),
        ('SQRT', 0, f(-4.0), 0, 'negative: root of the magnitude, invalid'),
        ('SQRT', 0, 0x80000000, 0, '-0: no flag'), ('SQRT', 0, f(2.0), 0x031, 'status carry'),
        ('SQRT', 0, 0x807FFFFF, 0, 'negative denormal is -0'), ('SQRT', 0, 0xFF800000, 0, '-inf'),
        ('RSQRT', f(0.0), f(0.0), 0, '0/0: invalid and divide, zero'),
        ('RSQRT', 0x80000000, f(0.0), 0, '-0/+0: negative zero'),
        ('RSQRT', f(1.0), f(0.0), 0, '1/0: divide, largest'),
        ('RSQRT', f(-1.0), 0x80000000, 0, '-1/-0: positive largest'),
        ('RSQRT', f(1.0), f(-4.0), 0, 'negative: invalid'), ('RSQRT', f(3.0), f(7.0), 0x031, 'status carry'),
        ('RSQRT', MAX_FINITE, 0x00800000, 0, 'overflow sanitised'),
    ]
    for op, s, t, status, note in named:
        divider_row(op, s, t, status, note)
    for op in DIVIDER:
        for n in range(40):
            s = random_value(rng, 60, 195) if n % 4 else rng.choice(SPECIALS)
            t = random_value(rng, 60, 195) if n % 5 else rng.choice(SPECIALS)
            divider_row(op, s, t, rng.randrange(0x1000), 'random', rng.randrange(4), rng.randrange(4))

    def efu_row(op, vec, note, fsf=1):
        group, entry, vector = EFU[op]
        dest = 0xF if vector else fsf
        ulps = 1 if op in HOST_LIBRARY else 0
        rows.append((op, note, lox(group, entry, dest, 0, 2), list(vec), [0, 0, 0, 0], 0x3C5, efu(op, vec, fsf),
                     0x3C5, ulps))

    def vec(*xs):
        return [f(x) for x in xs]

    efu_row('ESQRT', vec(9, -4, 0, 0), 'negative input stored unchanged')
    efu_row('ESQRT', [0, 0xFF800000, 0, 0], '-inf stored as the sanitised input')
    efu_row('ESQRT', vec(0, 2, 0, 0), 'root')
    efu_row('ESQRT', [0, 0x80000000, 0, 0], '-0')
    efu_row('ERSQRT', vec(0, -4, 0, 0), 'negative input stored unchanged')
    efu_row('ERSQRT', [0, 0x00000003, 0, 0], 'denormal is zero: 0')
    efu_row('ERSQRT', vec(0, 3, 0, 0), 'reciprocal root')
    efu_row('ERCPR', vec(0, 0, 0, 0), 'zero gives zero')
    efu_row('ERCPR', [0, 0x807FFFFF, 0, 0], 'negative denormal gives zero')
    efu_row('ERCPR', vec(0, 3, 0, 0), 'one third')
    efu_row('EATANxy', vec(0, 1, 5, 0), 'x = 0 gives 0')
    efu_row('EATANxz', [0x80000000, 1, f(5), 0], 'x = -0 gives 0')
    efu_row('EATANxy', vec(-1, 1, 0, 0), 'second quadrant')
    efu_row('EATANxz', vec(-1, 0, -1, 0), 'third quadrant')
    efu_row('ESADD', [MAX_FINITE, 0, 0, 0], 'overflow is stored as infinity')
    efu_row('ESADD', [0x7FC00000, f(1), f(2), f(99)], 'NaN sanitised, w ignored')
    efu_row('ERSADD', vec(0, 0, 0, 5), 'zero sum gives zero')
    efu_row('ERSADD', vec(1e-30, 0, 0, 0), 'tiny sum gives infinity')
    efu_row('ELENG', vec(3, 4, 0, 9), 'length 5')
    efu_row('ELENG', [MAX_FINITE, 0, 0, 0], 'sum rounded to infinity first')
    efu_row('ERLENG', vec(0, 0, 0, 1), 'zero length gives zero')
    efu_row('ERLENG', vec(1e-30, 0, 0, 0), 'sum rounds to zero: 0')
    efu_row('ERLENG', vec(3, 4, 0, 0), 'one fifth')
    efu_row('ESUM', vec(1, 2, 3, 4), 'ten')
    efu_row('ESUM', [f(1e30), f(1), f(-1e30), f(1)], 'one rounding in double')
    efu_row('ESIN', vec(0, 1, 0, 0), 'sine')
    efu_row('EATAN', vec(0, 1, 0, 0), 'arc tangent')
    efu_row('EEXP', vec(0, 1, 0, 0), 'e to the minus one')
    efu_row('EEXP', [0, 0xFF7FFFFF, 0, 0], 'overflow is infinity')
    efu_row('EEXP', [0, MAX_FINITE, 0, 0], 'underflow is zero')
    for op in EFU:
        small = op in ('ESIN', 'EATAN', 'EEXP', 'EATANxy', 'EATANxz')
        for n in range(30):
            pick = small_value if small else random_value
            v = [pick(rng) for _ in range(4)]
            if not small and n % 6 == 0:
                v[rng.randrange(4)] = rng.choice(SPECIALS)
            efu_row(op, v, 'random', rng.randrange(4))

    with open(out_path, 'w') as out:
        out.write('// Generated by gen_lower_cases.py. Do not edit.\n#pragma once\n\n#include "vu/lower_case.h"\n\n')
        out.write('inline constexpr LowerFloatCase kLowerFloatCases[] = {\n')
        for op, note, word, fs, ft, status, result, st, ulps in rows:
            words = lambda v: '{' + ', '.join('0x%08X' % x for x in v) + '}'
            out.write('    {"%s", "%s", 0x%08X, %s, %s, 0x%03X, 0x%08X, 0x%03X, %d},\n' %
                      (op, note, word, words(fs), words(ft), status, result, st, ulps))
        out.write('};\n')


if __name__ == '__main__':
    main(sys.argv[1])
