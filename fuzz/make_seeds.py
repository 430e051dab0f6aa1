#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets that read files from the test fixtures.

make_seeds.py OUT GUEST_DIR SYSTEM_DISCS

OUT/<target>/ receives: elf_load the guest ELFs of the tests; iso_image and disc_boot the
disc images of the disc-layer tests (made here with tests/iop_disc/make_images.py) and the
boot discs of the system tests, in the targets' compact block form; memcard small card
files with operations. Only the non-zero blocks of an image are kept, each cut after its
last non-zero byte, so that the seeds stay small.
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_IMAGES = os.path.join(HERE, "..", "tests", "iop_disc", "make_images.py")
SECTOR = 2048


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sparse_records(image, extra=()):
    """SparseDisc records of a plain 2048-byte image: u32 block, u16 length, bytes."""
    out = bytearray()
    with open(image, "rb") as f:
        data = f.read()
    for lsn in range(len(data) // SECTOR):
        block = data[lsn * SECTOR:(lsn + 1) * SECTOR].rstrip(b"\0")
        if block:
            out += struct.pack("<IH", lsn, len(block)) + block
    for lsn, block in extra:
        out += struct.pack("<IH", lsn, len(block)) + block
    return bytes(out)


def iso_seed(layout, cut, trim, path, records, options=0):
    return bytes([layout, cut, trim, options]) + path.encode() + b"\0" + records


def main():
    out, guest_dir, system_discs = sys.argv[1:4]
    shutil.rmtree(out, ignore_errors=True)

    os.makedirs(os.path.join(out, "elf_load"))
    for elf in glob.glob(os.path.join(guest_dir, "*.elf")):
        name = os.path.basename(elf)
        if name != "bootrom.elf" and os.path.getsize(elf) < 65536:
            shutil.copyfile(elf, os.path.join(out, "elf_load", name))

    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, MAKE_IMAGES, tmp], check=True, stdout=subprocess.DEVNULL)
        images = {name: sparse_records(os.path.join(tmp, name + ".iso"))
                  for name in ("ps2cd", "ps2dvd", "ps1cnf", "psx", "video", "other", "joliet")}
        with open(os.path.join(tmp, "ps2dvd.iso"), "rb") as f:
            pvd = f.read()[16 * SECTOR:17 * SECTOR]

    iso = os.path.join(out, "iso_image")
    # Every image as a plain 2048-byte file, looking up one of its own files.
    paths = {"ps2cd": "\\DATA\\SUB\\FILE.BIN;1", "ps2dvd": "\\F89.BIN;1", "ps1cnf": "\\SLPS_000.00;1",
             "psx": "\\PSX.EXE;1", "video": "\\VIDEO_TS\\VTS_01_0.IFO;1", "other": "\\README.TXT;1",
             "joliet": "\\A Folder With A Long Name\\second level\\third\\a file with a long name.data"}
    for name, records in images.items():
        write(os.path.join(iso, name), iso_seed(0, 1, 0, paths[name], records))
    # The PS2 CD in the other layouts: raw blocks, lead-ins, short starts, block dumps, three
    # parts, and a copy whose last file ends inside a block.
    for layout in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13):
        write(os.path.join(iso, "ps2cd_layout%d" % layout), iso_seed(layout, 1, 0, paths["ps2cd"], images["ps2cd"]))
    write(os.path.join(iso, "ps2cd_parts"), iso_seed(0x20, 20, 0, "\\SLUS_000.00;1", images["ps2cd"]))
    write(os.path.join(iso, "ps2cd_raw_parts"), iso_seed(0x12, 30, 0, "\\ABC.ELF;1", images["ps2cd"]))
    # Both with the block dump of every sector read.
    write(os.path.join(iso, "ps2cd_dumped"), iso_seed(2, 1, 0, "\\SLUS_000.00;1", images["ps2cd"], 1))
    write(os.path.join(iso, "ps2dvd_dumped"), iso_seed(0, 1, 0, "\\F01.BIN;1", images["ps2dvd"], 1))
    write(os.path.join(iso, "ps2cd_trimmed"), iso_seed(0x80, 1, 100, "\\MODULES\\IOPRP.IMG;1", images["ps2cd"]))
    # A double-layer DVD dump: a second volume descriptor half-way, blocks past the
    # smallest double-layer size.
    write(os.path.join(iso, "dvd_dual_dump"),
          iso_seed(10, 1, 0, "\\SYSTEM.CNF;1", images["ps2dvd"] + struct.pack("<IH", 1200000, len(pvd)) + pvd
                   + struct.pack("<IH", 2400000 - 1, 4) + b"MARK"))

    boot = os.path.join(out, "disc_boot")
    for disc in ("boot", "longcnf", "nocnf"):
        write(os.path.join(boot, disc), sparse_records(os.path.join(system_discs, disc + ".iso")))
    for name in ("ps2cd", "ps1cnf", "psx", "other"):
        write(os.path.join(boot, name), images[name])

    card = os.path.join(out, "memcard")
    ops = (struct.pack("<BIBH", 0, 0, 0, 528) + struct.pack("<BIBH", 1, 528, 0, 16) + b"\x0f" * 16
           + struct.pack("<BIB", 2, 8448, 0) + struct.pack("<BIB", 3, 0, 0)
           + struct.pack("<BIBH", 0, 8650752 - 8, 0, 64) + struct.pack("<BIB", 2, 8650752 - 8448 + 1, 0))
    content = b"Sony PS2 Memory Card Format 1.2.0.0" + b"\xff" * 29
    for head, name in ((0, "plain"), (2, "headered_small"), (4, "headered_large"), (6, "whole_card"),
                       (9, "slot2_no_file")):
        write(os.path.join(card, name), bytes([head]) + struct.pack("<H", len(content)) + content + ops)


if __name__ == "__main__":
    main()
