// Finds the .trace section of a module file from its ELF section headers. The file on disk may be
// damaged or hostile: every offset and size is checked against the file's size before it is used.
// The headers and names are read a few at a time into fixed buffers, never into an allocation,
// since the report reads them from signal handlers.
#include <elf.h>
#include <string.h>

#include "tbk/tbk_internal.h"

namespace {
// Section headers read at once (1 KiB of the caller's stack).
constexpr int kHeaderChunk = 16;
constexpr char kTracePrefix[] = ".trace";
constexpr uint64_t kTracePrefixLen = sizeof kTracePrefix - 1;
} // namespace

extern "C" {

// Reads size bytes at offset into out; 1 on success, 0 otherwise.
ORU_PRIVATE int load_section(int fd, const char *, int64_t offset, int64_t size, void *out) {
  if (offset < 0 || size <= 0) return 0;
  return oru::tbk::read_at(fd, uint64_t(offset), out, uint64_t(size)) ? 1 : 0;
}

// The last of the count section headers at headers_offset whose name begins with ".trace" gives
// *data_out (its address plus load_bias) and *size_out. The section-name table is the
// names_size bytes at names_offset.
ORU_PRIVATE int load_dot_trace_section(int fd, int have_names, uint64_t headers_offset, int count, uint64_t names_offset,
                                       uint64_t names_size, uint64_t load_bias, uint64_t *data_out, uint64_t *size_out) {
  if (!have_names) return 1;
  Elf64_Shdr sh[kHeaderChunk];
  for (int first = 0; first < count; first += kHeaderChunk) {
    const int n = count - first < kHeaderChunk ? count - first : kHeaderChunk;
    if (!load_section(fd, "section headers", int64_t(headers_offset + uint64_t(first) * sizeof(Elf64_Shdr)),
                      int64_t(n * sizeof(Elf64_Shdr)), sh))
      return 1;
    for (int i = 0; i < n; ++i) {
      const uint64_t at = sh[i].sh_name;
      char name[kTracePrefixLen];
      if (at >= names_size || names_size - at < kTracePrefixLen ||
          !load_section(fd, "section names", int64_t(names_offset + at), kTracePrefixLen, name) ||
          memcmp(name, kTracePrefix, kTracePrefixLen) != 0)
        continue;
      *data_out = sh[i].sh_addr + load_bias;
      *size_out = sh[i].sh_size;
    }
  }
  return 1;
}

} // extern "C"

namespace oru::tbk {

bool elf_find_trace(int fd, uint64_t load_bias, ElfTrace *out) {
  *out = {};
  const off_t fsize = lseek(fd, 0, SEEK_END);
  Elf64_Ehdr eh;
  if (fsize < off_t(sizeof eh) || !read_at(fd, 0, &eh, sizeof eh)) return false;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_machine != EM_X86_64)
    return false;
  out->type = eh.e_type;
  out->entry = eh.e_entry;
  if (eh.e_type != ET_DYN) load_bias = 0;

  // Only whole, standard-sized headers inside the file, and a name table among them.
  const uint64_t ufsize = uint64_t(fsize);
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  const uint64_t table = uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr);
  if (eh.e_shoff > ufsize || table > ufsize - eh.e_shoff) return false;
  Elf64_Shdr strsec;
  if (!load_section(fd, "section names header", int64_t(eh.e_shoff + uint64_t(eh.e_shstrndx) * sizeof strsec),
                    sizeof strsec, &strsec))
    return false;
  const bool names_ok = strsec.sh_type != SHT_NOBITS && strsec.sh_size > 0 && strsec.sh_offset <= ufsize &&
                        strsec.sh_size <= ufsize - strsec.sh_offset && strsec.sh_size <= 0x7FFFFFFF;
  if (names_ok)
    load_dot_trace_section(fd, eh.e_shstrndx != 0, eh.e_shoff, eh.e_shnum, strsec.sh_offset, strsec.sh_size,
                           load_bias, &out->data, &out->size);
  return names_ok;
}

} // namespace oru::tbk
