#!/usr/bin/env python3
"""The shared object runs exactly one initialiser of its own at load: the start-up unit's.

usage: check_initialisers.py LIBORU_SO

Reads the .init_array entries (the relative relocations that fill them) and names them from the
symbol table; the C runtime's frame_dummy is the only other entry allowed.
"""
import re, subprocess, sys

def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout

lib = sys.argv[1]
sec = re.search(r"\.init_array\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", run("readelf", "-W", "-S", lib))
if not sec:
    print("no .init_array")
    sys.exit(1)
start, size = int(sec.group(1), 16), int(sec.group(2), 16)
targets = []
for line in run("readelf", "-W", "-r", lib).splitlines():
    f = line.split()
    if len(f) >= 4 and f[2] == "R_X86_64_RELATIVE" and start <= int(f[0], 16) < start + size:
        targets.append(int(f[3], 16))
names = {}
for line in run("nm", lib).splitlines():
    f = line.split()
    if len(f) == 3 and f[1] in "tT":
        names.setdefault(int(f[0], 16), f[2])
found = [names.get(t, hex(t)) for t in targets]
own = [n for n in found if n != "frame_dummy"]
print("initialisers:", ", ".join(found))
if len(targets) != size // 8 or len(own) != 1 or "liboru_init" not in own[0]:
    print("expected the start-up initialiser as the one initialiser of the library's own")
    sys.exit(1)
