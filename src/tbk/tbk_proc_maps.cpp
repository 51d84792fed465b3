// The module's mapping in /proc/<pid>/maps: which file to read and where the module was loaded.
#include <string.h>

#include "tbk/tbk_internal.h"

namespace oru::tbk {
namespace {

// One line without its newline; overlong lines are skipped whole, since a cut path names another
// file. False at the end of the file.
bool read_line(FILE *f, char *line) {
  for (;;) {
    if (!fgets(line, kLine, f)) return false;
    const size_t n = strlen(line);
    if (n && line[n - 1] == '\n') {
      line[n - 1] = 0;
      return true;
    }
    if (n + 1 < kLine) return true; // the last line, without a newline
    int c;
    do c = fgetc(f);
    while (c != '\n' && c != EOF);
  }
}

} // namespace

bool maps_find_module(FILE *maps, char *module, unsigned module_size, uint64_t pc, char *path, unsigned path_size,
                      uint64_t *bias) {
  char line[kLine];
  return maps_find_module(maps, module, module_size, pc, path, path_size, bias, line);
}

bool maps_find_module(FILE *maps, char *module, unsigned module_size, uint64_t pc, char *path, unsigned path_size,
                      uint64_t *bias, char *line) {
  const bool unknown = strcmp(module, tbk__default_unknown) == 0;
  while (read_line(maps, line)) {
    const char *found = strstr(line, module);
    if (!found && unknown) {
      unsigned long long start, end;
      char sep;
      const char *slash = strrchr(line, '/');
      if (sscanf(line, "%llx%c%llx", &start, &sep, &end) != 3 || pc < start || pc >= end || !slash) continue;
      copy_cut(module, slash + 1, module_size);
      found = slash + 1;
    }
    // The mapping's path is the last field, and module must lie within it.
    const char *blank = found ? strrchr(line, ' ') : nullptr;
    if (!blank || blank >= found) continue;
    copy_cut(path, blank + 1, path_size);

    // The module's first mapping is its load address (the scan reuses the line buffer).
    rewind(maps);
    while (read_line(maps, line)) {
      if (!strstr(line, module)) continue;
      unsigned long long b;
      *bias = sscanf(line, "%llx", &b) == 1 ? b : 0;
      return true;
    }
    return false;
  }
  return false;
}

bool maps_range_readable(FILE *maps, uint64_t lo, uint64_t size) {
  char line[kLine];
  return maps_range_readable(maps, lo, size, line);
}

bool maps_range_readable(FILE *maps, uint64_t lo, uint64_t size, char *line) {
  if (size == 0) return true;
  if (lo + size < lo) return false;
  const uint64_t hi = lo + size;
  uint64_t at = lo;
  while (read_line(maps, line)) {
    unsigned long long start, end;
    char sep, perms[5] = {};
    if (sscanf(line, "%llx%c%llx %4s", &start, &sep, &end, perms) != 4) continue;
    if (start > at) return false; // a hole (lines come in address order)
    if (end <= at) continue;
    if (perms[0] != 'r') return false;
    at = end;
    if (at >= hi) return true;
  }
  return false;
}

} // namespace oru::tbk
