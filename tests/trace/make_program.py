#!/usr/bin/env python3
"""Writes the sources of the traced test program: FILES units of ROUTINES routines each, which
call one another along a path chosen by the command line, with inline helpers, and a module for
dlopen of the same shape. The routines are plain C that also compiles as C++.

    make_program.py OUT_DIR
"""
import os
import sys

FILES, ROUTINES, MODULE_ROUTINES = 8, 40, 24


def routine(prefix, k, i, count, table):
    nxt1 = f"{prefix}_{(k + 1) % FILES}_{(i * 7 + 3) % count}" if prefix == "f" else f"{prefix}_{(i * 5 + 1) % count}"
    nxt2 = f"{prefix}_{(k + 3) % FILES}_{(i * 11 + 5) % count}" if prefix == "f" else f"{prefix}_{(i * 3 + 2) % count}"
    name = f"{prefix}_{k}_{i}" if prefix == "f" else f"{prefix}_{i}"
    return f"""
static inline int mix_{i}(int x) {{
  sink += x;
  return sink * 3 + {i};
}}

ORU_NOINLINE int {name}(int depth, unsigned path) {{
  int r = mix_{i}(depth);
  if (depth <= 0)
    return {"reach_end" if prefix == "f" else "module_end"}(path);
  switch (path % 3) {{
  case 0:
    r += {nxt1}(depth - 1, path / 3);
    break;
  case 1:
    r += {nxt2}(depth - 1, path / 3);
    break;
  default:
    r += {table}[(path / 3 + {i}) % {table}_size](depth - 1, path / 3);
    break;
  }}
  return r + 1;
}}
"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    decl = [f"int f_{k}_{i}(int, unsigned);" for k in range(FILES) for i in range(ROUTINES)]
    with open(os.path.join(out, "prog.h"), "w") as h:
        h.write("#define ORU_NOINLINE __attribute__((noinline))\n")
        h.write("typedef int (*step_fn)(int, unsigned);\nextern volatile int sink;\n")
        h.write("extern step_fn const routines[];\nextern const unsigned routines_size;\n")
        h.write("int reach_end(unsigned path);\n" + "\n".join(decl) + "\n")
    for k in range(FILES):
        with open(os.path.join(out, f"prog_{k}.c"), "w") as f:
            f.write('#include "prog.h"\n')
            for i in range(ROUTINES):
                f.write(routine("f", k, i, ROUTINES, "routines"))
    with open(os.path.join(out, "prog_table.c"), "w") as f:
        f.write('#include "prog.h"\nvolatile int sink;\nstep_fn const routines[] = {\n')
        f.write(",\n".join(f"  f_{k}_{i}" for k in range(FILES) for i in range(ROUTINES)))
        f.write(f"\n}};\nconst unsigned routines_size = {FILES * ROUTINES};\n")
    with open(os.path.join(out, "module.c"), "w") as f:
        f.write('#include "prog.h"\n#define ORU_MODULE_API __attribute__((visibility("default")))\n')
        f.write("extern int (*module_callback)(unsigned);\nint module_end(unsigned path);\n")
        f.write("".join(f"int m_{i}(int, unsigned);\n" for i in range(MODULE_ROUTINES)))
        f.write("static step_fn const mroutines[] = {" + ", ".join(f"m_{i}" for i in range(MODULE_ROUTINES)) + "};\n")
        f.write(f"static const unsigned mroutines_size = {MODULE_ROUTINES};\n")
        f.write("ORU_MODULE_API volatile int sink;\nORU_MODULE_API int (*module_callback)(unsigned);\n")
        f.write("ORU_NOINLINE int module_end(unsigned path) { return module_callback(path) + 1; }\n")
        for i in range(MODULE_ROUTINES):
            f.write(routine("m", 0, i, MODULE_ROUTINES, "mroutines"))
        f.write("ORU_MODULE_API int module_entry(int depth, unsigned path) { return m_0(depth, path) + 1; }\n")


main()
