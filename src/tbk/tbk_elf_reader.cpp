// Finds the .trace section of a module file from its ELF section headers. The file on disk may be
// damaged or hostile: every offset and size is checked against the file's size before it is used.
#include <elf.h>
#include <stdlib.h>
#include <string.h>

#include "tbk/tbk_internal.h"

extern "C" {

// Reads size bytes at offset into a new block; 1 on success, 0 (nothing allocated) otherwise.
ORU_PRIVATE int load_section(FILE *file, const char *, int64_t offset, int64_t size, void **out) {
  if (offset < 0 || size <= 0 || fseek(file, offset, SEEK_SET) != 0) return 0;
  void *p = malloc(size_t(size));
  if (!p) return 0;
  if (fread(p, 1, size_t(size), file) != size_t(size)) {
    free(p);
    return 0;
  }
  *out = p;
  return 1;
}

// The last section whose name begins with ".trace" gives *data_out (its address plus
// load_bias) and *size_out. names is the section-name table of names_size bytes.
ORU_PRIVATE int load_dot_trace_section(FILE *, int have_names, const void *section_headers, int count, int names_size,
                                       const char *names, uint64_t load_bias, uint64_t *data_out, uint64_t *size_out) {
  if (!have_names) return 1;
  const Elf64_Shdr *sh = static_cast<const Elf64_Shdr *>(section_headers);
  for (int i = 0; i < count; ++i) {
    const uint64_t at = sh[i].sh_name;
    if (at >= uint64_t(names_size) || names[at] == 0) continue;
    if (uint64_t(names_size) - at < 6 || memcmp(names + at, ".trace", 6) != 0) continue;
    *data_out = sh[i].sh_addr + load_bias;
    *size_out = sh[i].sh_size;
  }
  return 1;
}

} // extern "C"

namespace oru::tbk {

bool elf_find_trace(FILE *file, uint64_t load_bias, ElfTrace *out) {
  *out = {};
  if (fseek(file, 0, SEEK_END) != 0) return false;
  const long fsize = ftell(file);
  Elf64_Ehdr eh;
  if (fsize < long(sizeof eh) || fseek(file, 0, SEEK_SET) != 0 || fread(&eh, sizeof eh, 1, file) != 1) return false;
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
  void *headers = nullptr;
  if (!load_section(file, "section headers", int64_t(eh.e_shoff), int64_t(table), &headers)) return false;
  const Elf64_Shdr &strsec = static_cast<const Elf64_Shdr *>(headers)[eh.e_shstrndx];
  void *names = nullptr;
  const bool names_ok = strsec.sh_type != SHT_NOBITS && strsec.sh_offset <= ufsize &&
                        strsec.sh_size <= ufsize - strsec.sh_offset && strsec.sh_size <= 0x7FFFFFFF &&
                        load_section(file, "section names", int64_t(strsec.sh_offset), int64_t(strsec.sh_size), &names);
  if (names_ok)
    load_dot_trace_section(file, eh.e_shstrndx != 0, headers, eh.e_shnum, int(strsec.sh_size),
                           static_cast<const char *>(names), load_bias, &out->data, &out->size);
  free(names);
  free(headers);
  return names_ok;
}

} // namespace oru::tbk
