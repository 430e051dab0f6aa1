#!/usr/bin/env python3
"""Makes the disc images of the disc-layer tests and their reference listings.

ISO images come from genisoimage and xorriso; raw, lead-in, multi-part and the sparse
copy over 4 GB are made from them here. For every image listed in refs/ the files that
`isoinfo -l` lists are extracted with `isoinfo -x` beside a manifest of their paths.
"""
import os
import re
import shutil
import subprocess
import sys

SECTOR = 2048


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kw).stdout


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pattern(seed, size):
    # Bytes that differ from sector to sector and from file to file.
    out = bytearray(size)
    x = seed * 2654435761 & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 16 & 0xFF
    return bytes(out)


def tree(root, files):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for name, data in files.items():
        write(os.path.join(root, name), data)


def mkisofs(tool, out, root, *flags):
    if tool == "xorriso":
        run("xorriso", "-as", "mkisofs", "-quiet", *flags, "-o", out, root, stderr=subprocess.DEVNULL)
    else:
        run("genisoimage", "-quiet", *flags, "-o", out, root, stderr=subprocess.DEVNULL)


def bcd(v):
    return (v // 10) * 16 + v % 10


def msf(lsn):
    x = lsn + 150
    return bytes([bcd(x // 4500), bcd(x // 75 % 60), bcd(x % 75)])


def raw_sector(lsn, data, size):
    """A mode 2 form 1 sector (sync, header, sub-header, user data, EDC/ECC left zero);
    2336 drops the sync and header, 2448 adds 96 bytes of sub-channel data."""
    raw = bytes([0] + [0xFF] * 10 + [0]) + msf(lsn) + b"\x02" + b"\x00\x00\x08\x00" * 2 + data + bytes(280)
    if size == 2336:
        return raw[16:]
    if size == 2448:
        return raw + bytes([lsn & 0xFF]) * 96
    return raw


def convert(iso, out, blocksize, offset):
    with open(iso, "rb") as f:
        data = f.read()
    parts = []
    for lsn in range(len(data) // SECTOR):
        block = data[lsn * SECTOR:(lsn + 1) * SECTOR]
        parts.append(block if blocksize == SECTOR else raw_sector(lsn, block, blocksize))
    body = b"".join(parts)
    if offset >= 0:
        body = bytes([0x55]) * offset + body
    else:
        body = body[-offset:]
    write(out, body)


def listing(iso, joliet):
    """Paths of the files `isoinfo -l` lists, and of its directories."""
    args = ["isoinfo", "-l", "-i", iso] + (["-J"] if joliet else [])
    text = run(*args).decode("latin-1")
    files, dirs = [], []
    current = "/"
    for line in text.splitlines():
        m = re.match(r"Directory listing of (.*)$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"([d-])\S*\s.*\]\s\s(.*)$", line)
        if not m:
            continue
        name = m.group(2).rstrip()
        if name in (".", ".."):
            continue
        (dirs if m.group(1) == "d" else files).append(current + name)
    return files, dirs


def references(iso, out, joliet=False):
    files, dirs = listing(iso, joliet)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "manifest.txt"), "w", newline="\n") as manifest:
        for n, path in enumerate(files):
            args = ["isoinfo", "-i", iso, "-x", path] + (["-J"] if joliet else [])
            write(os.path.join(out, "f%03d" % n), run(*args))
            manifest.write("f %03d %s\n" % (n, path))
        for path in dirs:
            manifest.write("d - %s\n" % path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, "src")
    crlf = "\r\n"
    boot2 = ("BOOT2 = cdrom0:\\SLUS_000.00;1" + crlf + "VER = 1.00" + crlf + "VMODE = NTSC" + crlf).encode()

    # A PS2 CD: SYSTEM.CNF with BOOT2, a boot file over several sectors, nested folders.
    tree(src, {
        "SYSTEM.CNF": boot2,
        "SLUS_000.00": pattern(1, 10000),
        "ABC.ELF": pattern(2, 2048),
        "DATA/SUB/FILE.BIN": pattern(3, 5000),
        "DATA/EMPTY.BIN": b"",
        "DATA/ONE.BIN": pattern(4, 1),
        "MODULES/IOPRP.IMG": pattern(5, 4097),
    })
    mkisofs("genisoimage", os.path.join(out, "ps2cd.iso"), src, "-V", "PS2CD")
    references(os.path.join(out, "ps2cd.iso"), os.path.join(out, "refs", "ps2cd"))

    # A PS2 DVD: enough root entries for a root directory over one sector.
    files = {"SYSTEM.CNF": boot2, "SLUS_000.00": pattern(6, 3000)}
    for i in range(90):
        files["F%02d.BIN" % i] = pattern(100 + i, 100 + i * 37)
    tree(src, files)
    mkisofs("xorriso", os.path.join(out, "ps2dvd.iso"), src, "-V", "PS2DVD")
    references(os.path.join(out, "ps2dvd.iso"), os.path.join(out, "refs", "ps2dvd"))

    # The older console: SYSTEM.CNF with BOOT only, and a disc with PSX.EXE only.
    tree(src, {"SYSTEM.CNF": ("BOOT = cdrom:\\SLPS_000.00;1" + crlf).encode(), "SLPS_000.00": pattern(7, 900)})
    mkisofs("genisoimage", os.path.join(out, "ps1cnf.iso"), src)
    tree(src, {"PSX.EXE": pattern(8, 2100)})
    mkisofs("genisoimage", os.path.join(out, "psx.iso"), src)

    # DVD video, and a disc of nothing known.
    tree(src, {"VIDEO_TS/VIDEO_TS.IFO": pattern(9, 3000), "VIDEO_TS/VTS_01_0.IFO": pattern(10, 100)})
    mkisofs("genisoimage", os.path.join(out, "video.iso"), src)
    tree(src, {"SYSTEM.CNF": ("VER = 1.00" + crlf).encode(), "README.TXT": b"nothing to boot\n"})
    mkisofs("genisoimage", os.path.join(out, "other.iso"), src)

    # Joliet: nested folders and long names, read from the supplementary descriptor.
    tree(src, {
        "SYSTEM.CNF": boot2,
        "A Folder With A Long Name/second level/third/a file with a long name.data": pattern(11, 7000),
        "A Folder With A Long Name/second level/MixedCase.Txt": pattern(12, 2049),
        "A Folder With A Long Name/readme for the folder.txt": pattern(13, 333),
        "top level file with quite a long name.bin": pattern(14, 6144),
    })
    mkisofs("genisoimage", os.path.join(out, "joliet.iso"), src, "-J", "-V", "JOLIET")
    references(os.path.join(out, "joliet.iso"), os.path.join(out, "refs", "joliet"), joliet=True)

    # ISO 9660:1999: an enhanced volume descriptor (type 2, version 2, no escape sequence)
    # after the primary one, with long 8-bit names and no versions.
    tree(src, {
        "SYSTEM.CNF": boot2,
        "Long Folder Name/a file with a long name.data": pattern(15, 3000),
        "Long Folder Name/MixedCase.Txt": pattern(16, 100),
        "Long Folder Name/second level/deep file.bin": pattern(17, 4100),
    })
    mkisofs("genisoimage", os.path.join(out, "iso1999.iso"), src, "-iso-level", "4", "-V", "ISO1999")
    references(os.path.join(out, "iso1999.iso"), os.path.join(out, "refs", "iso1999"))
    shutil.rmtree(src)

    # Raw and lead-in copies of the PS2 CD, by (blocksize, offset).
    cd = os.path.join(out, "ps2cd.iso")
    for blocksize, offset in [(2336, 0), (2352, 0), (2448, 0), (2048, 307200), (2352, 307200), (2448, 307200),
                              (2048, -8), (2352, -8)]:
        name = "ps2cd_%d_%s.img" % (blocksize, "m8" if offset < 0 else offset)
        convert(cd, os.path.join(out, name), blocksize, offset)

    # Three parts cut at block edges.
    with open(cd, "rb") as f:
        data = f.read()
    blocks = len(data) // SECTOR
    cuts = [0, 20, blocks // 2, blocks]
    for i in range(3):
        write(os.path.join(out, "parts.I0%d" % i), data[cuts[i] * SECTOR:cuts[i + 1] * SECTOR])

    # A truncated copy that ends inside block 16.
    write(os.path.join(out, "short.iso"), data[:16 * SECTOR + 100])

    # Over 4 GB, sparse: the DVD with marker blocks past 4 GB and a second volume
    # descriptor at block 2,000,000 as the second layer of a dual-layer disc.
    big = os.path.join(out, "big.iso")
    shutil.copyfile(os.path.join(out, "ps2dvd.iso"), big)
    big_blocks = 2400000
    with open(big, "r+b") as f:
        f.truncate(big_blocks * SECTOR)
        f.seek(16 * SECTOR)
        pvd = f.read(SECTOR)
    for lsn in (2000000,):
        run("dd", "of=" + big, "bs=2048", "seek=%d" % lsn, "conv=notrunc", "status=none", input=pvd)
    with open(big, "r+b") as f:
        for lsn in (2097151, 2097152, 2300001, big_blocks - 1):
            f.seek(lsn * SECTOR)
            f.write((b"MARK%08d" % lsn) * (SECTOR // 12) + bytes(SECTOR % 12))


if __name__ == "__main__":
    main()
