#!/usr/bin/env python3
"""The public header against the export list, both ways: every routine and object oru.h declares is
exported, and every export is declared, except the dispatch clones (names with a point), which
programs reach through their dispatchers and C cannot spell.

usage: check_names.py CC HEADER_INCLUDE_DIR EXPORTS_TSV
"""
import os, re, subprocess, sys, tempfile

cc, include_dir, exports_tsv = sys.argv[1:4]
header = os.path.join(include_dir, "oru", "oru.h")

with open(exports_tsv) as f:
    rows = [line.rstrip("\n").split("\t") for line in f][1:]
exports = {r[0]: r[1] for r in rows if r and r[0]}
expected = {n for n in exports if "." not in n}

# Functions: the compiler's own list of the prototypes it saw, with their files (macro-built
# declarations included). Objects: the header's extern lines.
with tempfile.TemporaryDirectory() as tmp:
    src, aux = os.path.join(tmp, "t.c"), os.path.join(tmp, "aux")
    with open(src, "w") as f:
        f.write("#include <oru/oru.h>\n")
    subprocess.run([cc, "-std=c11", "-fsyntax-only", "-I", include_dir, "-aux-info", aux, src], check=True)
    functions = set()
    for line in open(aux):
        m = re.match(r"/\* (\S+):\d+:\w+ \*/ .*?(\w+)(?: \(|;$)", line)
        if m and os.path.samefile(m.group(1), header):
            functions.add(m.group(2))
objects = set(re.findall(r"^extern [^;(]*?(\w+)\s*(?:\[[^]]*\])?\s*;", open(header).read(), re.M))
declared = functions | objects

faults = []
for n in sorted(declared - set(exports)):
    faults.append(f"declared but not exported: {n}")
for n in sorted(expected - declared):
    faults.append(f"exported but not declared: {n}")
for n in sorted(declared & set(exports)):
    kind = "object" if n in objects else "func"
    if exports[n] != kind:
        faults.append(f"declared as {kind}, exported as {exports[n]}: {n}")
print(f"{len(declared)} names declared, {len(expected)} exports expected")
print("\n".join(faults) or "all match")
sys.exit(1 if faults else 0)
