// The module's mapping in /proc/<pid>/maps: which file to read and where the module was loaded.
#include <string.h>

#include "tbk/tbk_internal.h"

namespace oru::tbk {
namespace {

// Lines of a maps listing read straight from its file descriptor: stdio would allocate.
struct LineReader {
  int fd;
  unsigned pos, len;
  char buf[1024];
};

void reader_start(LineReader *r, int fd) {
  r->fd = fd;
  r->pos = r->len = 0;
}

void reader_rewind(LineReader *r) {
  lseek(r->fd, 0, SEEK_SET);
  r->pos = r->len = 0;
}

// The next byte, or -1 at the end of the file (or on a read error).
int next_byte(LineReader *r) {
  if (r->pos == r->len) {
    ssize_t n;
    do n = read(r->fd, r->buf, sizeof r->buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    r->pos = 0;
    r->len = unsigned(n);
  }
  return static_cast<unsigned char>(r->buf[r->pos++]);
}

// One line without its newline (the last one may lack it); lines of kLine - 1 characters or more
// are skipped whole, since a cut path names another file. False at the end of the file.
bool read_line(LineReader *r, char *line) {
  for (;;) {
    unsigned n = 0;
    bool overlong = false;
    int c;
    while ((c = next_byte(r)) >= 0 && c != '\n') {
      if (n + 1 < kLine - 1)
        line[n++] = char(c);
      else
        overlong = true;
    }
    if (c < 0 && n == 0 && !overlong) return false;
    line[n] = 0;
    if (!overlong) return true;
    if (c < 0) return false;
  }
}

// The fields of one maps line the lookup reads. The path is everything after the inode field
// and the blanks that pad it to a column, since a path may hold blanks of its own; it points
// into the line and is empty for an anonymous mapping.
struct MapsLine {
  uint64_t start, end, offset;
  char perms[5];
  const char *path;
};

const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A number in the given base of at least one digit; null when there is none.
const char *number(const char *p, unsigned base, uint64_t *out) {
  uint64_t v = 0;
  const char *begin = p;
  for (;; ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = unsigned(*p - '0');
    else if (base == 16 && (*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')
      d = unsigned((*p | 0x20) - 'a' + 10);
    else
      break;
    v = v * base + d;
  }
  *out = v;
  return p == begin ? nullptr : p;
}

// "start-end perms offset major:minor inode path", the separator after start any one character.
bool parse_line(const char *line, MapsLine *out) {
  uint64_t ignored;
  const char *p = number(skip_blanks(line), 16, &out->start);
  if (!p || !*p) return false;
  p = number(skip_blanks(p + 1), 16, &out->end);
  if (!p) return false;
  p = skip_blanks(p);
  unsigned n = 0;
  while (n < 4 && *p && *p != ' ' && *p != '\t') out->perms[n++] = *p++;
  out->perms[n] = 0;
  if (n == 0) return false;
  if (!(p = number(skip_blanks(p), 16, &out->offset)) || !(p = number(skip_blanks(p), 16, &ignored)) || *p != ':' ||
      !(p = number(p + 1, 16, &ignored)) || !(p = number(skip_blanks(p), 10, &ignored)))
    return false;
  out->path = skip_blanks(p);
  return true;
}

// The kernel's mark on a mapping whose file has been unlinked.
constexpr char kDeleted[] = " (deleted)";

bool ends_with(const char *s, const char *tail) {
  const size_t n = strlen(s), t = strlen(tail);
  return n >= t && memcmp(s + n - t, tail, t) == 0;
}

// Whether the file a mapping's path names can still be read, then under that (possibly new) path.
// An unlinked file's name now belongs to no file or to another one; the main executable alone
// stays readable, through its link under /proc. line is scratch of kLine bytes.
bool still_readable(char *path, unsigned path_size, char *line) {
  if (!ends_with(path, kDeleted)) return true;
  char exe[64];
  proc_path(exe, sizeof exe, "/exe");
  const ssize_t n = readlink(exe, line, kLine - 1);
  if (n < 0 || size_t(n) != strlen(path) || memcmp(line, path, size_t(n)) != 0) return false;
  copy_cut(path, exe, path_size);
  return true;
}

} // namespace

bool maps_find_module(int maps, char *module, unsigned module_size, uint64_t pc, char *path, unsigned path_size,
                      uint64_t *bias) {
  char line[kLine];
  return maps_find_module(maps, module, module_size, pc, path, path_size, bias, line);
}

bool maps_find_module(int maps, char *module, unsigned module_size, uint64_t pc, char *path, unsigned path_size,
                      uint64_t *bias, char *line) {
  const bool unknown = strcmp(module, tbk__default_unknown) == 0;
  LineReader r;
  reader_start(&r, maps);
  while (read_line(&r, line)) {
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
    reader_rewind(&r);
    *bias = 0;
    while (read_line(&r, line)) {
      if (!parse_line(line, &m) || strcmp(m.path, path) != 0) continue;
      *bias = m.start;
      break;
    }

    return still_readable(path, path_size, line);
  }
  return false;
}

bool maps_find_pc(int maps, uint64_t pc, char *path, unsigned path_size, uint64_t *file_offset, char *line) {
  LineReader r;
  reader_start(&r, maps);
  while (read_line(&r, line)) {
    MapsLine m;
    if (!parse_line(line, &m) || pc < m.start || pc >= m.end) continue;
    // The first mapping that holds pc decides: mappings do not overlap.
    if (m.path[0] != '/' || strlen(m.path) >= path_size) return false;
    copy_cut(path, m.path, path_size);
    *file_offset = m.offset + (pc - m.start);
    return still_readable(path, path_size, line);
  }
  return false;
}

bool maps_range_readable(int maps, uint64_t lo, uint64_t size) {
  char line[kLine];
  return maps_range_readable(maps, lo, size, line);
}

bool maps_range_readable(int maps, uint64_t lo, uint64_t size, char *line) {
  if (size == 0) return true;
  if (lo + size < lo) return false;
  const uint64_t hi = lo + size;
  uint64_t at = lo;
  LineReader r;
  reader_start(&r, maps);
  while (read_line(&r, line)) {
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
