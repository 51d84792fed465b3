// Cache table, the sources it came from, __cacheSize per level and the size globals.
#include <string>

#include "info.h"
#include "mem/cache_discovery.h"
#include "mem/fast_mem_ops.h"

// Fills the cache table from the processor source, gets the memory-operation globals, and writes
// both with a short reason for where they came from. The table has to be filled first: the replay
// branch computes the globals from it, and both reasons test its level-1 size. On a live run the
// globals are the library's own variables rather than a fresh computation. JSON and text take
// separate branches for the table, since the text view shows levels as sentences, and then share
// the code for the sizes and globals.
void oru_info_cache(oru::info::Writer &w, oru::info::Context &ctx) {
  namespace m = oru::mem;
  uint32_t t[4][4] = {};
  m::CachePath path;
  m::fill_cache_tbl(ctx.src, t, &path);
  // On a live run g is assigned by position from the library's variables, so that list has to keep
  // the field order of MemGlobals.
  m::MemGlobals g;
  if (ctx.replay) {
    // A replayed report: as the initialiser would compute it, with __ZYREL_LIBORU_DEBUG unset.
    m::compute_mem_globals(ctx.src, t, g, nullptr);
  } else {
    // This machine: what the library's own initialiser settled when oru-info was loaded.
    g = {__liboru_largest_cache_size,   __liboru_largest_cache_size_half,   __liboru_data_cache_size,
         __liboru_data_cache_size_half, __liboru_largest_cache_size_quoter, __liboru_copy_loop_threshold,
         __liboru_rep_move_threshold,   __liboru_set_loop_threshold,        __liboru_mem_ops_method};
  }
  // Only the gated vendor's cache leaves are read; the second vendor's globals take the largest
  // cache from leaf 0x80000006; everyone else keeps the initial values.
  uint32_t r0[4];
  const oru::cpu::Vendor vendor = oru::cpu::read_vendor(ctx.src, r0);
  const bool gated = vendor == oru::cpu::Vendor::kGated;
  const bool second = vendor == oru::cpu::Vendor::kSecond;
  // The vendor is tested first, so an ungated processor is not described as lacking a cache. If
  // leaf 4 and leaf 2 both contributed, this names leaf 4 only, while cache_path lists both.
  const char *table_why = !gated              ? "not read on this vendor by design"
                          : t[1][0] == 0      ? "the processor reported no data cache (leaf 4 and leaf 2 found none)"
                          : path.leaf4        ? "from leaf 4"
                                              : "from the leaf-2 descriptors";
  const char *globals_why = gated && t[1][0] != 0 ? "derived from the cache table"
                            : gated               ? "initial values: the table is unusable"
                            : second              ? "largest cache from leaf 0x80000006 (level 2), the rest initial values"
                                                  : "initial values: not derived on this vendor by design";
  std::string p = "[";
  // A length above 1 means a name already follows the opening bracket, so a comma is due. The
  // closing bracket is added where p is written, which makes an empty path read [].
  auto add = [&](bool on, const char *name) {
    if (!on) return;
    if (p.size() > 1) p += ", ";
    p += oru::info::Writer::quote(name);
  };
  add(path.leaf4, "leaf4");
  add(path.leaf2, "leaf2");
  add(path.ff, "0xff");
  add(path.l3_49, "0x49-l3");
  if (w.json()) {
    std::string tbl = "[";
    for (int r = 0; r < 4; ++r) {
      tbl += r ? ", [" : "[";
      for (int c = 0; c < 4; ++c) tbl += (c ? ", " : "") + std::to_string(t[r][c]);
      tbl += "]";
    }
    w.raw("cache_tbl", tbl + "]");
    w.raw("cache_path", p + "]");
    w.begin("cache_explained");
    w.str("table", table_why);
    w.str("globals", globals_why);
    w.end();
  } else {
    w.begin("cache_tbl");
    w.note(table_why);
    for (int level = 1; level <= 3; ++level) {
      char line[128];
      snprintf(line, sizeof line, "%u KiB, %u-byte lines, %u partitions, %u ways", t[level][0], t[level][1],
               t[level][2], t[level][3]);
      w.str(("L" + std::to_string(level)).c_str(), line);
    }
    w.end();
    w.raw("cache_path", p + "]");
  }
  w.begin("cacheSize");
  for (unsigned level = 0; level <= 4; ++level) {
    // The table has rows 0 to 3 only, so level 4 must not index it; levels 0 and 4 report 0.
    const uint32_t kib = level >= 1 && level <= 3 ? t[level][0] : 0;
    w.num(std::to_string(level).c_str(), kib);
  }
  w.end();
  w.begin("mem_globals");
  w.note(globals_why);
  w.num("largest_cache_size", g.largest);
  w.num("largest_cache_size_half", g.largest_half);
  w.num("data_cache_size", g.data);
  w.num("data_cache_size_half", g.data_half);
  w.num("largest_cache_size_quoter", g.quarter);
  w.num("copy_loop_threshold", g.copy_loop);
  w.num("rep_move_threshold", g.rep_move);
  w.num("set_loop_threshold", g.set_loop);
  w.num("mem_ops_method", g.method);
  w.end();
}
