#!/usr/bin/env python3
"""Turns `oru-bench --benchmark_format=json` output into a table of ratios against the peers.

usage: oru-bench --benchmark_format=json --benchmark_out=run.json ; bench/ratios.py run.json [PEER_WORDS]

Benchmarks are paired by name: in "BM_<family>_<impl>/<args>", the impls named in PEER_WORDS
(comma-separated; default "peer,native,libc,libgcc,openblas,gfortran") are the baselines of every other
<impl> of the same family and arguments. The first peer present is the ratio column, the next one
present a second column (so MATMUL is read against OpenBLAS, then gfortran, and the reductions
against the baseline loop, then the -march=native one). A ratio is real time
ours / peer: below 1 is faster than the peer. With repetitions, the median is taken.
"""
import collections, json, re, sys

def main():
    data = json.load(open(sys.argv[1]))
    peers = sys.argv[2].split(",") if len(sys.argv) > 2 else ["peer", "native", "libc", "libgcc", "openblas", "gfortran"]
    rows = collections.defaultdict(dict)
    medians = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
    for b in data["benchmarks"]:
        if medians != (b.get("aggregate_name") == "median"):
            continue
        name = b.get("run_name", b["name"]) if medians else b["name"]
        m = re.match(r"BM_([a-z0-9]+)_([A-Za-z0-9.]+)(/.*)?$", name)
        if not m:
            continue
        fam, impl, args = m.group(1), m.group(2), m.group(3) or ""
        rows[(fam, args)][impl] = b
    print(f"{'family':<12} {'args':<34} {'impl':<16} {'GFLOP/s':>8} {'ratio':>7}  {'2nd peer':<16} {'ratio':>7}")
    for (fam, args), impls in sorted(rows.items()):
        present = [p for p in peers if p in impls]
        if not present:
            continue
        first, second = present[0], (present[1] if len(present) > 1 else None)
        for impl, b in sorted(impls.items()):
            if impl in peers:
                continue
            flops = b.get("FLOPS")
            rate = f"{flops / 1e9:8.1f}" if flops else f"{'':>8}"
            line = f"{fam:<12} {args:<34} {impl:<16} {rate} {b['real_time'] / impls[first]['real_time']:7.3f}"
            if second:
                line += f"  {second:<16} {b['real_time'] / impls[second]['real_time']:7.3f}"
            print(line)

main()
