#!/usr/bin/env python3
"""Turns `oru-bench --benchmark_format=json` output into a table of ratios against the peer.

usage: oru-bench --benchmark_format=json --benchmark_out=run.json ; bench/ratios.py run.json [PEER_WORD]

Benchmarks are paired by name: in "BM_<family>_<impl>/<args>", the impls named in PEER_WORDS
(comma-separated; default "peer,libc,libgcc,openblas,gfortran,gmp") are the baselines of every other
<impl> of the same family and arguments. The first peer present is the ratio column, the next one
present a second column (so MATMUL is read against OpenBLAS, then gfortran). A benchmark run with
repetitions counts with the median of its repetitions. The ratio is real time ours / peer: below 1
is faster than the peer.
"""
import collections, json, re, statistics, sys

PEERS = ["peer", "libc", "libgcc", "openblas", "gfortran", "gmp"]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def size_key(args):
    """Arguments "/64/8" as numbers, so that sizes sort as numbers and not as text."""
    return tuple((0, int(a), "") if a.isdigit() else (1, 0, a) for a in args.strip("/").split("/") if a)


def load(path):
    """{(family, args): {impl: median real time in ns}} of one JSON run."""
    times = collections.defaultdict(list)
    medians = {}
    for b in json.load(open(path))["benchmarks"]:
        m = re.match(r"BM_([a-z0-9]+)_([A-Za-z0-9.]+)(/.*)?$", b.get("run_name", b["name"]))
        if not m:
            continue
        key = (m.group(1), m.group(3) or "", m.group(2))
        ns = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = ns
        else:
            times[key].append(ns)
    rows = collections.defaultdict(dict)
    for key in set(times) | set(medians):
        fam, args, impl = key
        rows[(fam, args)][impl] = medians.get(key) or statistics.median(times[key])
    return rows


def peer_of(impls, peers=PEERS):
    """The baseline's name among one row's implementations, or None."""
    return next((p for p in peers if p in impls), None)


def is_peer(impl, peers=PEERS):
    """A peer's implementation: its name, or a variant of it ("gfortranNative")."""
    return any(impl.startswith(p) for p in peers)


def main():
    rows = load(sys.argv[1])
    peers = sys.argv[2].split(",") if len(sys.argv) > 2 else PEERS
    print(f"{'family':<12} {'args':<22} {'impl':<28} {'ratio':>7}  {'2nd peer':<12} {'ratio':>7}")
    for (fam, args), impls in sorted(rows.items(), key=lambda r: (r[0][0], size_key(r[0][1]))):
        present = [p for p in peers if p in impls]
        if not present:
            continue
        first, second = present[0], (present[1] if len(present) > 1 else None)
        for impl, t in sorted(impls.items()):
            if is_peer(impl, peers):
                continue
            line = f"{fam:<12} {args:<22} {impl:<28} {t / impls[first]:7.3f}"
            if second:
                line += f"  {second:<12} {t / impls[second]:7.3f}"
            print(line)


if __name__ == "__main__":
    main()
