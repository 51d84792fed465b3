#!/usr/bin/env python3
"""Turns `oru-bench --benchmark_format=json` output into tables of times and ratios against the peers.

usage: oru-bench --benchmark_repetitions=5 --benchmark_format=json --benchmark_out=run.json
       bench/ratios.py run.json [PEER_WORD,...]

Benchmarks are paired by name: in "BM_<family>_<impl>/<args>", an <impl> that starts with a peer
word (default "peer,libc,libgcc,openblas,gfortran,gmp") is a peer. The first peer named exactly by a
word is the selected one (what a program calls today). A second column compares with the row's
same-level peer where our benchmark's label names one ("libcsse2": the C library's variant of the
same width), otherwise with the next peer present (so MATMUL is read against OpenBLAS, then
gfortran). Each time is the median of the repetitions; the ratio is real time ours / peer, below 1
is faster. The last table gives the geometric mean of the ratios per family and implementation,
and per implementation over every family it runs in.
"""
import collections, json, math, re, statistics, sys

PEERS = ["peer", "libc", "libgcc", "openblas", "gfortran", "gmp"]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
NAME = re.compile(r"BM_([a-z0-9]+)_([A-Za-z0-9.]+)(/.*)?$")


def size_key(args):
    """Arguments "/64/8" as numbers, so that sizes sort as numbers and not as text."""
    return tuple((0, int(a), "") if a.isdigit() else (1, 0, a) for a in args.strip("/").split("/") if a)


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def load(path, labels=None):
    """{(family, args): {impl: median real time in ns}} of one JSON run; fills labels, if given,
    with {(family, args, impl): label}."""
    times = collections.defaultdict(list)
    medians = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("error_occurred"):
            continue
        m = NAME.match(b.get("run_name", b["name"]))
        if not m:
            continue
        key = (m.group(1), m.group(3) or "", m.group(2))
        ns = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = ns
        else:
            times[key].append(ns)
            if labels is not None and b.get("label"):
                labels[key] = b["label"]
    rows = collections.defaultdict(dict)
    for key in set(times) | set(medians):
        fam, args, impl = key
        rows[(fam, args)][impl] = medians.get(key) or statistics.median(times[key])
    return rows


def peer_of(impls, peers=PEERS):
    """The selected baseline's name among one row's implementations, or None."""
    return next((p for p in peers if p in impls), None)


def is_peer(impl, peers=PEERS):
    """A peer's implementation: its name, or a variant of it ("libcsse2", "gfortranNative")."""
    return any(impl.startswith(p) for p in peers)


def main():
    labels = {}
    rows = load(sys.argv[1], labels)
    peers = sys.argv[2].split(",") if len(sys.argv) > 2 else PEERS
    sel_ratios, two_ratios = collections.defaultdict(list), collections.defaultdict(list)
    print(f"{'family':<14} {'args':<16} {'impl':<16} {'ours ns':>11} {'peer ns':>11} {'ratio':>7}"
          f"  {'2nd peer':<18} {'peer ns':>11} {'ratio':>7}")
    for fam, args in sorted(rows, key=lambda k: (k[0], size_key(k[1]))):
        impls = rows[(fam, args)]
        present = [p for p in peers if p in impls]
        selected = present[0] if present else None
        for impl, t in sorted(impls.items()):
            if is_peer(impl, peers):
                continue
            line = f"{fam:<14} {args:<16} {impl:<16} {t:11.2f}"
            if selected:
                r = t / impls[selected]
                sel_ratios[(fam, impl)].append(r)
                line += f" {impls[selected]:11.2f} {r:7.3f}"
            else:
                line += f" {'':>11} {'':>7}"
            second = labels.get((fam, args, impl))
            if second not in impls:
                second = present[1] if len(present) > 1 else None
            if second:
                r = t / impls[second]
                two_ratios[(fam, impl)].append(r)
                line += f"  {second:<18} {impls[second]:11.2f} {r:7.3f}"
            print(line)

    print(f"\n{'geomean':<14} {'impl':<16} {'vs selected':>12} {'vs 2nd peer':>12}")
    keys = sorted(set(sel_ratios) | set(two_ratios))
    for fam, impl in keys:
        print(f"{fam:<14} {impl:<16} {geomean(sel_ratios[(fam, impl)]):12.3f} {geomean(two_ratios[(fam, impl)]):12.3f}")
    for impl in sorted({impl for _, impl in keys}):
        s = [r for (f, i), rs in sel_ratios.items() if i == impl for r in rs]
        l = [r for (f, i), rs in two_ratios.items() if i == impl for r in rs]
        print(f"{'(all)':<14} {impl:<16} {geomean(s):12.3f} {geomean(l):12.3f}")


if __name__ == "__main__":
    main()
