#!/usr/bin/env python3
"""Builds one variant of the traced test program and its module with `oru-trace link`: the units
are compiled once, then both links go through the wrapper.

    build_program.py ORU_TRACE CC c|c++ OPT pie|nopie SRC_DIR GEN_DIR OUT_DIR LIBORU_DIR INCLUDE_DIR [sanitize]

sanitize: liboru.so is built with the address sanitizer, whose runtime owns the allocator: the
programs leave it alone (and the test preloads the runtime, which must come first).
"""
import os
import subprocess
import sys

trace, cc, lang, opt, pie, src, gen, out, libdir, inc = sys.argv[1:11]
os.makedirs(out, exist_ok=True)
lang_flags = ["-x", "c++"] if lang == "c++" else ["-x", "c"]
pie_flags = ["-fPIE"] if pie == "pie" else ["-fno-pie"]
common = ["-g", opt, "-I", inc, "-I", gen]
if sys.argv[11:12] == ["sanitize"]:
    common.append("-DCRASH_PROG_SANITIZED")


def run(args):
    subprocess.run(args, check=True)


units = [os.path.join(src, "crash_prog.c")] + sorted(
    os.path.join(gen, f) for f in os.listdir(gen) if f.startswith("prog_") and f.endswith(".c"))
objs = []
for u in units:
    o = os.path.join(out, os.path.basename(u) + ".o")
    run([cc, *common, *pie_flags, "-c", *lang_flags, u, "-o", o])
    objs.append(o)
mod_obj = os.path.join(out, "module.o")
run([cc, *common, "-fPIC", "-c", *lang_flags, os.path.join(gen, "module.c"), "-o", mod_obj])
run([trace, "link", "--", cc, "-shared", mod_obj, "-o", os.path.join(out, "module.so")])
run([trace, "link", "--", cc, "-pie" if pie == "pie" else "-no-pie", *objs, "-o", os.path.join(out, "prog"),
     "-L" + libdir, "-loru", "-ldl", "-Wl,-rpath," + libdir, "-Wl,--no-as-needed", "-lgcc_s"])
