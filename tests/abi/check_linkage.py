#!/usr/bin/env python3
"""Linkage checks of the built library.

usage: check_linkage.py LIBORU_SO OBJECT...

- liboru.so needs nothing at run time but the C library and the math library (no libstdc++,
  no libgcc_s: the unwinder is a weak reference);
- it is linked with immediate binding;
- the feature-vector initialiser's units call nothing of the C library but syscall (they run
  from dispatchers at any time, before the C library may be ready).
"""
import re, subprocess, sys

def main():
    lib = sys.argv[1]
    objs = [o for a in sys.argv[2:] for o in a.split(";") if o]
    bad = 0
    dyn = subprocess.run(["readelf", "-dW", lib], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dyn)
    for n in needed:
        if not re.match(r"(libc|libm)\.so\.\d+$", n) and not n.startswith("ld-linux"):
            print(f"{lib}: unexpected NEEDED {n}")
            bad += 1
    if not re.search(r"\(FLAGS\).*\bBIND_NOW\b", dyn) and not re.search(r"\(FLAGS_1\).*\bNOW\b", dyn):
        print(f"{lib}: not linked with immediate binding")
        bad += 1
    for o in objs:
        if not re.search(r"/cpu/(cpu_feature_disp|liboru_libc_impl|cpu_features_init)\.", o):
            continue
        und = subprocess.run(["nm", "-u", o], capture_output=True, text=True, check=True).stdout.split()
        und = [u for u in und if u not in ("U", "w")]
        allowed = {"syscall", "_GLOBAL_OFFSET_TABLE_"}
        for u in und:
            if u not in allowed and not u.startswith("__liboru_") and not u.startswith("_ZN3oru") and u != "memcpy_forward":
                print(f"{o}: calls {u}")
                bad += 1
    print(f"linkage: NEEDED {needed}, {bad} problems")
    return 1 if bad else 0

sys.exit(main())
