#!/usr/bin/env python3
"""oru-info as a program: its options, and output that stays valid JSON and harmless text whatever
bytes the processor's strings hold.

usage: info_cli_test.py ORU_INFO FIXTURE_DIR
"""
import json, os, subprocess, sys, tempfile

failures = 0

def check(ok, what):
    global failures
    if not ok:
        print("FAIL:", what)
        failures += 1

def run(tool, *args):
    # Bytes, not text: invalid UTF-8 in the output must show up as a failure, not a crash here.
    return subprocess.run([tool, *args], capture_output=True)

def words(b):
    """Little-endian 32-bit words of b, zero-padded to a multiple of 4."""
    b = b + bytes(-len(b) % 4)
    return [int.from_bytes(b[i:i + 4], "little") for i in range(0, len(b), 4)]

def leaf(l, regs):
    return "%08x 00000000 " % l + " ".join("%08x" % r for r in regs) + "\n"

def options(tool):
    for flag in ("--help", "-h"):
        r = run(tool, flag)
        check(r.returncode == 0 and r.stdout.startswith(b"usage: oru-info") and not r.stderr, flag)
    r = run(tool, "--version")
    check(r.returncode == 0 and r.stdout.startswith(b"oru-info (liboru) ") and not r.stderr, "--version")
    for args, named in ((["--bogus"], b"'--bogus'"), (["-q"], b"'-q'"), (["--cpuid-file"], b"'--cpuid-file'"),
                        (["--disable", "avx2"], b"--disable"), (["stray"], b"'stray'")):
        r = run(tool, *args)
        check(r.returncode == 2 and named in r.stderr and not r.stdout, f"{args}: {r.returncode} {r.stderr!r}")

def fixtures(tool, fixdir):
    for name in sorted(f for f in os.listdir(fixdir) if f.endswith(".txt")):
        path = os.path.join(fixdir, name)
        rows = {}
        for line in open(path):
            f = line.split()
            if len(f) == 6 and f[1] == "00000000":
                rows[int(f[0], 16)] = [int(x, 16) for x in f[2:]]
        r = run(tool, "--json", "--cpuid-file", path)
        got = json.loads(r.stdout.decode("ascii"))
        eax = rows[1][0]
        fam, mod = (eax >> 8) & 15, (eax >> 4) & 15
        if fam == 15:
            fam += (eax >> 20) & 0xFF
        if (eax >> 8) & 15 in (6, 15):
            mod += ((eax >> 16) & 15) << 4
        p = got["processor"]
        vendor = b"".join(rows[0][i].to_bytes(4, "little") for i in (1, 3, 2)).decode()
        check((p["vendor"], p["family"], p["model"], p["stepping"]) == (vendor, fam, mod, eax & 15),
              f"{name}: processor {p}")
        for entry, e in got["entry_points"].items():
            check(got["dispatch"][e["dispatcher"]]["clone"] == e["clone"], f"{name}: {entry} {e}")
        text = run(tool, "--cpuid-file", path)
        check(text.returncode == 0 and b"dispatch level: " in text.stdout, f"{name}: text view")

def hostile_strings(tool):
    """Brand and hypervisor strings carrying every control byte, DEL, quotes, backslashes and bytes
    above 0x7f (a NUL ends either string, as on a processor)."""
    brand = bytes(range(1, 0x20)) + b'\x7f"\\\x80\xffx'
    hyper = b'\x1b[2J"\\\n\t\x00zz'
    brand_words = words(brand + bytes(48 - len(brand)))
    report = (leaf(0, [0x1b, 0x756e6547, 0x6c657279, 0x5a656e69]) +
              leaf(1, [0x000906ea, 0, 1 << 31, 0]) +  # leaf 1 ECX[31]: a hypervisor is present
              leaf(0x40000000, [0x40000001] + [words(hyper)[i] for i in (0, 1, 2)]) +
              leaf(0x80000000, [0x80000004, 0, 0, 0]) +
              "".join(leaf(0x80000002 + i, brand_words[4 * i:4 * i + 4]) for i in range(3)))
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write(report)
        f.flush()
        r = run(tool, "--json", "--cpuid-file", f.name, "--disable", "avx2,\x01\x1f\x7f\"\\")
        check(r.returncode == 0, "hostile report refused")
        got = json.loads(r.stdout.decode("ascii"))
        check(got["processor"]["brand"] == brand.decode("latin-1"), f"brand {got['processor']['brand']!r}")
        # The hypervisor name is EBX, ECX, EDX of leaf 0x40000000, up to its first NUL.
        check(got["processor"]["hypervisor"] == hyper.split(b"\0")[0].decode("latin-1"),
              f"hypervisor {got['processor']['hypervisor']!r}")
        check(got["isa_disable"] == "avx2,\x01\x1f\x7f\"\\" == got["environment"]["ZYREL_ISA_DISABLE"],
              f"disable {got['isa_disable']!r}")
        text = run(tool, "--cpuid-file", f.name, "--disable", "avx2,\x1b")
        body = text.stdout.replace(b"\n", b"")
        check(text.returncode == 0 and all(0x20 <= c < 0x7f for c in body), "text view passes control bytes")

def main():
    tool, fixdir = sys.argv[1], sys.argv[2]
    options(tool)
    fixtures(tool, fixdir)
    hostile_strings(tool)
    print(f"{failures} failures")
    return 1 if failures else 0

sys.exit(main())
