#!/usr/bin/env python3
"""Crashes each variant of the traced test program along many paths and compares every frame of
its report in a traced module (the program or its dlopened module) with addr2line on the same
module: routine, source file and line. A return address R is looked up at R - 1, the call;
the interrupted pc at itself. Inlined code counts as the routine that holds it at the line of
the outermost call site, which is the last pair `addr2line -f -i` prints.

    check_agreement.py RUNS PROGRAM...    (a module.so beside a program is dlopened by it)

ORU_TRACE_PRELOAD, when set, is preloaded into the programs only (the sanitizer's runtime, which
a sanitized liboru.so needs first).

Prints the counts per variant and in total; fails on any return address that disagrees, on
an interrupted pc that disagrees other than by starting a row (the section names the row that
ends at an address, so the first byte of a row reads as the row before), and on any allocation
in the report from the signal handler other than the walk's frame blocks (one per 24 frames
beyond the first 24).
"""
import os
import re
import shutil
import subprocess
import sys

MODES = ("segv", "abort", "module")
PROG_ENV = dict(os.environ)
if os.environ.get("ORU_TRACE_PRELOAD"):
    PROG_ENV["LD_PRELOAD"] = os.environ["ORU_TRACE_PRELOAD"]


def parse(out):
    rip, bases, frames, cur = None, {}, [], None
    for line in out.splitlines():
        if line.startswith("@@rip "):
            rip = int(line.split()[1], 16)
        elif line.startswith("@@base "):
            _, base, path = line.split(" ", 2)
            bases[os.path.basename(path)] = (int(base, 16), path)
        elif line.startswith("--------- Frame #"):
            cur = {}
            frames.append(cur)
        elif cur is not None and ":" in line:
            key, _, val = line.partition(":")
            cur[key.strip()] = val.strip()
    return rip, bases, frames


def addr2line(path, addrs):
    """The outermost (function, file, line) for each address, as `addr2line -f -i` ends it."""
    res = subprocess.run(["addr2line", "-f", "-i", "-a", "-e", path] + [hex(a) for a in addrs],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    answers, i = [], 0
    while i < len(res):
        assert res[i].startswith("0x"), res[i]
        i += 1
        pairs = []
        while i + 1 < len(res) and not res[i].startswith("0x"):
            pairs.append((res[i], res[i + 1]))
            i += 2
        fn, loc = pairs[-1]
        loc = re.sub(r" \(discriminator \d+\)$", "", loc)
        file, _, line = loc.rpartition(":")
        answers.append((fn, file, line))
    return answers


def symbolizer(path, addr):
    """llvm-symbolizer's outermost frame, the second opinion where addr2line misses inlined code."""
    if not shutil.which("llvm-symbolizer"):
        return None
    out = subprocess.run(["llvm-symbolizer", "--no-demangle", "--obj=" + path, hex(addr)], capture_output=True,
                         text=True).stdout.strip().splitlines()
    if len(out) < 2:
        return None
    file, line, _ = out[-1].rsplit(":", 2)
    return out[-2], file, line


def check_variant(prog, runs, totals):
    vdir = os.path.dirname(prog)
    module = os.path.join(vdir, "module.so")
    modes = MODES if os.path.exists(module) else MODES[:2]
    pending = []  # (module path, lookup address, is_interrupted, (routine, file, line))
    most_mallocs = 0
    bad_allocations = []
    for n in range(runs):
        mode = modes[n % len(modes)]
        args = [prog, mode, str(n * 2654435761 % 2**32), str(6 + n % 12)]
        if mode == "module":
            args.append(module)
        out = subprocess.run(args, check=True, capture_output=True, text=True, env=PROG_ENV).stdout
        rip, bases, frames = parse(out)
        counted = re.search(r"@@mallocs (\d+) (\d+)", out)  # absent in a sanitized build
        mallocs, blocks = map(int, counted.groups()) if counted else (0, 0)
        most_mallocs = max(most_mallocs, mallocs)
        # Besides the frames shown, the walk records the 5 it skips (its own and the handler's)
        # and the unwinder's end of the stack, a frame of pc 0 that ends the display.
        recorded = len(frames) + 6
        if counted and (mallocs != blocks or blocks != max(0, (recorded - 1) // 24)):
            bad_allocations.append(f"{' '.join(args[1:])}: {mallocs} allocations, {blocks} frame blocks, "
                                   f"{recorded} frames")
        for f in frames:
            image = f.get("Image")
            if image not in (os.path.basename(prog), "module.so") or image not in bases:
                continue
            base, path = bases[image]
            pc = int(f["PC"], 16)
            got = (f["Routine name"], f["Source file"], f["Line number"])
            pending.append((path, pc - base, pc == rip, got))
    counts = {"frames": 0, "equal": 0}
    problems = []
    for path in {p[0] for p in pending}:
        mine = [p for p in pending if p[0] == path]
        want = addr2line(path, [a if intr else a - 1 for _, a, intr, _ in mine])
        before = addr2line(path, [a - 1 for _, a, _, _ in mine])
        for (_, a, intr, got), w, b in zip(mine, want, before):
            if w[1] == "??":
                # Code without line information (start-up code): addr2line names its symbol only.
                counts["no line information"] = counts.get("no line information", 0) + 1
                continue
            counts["frames"] += 1
            if got == w:
                counts["equal"] += 1
                continue
            if intr and got == b:
                reason = "interrupted pc starts a row"
            elif got[0] == w[0] and symbolizer(path, a if intr else a - 1) == got:
                reason = "addr2line misses an inlined call, llvm-symbolizer agrees"
            else:
                reason = "return address disagrees" if not intr else "interrupted pc disagrees"
                problems.append(f"{os.path.basename(path)}+{a:#x}: liboru {got}, addr2line {w}")
            counts[reason] = counts.get(reason, 0) + 1
    name = os.path.basename(vdir) + "/" + os.path.basename(prog)
    print(f"{name}: " + ", ".join(f"{k} {v}" for k, v in counts.items()) + f"; allocations in the report <= {most_mallocs}")
    problems += [f"{name} {b}" for b in bad_allocations]
    for k, v in counts.items():
        totals[k] = totals.get(k, 0) + v
    return problems


def main():
    runs = int(sys.argv[1])
    totals, problems = {}, []
    for prog in sys.argv[2:]:
        problems += check_variant(prog, runs, totals)
    print("total: " + ", ".join(f"{k} {v}" for k, v in totals.items()))
    for p in problems[:40]:
        print("DIFFERENT", p)
    if problems or totals.get("frames", 0) == 0:
        sys.exit(1)


main()
