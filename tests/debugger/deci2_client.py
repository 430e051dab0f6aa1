#!/usr/bin/env python3
"""A DECI2 host debugger against the program's remote-debugging server.

Starts the program with -deci2 on a free loopback port in a copy of the run folder (boot ROM,
ini, plugins), then drives it as a host debugger would: configuration, registers, memory,
breakpoints, run control, the control, ILOADP and NETMP protocols, console text (TTYP) from a
traced guest, and a table of malformed packets. Every packet is built here from the protocols'
own layouts: an 8-byte header (length, reserved, protocol, source, destination), then for DBGP
the 8-byte DBGP header (unit, type, code, result, count, reserved), for the control protocol
type, code and a 16-bit reserved word, for ILOADP code, action, result, stamp and a 32-bit
module id, for NETMP code and result; TTYP packets carry a 32-bit zero and the text.
"""

import argparse
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

EE, IOP, HOST = ord('E'), ord('I'), ord('H')
PROTO_EE, PROTO_IOP = 0x0230, 0x0130
GETCONF, GETREG, PUTREG, RDMEM, WRMEM = 0, 4, 6, 8, 10
GETBRKPT, PUTBRKPT, BREAK, CONTINUE, RUN = 16, 18, 20, 22, 24
STOP_REPORT = 0x15
PROTO_CONTROL, PROTO_ILOADP, PROTO_NETMP = 0x0001, 0x0150, 0x0400
CONNECT, RESET, MESSAGE, STATUS, KILL, VERSION = 0, 2, 4, 6, 8, 10
START, REMOVE, LIST, INFO, WATCH = 0, 2, 4, 6, 8
MODULE_LIST = 0x800  # the IOP kernel's first module record
LIST_MAX = (65535 - 16) // 4  # module ids a LIST reply holds

EE_CONFIG = [3, 0, 0x230, 0, 0x41F, 1, 7, 32, 32, 1, 255, 255, 31, 0x400, 2, 0x80020C70, 0x100]
IOP_CONFIG = [3, 0, 0x130, 0, 0xF, 1, 5, 62, 32, 1, 0, 0, 7, 0x200, 1, 0x0001E670, 0x100]

HANDOFF_PC = 0x00100008
NOP, BREAK_WORD, JR_RA = 0, 0x0000000D, 0x03E00008
LOOP_SELF = 0x1000FFFF  # beq zero, zero, . (delay slot follows)
ADDIU_V0 = 0x24420001  # addiu v0, v0, 1


def jal(target):
    return (3 << 26) | ((target >> 2) & 0x3FFFFFF)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def packet(proto, src, dst, body=b'', length=None):
    total = 8 + len(body) if length is None else length
    return struct.pack('<HHHBB', total, 0, proto, src, dst) + body


def is_ttyp(proto):
    return 0x0110 <= proto <= 0x011F or 0x0220 <= proto <= 0x022F


def control(type_, code, data=b'', src=HOST, dst=EE, length=None):
    return packet(PROTO_CONTROL, src, dst, struct.pack('<BBH', type_, code, 0) + data, length)


def iloadp(code, module_id=0, action=0, stamp=0, data=b'', length=None):
    return packet(PROTO_ILOADP, HOST, IOP, struct.pack('<BBBBI', code, action, 0, stamp, module_id) + data, length)


def netmp(code, data=b'', result=0, length=None):
    return packet(PROTO_NETMP, HOST, EE, struct.pack('<BB', code, result) + data, length)


def dbgp(dst, type_, unit=0, code=0, count=0, data=b'', length=None, result=0):
    proto = PROTO_IOP if dst == IOP else PROTO_EE
    body = struct.pack('<HBBBBH', unit, type_, code, result, count, 0) + data
    return packet(proto, HOST, dst, body, None if length is None else length)


def is_dbgp(r):
    return r.proto in (PROTO_EE, PROTO_IOP)


class Reply:
    def __init__(self, raw):
        self.raw = raw
        (self.length, self.reserved, self.proto, self.src, self.dst) = struct.unpack_from('<HHHBB', raw)
        if len(raw) >= 16:
            (self.unit, self.type, self.code, self.result, self.count, _) = struct.unpack_from('<HBBBBH', raw, 8)

    def word(self, at):
        return struct.unpack_from('<I', self.raw, at)[0]


class Server:
    """The program under test, in a folder of its own, with its console lines collected."""

    def __init__(self, program, run_dir, wine, port_arg=None, dev_log_flags=None):
        program = os.path.abspath(program)
        self.dir = tempfile.mkdtemp(prefix='kovra_deci2_')
        for sub in ('inis', 'bios', 'plugins'):
            shutil.copytree(os.path.join(run_dir, sub), os.path.join(self.dir, sub))
        if dev_log_flags is not None:
            ini = os.path.join(self.dir, 'inis', 'kovra.ini')
            text = open(ini).read().replace('[Misc]\n', '[Misc]\nDevLogFlags=%d\n' % dev_log_flags, 1)
            open(ini, 'w').write(text)
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            self.port = probe.getsockname()[1]
        cmd = ([wine] if wine else []) + [program, '-deci2', str(self.port) if port_arg is None else port_arg]
        env = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
        self.proc = subprocess.Popen(cmd, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode('latin-1').rstrip('\r\n'))

    def wait_line(self, text, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if any(text in line for line in self.lines):
                return
            if self.proc.poll() is not None:
                time.sleep(0.2)
                break
            time.sleep(0.02)
        check(any(text in line for line in self.lines), 'no console line %r in:\n%s' % (text, self.text()))

    def text(self):
        return '\n'.join(self.lines)

    def log(self):
        """The connection log: the server's own lines and the protocol lines, in order."""
        return [l[l.index('['):] for l in self.lines
                if any(t in l for t in ('[KOVRA] ', '[DBGP ', '[DECI2 ', '[CONTROL ', '[ILOADP ', '[NETMP '))]

    def finish(self, timeout=30):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure('the program did not end after the connection closed')
        self.reader.join(5)
        shutil.rmtree(self.dir, ignore_errors=True)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    def __init__(self, port):
        end = time.time() + 30
        while True:
            try:
                self.sock = socket.create_connection(('127.0.0.1', port), timeout=5)
                break
            except OSError:
                if time.time() > end:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(10)
        self.stops = []
        self.ttyp = []
        self.buf = b''

    def send(self, data):
        self.sock.sendall(data)

    def _read_packet(self, timeout):
        self.sock.settimeout(timeout)
        while len(self.buf) < 2 or len(self.buf) < struct.unpack_from('<H', self.buf)[0]:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure('connection closed while a packet was expected')
            self.buf += chunk
        n = struct.unpack_from('<H', self.buf)[0]
        raw, self.buf = self.buf[:n], self.buf[n:]
        return Reply(raw)

    def _next(self, timeout):
        """The next packet that is not console text; console text is kept aside."""
        while True:
            r = self._read_packet(timeout)
            if not is_ttyp(r.proto):
                return r
            self.ttyp.append(r)

    def reply(self, timeout=10, sent_type=None):
        """The next answer; stop reports that come first are kept aside. A BREAK's answer
        carries the stop report's type: it is the first such packet after the BREAK."""
        while True:
            r = self._next(timeout)
            if is_dbgp(r) and r.length == 16 and r.type == STOP_REPORT and sent_type != BREAK:
                self.stops.append(r)
                continue
            return r

    def stop(self, timeout=10):
        if self.stops:
            return self.stops.pop(0)
        r = self._next(timeout)
        check(is_dbgp(r) and r.length == 16 and r.type == STOP_REPORT, 'expected a stop report, got %r' % r.raw)
        return r

    def silent(self, wait=0.3):
        """True when nothing arrives for a while."""
        self.sock.settimeout(wait)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return True
        self.buf += chunk
        return False

    def ask(self, dst, type_, **kw):
        self.send(dbgp(dst, type_, **kw))
        return self.reply(sent_type=type_)

    # Commands -----------------------------------------------------------------------
    def getconf(self, dst=EE, unit=0):
        return self.ask(dst, GETCONF, unit=unit, data=bytes(68))

    def getreg_ee(self, kind, number):
        r = self.ask(EE, GETREG, count=1, data=struct.pack('<BBH16s', kind, number, 0, bytes(16)))
        return r, r.raw[20:36]

    def putreg_ee(self, kind, number, value):
        return self.ask(EE, PUTREG, count=1, data=struct.pack('<BBH', kind, number, 0) + value)

    def getreg_iop(self, kind, number):
        r = self.ask(IOP, GETREG, count=1, data=struct.pack('<BBHI', kind, number, 0, 0))
        return r, r.word(20)

    def putreg_iop(self, kind, number, value):
        return self.ask(IOP, PUTREG, count=1, data=struct.pack('<BBHI', kind, number, 0, value))

    def ee_pc(self):
        r, v = self.getreg_ee(2, 14)
        check(r.result == 0, 'GETREG EPC result %d' % r.result)
        return struct.unpack_from('<I', v)[0]

    def set_pc(self, pc):
        check(self.putreg_ee(2, 14, struct.pack('<I12x', pc)).result == 0, 'PUTREG EPC')

    def rdmem(self, address, length, align=2, space=0, unit=0, dst=EE):
        return self.ask(dst, RDMEM, unit=unit, data=struct.pack('<BBHII', space, align, 0, address, length))

    def wrmem(self, address, data, align=2, space=0, unit=0, dst=EE, length=None):
        at = data_offset(align)
        body = struct.pack('<BBHII', space, align, 0, address, len(data) if length is None else length)
        body += bytes(at - 16 - len(body)) + data
        return self.ask(dst, WRMEM, unit=unit, data=body)

    def write_words(self, address, words):
        r = self.wrmem(address, struct.pack('<%dI' % len(words), *words))
        check(r.result == 0, 'WRMEM of code at %08X: result %d' % (address, r.result))

    def iop_write(self, address, data):
        for at in range(0, len(data), 0xF000):
            part = data[at:at + 0xF000]
            r = self.wrmem(address + at, part, align=0, dst=IOP)
            check(r.result == 0, 'WRMEM of IOP memory at %08X: result %d' % (address + at, r.result))

    def putbrkpt(self, entries, dst=EE):
        data = b''.join(struct.pack('<Ii', a, c) for a, c in entries)
        return self.ask(dst, PUTBRKPT, count=len(entries), data=data)

    def cont(self, code=0, count=0):
        held = len(self.stops)
        r = self.ask(EE, CONTINUE, code=code, count=count)
        check(len(self.stops) == held, 'a stop report came before the CONTINUE reply')
        return r

    def brk(self):
        return self.ask(EE, BREAK)

    def close(self):
        self.send(packet(0, HOST, EE))
        self.sock.close()


def data_offset(align):
    size = 1 << align
    return (28 + size - 1) & ~(size - 1)


def listening_address(port):
    """The local address of the listening socket on this port, from the kernel's table."""
    for name in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            rows = open(name).read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            addr, hexport = fields[1].split(':')
            if int(hexport, 16) == port and fields[3] == '0A':
                return addr
    return None


# Scenarios -----------------------------------------------------------------------------

def exchange(c, srv):
    """The host debugger's ordinary session."""
    for dst, unit, record in ((EE, 0, EE_CONFIG), (EE, 1, EE_CONFIG), (EE, 2, EE_CONFIG), (IOP, 0, IOP_CONFIG)):
        r = c.getconf(dst, unit)
        check((r.type, r.result, r.length) == (1, 0, 84), 'GETCONF header %r' % ((r.type, r.result, r.length),))
        check((r.src, r.dst) == (dst, HOST), 'GETCONF nodes not swapped')
        check(r.proto == (PROTO_IOP if dst == IOP else PROTO_EE), 'GETCONF protocol')
        check(list(struct.unpack_from('<17I', r.raw, 16)) == record, 'GETCONF record of %c unit %d' % (dst, unit))

    # EPC stands for the pc, and reading it leaves EPC equal to the pc.
    check(c.ee_pc() == HANDOFF_PC, 'the pc after the BIOS run')
    r, v = c.getreg_ee(2, 14)
    check(struct.unpack_from('<I', v)[0] == HANDOFF_PC, 'EPC read twice')

    r, old_iop = c.getreg_iop(3, 14)
    check(r.result == 0 and r.length == 24, 'IOP GETREG EPC')
    check(c.putreg_iop(3, 14, 0x00001234).result == 0, 'IOP PUTREG EPC')
    r, now = c.getreg_iop(3, 14)
    check(now == 0x00001234, 'PUTREG IOP kind 3 number 14 did not move the IOP pc: %08X' % now)
    c.putreg_iop(3, 14, old_iop)

    # Registers of several kinds round-trip, narrow ones in their low bytes.
    value = bytes(range(1, 17))
    for kind, number, width in ((0, 5, 16), (1, 0, 8), (1, 3, 8), (1, 4, 4), (5, 7, 4), (7, 3, 16), (10, 2, 4)):
        check(c.putreg_ee(kind, number, value).result == 0, 'PUTREG %d/%d' % (kind, number))
        r, got = c.getreg_ee(kind, number)
        check(got[:width] == value[:width], 'GETREG %d/%d gave %s' % (kind, number, got.hex()))
    # Two entries of an unknown kind count themselves into entry 0.
    r = c.ask(EE, GETREG, count=2, data=struct.pack('<BBHQ8sBBH16s', 11, 0, 0, 40, bytes(8), 11, 0, 0, bytes(16)))
    check(struct.unpack_from('<Q', r.raw, 20)[0] == 42, 'unknown kinds add one each to entry 0')

    # Memory round trips at every access size; the data start at 28 rounded up to it.
    for align in range(6):
        size = 1 << align
        address = 0x00180000 + 0x100 * align
        data = bytes((i * 7 + align) & 0xFF for i in range(8 * size))
        w = c.wrmem(address, data, align)
        check((w.type, w.result, w.length) == (WRMEM + 1, 0, 28), 'WRMEM align %d: %r' % (align, (w.result, w.length)))
        r = c.rdmem(address, len(data), align)
        at = data_offset(align)
        check(r.result == 0 and r.length == at + len(data), 'RDMEM align %d length %d' % (align, r.length))
        check(r.raw[at:] == data, 'RDMEM align %d gave other bytes' % align)
    check(c.rdmem(0x00100002, 4, 2).result == 1, 'misaligned RDMEM')
    r = c.rdmem(0x04000000, 16, 2)
    check(r.result == 0x11 and r.length == 28 + 16, 'RDMEM between 32 and 128 MB')
    for space, unit in ((1, 1), (2, 1), (1, 2), (2, 2)):
        data = bytes((space * 16 + unit + i) & 0xFF for i in range(16))
        check(c.wrmem(0x40, data, 2, space, unit).result == 0, 'WRMEM VU space %d unit %d' % (space, unit))
        check(c.rdmem(0x40, 16, 2, space, unit).raw[28:] == data, 'RDMEM VU space %d unit %d' % (space, unit))

    # A table breakpoint stops a CONTINUE with 0x22 at its address.
    c.write_words(0x00200000, [NOP, NOP, NOP, NOP, NOP, LOOP_SELF, NOP])
    c.set_pc(0x00200000)
    check(c.putbrkpt([(0x00200010, -1)]).result == 0, 'PUTBRKPT')
    r = c.ask(EE, GETBRKPT)
    check(r.count == 1 and r.length == 24 and struct.unpack_from('<Ii', r.raw, 16) == (0x00200010, -1), 'GETBRKPT')
    check(c.cont(0, 0).type == CONTINUE + 1, 'CONTINUE reply')
    s = c.stop()
    check((s.proto, s.src, s.dst, s.result, s.code) == (PROTO_EE, EE, HOST, 0x22, 0), 'table stop report %r' %
          ((s.proto, s.src, s.dst, s.result, s.code),))
    check(c.ee_pc() == 0x00200010, 'pc at the breakpoint')
    check(c.putbrkpt([]).result == 0, 'PUTBRKPT none')

    # A BREAK word stops again and again without running.
    c.write_words(0x00200404, [NOP])
    c.write_words(0x00200400, [BREAK_WORD])
    c.set_pc(0x00200400)
    for _ in range(2):
        c.cont(0, 0)
        check(c.stop().result == 0x22, 'BREAK word stop')
        check(c.ee_pc() == 0x00200400, 'the BREAK word ran')

    # NEXT with count 1 runs a whole call and stops behind its delay slot.
    c.write_words(0x00200100, [jal(0x00200200), NOP, NOP, NOP])
    c.write_words(0x00200200, [ADDIU_V0, ADDIU_V0, JR_RA, NOP])
    c.set_pc(0x00200100)
    c.cont(2, 1)
    s = c.stop()
    check((s.result, s.count, s.code) == (0x23, 0, 2), 'NEXT stop report %r' % ((s.result, s.count, s.code),))
    check(c.ee_pc() == 0x00200108, 'NEXT over a JAL stopped at %08X' % c.ee_pc())
    # STEP with count 1 goes into the call instead.
    c.set_pc(0x00200100)
    c.cont(1, 1)
    check(c.stop().result == 0x23, 'STEP stop')
    check(c.ee_pc() == 0x00200200, 'STEP into the call')

    # BREAK while stopped answers 0x20, while running 0x21; both with code 0xFF.
    r = c.brk()
    check((r.result, r.code) == (0x20, 0xFF), 'BREAK while stopped %r' % ((r.result, r.code),))
    c.set_pc(0x00200014)
    c.cont(0, 0)
    time.sleep(0.2)
    r = c.brk()
    check((r.result, r.code) == (0x21, 0xFF), 'BREAK while running %r' % ((r.result, r.code),))
    check(c.silent(), 'a stop report after BREAK')

    # RUN puts its arguments at physical 0, the entry in the pc and gp in r28.
    args = [b'hello', b'abc']
    body = struct.pack('<IIIII', 0x00200014, 0x00123450, 0, 0, len(args))
    body += b''.join(struct.pack('<I', len(a)) for a in args) + b''.join(args)
    r = c.ask(EE, RUN, data=body)
    check((r.type, r.result, r.length) == (RUN + 1, 0, 16), 'RUN reply %r' % ((r.type, r.result, r.length),))
    time.sleep(0.2)
    check(c.brk().result == 0x21, 'RUN did not start the run thread')
    check(c.rdmem(0, 8).raw[28:36] == b'helloabc', 'RUN arguments at physical 0')
    r, gp = c.getreg_ee(0, 28)
    check(struct.unpack_from('<I', gp)[0] == 0x00123450, 'RUN gp')
    check(c.ee_pc() in (0x00200014, 0x00200018), 'RUN entry')


def malformed(c, srv):
    """Requests that lie about their sizes: refused, and the server answers on."""
    def still_answers(what):
        r = c.getconf()
        check(r.type == 1 and r.word(16 + 8) == 0x230, 'GETCONF after %s' % what)

    # A DBGP packet shorter than its header is logged, not answered.
    c.send(packet(PROTO_EE, HOST, EE, bytes(4)))
    still_answers('a short DBGP packet')

    # Unknown protocols get no reply.
    c.send(packet(0x0999, HOST, EE, bytes(8)))
    still_answers('an unknown protocol')

    # Entries beyond the packet.
    for dst, kind in ((EE, 0), (IOP, 2)):
        for type_ in (GETREG, PUTREG):
            r = c.ask(dst, type_, count=255, data=struct.pack('<BBH', kind, 1, 0) + bytes(16))
            check(r.result == 0x11, 'count 255 in a short packet: %d' % r.result)
    still_answers('entries beyond the packet')

    # Numbers past the end of their kind.
    ee_kinds = {0: 32, 1: 5, 2: 32, 5: 32, 6: 32, 7: 32, 8: 32, 9: 32, 10: 32}
    iop_kinds = {1: 2, 2: 32, 3: 32, 6: 32, 7: 32}
    before = c.rdmem(0x00180000, 64).raw
    for kind, first in ee_kinds.items():
        for number in range(first, 256):
            r, _ = c.getreg_ee(kind, number)
            check(r.result == 0x11, 'EE GETREG %d/%d result %d' % (kind, number, r.result))
            check(c.putreg_ee(kind, number, b'\xff' * 16).result == 0x11, 'EE PUTREG %d/%d' % (kind, number))
    for kind, first in iop_kinds.items():
        for number in range(first, 256):
            r, _ = c.getreg_iop(kind, number)
            check(r.result == 0x11, 'IOP GETREG %d/%d result %d' % (kind, number, r.result))
            check(c.putreg_iop(kind, number, 0xFFFFFFFF).result == 0x11, 'IOP PUTREG %d/%d' % (kind, number))
    check(c.rdmem(0x00180000, 64).raw == before, 'refused PUTREGs wrote somewhere')
    still_answers('register numbers out of range')

    # Memory ranges that run past their memory or past the reply.
    cases = [
        ('RDMEM length 0xFFFFFFFF', dict(address=0x00100000, length=0xFFFFFFFF, align=0)),
        ('RDMEM across the end of EE RAM', dict(address=0x01FFFFF0, length=0x20)),
        ('RDMEM across the end of VU0 micro memory', dict(address=0xFF0, length=0x20, space=1, unit=1)),
        ('RDMEM across the end of VU1 data memory', dict(address=0x3FF0, length=0x20, space=2, unit=2)),
        ('RDMEM beyond the largest reply', dict(address=0x00100000, length=0xFFF0)),
        ('RDMEM of IOP memory across its end', dict(address=0x007FFFF0, length=0x20, dst=IOP)),
    ]
    for what, kw in cases:
        r = c.rdmem(**kw)
        check(r.result == 0x11, '%s: result %d' % (what, r.result))
        still_answers(what)
    r = c.rdmem(0x007FFFF0, 0x10, dst=IOP)
    check(r.result == 0 and r.length == 28 + 0x10, 'RDMEM of IOP memory to its end')

    # Write data that the packet does not carry.
    for what, kw in (('EE', dict(address=0x00180000)), ('VU1 micro', dict(address=0x100, space=1, unit=2)),
                     ('IOP', dict(address=0x00010000, dst=IOP))):
        before = c.rdmem(**kw, length=64).raw[28:]
        r = c.wrmem(data=b'\x55' * 8, length=64, **kw)
        check(r.result == 0x11, 'WRMEM %s data past the packet: %d' % (what, r.result))
        check(c.rdmem(**kw, length=64).raw[28:] == before, 'WRMEM %s past the packet wrote' % what)
    still_answers('WRMEM data past the packet')

    # RUN arguments that the packet does not hold.
    pc = c.ee_pc()
    for argc, lengths in ((0xFFFFFFFF, []), (2, [4, 0x7FFFFFFF]), (1, [100])):
        body = struct.pack('<IIIII', 0x00200000, 0, 0, 0, argc) + b''.join(struct.pack('<I', n) for n in lengths)
        r = c.ask(EE, RUN, data=body)
        check((r.result, r.length) == (0x11, 16), 'RUN argc %X: %r' % (argc, (r.result, r.length)))
    check(c.ee_pc() == pc, 'a refused RUN moved the pc')
    still_answers('RUN arguments beyond the packet')

    # Too many breakpoints.
    r = c.putbrkpt([(0x00200000 + 4 * i, -1) for i in range(33)])
    check((r.result, r.length) == (1, 16), 'PUTBRKPT 33: %r' % ((r.result, r.length),))
    check(c.ask(EE, GETBRKPT).count == 0, 'PUTBRKPT 33 changed the table')
    still_answers('PUTBRKPT 33')

    # Two packets in one send: both answered, in order.
    c.send(dbgp(EE, GETCONF, data=bytes(68)) + dbgp(IOP, GETCONF, data=bytes(68)))
    check(c.reply().word(24) == 0x230 and c.reply().word(24) == 0x130, 'two packets in one send')



# Control, ILOADP and NETMP ---------------------------------------------------------------

def module_record(next_, name, module_id, version=0, flags=0, words=(0, 0, 0, 0)):
    """One IOP module record: next, name address, version, flags, id, then four words at 24."""
    return struct.pack('<IIHHH10x4I', next_, name, version, flags, module_id, *words)


def reset_notices():
    """The control notices that follow a NETMP RESET's answer: (source, code, value)."""
    notices = [(HOST, 0, IOP), (HOST, 0, EE), (IOP, 1, 0x0150)]
    for i in range(10):
        notices += [(EE, 1, 0x0220 + i), (EE, 1, 0x0110 + i)]
    return notices + [(EE, 1, 0x022F), (EE, 1, 0x011F)]


def protocols(c, srv):
    """The host's connection management, and the IOP's module list."""
    # Control: the echo with code + 1 and length 12; the nodes stay as they came.
    c.send(control(2, 0, struct.pack('<H', 0x49), src=HOST, dst=EE))
    r = c.reply()
    check((r.length, r.proto, r.src, r.dst) == (12, PROTO_CONTROL, HOST, EE), 'control reply header %r' % r.raw)
    check(r.raw[8:10] == bytes([2, 1]), 'control reply type and code %r' % r.raw)

    # NETMP: code + 1, result 0, length 10, nodes not swapped.
    def ask(request):
        c.send(request)
        r = c.reply()
        check(r.proto == PROTO_NETMP and (r.src, r.dst) == (HOST, EE), 'NETMP reply header %r' % r.raw)
        check(r.raw[8] == request[8] + 1 and r.raw[9] == 0, 'NETMP reply code %r' % r.raw)
        return r

    r = ask(netmp(CONNECT, struct.pack('<BBH', 1, 0, 0x0150) + struct.pack('<BBH', 2, 0, 0x0230)))
    check(r.length == 10, 'CONNECT reply length %d' % r.length)
    r = ask(netmp(VERSION, b'host-1.0\0'))
    check(r.length == 15 and r.raw.endswith(b'0.2.0'), 'VERSION reply %r' % r.raw)
    r = ask(netmp(STATUS, struct.pack('<H', 0xBEEF)))
    check(r.length == 12 and r.raw[10:12] == struct.pack('<H', 0xBEEF), 'STATUS reply %r' % r.raw)
    check(ask(netmp(KILL, struct.pack('<H', 0x0230))).length == 10, 'KILL reply')
    check(ask(netmp(MESSAGE, b'hello there\0')).length == 10, 'MESSAGE reply')
    check(ask(netmp(12, result=5)).length == 10, 'unknown NETMP code reply')

    # RESET: its answer, then exactly the notices, in order.
    r = ask(netmp(RESET, struct.pack('<HQQ', 0, 0x0123456789ABCDEF, 0x42)))
    check(r.length == 10, 'RESET reply length %d' % r.length)
    for i, (src, code, value) in enumerate(reset_notices()):
        n = c.reply()
        want = struct.pack('<HHHBBBBHH', 14, 0, PROTO_CONTROL, src, HOST, 2, code, 0, value)
        check(n.raw == want, 'RESET notice %d: %r, not %r' % (i, n.raw, want))
    check(c.silent(), 'more than the RESET notices')

    # ILOADP over two records written here.
    c.iop_write(0x880, b'abc\0')
    c.iop_write(0x980, b'second-module\0')
    c.iop_write(MODULE_LIST, module_record(0x900, 0x880, 0x11, 0x0102, 0x0003,
                                            (0x11111111, 0x22222222, 0x33333333, 0x44444444)))
    c.iop_write(0x900, module_record(0, 0x980, 0x22))

    def ask_iloadp(code, module_id=0, action=0, stamp=0):
        c.send(iloadp(code, module_id, action, stamp))
        r = c.reply()
        check(r.proto == PROTO_ILOADP and (r.src, r.dst) == (IOP, HOST), 'ILOADP reply header %r' % r.raw[:16])
        check(r.raw[8] == code + 1 and r.raw[10] == 0, 'ILOADP reply code and result %r' % r.raw[:16])
        return r

    r = ask_iloadp(LIST)
    check(r.length == 24 and struct.unpack_from('<2I', r.raw, 16) == (0x11, 0x22), 'LIST %r' % r.raw)
    r = ask_iloadp(INFO, 0x11, 3, 4)
    check(r.length == 52, 'INFO of "abc": length %d' % r.length)
    check(struct.unpack_from('<HH4I3I', r.raw, 16) == (0x0102, 0x0003, 0x11111111, 0x22222222, 0x33333333,
                                                        0x44444444, 0, 0, 0), 'INFO fields %r' % r.raw[16:48])
    check(r.raw[48:52] == b'abc\0', 'INFO name %r' % r.raw[48:])
    r = ask_iloadp(INFO, 0x22)
    check(r.length == 64 and r.raw[48:62] == b'second-module\0', 'INFO of the second record %r' % r.raw[48:])
    check(ask_iloadp(INFO, 0x33).length == 16, 'INFO of an id no record carries')
    check(ask_iloadp(INFO, 0x10011).length == 16, 'INFO compares the whole 32-bit id')
    for code in (START, REMOVE, WATCH, 10):
        check(ask_iloadp(code, 0x11).length == 16, 'ILOADP code %d reply length' % code)


def protocols_log():
    return [
        '[NETMP H->E/0012] code=CONNECT 0150/1 0230/2', '[NETMP H->E/0013] code=VERSION host-1.0',
        '[NETMP H->E/000C] code=STATUS', '[NETMP H->E/000C] code=KILL protocol=0x0230',
        '[NETMP H->E/0016] code=MESSAGE hello there', '[NETMP H->E/000A] code=12[unknown] result=5',
        '[NETMP H->E/001C] code=RESET EE=0x123456789ABCDEF IOP=0x42',
        '[ILOADP H->I/0010] code=LIST action=0 stamp=0 moduleId=0x0',
        '[ILOADP H->I/0010] code=INFO action=3 stamp=4 moduleId=0x11',
        '[ILOADP H->I/0010] code=START action=0 stamp=0 moduleId=0x11',
        '[ILOADP H->I/0010] code=REMOVE action=0 stamp=0 moduleId=0x11',
        '[ILOADP H->I/0010] code=WATCH action=0 stamp=0 moduleId=0x11', '[ILOADP H->I/0010] code=10[unknown]']


def malformed_protocols(c, srv):
    """Module lists and texts that run on, and packets shorter than their headers."""
    def still_answers(what):
        r = c.getconf()
        check(is_dbgp(r) and r.type == 1 and r.word(16 + 8) == 0x230, 'GETCONF after %s' % what)

    def list_ids():
        c.send(iloadp(LIST))
        r = c.reply()
        check(r.proto == PROTO_ILOADP, 'LIST answered with %r' % r.raw[:16])
        return r.length, struct.unpack_from('<%dI' % ((r.length - 16) // 4), r.raw, 16)

    def info(module_id):
        c.send(iloadp(INFO, module_id))
        return c.reply()

    c.iop_write(0x7F0, bytes(16))  # an empty name
    # A list that loops: as many records as a LIST reply holds, then the walk ends.
    c.iop_write(MODULE_LIST, module_record(MODULE_LIST, 0x7F0, 0x44))
    length, ids = list_ids()
    check(length == 16 + 4 * LIST_MAX and set(ids) == {0x44}, 'looping list: length %d' % length)
    check(info(0x45).length == 16, 'INFO in a looping list')
    still_answers('a looping module list')

    # A chain longer than a reply: records 16 bytes apart, ids 0, 1, 2, ...
    count = 20000
    base = 0x00020000
    cells = b''.join(struct.pack('<IIHHHH', base + 16 * (i + 1) if i + 1 < count else 0, 0x7F0, 0, 0, i, 0)
                     for i in range(count))
    c.iop_write(base, cells)
    c.iop_write(MODULE_LIST, module_record(base, 0x7F0, 0xFFFF))
    length, ids = list_ids()
    check(length == 16 + 4 * LIST_MAX and ids == (0xFFFF,) + tuple(range(LIST_MAX - 1)),
          'a chain longer than a reply: length %d' % length)
    check(info(LIST_MAX - 2).length == 52, 'INFO of the last record a reply holds')
    check(info(LIST_MAX - 1).length == 16, 'INFO beyond the records a reply holds')
    still_answers('a chain longer than a reply')

    # Names that run off their page: read to the page's end; a whole page of them to the
    # reply's end.
    c.iop_write(0x0007FFFC, b'wxyz')
    c.iop_write(0x00080000, b'more\0')
    c.iop_write(MODULE_LIST, module_record(0x900, 0x0007FFFC, 0x55))
    c.iop_write(0x900, module_record(0, 0x00090000, 0x56))
    c.iop_write(0x00090000, b'n' * 0x10000)
    r = info(0x55)
    check(r.length == 56 and r.raw[48:53] == b'wxyz\0', 'a name off its page: %r' % r.raw[48:])
    r = info(0x56)
    check(r.length == 65532 and r.raw[48:] == b'n' * 65480 + b'\0' + bytes(3),
          'a page-long name: length %d' % r.length)
    still_answers('names running off their page')

    # Texts that fill the packet without a zero, short and long.
    for code, filler in ((MESSAGE, b'm'), (VERSION, b'v')):
        for n in (3, 65535 - 10):
            c.send(netmp(code, filler * n))
            r = c.reply()
            check(r.raw[8] == code + 1 and r.length == (15 if code == VERSION else 10),
                  'NETMP %d text of %d' % (code, n))
    # A CONNECT list longer than the log line.
    c.send(netmp(CONNECT, struct.pack('<BBH', 7, 0, 0x0230) * ((65535 - 10) // 4) + b'\x07'))
    check(c.reply().length == 10, 'a long CONNECT')
    still_answers('texts filling their packets')

    # Shorter than their headers: logged, not answered.
    c.send(netmp(CONNECT, length=9)[:9])
    for n in (8, 11):
        c.send(control(0, 0, length=n)[:n])
    for n in (8, 15):
        c.send(iloadp(LIST, length=n)[:n])
    c.send(netmp(VERSION, length=8)[:8])
    still_answers('short packets')
    check(not c.ttyp, 'console text without a trace source')


def check_protocols_log(srv):
    log = srv.log()
    check(not any(l.startswith('[CONTROL H->E/000E]') or 'Protocol=0x0001' in l for l in log),
          'a log line for a control packet')
    for name, prefix, want in (('MESSAGE', '[NETMP H->E/000D] code=MESSAGE ', 'mmm'),
                               ('VERSION', '[NETMP H->E/000D] code=VERSION ', 'vvv'),
                               ('long MESSAGE', '[NETMP H->E/FFFF] code=MESSAGE ', 'm'),
                               ('long VERSION', '[NETMP H->E/FFFF] code=VERSION ', 'v'),
                               ('long CONNECT', '[NETMP H->E/FFFF] code=CONNECT', ' 0230/7')):
        lines = [l for l in log if l.startswith(prefix)]
        check(len(lines) == 1, '%s: %r' % (name, lines))
        line = lines[0]
        body = line[len(prefix):]
        check(len(line) <= 1023 and body and body == want * (len(body) // len(want)),
              '%s log line: length %d, %r' % (name, len(line), line[:80]))
        if 'long' not in name:
            check(body == want, '%s text read past the packet: %r' % (name, body))
        else:
            check(len(line) > 1000, '%s log line cut short: %d' % (name, len(line)))
    for want in ('[NETMP H->E/0009] malformed', '[CONTROL H->E/0008] malformed', '[CONTROL H->E/000B] malformed',
                 '[ILOADP H->I/0008] malformed', '[ILOADP H->I/000F] malformed', '[NETMP H->E/0008] malformed'):
        check(any(l.startswith(want) for l in log), 'no %r line' % want)


# Console text ---------------------------------------------------------------------------

MFC0_V0_STATUS = 0x40026000  # mfc0 v0, $12: a "COP0 log" trace line
COP0_LOG = 1 << 9


def ttyp_text(p):
    """The text of a TTYP packet, after checking its header."""
    check(p.proto == 0x0110 and p.src == 0 and p.dst == HOST, 'TTYP header %r' % p.raw[:12])
    check(p.reserved == 0 and p.word(8) == 0 and p.length == len(p.raw) >= 12, 'TTYP fields %r' % p.raw[:12])
    return p.raw[12:].decode('latin-1')


def console_text(c, srv):
    """Every trace line of the run thread's steps arrives whole, in order, between whole replies."""
    c.write_words(0x00200100, [MFC0_V0_STATUS, MFC0_V0_STATUS, MFC0_V0_STATUS, BREAK_WORD])
    c.set_pc(0x00200100)
    check(not c.ttyp, 'console text before the run')
    c.cont(0, 0)
    check(c.stop().result == 0x22, 'the traced run stops at its BREAK word')
    pcs = [ttyp_text(p)[:11] for p in c.ttyp]
    check(pcs == ['E/%08x ' % (0x00200104 + 4 * i) for i in range(3)], 'traced lines %r' % pcs)
    c.ttyp.clear()

    # A traced loop while the host asks: whole packets only, replies among the lines.
    c.write_words(0x00200200, [MFC0_V0_STATUS, 0x1000FFFE, NOP])
    c.set_pc(0x00200200)
    c.send(dbgp(EE, CONTINUE))
    replies = lines = asked = 0
    while replies < 21 or lines < 40:
        p = c._read_packet(10)
        if is_ttyp(p.proto):
            check(ttyp_text(p).startswith('E/00200204 '), 'a loop line %r' % p.raw[:40])
            lines += 1
            # Each question goes out while the run thread traces.
            if asked < 20:
                c.send(dbgp(EE, GETCONF, data=bytes(68)))
                asked += 1
            continue
        check(is_dbgp(p) and p.type in (CONTINUE + 1, GETCONF + 1), 'a packet inside another: %r' % p.raw[:16])
        check(p.type == GETCONF + 1 or replies == 0, 'CONTINUE answered late')
        check(p.type != GETCONF + 1 or p.length == 84 and p.word(24) == 0x230, 'GETCONF reply %r' % p.raw[:32])
        replies += 1
    r = c.brk()
    check(r.result == 0x21, 'BREAK of the traced loop: %d' % r.result)
    c.ttyp.clear()
    check(c.silent(), 'console text after the BREAK')

def expect_log(srv, expected):
    log = srv.log()
    at = 0
    for want in expected:
        while at < len(log) and not log[at].startswith(want):
            at += 1
        check(at < len(log), 'log line %r missing or out of order in:\n%s' % (want, '\n'.join(log)))
        at += 1


def run_session(args, body, port_arg=None, dev_log_flags=None):
    srv = Server(args.program, args.run_dir, args.wine, port_arg, dev_log_flags)
    try:
        srv.wait_line('[KOVRA] Listening for a connection to establish...')
        c = Client(srv.port)
        body(c, srv)
        code = srv.finish()
        check(code == 0, 'exit code %d' % code)
        return srv
    except BaseException:
        sys.stderr.write(srv.text() + '\n')
        srv.kill()
        raise


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--run-dir', required=True)
    ap.add_argument('--wine', default='')
    ap.add_argument('--quick', action='store_true', help='one cut-length session instead of eight')
    args = ap.parse_args()

    def full(c, srv):
        check(listening_address(srv.port) in (None, '0100007F'), 'the server listens beyond 127.0.0.1')
        exchange(c, srv)
        malformed(c, srv)
        protocols(c, srv)
        malformed_protocols(c, srv)
        c.close()

    srv = run_session(args, full)
    expect_log(srv, [
        '[KOVRA] ', '[KOVRA] Port %d is opened' % srv.port, '[KOVRA] Listening for a connection to establish...',
        '[KOVRA] Connected to 127.0.0.1 on remote port', '[KOVRA] Start serving...',
        '[DBGP H->E/0054] CPU/GETCONF', '[DBGP H->E/0054] VU0/GETCONF', '[DBGP H->E/0054] VU1/GETCONF',
        '[DBGP H->I/0054] CPU/GETCONF', '[DBGP H->E/0024] CPU/GETREG count=1 kind[0]=2 number[0]=14',
        '[DBGP H->E/0010] CPU/BREAK count=0', '[DBGP H->E/000C] malformed',
        '[DECI2 H->E/0010] Protocol=0x0999', '[DBGP H->E/0118] CPU/PUTBRKPT count=33TOO MANY']
        + protocols_log() + ['[KOVRA] Connection closed. THE END'])
    check_protocols_log(srv)
    check(any(l.startswith('[DBGP H->E/0020] CPU/WRMEM 00200400/4 BREAKPOINT') for l in srv.log()),
          'WRMEM of a BREAK word is not marked')

    # A traced guest: its lines come to the host as console text.
    def traced(c, srv):
        console_text(c, srv)
        c.close()
    run_session(args, traced, dev_log_flags=COP0_LOG)

    # Lengths below the header end the connection with a line of their own.
    for n in ([3] if args.quick else range(8)):
        def short(c, srv, n=n):
            c.getconf()
            c.send(struct.pack('<H', n) + bytes(6))
            check(c.sock.recv(16) == b'', 'the connection stayed open after length %d' % n)
        srv = run_session(args, short)
        expect_log(srv, ['[KOVRA] Packet length %d is shorter' % n, '[KOVRA] Connection closed. THE END'])

    # A packet cut short by a closing peer.
    def cut(c, srv):
        c.send(dbgp(EE, GETCONF, data=bytes(68))[:50])
        time.sleep(0.2)
        c.sock.close()
    srv = run_session(args, cut)
    expect_log(srv, ['[KOVRA] Start serving...', '[KOVRA] Connection closed. THE END'])
    check(not any('GETCONF' in l for l in srv.log()), 'a cut packet was served')

    print('deci2 client: all checks passed')


if __name__ == '__main__':
    try:
        main()
    except Failure as f:
        sys.stderr.write('FAILED: %s\n' % f)
        sys.exit(1)
