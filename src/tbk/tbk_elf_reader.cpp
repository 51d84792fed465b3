// Reads a module file's ELF headers: where its .trace section is, and which function symbol holds
// a piece of its code. The file on disk may be damaged or hostile: every offset and size is checked
// against the file's size before it is used. Headers, symbols and names are read a few at a time
// into fixed buffers, never into an allocation, since the report reads them from signal handlers.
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

namespace {

// Whether [offset, offset + size) lies inside a file of fsize bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t fsize) { return offset <= fsize && size <= fsize - offset; }

// The ELF header of an x86-64 ELF64 file and the file's size, or false.
bool read_header(int fd, Elf64_Ehdr *eh, uint64_t *fsize) {
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < off_t(sizeof *eh) || !read_at(fd, 0, eh, sizeof *eh)) return false;
  *fsize = uint64_t(size);
  return memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
         eh->e_machine == EM_X86_64;
}

// Only whole, standard-sized section headers inside the file, and a name table among them.
bool sections_sound(const Elf64_Ehdr &eh, uint64_t fsize) {
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  return inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), fsize);
}

bool read_section_header(int fd, const Elf64_Ehdr &eh, unsigned index, Elf64_Shdr *out) {
  return load_section(fd, "section header", int64_t(eh.e_shoff + uint64_t(index) * sizeof *out), sizeof *out, out);
}

// The address that the byte at file offset off is loaded at, through the loadable segment that
// holds it.
bool file_offset_address(int fd, const Elf64_Ehdr &eh, uint64_t fsize, uint64_t off, uint64_t *vaddr) {
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || !inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), fsize))
    return false;
  Elf64_Phdr ph[kHeaderChunk];
  for (unsigned first = 0; first < eh.e_phnum; first += kHeaderChunk) {
    const unsigned n = eh.e_phnum - first < unsigned(kHeaderChunk) ? eh.e_phnum - first : unsigned(kHeaderChunk);
    if (!read_at(fd, eh.e_phoff + uint64_t(first) * sizeof(Elf64_Phdr), ph, n * sizeof(Elf64_Phdr))) return false;
    for (unsigned i = 0; i < n; ++i)
      if (ph[i].p_type == PT_LOAD && off >= ph[i].p_offset && off - ph[i].p_offset < ph[i].p_filesz) {
        *vaddr = ph[i].p_vaddr + (off - ph[i].p_offset);
        return true;
      }
  }
  return false;
}

// Symbols read at once (768 bytes of the caller's stack).
constexpr unsigned kSymbolChunk = 32;

// The first function symbol of the table sym (a section of type SHT_SYMTAB or SHT_DYNSYM) whose
// extent holds vaddr, its name cut to name_size - 1 bytes.
bool table_symbol(int fd, const Elf64_Ehdr &eh, uint64_t fsize, const Elf64_Shdr &sym, uint64_t vaddr, char *name,
                  unsigned name_size) {
  Elf64_Shdr str;
  if (sym.sh_entsize != sizeof(Elf64_Sym) || !inside(sym.sh_offset, sym.sh_size, fsize) || sym.sh_link == 0 ||
      sym.sh_link >= eh.e_shnum || !read_section_header(fd, eh, sym.sh_link, &str) || str.sh_type != SHT_STRTAB ||
      !inside(str.sh_offset, str.sh_size, fsize))
    return false;
  const uint64_t count = sym.sh_size / sizeof(Elf64_Sym);
  Elf64_Sym s[kSymbolChunk];
  for (uint64_t first = 0; first < count; first += kSymbolChunk) {
    const uint64_t n = count - first < kSymbolChunk ? count - first : kSymbolChunk;
    if (!read_at(fd, sym.sh_offset + first * sizeof(Elf64_Sym), s, n * sizeof(Elf64_Sym))) return false;
    for (uint64_t i = 0; i < n; ++i) {
      const unsigned type = ELF64_ST_TYPE(s[i].st_info);
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s[i].st_shndx == SHN_UNDEF || vaddr < s[i].st_value ||
          vaddr - s[i].st_value >= s[i].st_size || s[i].st_name >= str.sh_size)
        continue;
      // The name ends at its terminator or at the end of the string table, whichever comes first.
      const uint64_t left = str.sh_size - s[i].st_name;
      const unsigned len = unsigned(left < name_size - 1 ? left : name_size - 1);
      if (!read_at(fd, str.sh_offset + s[i].st_name, name, len)) return false;
      name[len] = 0;
      return true;
    }
  }
  return false;
}

} // namespace

bool elf_find_symbol(int fd, uint64_t file_offset, char *name, unsigned name_size) {
  Elf64_Ehdr eh;
  uint64_t fsize, vaddr;
  if (name_size == 0 || !read_header(fd, &eh, &fsize) || !sections_sound(eh, fsize) ||
      !file_offset_address(fd, eh, fsize, file_offset, &vaddr))
    return false;
  // The full table names static functions as well; the dynamic one is what a stripped file keeps.
  constexpr unsigned kTables[] = {SHT_SYMTAB, SHT_DYNSYM};
  for (const unsigned type : kTables) {
    Elf64_Shdr sh[kHeaderChunk];
    for (unsigned first = 0; first < eh.e_shnum; first += kHeaderChunk) {
      const unsigned n = eh.e_shnum - first < unsigned(kHeaderChunk) ? eh.e_shnum - first : unsigned(kHeaderChunk);
      if (!read_at(fd, eh.e_shoff + uint64_t(first) * sizeof(Elf64_Shdr), sh, n * sizeof(Elf64_Shdr))) return false;
      for (unsigned i = 0; i < n; ++i)
        if (sh[i].sh_type == type && table_symbol(fd, eh, fsize, sh[i], vaddr, name, name_size)) return true;
    }
  }
  return false;
}

bool elf_find_trace(int fd, uint64_t load_bias, ElfTrace *out) {
  *out = {};
  Elf64_Ehdr eh;
  uint64_t ufsize;
  if (!read_header(fd, &eh, &ufsize)) return false;
  out->type = eh.e_type;
  out->entry = eh.e_entry;
  if (eh.e_type != ET_DYN) load_bias = 0;

  if (!sections_sound(eh, ufsize)) return false;
  Elf64_Shdr strsec;
  if (!read_section_header(fd, eh, eh.e_shstrndx, &strsec)) return false;
  const bool names_ok = strsec.sh_type != SHT_NOBITS && strsec.sh_size > 0 && strsec.sh_offset <= ufsize &&
                        strsec.sh_size <= ufsize - strsec.sh_offset && strsec.sh_size <= 0x7FFFFFFF;
  if (names_ok)
    load_dot_trace_section(fd, eh.e_shstrndx != 0, eh.e_shoff, eh.e_shnum, strsec.sh_offset, strsec.sh_size,
                           load_bias, &out->data, &out->size);
  return names_ok;
}

} // namespace oru::tbk
