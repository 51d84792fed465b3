// The module's mapping in /proc/<pid>/maps: which file to read and where the module was loaded.
#include <string.h>
#include <unistd.h>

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

// The fields of one maps line the lookup reads. The path is everything after the inode field
// and the blanks that pad it to a column, since a path may hold blanks of its own; it points
// into the line and is empty for an anonymous mapping.
struct MapsLine {
  uint64_t start, end;
  char perms[5];
  const char *path;
};

bool parse_line(const char *line, MapsLine *out) {
  unsigned long long start, end, offset, inode;
  unsigned major, minor;
  char sep;
  int at = -1;
  if (sscanf(line, "%llx%c%llx %4s %llx %x:%x %llu%n", &start, &sep, &end, out->perms, &offset, &major, &minor,
             &inode, &at) != 8 ||
      at < 0)
    return false;
  out->start = start;
  out->end = end;
  out->path = line + at;
  while (*out->path == ' ') ++out->path;
  return true;
}

// The kernel's mark on a mapping whose file has been unlinked.
constexpr char kDeleted[] = " (deleted)";

bool ends_with(const char *s, const char *tail) {
  const size_t n = strlen(s), t = strlen(tail);
  return n >= t && memcmp(s + n - t, tail, t) == 0;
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
    MapsLine m;
    // Only absolute paths name files: anything else would be opened relative to the current
    // directory, a file chosen by whoever controls it.
    if (!parse_line(line, &m) || m.path[0] != '/') continue;
    if (!strstr(m.path, module)) {
      if (!unknown || pc < m.start || pc >= m.end) continue;
      copy_cut(module, strrchr(m.path, '/') + 1, module_size);
    }
    if (strlen(m.path) >= path_size) return false; // a cut path names another file
    copy_cut(path, m.path, path_size);

    // The file's first mapping is its load address (the scan reuses the line buffer).
    rewind(maps);
    *bias = 0;
    while (read_line(maps, line)) {
      if (!parse_line(line, &m) || strcmp(m.path, path) != 0) continue;
      *bias = m.start;
      break;
    }

    // An unlinked file's name now belongs to no file or to another one; the main executable
    // alone stays readable, through its link under /proc.
    if (!ends_with(path, kDeleted)) return true;
    char exe[64];
    snprintf(exe, sizeof exe, "%s%d%s", "/proc/", getpid(), "/exe");
    const ssize_t n = readlink(exe, line, kLine - 1);
    if (n < 0 || size_t(n) != strlen(path) || memcmp(line, path, size_t(n)) != 0) return false;
    copy_cut(path, exe, path_size);
    return true;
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
    MapsLine m;
    if (!parse_line(line, &m)) continue;
    if (m.start > at) return false; // a hole (lines come in address order)
    if (m.end <= at) continue;
    if (m.perms[0] != 'r') return false;
    at = m.end;
    if (at >= hi) return true;
  }
  return false;
}

} // namespace oru::tbk
