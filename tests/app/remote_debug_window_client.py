#!/usr/bin/env python3
"""The host debugger's side of the connection dialog's test, run on the host by the Windows
test: connects to the program under Wine, asks for its configuration and the pc, and then
either leaves the EE stepping an endless loop until the server drops the connection
("hold") or closes at once ("close"). Progress goes to a file, one word a line, so the
Windows side can follow it: "ready" once the run has started, "closed" when the server
ended the connection, "done" after a close, "failed <why>" on an error."""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'debugger'))
import deci2_client as d  # noqa: E402


def note(path, text):
    with open(path, 'a') as f:
        f.write(text + '\n')


def main():
    mode, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        c = d.Client(port)
        r = c.getconf()
        d.check((r.type, r.result, r.length) == (1, 0, 84), 'GETCONF %r' % ((r.type, r.result, r.length),))
        pc = c.ee_pc()
        d.check(pc == d.HANDOFF_PC, 'pc %08X after the BIOS run' % pc)
        if mode == 'close':
            c.close()
            note(out, 'done')
            return 0
        # An endless loop at the pc, then a run that never stops by itself.
        c.write_words(pc, [d.LOOP_SELF, d.NOP])
        d.check(c.cont(0, 0).type == d.CONTINUE + 1, 'CONTINUE reply')
        note(out, 'ready')
        c.sock.settimeout(1)
        end = time.time() + 120
        while time.time() < end:
            try:
                if c.sock.recv(65536) == b'':
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        else:
            raise d.Failure('the server kept the connection open')
        note(out, 'closed')
        return 0
    except (d.Failure, OSError, struct.error) as e:
        note(out, 'failed %s' % e)
        return 1


if __name__ == '__main__':
    sys.exit(main())
