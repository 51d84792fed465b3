#!/usr/bin/env python3
"""bench/report.py on a small run: the median of each benchmark's repetitions (an outlier ignored),
sizes in numeric order, the geometric mean, a peer's variant kept apart from ours, one plot per family."""
import json, os, subprocess, sys, tempfile

try:
    import matplotlib  # noqa: F401
except ImportError:
    print("skipped: matplotlib is not installed for this python3 (Debian's python3-matplotlib)")
    sys.exit(77)
report = sys.argv[1]


def runs(name, times):
    return [{"name": name, "run_name": name, "run_type": "iteration", "real_time": t, "time_unit": "us"}
            for t in times]


bench = []
for size, peer, ours in ((10, 4.0, 2.0), (2, 1.0, 4.0), (1, 1.0, 1.0)):
    bench += runs(f"BM_fam_libc/{size}", [peer, peer, 100 * peer])  # one repetition disturbed
    bench += runs(f"BM_fam_oru/{size}", [ours, 1000 * ours, ours])
    bench += runs(f"BM_fam_libcNative/{size}", [peer / 2] * 3)
bench += runs("BM_other_libgcc", [3.0]) + runs("BM_other_oru", [1.5])
with tempfile.TemporaryDirectory() as d:
    with open(os.path.join(d, "run.json"), "w") as f:
        json.dump({"context": {}, "benchmarks": bench}, f)
    subprocess.run([sys.executable, report, os.path.join(d, "run.json"), d], check=True, stdout=subprocess.DEVNULL)
    table = open(os.path.join(d, "fam.md")).read()
    index = open(os.path.join(d, "README.md")).read()
    rows = [l for l in table.splitlines() if l.startswith("| ") and l[2:3].isdigit()]
    faults = []
    if [r.split("|")[1].strip() for r in rows] != ["1", "2", "10"]:
        faults.append("sizes not in numeric order:\n" + "\n".join(rows))
    # ratios 1, 4, 0.5 (medians), geomean 4^(1/3) * 0.5^(1/3) = 2^(1/3)
    if [r.split("|")[4].strip() for r in rows] != ["1.000", "4.000", "0.500"]:
        faults.append("ratios are not those of the medians:\n" + "\n".join(rows))
    if "| fam | libc | oru 1.260 |" not in index or "libcNative" in index.split("| fam |")[1].split("\n")[0]:
        faults.append("index: geomean or peer variant wrong:\n" + index)
    if "| other | libgcc | oru 0.500 |" not in index:
        faults.append("index: family without sizes wrong:\n" + index)
    for fam in ("fam", "other"):
        with open(os.path.join(d, fam + ".png"), "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                faults.append(f"no PNG plot for {fam}")
print("\n".join(faults) or "report as expected")
sys.exit(1 if faults else 0)
