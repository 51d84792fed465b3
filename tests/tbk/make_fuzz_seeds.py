#!/usr/bin/env python3
"""Seed inputs for tbk_fuzz: a selector byte (0 .trace decoder, 1 ELF reader, 2 maps reader), then
the input. usage: make_fuzz_seeds.py OUTDIR TRACED_SO PLAIN_SO"""
import os, struct, sys

out, traced, plain = sys.argv[1:4]
os.makedirs(out, exist_ok=True)

def trace_section(path):
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<Q", data, 40)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 58)
    hdr = lambda i: struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
    names = hdr(shstrndx)
    for i in range(shnum):
        h = hdr(i)
        start = names[4] + h[0]
        if data[start:start + 7] == b".trace\0":
            return h[3], data[h[4]:h[4] + h[5]]
    raise SystemExit("no .trace in " + path)

addr, sec = trace_section(traced)
with open(os.path.join(out, "trace"), "wb") as f:
    # pc inside the first routine, base 0; unrelocated: the records hold link-time addresses
    f.write(b"\0" + struct.pack("<QQ", 0x1009, 0) + sec)
for name, path in (("elf_traced", traced), ("elf_plain", plain)):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\1" + open(path, "rb").read())
with open(os.path.join(out, "maps"), "wb") as f:
    f.write(b"\2" + struct.pack("<Q", 0x55551234) + b"libfoo.so\0" +
            b"55550000-55552000 r-xp 00000000 08:01 12 /opt/app/prog\n"
            b"7f1000000000-7f1000004000 r-xp 00001000 08:01 40 /usr/lib/libfoo.so\n")
# Paths with blanks, padded to the kernel's column, and an unlinked file.
with open(os.path.join(out, "maps_blanks"), "wb") as f:
    f.write(b"\2" + struct.pack("<Q", 0x55551234) + b"Unknown\0" +
            b"55550000-55551000 r--p 00000000 08:01 12                         /opt/dir with space/prog\n"
            b"55551000-55552000 r-xp 00001000 08:01 12                         /opt/dir with space/prog\n"
            b"7f1000000000-7f1000004000 r-xp 00001000 08:01 40 /usr/lib/libfoo.so (deleted)\n")
open(os.path.join(out, "stamp"), "w").close()
