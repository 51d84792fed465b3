// Routines, their pieces and their line rows from a module's DWARF (versions 4 and 5; libdw
// decompresses compressed debug sections on its own).
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "trace_model.h"

namespace oru::trace {
namespace {

// A line-table row in effect from addr on; end rows close a sequence.
struct Row {
  uint64_t addr;
  uint32_t file;
  int64_t line;
  // An end row's addr is the first address past the sequence, so its line applies to no code.
  bool end;
};

// The outermost inlined call inside a routine: its code counts as the call site's line.
struct Inlined {
  // Half-open, [lo, hi). A call whose code is split has one entry for each range.
  uint64_t lo, hi;
  uint32_t file;
  int64_t line;
};

// Working state for one module. read_segments fills code and symbols first, as add_routine filters
// by the one and names by the other; then load_rows replaces the unit's state before walk()
// appends that unit's pieces to m.
struct Reader {
  Module *m = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>> code; // executable segments
  std::unordered_map<std::string, uint32_t> file_index;
  // Per unit:
  unsigned unit = 0;
  std::vector<Row> rows;
  Dwarf_Files *files = nullptr;
  size_t nfiles = 0;

  // Function symbols by address; of several at one address the global one, else one whose name
  // is not a compiler-made alias ("f.localalias", "f.cold").
  std::unordered_map<uint64_t, std::pair<const char *, int>> symbols;
  std::string comp_dir; // of the unit: the anchor of relative file names

  uint32_t intern(const char *name) {
    std::string full = name ? name : "??";
    if (name && name[0] != '/' && !comp_dir.empty()) full = comp_dir + "/" + full;
    auto [it, fresh] = file_index.try_emplace(full, uint32_t(m->files.size()));
    if (fresh) m->files.push_back(it->first);
    return it->second;
  }

  // Ranges of discarded or garbage-collected code point at address 0 or outside the image.
  bool in_code(uint64_t lo, uint64_t hi) const {
    // The whole range must fit in one segment.
    for (auto [a, b] : code)
      if (lo >= a && hi <= b) return true;
    return false;
  }

  bool load_rows(Dwarf_Die *cu) {
    rows.clear();
    Dwarf_Attribute at;
    const char *dir = dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &at));
    // Must be set before the loop below, because intern() puts it in front of relative names.
    comp_dir = dir ? dir : "";
    Dwarf_Lines *lines;
    size_t n;
    if (dwarf_getsrclines(cu, &lines, &n) != 0) return false;
    if (dwarf_getsrcfiles(cu, &files, &nfiles) != 0) files = nullptr, nfiles = 0;
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      Dwarf_Line *l = dwarf_onesrcline(lines, i);
      Dwarf_Addr a;
      int ln = 0;
      bool end = false;
      if (!l || dwarf_lineaddr(l, &a) != 0) continue;
      dwarf_lineno(l, &ln);
      dwarf_lineendsequence(l, &end);
      rows.push_back({a, intern(dwarf_linesrc(l, nullptr, nullptr)), ln, end});
    }
    // By address; at one address the last row of a sequence is the one in effect, and a sequence
    // that starts where another ends overrides its end row.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &x, const Row &y) {
      return x.addr != y.addr ? x.addr < y.addr : (x.end && !y.end);
    });
    size_t k = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (k && rows[k - 1].addr == rows[i].addr) --k;
      rows[k++] = rows[i];
    }
    rows.resize(k);
    return !rows.empty();
  }

  // Binary search for the last row at or below a, so rows must be sorted. Null means no line is
  // known: a lies before the first row or in the gap after a sequence's end.
  const Row *row_at(uint64_t a) const {
    auto it = std::upper_bound(rows.begin(), rows.end(), a, [](uint64_t v, const Row &r) { return v < r.addr; });
    if (it == rows.begin()) return nullptr;
    --it;
    return it->end ? nullptr : &*it;
  }

  // Descends through lexical blocks and the like but not into an inlined call, so calls nested in
  // one are left out and only the outermost is recorded.
  void find_inlined(Dwarf_Die *die, std::vector<Inlined> *out) {
    Dwarf_Die c;
    if (dwarf_child(die, &c) != 0) return;
    do {
      const int tag = dwarf_tag(&c);
      if (tag == DW_TAG_subprogram) continue; // a routine of its own, with its own pieces
      if (tag != DW_TAG_inlined_subroutine) {
        find_inlined(&c, out);
        continue;
      }
      Dwarf_Attribute at;
      Dwarf_Word fidx = 0, line = 0;
      // Without a call line the entry is dropped and its code keeps the lines of the row table.
      // The continue still evaluates the loop condition, which moves on to the next sibling.
      if (dwarf_formudata(dwarf_attr(&c, DW_AT_call_line, &at), &line) != 0) continue;
      const char *file = nullptr;
      if (dwarf_formudata(dwarf_attr(&c, DW_AT_call_file, &at), &fidx) == 0 && files && fidx < nfiles)
        file = dwarf_filesrc(files, fidx, nullptr, nullptr);
      const uint32_t f = intern(file);
      Dwarf_Addr base, lo, hi;
      // dwarf_ranges returns 0 after the last range and -1 on error; both end the loop.
      for (ptrdiff_t off = 0; (off = dwarf_ranges(&c, off, &base, &lo, &hi)) > 0;)
        if (lo < hi) out->push_back({lo, hi, f, int64_t(line)});
    } while (dwarf_siblingof(&c, &c) == 0);
  }

  // The linkage name; without one (a C++ routine of internal linkage, a C routine), the symbol
  // at the routine's entry, which is what the symbol table and the loader call it; else its name.
  const char *name_of(Dwarf_Die *die) const {
    Dwarf_Attribute at;
    // The integrating lookup follows abstract origins and specifications, so an out-of-line copy
    // finds the name given on its declaration.
    for (int a : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name})
      if (dwarf_attr_integrate(die, a, &at))
        if (const char *s = dwarf_formstring(&at)) return s;
    Dwarf_Addr entry;
    if (dwarf_entrypc(die, &entry) == 0)
      if (auto it = symbols.find(entry); it != symbols.end()) return it->second.first;
    if (dwarf_attr_integrate(die, DW_AT_name, &at))
      if (const char *s = dwarf_formstring(&at)) return s;
    return "";
  }

  // Adds one piece for each address range, so a routine split into hot and cold parts gives two.
  // Declarations and discarded code have no usable range and add nothing.
  void add_routine(Dwarf_Die *die) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    Dwarf_Addr base, lo, hi;
    for (ptrdiff_t off = 0; (off = dwarf_ranges(die, off, &base, &lo, &hi)) > 0;)
      if (lo < hi && in_code(lo, hi)) ranges.push_back({lo, hi});
    if (ranges.empty()) return;
    std::vector<Inlined> inl;
    find_inlined(die, &inl);
    // Order by lo lets the search below stop at the first call that starts past s.
    std::sort(inl.begin(), inl.end(), [](const Inlined &a, const Inlined &b) { return a.lo < b.lo; });
    const char *name = name_of(die);
    for (auto [plo, phi] : ranges) {
      std::vector<uint64_t> cuts;
      // Rows strictly after plo: the one in effect at plo itself is found by row_at() and needs no
      // cut.
      auto r = std::upper_bound(rows.begin(), rows.end(), plo, [](uint64_t v, const Row &x) { return v < x.addr; });
      for (; r != rows.end() && r->addr < phi; ++r) cuts.push_back(r->addr);
      for (const Inlined &i : inl) {
        if (i.lo > plo && i.lo < phi) cuts.push_back(i.lo);
        if (i.hi > plo && i.hi < phi) cuts.push_back(i.hi);
      }
      cuts.push_back(phi);
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

      Piece p{plo, phi, name, unit, {}};
      uint64_t s = plo;
      size_t ii = 0;
      bool any_line = false;
      for (uint64_t e : cuts) {
        while (ii < inl.size() && inl[ii].hi <= s) ++ii;
        uint32_t file;
        int64_t line;
        const Inlined *in = nullptr;
        for (size_t j = ii; j < inl.size() && inl[j].lo <= s; ++j)
          if (s < inl[j].hi) in = &inl[j];
        if (in) {
          file = in->file, line = in->line;
        } else if (const Row *row = row_at(s)) {
          file = row->file, line = row->line;
        } else {
          file = p.segs.empty() ? intern(nullptr) : p.segs.back().file, line = 0;
        }
        any_line |= line != 0;
        // Neighbours with the same file and line merge by moving the end of the last segment.
        if (!p.segs.empty() && p.segs.back().file == file && p.segs.back().line == line)
          p.segs.back().end = e;
        else
          p.segs.push_back({e, file, line});
        s = e;
      }
      if (any_line) m->pieces.push_back(std::move(p));
    }
  }

  // Visits the whole tree, so routines inside namespaces, classes and other routines are found,
  // including those find_inlined skips.
  void walk(Dwarf_Die *die) {
    Dwarf_Die c;
    if (dwarf_child(die, &c) != 0) return;
    do {
      if (dwarf_tag(&c) == DW_TAG_subprogram) add_routine(&c);
      walk(&c);
    } while (dwarf_siblingof(&c, &c) == 0);
  }
};

bool read_segments(Elf *elf, Module *m, Reader *r, std::string *err) {
  GElf_Ehdr eh;
  if (!gelf_getehdr(elf, &eh) || eh.e_machine != EM_X86_64 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    *err = "not an x86-64 ELF64 file";
    return false;
  }
  if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) {
    *err = "not a linked executable or shared object";
    return false;
  }
  // ET_DYN covers position-independent executables as well as shared objects.
  m->pic = eh.e_type == ET_DYN;
  size_t n;
  bool anchored = false;
  if (elf_getphdrnum(elf, &n) != 0) n = 0;
  for (size_t i = 0; i < n; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, int(i), &ph) || ph.p_type != PT_LOAD) continue;
    if (ph.p_offset == 0) m->ehdr_vaddr = ph.p_vaddr, anchored = true;
    if (ph.p_flags & PF_X) r->code.push_back({ph.p_vaddr, ph.p_vaddr + ph.p_memsz});
  }
  if (!anchored) {
    *err = "the ELF header is not loaded (no segment at file offset 0)";
    return false;
  }
  size_t shstr;
  if (elf_getshdrstrndx(elf, &shstr) == 0)
    for (Elf_Scn *s = nullptr; (s = elf_nextscn(elf, s));) {
      GElf_Shdr sh;
      const char *nm = gelf_getshdr(s, &sh) ? elf_strptr(elf, shstr, sh.sh_name) : nullptr;
      // The size as stored in the file, so the compressed size when the section is compressed.
      if (nm && strcmp(nm, ".debug_line") == 0) m->debug_line_size = sh.sh_size;
      if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
      Elf_Data *d = elf_getdata(s, nullptr);
      for (size_t i = 0; d && i < sh.sh_size / sh.sh_entsize; ++i) {
        GElf_Sym sym;
        if (!gelf_getsym(d, int(i), &sym) || GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0) continue;
        const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
        if (!name || !*name) continue;
        // Global or weak is 3, a plain local name 2, a dotted local name 1: "f" replaces
        // "f.localalias" at the same address. On equal rank the first symbol stays.
        const int rank = GELF_ST_BIND(sym.st_info) != STB_LOCAL ? 3 : strchr(name, '.') ? 1 : 2;
        auto [it, fresh] = r->symbols.try_emplace(sym.st_value, name, rank);
        if (!fresh && rank > it->second.second) it->second = {name, rank};
      }
    }
  return true;
}

} // namespace

// Returns true only with at least one piece in out; otherwise err says why.
bool read_module(const char *path, Module *out, std::string *err) {
  *out = {};
  // libelf requires this call before elf_begin.
  elf_version(EV_CURRENT);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  Reader r;
  r.m = out;
  bool ok = elf && read_segments(elf, out, &r, err);
  if (!elf) *err = std::string("not an ELF file: ") + elf_errmsg(-1);
  Dwarf *dw = ok ? dwarf_begin_elf(elf, DWARF_C_READ, nullptr) : nullptr;
  if (ok && !dw) {
    *err = "no DWARF debug information (built without -g?)";
    ok = false;
  }
  if (ok) {
    Dwarf_CU *cu = nullptr;
    Dwarf_Half version;
    uint8_t type;
    Dwarf_Die cudie;
    while (dwarf_get_units(dw, cu, &cu, &version, &type, &cudie, nullptr) == 0) {
      if (type != DW_UT_compile && type != DW_UT_partial) continue;
      if (!r.load_rows(&cudie)) continue;
      // Counts only units that have line rows, so the first piece's unit is at least 1.
      ++r.unit;
      r.walk(&cudie);
    }
    // One piece per address: folded or duplicated routines keep the first description.
    auto &ps = out->pieces;
    // Stable, so of pieces that start at one address the first one read stays in front and is the
    // one kept. The loop then drops whatever overlaps the last kept piece: after 0x100-0x140, a
    // piece at 0x120 goes and one at 0x140 stays.
    std::stable_sort(ps.begin(), ps.end(), [](const Piece &a, const Piece &b) { return a.lo < b.lo; });
    size_t k = 0;
    for (size_t i = 0; i < ps.size(); ++i)
      if (k == 0 || ps[i].lo >= ps[k - 1].hi) {
        if (k != i) ps[k] = std::move(ps[i]);
        ++k;
      }
    ps.resize(k);
    if (ps.empty()) {
      *err = "no routine with line information (built without -g?)";
      ok = false;
    }
    // The DWARF handle reads through elf and does not own it, so it is closed first, then elf,
    // then the descriptor.
    dwarf_end(dw);
  }
  if (elf) elf_end(elf);
  close(fd);
  return ok;
}

} // namespace oru::trace
