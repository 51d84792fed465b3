#!/usr/bin/env python3
"""Replays every recorded processor report through oru-info and compares with the expected JSON.

usage: compare_fixtures.py ORU_INFO FIXTURE_DIR [--require FIELD,...]

Fields oru-info does not print yet are listed; those named in --require (or every field with
--require all) must be present. Dispatchers are compared one by one the same way.
"""
import json, os, subprocess, sys

def main():
    oru_info, fixdir = sys.argv[1], sys.argv[2]
    require = set()
    if len(sys.argv) > 4 and sys.argv[3] == "--require":
        require = set(sys.argv[4].split(","))
    expdir = os.path.join(fixdir, "expected")
    failures, missing_all = 0, set()
    names = sorted(f for f in os.listdir(expdir) if f.endswith(".json"))
    for name in names:
        exp = json.load(open(os.path.join(expdir, name)))
        cmd = [oru_info, "--json", "--cpuid-file", os.path.join(fixdir, exp["dump"])]
        if exp.get("isa_disable") is not None:
            cmd += ["--disable", exp["isa_disable"]]
        out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
        got = json.loads(out)
        for key, want in exp.items():
            if key not in got:
                missing_all.add(key)
                if key in require or "all" in require:
                    print(f"{name}: field {key} missing")
                    failures += 1
                continue
            if key == "dispatch":
                for disp, w in want.items():
                    g = got[key].get(disp)
                    if g is None:
                        missing_all.add("dispatch:" + disp)
                        if "all" in require or "dispatch" in require:
                            print(f"{name}: dispatcher {disp} missing")
                            failures += 1
                    elif g != w:
                        print(f"{name}: {disp}: got {g}, want {w}")
                        failures += 1
            elif got[key] != want:
                print(f"{name}: {key}: got {got[key]!r}, want {want!r}")
                failures += 1
    if missing_all:
        print("not yet reported by oru-info:", ", ".join(sorted(missing_all)))
    print(f"{len(names)} fixtures, {failures} mismatches")
    return 1 if failures else 0

sys.exit(main())
