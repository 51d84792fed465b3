// Module, routine, source file and line of a program counter: the module through dladdr and the
// links under /proc/<pid>/, the rest from the module's .trace section, located through the
// module file's section headers and then decoded in the running image.
#include <elf.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tbk/tbk_internal.h"

using namespace oru::tbk;

extern "C" {
const char tbk__default_unknown[8] = "Unknown";
}

namespace {

// The module-name buffers the report hands to the lookup.
constexpr unsigned kModuleName = 256;

// readlink into a zeroed buffer of kLink bytes, always terminated; the errno of a failure, else 0.
int read_link(const char *path, char *out) {
  memset(out, 0, kLink);
  return readlink(path, out, kLink - 1) < 0 ? errno : 0;
}

void unknown(char *name, int name_size) { strncpy(name, tbk__default_unknown, size_t(name_size)); }

// Copies the last component of path into name as strncpy does with name_size.
void put_name(char *name, int name_size, const char *path) { strncpy(name, last_component(path), size_t(name_size)); }

} // namespace

extern "C" {

// Value of the first auxiliary-vector entry of the given type, or -1.
ORU_PRIVATE int64_t tbk_get_auxv_value(int type) {
  char path[64];
  proc_path(path, sizeof path, "/auxv");
  const int fd = open_file(path);
  if (fd < 0) return -1;
  int64_t entry[2], value = -1;
  for (uint64_t at = 0; read_at(fd, at, entry, sizeof entry); at += sizeof entry)
    if (entry[0] == int64_t(type)) {
      value = entry[1];
      break;
    }
  close_file(fd);
  return value;
}

// 0 with the .trace section's run-time address and size, -1 when the module has none (or its
// file cannot be read). module null means the main executable; "Unknown" the mapped file holding
// pc, whose name then replaces it. *base_out becomes the executable's load bias for a position-
// independent executable looked up by null module, else 0.
ORU_PRIVATE int tbk_find_trace_section_data(uint64_t *data_out, uint64_t *size_out, uint64_t pc, uint64_t *base_out,
                                            char *module) {
  char path[kPath], line[kLine];
  return find_trace_data(data_out, size_out, pc, base_out, module, path, line);
}

ORU_EXPORT void tbk_getModuleName(uint64_t pc, char *name, int name_size, uint64_t *base_out) {
  char link[kLink], exe[kLink];
  module_name(pc, name, name_size, base_out, link, exe);
}

ORU_EXPORT int tbk_get_pc_info_pie(char *out, uint64_t pc, uint64_t *base_io, char *module) {
  char path[kPath], line[kLine];
  pc_info(reinterpret_cast<PcInfo *>(out), pc, base_io, module, path, line);
  return 0;
}

ORU_EXPORT int tbk_get_pc_info(char *out, uint64_t pc, uint64_t base, char *module) {
  return tbk_get_pc_info_pie(out, pc, &base, module);
}

} // extern "C"

namespace oru::tbk {

int find_trace_data(uint64_t *data_out, uint64_t *size_out, uint64_t pc, uint64_t *base_out, char *module, char *path,
                    char *line) {
  *base_out = 0;
  *data_out = 0;
  *size_out = 0;
  uint64_t bias = 0;
  if (!module) {
    proc_path(path, kPath, "/exe");
  } else {
    char maps_path[64];
    proc_path(maps_path, sizeof maps_path, "/maps");
    const int maps = open_file(maps_path);
    if (maps < 0) return -1;
    const bool found = maps_find_module(maps, module, kModuleName, pc, path, kPath, &bias, line);
    close_file(maps);
    if (!found) return -1;
  }
  const int f = open_file(path);
  if (f < 0) return -1;
  ElfTrace t;
  const bool elf = elf_find_trace(f, bias, &t);
  if (elf && !module && t.type == ET_DYN) {
    const int64_t entry = tbk_get_auxv_value(AT_ENTRY);
    if (entry != -1 && uint64_t(entry) != t.entry) *base_out = uint64_t(entry) - t.entry;
  }
  close_file(f);
  if (!elf || !t.data) return -1;
  *data_out = t.data;
  *size_out = t.size;
  return 0;
}

void module_name(uint64_t pc, char *name, int name_size, uint64_t *base_out, char *link, char *exe) {
  if (base_out) *base_out = 0;
  if (name_size < 0) name_size = 0; // a negative size would turn into an unbounded copy
  char exe_link[64];
  proc_path(exe_link, sizeof exe_link, "/exe");
  Dl_info dl;
  if (dladdr && dladdr(reinterpret_cast<const void *>(pc), &dl) && dl.dli_sname) {
    const char *file = read_link(dl.dli_fname, link) == 0 ? link : dl.dli_fname;
    put_name(name, name_size, file);
    const int err = read_link(exe_link, exe);
    if (err == EINVAL)
      copy_cut(exe, exe_link, kLink);
    else if (err == ENOENT)
      return;
    else if (err) {
      unknown(name, name_size);
      return;
    }
    if (strcmp(last_component(file), last_component(exe)) != 0 && base_out)
      *base_out = reinterpret_cast<uint64_t>(dl.dli_fbase);
    return;
  }

  // No symbol: the pc belongs to the executable when it lies within its file's extent past the
  // entry point.
  const int err = read_link(exe_link, exe);
  if (err == EINVAL)
    copy_cut(exe, exe_link, kLink);
  else if (err) {
    unknown(name, name_size);
    return;
  }
  const int f = open_file(exe_link);
  Elf64_Ehdr eh;
  bool inside = false;
  if (f >= 0) {
    if (read_at(f, 0, &eh, sizeof eh)) {
      const off_t size = lseek(f, 0, SEEK_END);
      inside = size >= 0 && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
               eh.e_machine == EM_X86_64 && eh.e_entry <= pc && pc - eh.e_entry <= uint64_t(size);
    }
    close_file(f);
  }
  if (inside)
    put_name(name, name_size, exe);
  else
    unknown(name, name_size);
}

namespace {

// The routine holding pc by the symbol tables of the file mapped there (which name static
// functions, and main without its being exported), else by the loader's dynamic symbols (which
// also cover code without a file, such as the kernel's vDSO), else "Unknown".
void symbol_routine(char *routine, uint64_t pc, char *path, char *line) {
  char maps_path[64];
  proc_path(maps_path, sizeof maps_path, "/maps");
  const int maps = open_file(maps_path);
  uint64_t offset = 0;
  const bool mapped = maps >= 0 && maps_find_pc(maps, pc, path, kPath, &offset, line);
  close_file(maps);
  if (mapped) {
    const int f = open_file(path);
    const bool named = f >= 0 && elf_find_symbol(f, offset, routine, kField);
    close_file(f);
    if (named) return;
  }
  Dl_info dl;
  const bool sym = dladdr && dladdr(reinterpret_cast<const void *>(pc), &dl) && dl.dli_sname;
  copy_cut(routine, sym ? dl.dli_sname : tbk__default_unknown, kField);
}

bool is_unknown(const char *field) { return strcmp(field, tbk__default_unknown) == 0; }

} // namespace

void pc_info(PcInfo *info, uint64_t pc, uint64_t *base_io, char *module, char *path, char *line) {
  copy_cut(info->routine, tbk__default_unknown, kField);
  copy_cut(info->file, tbk__default_unknown, kField);
  copy_cut(info->line, tbk__default_unknown, kField);
  uint64_t data, size;
  if (find_trace_data(&data, &size, pc, base_io, module, path, line) == 0) {
    const uint64_t base = *base_io;
    char maps_path[64];
    proc_path(maps_path, sizeof maps_path, "/maps");
    const int maps = open_file(maps_path);
    const bool readable = maps >= 0 && maps_range_readable(maps, data + base, size, line);
    close_file(maps);
    if (readable) decode_trace_section(reinterpret_cast<const unsigned char *>(data + base), size, pc, base, info);
  }
  // Code the .trace data does not cover (none in the module, or code built without it) still has
  // its routine's name in the symbol tables.
  if (is_unknown(info->routine) && is_unknown(info->file) && is_unknown(info->line)) symbol_routine(info->routine, pc, path, line);
}

} // namespace oru::tbk
