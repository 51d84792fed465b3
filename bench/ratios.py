#!/usr/bin/env python3
"""Turns `oru-bench --benchmark_format=json` output into tables of times and ratios against the peers.

usage: oru-bench --benchmark_repetitions=5 --benchmark_format=json --benchmark_out=run.json
       bench/ratios.py run.json [PEER_WORD,...]

Benchmarks are paired by name: in "BM_<family>_<impl>/<args>", an <impl> that starts with a peer
word (default "peer", "libc", "libgcc", "gfortran", "openblas") is a peer. The peer named exactly
by the word is the selected one (what a program calls); a row of ours whose label names another
peer of its family ("libcsse2") is also compared with that one, its same-level peer. Each time is
the median of the repetitions; the ratio is real time ours / peer, below 1 is faster. The last
table gives the geometric mean of the ratios per family and implementation, and per
implementation over every family it runs in.
"""
import collections, json, math, re, statistics, sys

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def size_key(args):
    return tuple(int(a) if a.isdigit() else a for a in args.split("/") if a)


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def main():
    data = json.load(open(sys.argv[1]))
    words = sys.argv[2].split(",") if len(sys.argv) > 2 else ["peer", "libc", "libgcc", "gfortran", "openblas"]
    times = collections.defaultdict(list)  # (fam, args, impl) -> real times of the repetitions
    labels = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        m = re.match(r"BM_([a-z0-9]+)_([A-Za-z0-9.]+)(/.*)?$", b.get("run_name", b["name"]))
        if not m:
            continue
        key = (m.group(1), m.group(3) or "", m.group(2))
        times[key].append(b["real_time"] * SCALE.get(b.get("time_unit", "ns"), 1.0))
        if b.get("label"):
            labels[key] = b["label"]
    rows = collections.defaultdict(dict)
    for (fam, args, impl), ts in times.items():
        rows[(fam, args)][impl] = statistics.median(ts)

    def is_peer(impl):
        return any(impl.startswith(w) for w in words)

    sel_ratios, lvl_ratios = collections.defaultdict(list), collections.defaultdict(list)
    print(f"{'family':<14} {'args':<12} {'impl':<14} {'ours ns':>10} {'peer ns':>10} {'ratio':>7}"
          f"  {'same level':<18} {'peer ns':>10} {'ratio':>7}")
    for fam, args in sorted(rows, key=lambda k: (k[0], size_key(k[1]))):
        impls = rows[(fam, args)]
        selected = next((w for w in words if w in impls), None)
        for impl, t in sorted(impls.items()):
            if is_peer(impl):
                continue
            line = f"{fam:<14} {args:<12} {impl:<14} {t:10.2f}"
            if selected:
                r = t / impls[selected]
                sel_ratios[(fam, impl)].append(r)
                line += f" {impls[selected]:10.2f} {r:7.3f}"
            else:
                line += f" {'':>10} {'':>7}"
            lvl = labels.get((fam, args, impl))
            if lvl in impls:
                r = t / impls[lvl]
                lvl_ratios[(fam, impl)].append(r)
                line += f"  {lvl:<18} {impls[lvl]:10.2f} {r:7.3f}"
            print(line)

    print(f"\n{'geomean':<14} {'impl':<14} {'vs selected':>12} {'vs same level':>14}")
    keys = sorted(set(sel_ratios) | set(lvl_ratios))
    for fam, impl in keys:
        print(f"{fam:<14} {impl:<14} {geomean(sel_ratios[(fam, impl)]):12.3f} {geomean(lvl_ratios[(fam, impl)]):14.3f}")
    by_impl = sorted({impl for _, impl in keys})
    for impl in by_impl:
        s = [r for (f, i), rs in sel_ratios.items() if i == impl for r in rs]
        l = [r for (f, i), rs in lvl_ratios.items() if i == impl for r in rs]
        print(f"{'(all)':<14} {impl:<14} {geomean(s):12.3f} {geomean(l):14.3f}")


main()
