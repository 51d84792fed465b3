// Pieces the traceback units share: the frame block of a walk, the unwinder and loader entry
// points (weak: a process may link neither), and the private lookup steps.
#pragma once
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>
#include <unwind.h>

#include "oru/oru.h"
#include "oru_export.h"
#include "tbk/tbk_init.h"

extern "C" {
// Present only when the process has an unwinder or a loader that provides them.
_Unwind_Reason_Code _Unwind_Backtrace(_Unwind_Trace_Fn, void *) __attribute__((weak));
_Unwind_Reason_Code _Unwind_ForcedUnwind(struct _Unwind_Exception *, _Unwind_Stop_Fn, void *) __attribute__((weak));
_Unwind_Ptr _Unwind_GetIP(struct _Unwind_Context *) __attribute__((weak));
_Unwind_Ptr _Unwind_GetRegionStart(struct _Unwind_Context *) __attribute__((weak));
int dladdr(const void *, Dl_info *) __attribute__((weak));
// Weak too, so that a program linked statically with the library does not bring the loader in.
void *dlopen(const char *, int) __attribute__((weak));
void *dlsym(void *, const char *) __attribute__((weak));

ORU_PRIVATE extern const char tbk__default_unknown[8];

ORU_PRIVATE int tbk_find_trace_section_data(uint64_t *data_out, uint64_t *size_out, uint64_t pc, uint64_t *base_out,
                                            char *module);
ORU_PRIVATE int load_section(int fd, const char *label, int64_t offset, int64_t size, void *out);
ORU_PRIVATE int load_dot_trace_section(int fd, int have_names, uint64_t headers_offset, int count, uint64_t names_offset,
                                       uint64_t names_size, uint64_t load_bias, uint64_t *data_out, uint64_t *size_out);
ORU_PRIVATE int64_t tbk_get_auxv_value(int type);
ORU_PRIVATE int stackwalk_cb(const tbk_frame_record *record, void *context, int skip_flag);
}

namespace oru::tbk {

// The unwinder entry points a walk calls; forced_unwind null means the process has no unwinder.
struct Unwinder {
  _Unwind_Reason_Code (*backtrace)(_Unwind_Trace_Fn, void *);
  _Unwind_Reason_Code (*forced_unwind)(struct _Unwind_Exception *, _Unwind_Stop_Fn, void *);
  _Unwind_Ptr (*get_ip)(struct _Unwind_Context *);
  _Unwind_Ptr (*get_region_start)(struct _Unwind_Context *);
};
ORU_PRIVATE extern Unwinder unwinder;
constexpr char kUnwinderSoname[] = "libgcc_s.so.1";
// Leaves u alone when it already has a forced unwind, else fills it from the shared object soname
// (already loaded, or loaded now, privately). False when no usable unwinder was found.
ORU_PRIVATE bool bind_unwinder(Unwinder *u, const char *soname);

constexpr unsigned kBlockRecords = 24;

// 592 bytes: the first block lives in the walk's frame, later ones come from malloc.
struct FrameBlock {
  tbk_frame_record rec[kBlockRecords];
  FrameBlock *next;
  FrameBlock *prev;
};
static_assert(sizeof(FrameBlock) == 592);

// The three 4096-byte text fields of a line lookup.
constexpr unsigned kField = 4096;
constexpr unsigned kLink = 4096; // a link target read with readlink
constexpr unsigned kPath = 8192; // a module file's path
constexpr unsigned kLine = 8192; // one line of a maps listing
struct PcInfo {
  char routine[kField];
  char file[kField];
  char line[kField];
};
static_assert(sizeof(PcInfo) == 3 * 4096);

// Fills info from a .trace section image of size bytes; every field "Unknown" when the section
// has no valid record covering pc. Reads nothing outside [sec, sec + size).
ORU_PRIVATE void decode_trace_section(const unsigned char *sec, uint64_t size, uint64_t pc, uint64_t base,
                                      PcInfo *info);

// The lookups behind tbk_getModuleName and tbk_get_pc_info_pie, with their large buffers given
// by the caller: link and exe kLink bytes, path kPath, line kLine. The public entry points keep
// them on their own stacks; the report, which may run on a small alternate signal stack, does not.
ORU_PRIVATE void module_name(uint64_t pc, char *name, int name_size, uint64_t *base_out, char *link, char *exe);
ORU_PRIVATE int find_trace_data(uint64_t *data_out, uint64_t *size_out, uint64_t pc, uint64_t *base_out, char *module,
                                char *path, char *line);
ORU_PRIVATE void pc_info(PcInfo *info, uint64_t pc, uint64_t *base_io, char *module, char *path, char *line);

// The ELF part of the .trace search over an open module file: the .trace section's sh_addr +
// bias and size (0, 0 when none), e_type and e_entry. False when the file is not a sound ELF64
// x86-64 image.
struct ElfTrace {
  uint64_t data, size, entry;
  unsigned type;
};
ORU_PRIVATE bool elf_find_trace(int fd, uint64_t load_bias, ElfTrace *out);

// The name of the function symbol of a module file that holds the code at file offset
// file_offset: .symtab first, where the file has one, then .dynsym. Cut to name_size - 1 bytes.
// False when no symbol holds it or the file is not a sound ELF64 x86-64 image.
ORU_PRIVATE bool elf_find_symbol(int fd, uint64_t file_offset, char *name, unsigned name_size);

// The /proc/<pid>/maps step: finds the mapping that names module (or, with module "Unknown",
// the mapping holding pc, whose file name then replaces module, at most module_size - 1 bytes).
// path receives the mapped file's path, *bias the start of the module's first mapping.
ORU_PRIVATE bool maps_find_module(int maps, char *module, unsigned module_size, uint64_t pc, char *path,
                                  unsigned path_size, uint64_t *bias);
// The same with the line buffer (kLine bytes) given by the caller.
ORU_PRIVATE bool maps_find_module(int maps, char *module, unsigned module_size, uint64_t pc, char *path,
                                  unsigned path_size, uint64_t *bias, char *line);

// The file mapping that holds pc: its file's path and the offset in that file that pc lies at.
// False for an anonymous or special mapping, or a file that can no longer be read. line is
// scratch of kLine bytes.
ORU_PRIVATE bool maps_find_pc(int maps, uint64_t pc, char *path, unsigned path_size, uint64_t *file_offset, char *line);

// Whether every byte of [lo, lo + size) lies in readable mappings of a maps listing (in address
// order, as the kernel writes it). The .trace section is read from the running image at the
// address its file's headers give, which a damaged file may place anywhere.
ORU_PRIVATE bool maps_range_readable(int maps, uint64_t lo, uint64_t size);
ORU_PRIVATE bool maps_range_readable(int maps, uint64_t lo, uint64_t size, char *line);

// File access for the report, which runs in signal handlers: system calls and fixed buffers only,
// since stdio allocates its buffers and takes locks that the interrupted code may hold.
inline int open_file(const char *path) {
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}
inline void close_file(int fd) {
  if (fd >= 0) close(fd);
}
// All size bytes at offset, or false.
inline bool read_at(int fd, uint64_t offset, void *out, uint64_t size) {
  char *p = static_cast<char *>(out);
  while (size) {
    const ssize_t n = pread(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, offset += uint64_t(n), size -= uint64_t(n);
  }
  return true;
}

// Writes v in decimal at out (at least 21 bytes), terminated; the number of digits.
inline unsigned put_decimal(char *out, uint64_t v) {
  char digits[20];
  unsigned n = 0;
  do digits[n++] = char('0' + v % 10);
  while (v /= 10);
  for (unsigned i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  return n;
}

// The text after the last '/' (the whole text when there is none).
inline const char *last_component(const char *path) {
  const char *b = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/') b = p + 1;
  return b;
}

// Copies at most size - 1 bytes of src and always terminates (size > 0).
inline void copy_cut(char *dst, const char *src, uint64_t size) {
  uint64_t i = 0;
  for (; i + 1 < size && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// "/proc/<pid>" followed by leaf, cut to size (> 0) bytes.
inline void proc_path(char *out, unsigned size, const char *leaf) {
  char text[64] = "/proc/";
  const unsigned n = 6 + put_decimal(text + 6, uint64_t(getpid()));
  copy_cut(text + n, leaf, sizeof text - n);
  copy_cut(out, text, size);
}

} // namespace oru::tbk
