#!/usr/bin/env python3
"""A readable report of one oru-bench JSON run: per family a Markdown table (median times of ours
and of the peer, ratio ours / peer per size, geometric mean of the ratios) and a PNG plot of the
ratios against the size (log scale, the peer's 1.0 marked), and an index README.md.

usage: bench/report.py run.json DIR
"""
import math, os, sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import is_peer, load, peer_of, size_key  # noqa: E402


def fmt_ns(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def families(rows):
    """{family: (peer name, [impl], [(args, {impl: ns})] sorted by size)}, families with a peer only."""
    out = {}
    for fam in sorted({f for f, _ in rows}):
        sizes = sorted(((a, t) for (f, a), t in rows.items() if f == fam), key=lambda r: size_key(r[0]))
        peer = next((p for p in (peer_of(t) for _, t in sizes) if p), None)
        if peer is None:
            continue
        others = {i for _, t in sizes for i in t if i != peer}
        impls = sorted(others, key=lambda i: (is_peer(i), i))  # ours first, then further peers
        out[fam] = (peer, impls, [(a, t) for a, t in sizes if peer in t])
    return out


def x_value(args):
    """The size a row stands for on the plot: its single numeric argument, or the product of them."""
    nums = [v for kind, v, _ in size_key(args) if kind == 0]
    return math.prod(nums) if nums else None


def table(fam, peer, impls, sizes):
    head = ["size", f"{peer} (peer)"] + [c for i in impls for c in (i + " (peer)" * is_peer(i), f"{i} / {peer}")]
    lines = [f"# {fam}", "", "Median real time of the repetitions; ratio below 1: faster than the peer.", "",
             "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    ratios = {i: [] for i in impls}
    for args, t in sizes:
        cells = [args.strip("/") or "-", fmt_ns(t[peer])]
        for i in impls:
            if i in t:
                r = t[i] / t[peer]
                ratios[i].append(r)
                cells += [fmt_ns(t[i]), f"{r:.3f}"]
            else:
                cells += ["", ""]
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("| **geomean** | | " + " | ".join(f" | **{geomean(ratios[i]):.3f}**" for i in impls) + " |")
    return "\n".join(lines) + "\n", {i: geomean(r) for i, r in ratios.items()}


def plot(path, fam, peer, impls, sizes):
    fig, ax = plt.subplots(figsize=(8, 4.5))
    xs = [x_value(a) for a, _ in sizes]
    if all(x is not None and x > 0 for x in xs) and len(set(xs)) > 1:
        for i in impls:
            pts = sorted((x, t[i] / t[peer]) for x, (_, t) in zip(xs, sizes) if i in t)
            style = dict(ls=":", lw=1) if is_peer(i) else dict(ls="-", lw=1.5)
            ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", ms=3, label=i, **style)
        ax.set_xscale("log", base=2)
        many = any(len([v for k, v, _ in size_key(a) if k == 0]) > 1 for a, _ in sizes)
        ax.set_xlabel("size (product of the arguments)" if many else "size")
    else:  # no numeric size: one group of bars per argument set
        width = 0.8 / max(len(impls), 1)
        for n, i in enumerate(impls):
            ax.bar([k + n * width for k in range(len(sizes))],
                   [t[i] / t[peer] if i in t else 0 for _, t in sizes], width, label=i)
        ax.set_xticks([k + 0.4 - width / 2 for k in range(len(sizes))])
        ax.set_xticklabels([a.strip("/") or fam for a, _ in sizes])
    ax.axhline(1.0, color="black", lw=1, ls="--", label=f"{peer} = 1")
    ax.set_ylabel(f"time ours / {peer}")
    ax.set_title(f"{fam}: ours against {peer} (below 1: faster)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small", ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    run, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    fams = families(load(run))
    index = ["# Benchmark report", "", f"Run: `{os.path.basename(run)}`. Geometric mean of the ratios ours / peer "
             "(below 1: faster than the peer).", "", "| family | peer | ours: geomean ratio | table | plot |",
             "|---|---|---|---|---|"]
    for fam, (peer, impls, sizes) in fams.items():
        text, means = table(fam, peer, impls, sizes)
        with open(os.path.join(out, f"{fam}.md"), "w") as f:
            f.write(text + f"\n![{fam}]({fam}.png)\n")
        plot(os.path.join(out, f"{fam}.png"), fam, peer, impls, sizes)
        summary = ", ".join(f"{i} {m:.3f}" for i, m in means.items() if not is_peer(i))
        index.append(f"| {fam} | {peer} | {summary} | [{fam}.md]({fam}.md) | [{fam}.png]({fam}.png) |")
    with open(os.path.join(out, "README.md"), "w") as f:
        f.write("\n".join(index) + "\n")
    print(f"report: {len(fams)} families in {out}/README.md")


if __name__ == "__main__":
    main()
