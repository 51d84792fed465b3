#!/usr/bin/env python3
"""Run time of the gfortran REAL(16) solve (tests/f128/solve.f90) with libgcc's binary128 routines
and under LD_PRELOAD of liboru-f128.so: runs interleaved, pinned to one core, median of each.
  bench/f128_solve.py [--build build/default] [--order 300] [--runs 5] [--cpu 0]"""
import argparse
import os
import statistics
import subprocess
import time

p = argparse.ArgumentParser()
p.add_argument("--build", default="build/default")
p.add_argument("--order", type=int, default=300)
p.add_argument("--runs", type=int, default=5)
p.add_argument("--cpu", type=int, default=0)
a = p.parse_args()
prog = os.path.join(a.build, "tests/f128/f128_solve")
companion = os.path.abspath(os.path.join(a.build, "companions/f128/liboru-f128.so"))
cmd = ["taskset", "-c", str(a.cpu), prog, str(a.order)]
times = {"libgcc": [], "oru": []}
outputs = {}
for _ in range(a.runs):
    for impl in times:
        env = dict(os.environ)
        if impl == "oru":
            env["LD_PRELOAD"] = companion
        t = time.perf_counter()
        outputs[impl] = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
        times[impl].append(time.perf_counter() - t)
med = {k: statistics.median(v) for k, v in times.items()}
print(f"order {a.order}: libgcc {med['libgcc']:.3f} s, liboru-f128 {med['oru']:.3f} s, "
      f"speed-up {med['libgcc'] / med['oru']:.2f}x, outputs {'identical' if len(set(outputs.values())) == 1 else 'DIFFER'}")
