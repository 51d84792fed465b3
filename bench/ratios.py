#!/usr/bin/env python3
"""Turns `oru-bench --benchmark_format=json` output into a table of ratios against the peer.

usage: oru-bench --benchmark_format=json --benchmark_out=run.json ; bench/ratios.py run.json [PEER_WORD]

Benchmarks are paired by name: in "BM_<family>_<impl>/<args>", the one whose <impl> is PEER_WORD
(default "peer"; the families may use "libc", "libgcc", "gfortran", "openblas", "gmp") is the
baseline of every other <impl> of the same family and arguments (the median of the repetitions when
there are any). The ratio is real time ours / peer: below 1
is faster than the peer.
"""
import collections, json, re, sys

def main():
    data = json.load(open(sys.argv[1]))
    peers = sys.argv[2].split(",") if len(sys.argv) > 2 else ["peer", "libc", "libgcc", "gfortran", "openblas", "gmp"]
    rows = collections.defaultdict(dict)
    medians = set()
    for b in data["benchmarks"]:
        # With repetitions, the median stands for the run; without, the single iteration row.
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        m = re.match(r"BM_([a-z0-9]+)_([A-Za-z0-9.]+)(/.*)?$", name)
        if not m:
            continue
        fam, impl, args = m.group(1), m.group(2), m.group(3) or ""
        if b.get("run_type") == "aggregate" or (fam, args, impl) not in medians:
            rows[(fam, args)][impl] = b["real_time"]
        if b.get("run_type") == "aggregate":
            medians.add((fam, args, impl))
    print(f"{'family':<12} {'args':<22} {'impl':<28} {'ratio':>7}")
    for (fam, args), impls in sorted(rows.items()):
        peer = next((impls[p] for p in peers if p in impls), None)
        if peer is None:
            continue
        for impl, t in sorted(impls.items()):
            if impl in peers:
                continue
            print(f"{fam:<12} {args:<22} {impl:<28} {t / peer:7.3f}")

main()
