// Module and source-line lookup in this very process: the fixture's .trace section linked into
// the test program, a module without one (plain and stripped), the loader's dladdr as the oracle
// for module names, and damaged ELF files and maps text fed to the readers.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tbk/tbk_internal.h"

extern "C" {
// These are labels in the linked-in fixture. Declared as arrays, their bare names give addresses
// without reading what lies there.
extern char fx_outer_at[], fx_middle_at[], fx_leaf_segv_at[], fx_leaf_fpe_at[], fx_leaf_abort_at[], fx_deep_at[],
    fx_deep_last_at[], fx_anon[], fx_trace_begin[], fx_trace_end[];
}

namespace {

using oru::tbk::PcInfo;

// readlink writes no terminator, so one byte of the zeroed buffer is held back to end the string.
std::string self_name() {
  char p[4096] = {};
  EXPECT_GT(readlink("/proc/self/exe", p, sizeof p - 1), 0);
  return oru::tbk::last_component(p);
}

// Line numbers are compared as text, since the lookup delivers them as text.
struct Line {
  std::string routine, file, line;
};
// The call is given only info.routine, yet file and line are read from the same PcInfo afterwards,
// so the pointer must be to the routine field of a whole PcInfo. The object is static and reused,
// hence the results are copied into strings before returning. module_in must fit in 256 bytes with
// its terminator; it is copied because the lookup may write a name over it. A null module_in is
// passed on as null, which is a case of its own.
Line lookup(const void *pc, const char *module_in) {
  static PcInfo info;
  char module[256] = {};
  uint64_t base = 0;
  if (module_in) strcpy(module, module_in);
  tbk_get_pc_info_pie(info.routine, (uint64_t)pc, &base, module_in ? module : nullptr);
  return {info.routine, info.file, info.line};
}

struct FixtureRow {
  const char *label;
  const void *pc;
  Line want;
};
const std::vector<FixtureRow> &rows() {
  // The negative line is shown as an unsigned 64-bit number: 18446744073709551611 is 2^64 - 5,
  // that is, -5.
  static const std::vector<FixtureRow> r = {
      {"outer, 64-bit start", fx_outer_at, {"OUTER_PROGRAM", "src/outer.f90", "10"}},
      {"middle, set-file 1", fx_middle_at, {"middle", "mid.c", "298"}},
      {"segv leaf, set-file 2", fx_leaf_segv_at, {"LEAF_SEGV_ROUTINE_20", "/abs/path/leaf.f90", "100042"}},
      {"fpe leaf, 16-bit step", fx_leaf_fpe_at, {"fx_leaf_fpe", "/abs/path/leaf.f90", "100049"}},
      {"abort leaf, negative line", fx_leaf_abort_at, {"fx_leaf_abort", "src/outer.f90", "18446744073709551611"}},
      {"deep, unnamed start", fx_deep_at, {"", "src/outer.f90", "7"}},
      {"deep, 0xC0 row", fx_deep_last_at, {"", "src/outer.f90", "8"}},
      {"anon, no named start", fx_anon + 4, {"Unknown", "anon.c", "41"}},
      // No row covers it: the symbol table still names the routine.
      {"anon, gap before the start", fx_anon + 1, {"fx_anon", "Unknown", "Unknown"}},
  };
  return r;
}

// A null module, the program's real name and "Unknown" must all lead to the same row.
TEST(Lookup, FixtureLinesByEveryWayOfNamingTheModule) {
  const std::string self = self_name();
  for (const FixtureRow &r : rows()) {
    for (const char *module : {(const char *)nullptr, self.c_str(), "Unknown"}) {
      const Line got = lookup(r.pc, module);
      EXPECT_EQ(got.routine, r.want.routine) << r.label << " module " << (module ? module : "null");
      EXPECT_EQ(got.file, r.want.file) << r.label;
      EXPECT_EQ(got.line, r.want.line) << r.label;
    }
  }
}

TEST(Lookup, UnknownModuleIsReplacedByTheMappedFile) {
  char module[256] = "Unknown";
  uint64_t base = 0;
  PcInfo info;
  tbk_get_pc_info_pie(info.routine, (uint64_t)fx_outer_at, &base, module);
  EXPECT_EQ(std::string(module), self_name());
  // The name is written back to the caller, but the base stays 0 even though the mapped file was
  // found.
  EXPECT_EQ(base, 0u);
}

TEST(Lookup, TraceSectionIsFoundWhereTheLinkerPutIt) {
  uint64_t data = 0, size = 0, base = 1;
  ASSERT_EQ(tbk_find_trace_section_data(&data, &size, (uint64_t)fx_outer_at, &base, nullptr), 0);
  // Without a module name, data is the address as linked and base is the load bias, so only their
  // sum is a run-time address. The base starts at 1 to show that it is written.
  EXPECT_EQ(data + base, (uint64_t)fx_trace_begin);
  EXPECT_EQ(size, uint64_t(fx_trace_end - fx_trace_begin));
  // The executable is position-independent: the base is its load bias (entry point moved by it).
  Elf64_Ehdr eh;
  FILE *f = fopen("/proc/self/exe", "rb");
  ASSERT_TRUE(f && fread(&eh, sizeof eh, 1, f) == 1);
  fclose(f);
  // AT_ENTRY is the entry point as the kernel placed it and e_entry is the one in the file, so
  // their difference is the load bias.
  EXPECT_EQ(base, getauxval(AT_ENTRY) - eh.e_entry);

  char module[256];
  strcpy(module, self_name().c_str());
  // With a module name the split differs: data is already the run-time address and base is 0. In
  // both forms data + base is the start of the section.
  ASSERT_EQ(tbk_find_trace_section_data(&data, &size, (uint64_t)fx_outer_at, &base, module), 0);
  EXPECT_EQ(data, (uint64_t)fx_trace_begin);
  EXPECT_EQ(base, 0u);

  // tbk_get_pc_info takes the base by value and finds the same line.
  PcInfo info;
  tbk_get_pc_info(info.routine, (uint64_t)fx_middle_at, 0, nullptr);
  EXPECT_STREQ(info.line, "298");
}

TEST(Lookup, AuxiliaryVectorEntries) {
  EXPECT_EQ((uint64_t)tbk_get_auxv_value(AT_ENTRY), getauxval(AT_ENTRY));
  EXPECT_EQ((uint64_t)tbk_get_auxv_value(AT_PAGESZ), getauxval(AT_PAGESZ));
  // A type that the vector does not hold gives -1, not the 0 that getauxval returns.
  EXPECT_EQ(tbk_get_auxv_value(0x7654321), -1);
}

// Module name and base against the loader's own answer.
void expect_module_like_dladdr(const void *pc) {
  Dl_info dl;
  // dladdr can succeed without finding a symbol, so dli_sname is checked too. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(dladdr(pc, &dl) && dl.dli_sname);
  char real[4096] = {};
  const char *file = realpath(dl.dli_fname, real) ? real : dl.dli_fname;
  char name[256] = {};
  // Starting from 1 shows that the base is really written. The name buffer is zeroed and one byte
  // longer than the size passed, so it stays terminated even when the name fills it.
  uint64_t base = 1;
  tbk_getModuleName((uint64_t)pc, name, 255, &base);
  // readlink resolves one link; Debian's libraries are plain files, so the last component agrees.
  EXPECT_STREQ(name, oru::tbk::last_component(file)) << dl.dli_fname;
  EXPECT_EQ(base, (uint64_t)dl.dli_fbase);
}

std::string fixture_path(const char *leaf) { return std::string(TBK_FIXTURE_DIR) + "/" + leaf; }

TEST(Lookup, ModuleNamesAgreeWithTheLoader) {
  expect_module_like_dladdr((const void *)&fopen);
  void *h = dlopen(fixture_path("libtbk_plain.so").c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr) << dlerror();
  // One byte past the symbol, so that the pc lies inside the function and not on its first byte.
  expect_module_like_dladdr((const char *)dlsym(h, "plain_exported") + 1);
  dlclose(h);

  // A pc of the executable without a dynamic symbol: a position-independent executable's entry
  // point says nothing about run-time addresses, so the name is left for the maps to fill in.
  char name[256] = {};
  uint64_t base = 1;
  tbk_getModuleName((uint64_t)fx_outer_at, name, 255, &base);
  EXPECT_STREQ(name, "Unknown");
  EXPECT_EQ(base, 0u);
  // Cut as strncpy cuts.
  char small[4] = {'x', 'x', 'x', 'x'};
  tbk_getModuleName((uint64_t)&fopen, small, 3, nullptr);
  // With size 3 only "lib" is written and the fourth byte keeps its 'x': no terminator is added on
  // a cut and nothing is written past the size. For that reason the string is built with an
  // explicit length.
  EXPECT_EQ(std::string(small, 4), "libx");
  tbk_getModuleName((uint64_t)&fopen, small, -1, nullptr);
  EXPECT_EQ(std::string(small, 4), "libx") << "a negative size copies nothing";
}

// Routines by the module's symbol tables: a hidden function by .symtab, which stripping removes;
// an exported one by .dynsym, which stays.
TEST(Lookup, ModulesWithoutTraceSection) {
  // Each pair holds a library and the name expected for its hidden function; the exported function
  // must be named in both.
  for (auto [leaf, hidden_name] : {std::pair<const char *, const char *>{"libtbk_plain.so", "plain_hidden"},
                                   std::pair<const char *, const char *>{"libtbk_plain_stripped.so", "Unknown"}}) {
    void *h = dlopen(fixture_path(leaf).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    const char *exported = (const char *)dlsym(h, "plain_exported");
    // dlsym cannot find a hidden function, so an exported helper is called to hand out its
    // address.
    const void *hidden = ((void *(*)())dlsym(h, "plain_hidden_address"))();
    for (auto [pc, routine] : {std::pair<const void *, const char *>{exported + 2, "plain_exported"},
                               std::pair<const void *, const char *>{(const char *)hidden + 2, hidden_name}}) {
      char module[256] = {};
      uint64_t base = 0;
      // The two calls are used in sequence: the name found here for the pc is what the lookup
      // below takes as its module.
      tbk_getModuleName((uint64_t)pc, module, 255, &base);
      const Line got = lookup(pc, module);
      EXPECT_EQ(got.routine, routine) << leaf;
      EXPECT_EQ(got.file, "Unknown");
      EXPECT_EQ(got.line, "Unknown");
    }
    dlclose(h);
  }
}

// --- the readers over outside data ------------------------------------------------------------

std::vector<char> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector and no error, so a size check must come
  // before the bytes are read as an ELF header.
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The readers take a file descriptor: a memory file holding the bytes.
int mem_fd(const void *data, size_t size) {
  const int fd = memfd_create("tbk", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data, size), ssize_t(size));
  // The write left the offset at the end; without the rewind a plain read would return nothing.
  // The caller owns the descriptor and closes it.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// 0x1000 is passed as the load bias. It is not zero, so a result shows whether the bias was added.
bool elf_trace(const std::vector<char> &bytes, oru::tbk::ElfTrace *t) {
  const int f = mem_fd(bytes.data(), bytes.size());
  const bool ok = oru::tbk::elf_find_trace(f, 0x1000, t);
  close(f);
  return ok;
}

TEST(ElfReader, FindsTheSectionAndRefusesDamagedHeaders) {
  const std::vector<char> good = read_file("/proc/self/exe");
  ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
  oru::tbk::ElfTrace t;
  ASSERT_TRUE(elf_trace(good, &t));
  EXPECT_EQ(t.size, uint64_t(fx_trace_end - fx_trace_begin));
  EXPECT_EQ(t.type, unsigned(ET_DYN));
  // For a shared-object type the reader returns sh_addr + 0x1000; taking the bias off leaves the
  // address stored in the section header, which the ET_EXEC case below expects.
  const uint64_t sh_addr = t.data - 0x1000;

  // Every edit works on a fresh copy of the good file, so damage does not add up. The header
  // reference points into that copy, so an edit may change bytes but must not resize the vector.
  // The result is the data address found, or 0 when the reader refuses the file.
  auto mutate = [&](auto edit) {
    std::vector<char> b = good;
    edit(b, *(Elf64_Ehdr *)b.data());
    oru::tbk::ElfTrace r;
    return elf_trace(b, &r) ? r.data : 0;
  };
  using B = std::vector<char>;
  // An offset this high makes a plain sum wrap: 0xFFFFFFFFFFFFFFF7 plus one 64-byte header is
  // 0x37, which would pass a simple comparison with the file size.
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_shoff = ~0ull - 8; }), 0u);
  // This leaves room for exactly one 64-byte section header, so the rest of the table lies past
  // the end of the file.
  EXPECT_EQ(mutate([&](B &, Elf64_Ehdr &h) { h.e_shoff = good.size() - 64; }), 0u);
  // 65535 headers of 64 bytes claim 4194240 bytes from e_shoff on.
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_shnum = 0xFFFF; }), 0u);
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_shentsize = 8; }), 0u);
  // Indexes run from 0 to e_shnum - 1, so this is the first one outside the table. Index 0, tried
  // next, is the reserved undefined section and holds no names.
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_shstrndx = h.e_shnum; }), 0u);
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_shstrndx = 0; }), 0u);
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_machine = EM_386; }), 0u);
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_ident[EI_CLASS] = ELFCLASS32; }), 0u);
  // The header of the name table itself is in bounds here; only the size it states, added to its
  // offset, overflows.
  EXPECT_EQ(mutate([](B &b, Elf64_Ehdr &h) {
              Elf64_Shdr *sh = (Elf64_Shdr *)(b.data() + h.e_shoff);
              sh[h.e_shstrndx].sh_size = ~0ull;
            }),
            0u);
  // With every name offset far past the name table, no section can be recognised as .trace.
  EXPECT_EQ(mutate([](B &b, Elf64_Ehdr &h) {
              Elf64_Shdr *sh = (Elf64_Shdr *)(b.data() + h.e_shoff);
              for (int i = 0; i < h.e_shnum; ++i) sh[i].sh_name = 0x7FFFFFF0;
            }),
            0u);
  // An executable's addresses are absolute: the bias is not applied.
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h) { h.e_type = ET_EXEC; }), sh_addr);
  // The cuts are an empty file, less than an ELF header, a whole header with nothing after it, and
  // half of the file.
  for (size_t cut : {size_t(0), size_t(10), sizeof(Elf64_Ehdr), good.size() / 2}) {
    oru::tbk::ElfTrace r;
    EXPECT_FALSE(elf_trace(std::vector<char>(good.begin(), good.begin() + cut), &r)) << cut;
  }
}

extern "C" {
// Only in .symtab: static, and the test program exports nothing.
static __attribute__((noinline, used)) int tbk_static_probe(int x) { return x * 7 + 3; }
}

// The file offset of pc in the file mapped there, by this process's maps.
uint64_t self_offset(const void *pc) {
  // elf_find_symbol takes an offset in the file, not an address, so the mapping that holds pc is
  // used to convert one to the other.
  const int maps = open("/proc/self/maps", O_RDONLY);
  char path[8192], line[8192];
  uint64_t offset = 0;
  EXPECT_TRUE(oru::tbk::maps_find_pc(maps, (uint64_t)pc, path, sizeof path, &offset, line));
  close(maps);
  return offset;
}

// The prefilled "untouched" would show up in a comparison if the reader reported success without
// writing a name. "none" stands for a refusal.
std::string symbol(const std::vector<char> &bytes, uint64_t offset, unsigned size = 4096) {
  char name[4096] = "untouched";
  const int f = mem_fd(bytes.data(), bytes.size());
  const bool ok = oru::tbk::elf_find_symbol(f, offset, name, size);
  close(f);
  return ok ? name : "none";
}

TEST(ElfReader, SymbolHoldingAnAddressAndDamagedTables) {
  const std::vector<char> good = read_file("/proc/self/exe");
  const uint64_t at = self_offset((const char *)&tbk_static_probe + 1);
  EXPECT_EQ(symbol(good, at), "tbk_static_probe");
  // The size counts the terminator: 4 bytes hold "tbk" and the final zero.
  EXPECT_EQ(symbol(good, at, 4), "tbk");
  EXPECT_EQ(symbol(good, self_offset((const char *)&tbk_get_auxv_value + 1)), "tbk_get_auxv_value");
  EXPECT_EQ(symbol(good, 0), "none") << "the ELF header is no function";

  using B = std::vector<char>;
  // The section pointer is worked out before the edit runs, so an edit of e_shoff changes what the
  // reader sees but not where the edit itself writes.
  auto mutate = [&](auto edit) {
    B b = good;
    Elf64_Ehdr &h = *(Elf64_Ehdr *)b.data();
    edit(b, h, (Elf64_Shdr *)(b.data() + h.e_shoff));
    return symbol(b, at);
  };
  // Only SHT_SYMTAB sections are edited. The dynamic symbol table stays whole, but it does not
  // list the static function looked for.
  auto each_table = [](B &b, Elf64_Ehdr &h, Elf64_Shdr *sh, auto edit) {
    (void)b;
    for (int i = 0; i < h.e_shnum; ++i)
      if (sh[i].sh_type == SHT_SYMTAB) edit(sh[i], sh);
  };
  // Symbols hold virtual addresses while the lookup starts from a file offset, so the program
  // headers are needed for the conversion as well as the section headers.
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h, Elf64_Shdr *) { h.e_phoff = ~0ull - 8; }), "none");
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h, Elf64_Shdr *) { h.e_phentsize = 8; }), "none");
  EXPECT_EQ(mutate([](B &, Elf64_Ehdr &h, Elf64_Shdr *) { h.e_shoff = ~0ull - 8; }), "none");
  // A damaged .symtab is passed over; the static function is in no other table.
  EXPECT_EQ(mutate([&](B &b, Elf64_Ehdr &h, Elf64_Shdr *sh) {
              each_table(b, h, sh, [](Elf64_Shdr &t, Elf64_Shdr *) { t.sh_size = ~0ull - 0x100; });
            }),
            "none");
  EXPECT_EQ(mutate([&](B &b, Elf64_Ehdr &h, Elf64_Shdr *sh) {
              // sh_link names the string table's section; e_shnum is one past the last valid
              // index.
              each_table(b, h, sh, [&](Elf64_Shdr &t, Elf64_Shdr *) { t.sh_link = h.e_shnum; });
            }),
            "none");
  EXPECT_EQ(mutate([&](B &b, Elf64_Ehdr &h, Elf64_Shdr *sh) {
              // An Elf64_Sym takes 24 bytes, so entries of 16 cannot hold one.
              each_table(b, h, sh, [](Elf64_Shdr &t, Elf64_Shdr *) { t.sh_entsize = 16; });
            }),
            "none");
  // A string table cut short: names past its end are not read, names reaching it are cut there.
  EXPECT_EQ(mutate([&](B &b, Elf64_Ehdr &h, Elf64_Shdr *sh) {
              // A size of 1 leaves only the zero byte that opens a string table, so every real
              // name starts past its end.
              each_table(b, h, sh, [](Elf64_Shdr &t, Elf64_Shdr *all) { all[t.sh_link].sh_size = 1; });
            }),
            "none");
  for (size_t cut : {size_t(0), sizeof(Elf64_Ehdr), good.size() / 2})
    EXPECT_EQ(symbol(B(good.begin(), good.begin() + cut), at), "none") << cut;
}

struct MapsResult {
  bool found;
  std::string module, path;
  uint64_t bias;
};
// The module goes in and out: the reader may replace it, so it is copied to a writable buffer,
// which the name must fit. Both buffers are zeroed, so they read as empty strings if nothing is
// written. A fresh descriptor per call makes each search start at the first line.
MapsResult maps(const std::string &text, const char *module, uint64_t pc) {
  MapsResult r{};
  char mod[256] = {}, path[8192] = {};
  strcpy(mod, module);
  const int f = mem_fd(text.data(), text.size());
  r.found = oru::tbk::maps_find_module(f, mod, sizeof mod, pc, path, sizeof path, &r.bias);
  close(f);
  r.module = mod;
  r.path = path;
  return r;
}

TEST(ProcMaps, ModuleBiasAndPath) {
  const std::string text = "55550000-55551000 r--p 00000000 08:01 12 /opt/app/bin/prog\n"
                           "55551000-55552000 r-xp 00001000 08:01 12 /opt/app/bin/prog\n"
                           "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 \n"
                           "7f1000000000-7f1000001000 r--p 00000000 08:01 40 /usr/lib/libfoo.so.1\n"
                           "7f1000001000-7f1000004000 r-xp 00001000 08:01 40 /usr/lib/libfoo.so.1\n"
                           "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n" +
                           std::string(9000, 'x') + " /tmp/libfoo.so.1\n";
  MapsResult r = maps(text, "libfoo.so.1", 0);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.path, "/usr/lib/libfoo.so.1");
  // The bias is the start of the file's first mapping, not of the executable one at
  // 0x7f1000001000. The name alone decides here; the pc is 0.
  EXPECT_EQ(r.bias, 0x7f1000000000u);

  // This pc lies in the second mapping of prog, yet the bias expected is the start of the first,
  // 0x55550000.
  r = maps(text, "Unknown", 0x55551234);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.module, "prog");
  EXPECT_EQ(r.path, "/opt/app/bin/prog");
  EXPECT_EQ(r.bias, 0x55550000u);

  EXPECT_FALSE(maps(text, "Unknown", 0x7f0000000010).found) << "anonymous mapping";
  EXPECT_FALSE(maps(text, "Unknown", 0x7ffd00000010).found) << "no file";
  EXPECT_FALSE(maps(text, "libbar.so", 0).found);
  EXPECT_FALSE(maps("", "Unknown", 0).found);
  EXPECT_FALSE(maps("garbage without numbers /x\n", "Unknown", 5).found);
  // The overlong line is skipped whole, never read as a cut path.
  EXPECT_EQ(maps(std::string(9000, 'y') + " /tmp/libz.so\n7000-8000 r-xp 0 0:0 0 /lib/libz.so\n", "libz.so", 0).path,
            "/lib/libz.so");
}

TEST(ProcMaps, MappingHoldingAPc) {
  const std::string text = "55550000-55551000 r--p 00000000 08:01 12 /opt/app/bin/prog\n"
                           "55551000-55553000 r-xp 00001000 08:01 12 /opt/app/bin/prog\n"
                           "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 \n"
                           "7f1000000000-7f1000001000 r-xp 00000000 08:01 14 /opt/old/libgone.so (deleted)\n"
                           "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [vdso]\n";
  struct Case {
    uint64_t pc;
    bool found;
    const char *path;
    // The offset is pc - start + the mapping's own file offset: 0x55552345 - 0x55551000 + 0x1000 =
    // 0x2345. The end of a mapping is exclusive, so 0x55553000 belongs to none.
    uint64_t offset;
  } cases[] = {{0x55550010, true, "/opt/app/bin/prog", 0x10},  {0x55552345, true, "/opt/app/bin/prog", 0x2345},
               {0x55553000, false, "", 0},                        {0x7f0000000010, false, "", 0},
               {0x7f1000000010, false, "", 0} /* unlinked */, {0x7ffd00000010, false, "", 0}};
  for (const Case &c : cases) {
    char path[8192] = {}, line[8192];
    uint64_t offset = 0;
    // Reading uses up the descriptor's position, so each case gets a new one.
    const int f = mem_fd(text.data(), text.size());
    EXPECT_EQ(oru::tbk::maps_find_pc(f, c.pc, path, sizeof path, &offset, line), c.found) << std::hex << c.pc;
    close(f);
    if (!c.found) continue;
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(offset, c.offset) << std::hex << c.pc;
  }
}

TEST(ProcMaps, PathIsEverythingAfterTheInode) {
  // The kernel pads the line before the path, so a run of blanks ends the inode field, while
  // blanks inside the path belong to it.
  const std::string pad(26, ' ');
  const std::string text = "1000-2000 r--p 00000000 08:01 40" + pad + "/usr/lib/libc.so.6\n"
                           "3000-4000 r--p 00000000 08:01 12" + pad + "/opt/dir with space/c\n"
                           "4000-5000 r-xp 00001000 08:01 12" + pad + "/opt/dir with space/c\n"
                           "5000-6000 r-xp 00000000 08:01 13 /opt/a b/lib x.so\n"
                           "6000-7000 r-xp 00000000 08:01 14 /opt/old/libgone.so (deleted)\n"
                           "7000-8000 r-xp 00000000 08:01 15 rel/libnear.so\n"
                           "8000-9000 r-xp 00000000 08:01 16 [vdso]\n";
  struct Case {
    const char *module;
    uint64_t pc;
    bool found;
    const char *module_after, *path;
    uint64_t bias;
  };
  // In the first case 0x4800 lies in 4000-5000, but the same file is first mapped at 0x3000, which
  // is the bias. Splitting at the last blank would give "space/c" as the path. Paths that do not
  // start with a slash and those marked as deleted are refused, whether sought by name or by pc.
  for (const Case &c : {
           Case{"Unknown", 0x4800, true, "c", "/opt/dir with space/c", 0x3000},
           Case{"lib x.so", 0, true, "lib x.so", "/opt/a b/lib x.so", 0x5000},
           Case{"Unknown", 0x5800, true, "lib x.so", "/opt/a b/lib x.so", 0x5000},
           Case{"libgone.so", 0, false, "", "", 0},
           Case{"Unknown", 0x6800, false, "", "", 0},
           Case{"libnear.so", 0, false, "", "", 0},
           Case{"Unknown", 0x7800, false, "", "", 0},
           Case{"Unknown", 0x8800, false, "", "", 0},
       }) {
    const MapsResult r = maps(text, c.module, c.pc);
    EXPECT_EQ(r.found, c.found) << c.module << " " << std::hex << c.pc;
    // The remaining fields have a meaning only when a module was found.
    if (!c.found || !r.found) continue;
    EXPECT_EQ(r.module, c.module_after);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.bias, c.bias) << "the first mapping of the same file";
  }
}

TEST(ProcMaps, ReadableRanges) {
  const std::string text = "1000-3000 r-xp 0 0:0 0 /a\n"
                           "3000-4000 r--p 0 0:0 0 /a\n"
                           "4000-5000 ---p 0 0:0 0 /a\n"
                           "6000-7000 rw-p 0 0:0 0 /b\n";
  struct Case {
    uint64_t lo, size;
    bool want;
  };
  // Ranges are half-open and may span adjacent mappings. 0x1000 + 0x3000 ends at 0x4000, just
  // before the unreadable mapping, while one byte more reaches into it. 0x2FFF with 2 bytes
  // crosses a border between two readable mappings. The range from ~0 - 4 wraps round and is
  // refused, and an empty range is accepted even where nothing is mapped.
  for (Case c : {Case{0x1000, 0x3000, true}, Case{0x2FFF, 2, true}, Case{0x1000, 0x3001, false},
                 Case{0x5800, 0x100, false}, Case{0x6000, 0x1000, true}, Case{0x6FFF, 2, false},
                 Case{0x0800, 0x10, false}, Case{~0ull - 4, 16, false}, Case{0x9000, 0, true}}) {
    const int f = mem_fd(text.data(), text.size());
    EXPECT_EQ(oru::tbk::maps_range_readable(f, c.lo, c.size), c.want) << std::hex << c.lo << "+" << c.size;
    close(f);
  }
}

TEST(Lookup, SectionHeadersPointingOutsideTheImageGiveUnknown) {
  // A copy of the traced shared object whose .trace header claims far more than is mapped.
  std::vector<char> so = read_file(fixture_path("libtbk_fixture.so").c_str());
  ASSERT_GT(so.size(), sizeof(Elf64_Ehdr));
  const Elf64_Ehdr &eh = *(const Elf64_Ehdr *)so.data();
  // The section headers are edited in place, so the change goes into the file written below.
  Elf64_Shdr *sh = (Elf64_Shdr *)(so.data() + eh.e_shoff);
  const char *names = so.data() + sh[eh.e_shstrndx].sh_offset;
  Elf64_Shdr *trace = nullptr;
  for (int i = 0; i < eh.e_shnum; ++i)
    if (strcmp(names + sh[i].sh_name, ".trace") == 0) trace = &sh[i];
  ASSERT_NE(trace, nullptr);
  // 1 GiB. The loader maps a library by its program headers, so dlopen still accepts the file with
  // this section header damaged.
  trace->sh_size = 0x40000000;
  char path[] = "/tmp/libtbk_damagedXXXXXX";
  // mkstemp replaces the X's in path, so the later uses of path see the real name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, so.data(), so.size()), (ssize_t)so.size());
  close(fd);
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  const void *pc = dlsym(h, "fx_middle_at");
  char module[256] = {};
  uint64_t base = 0;
  tbk_getModuleName((uint64_t)pc, module, 255, &base);
  EXPECT_STREQ(module, oru::tbk::last_component(path));
  // The .trace data is refused; the symbol table still names the routine.
  const Line got = lookup(pc, module);
  EXPECT_EQ(got.routine, "fx_middle");
  EXPECT_EQ(got.file, "Unknown");
  EXPECT_EQ(got.line, "Unknown");
  dlclose(h);
  // The file must keep its name until the lookup is done: the maps reader refuses a mapping marked
  // as deleted.
  unlink(path);
}

TEST(ProcMaps, ReplacedNameIsCutToTheBuffer) {
  const std::string longname(400, 'n');
  const std::string text = "1000-2000 r-xp 0 0:0 0 /d/" + longname + "\n";
  MapsResult r = maps(text, "Unknown", 0x1800);
  EXPECT_TRUE(r.found);
  // The 256-byte module buffer holds 255 of the 400 characters and the terminator, while the path,
  // in its larger buffer, is kept whole.
  EXPECT_EQ(r.module, longname.substr(0, 255));
  EXPECT_EQ(r.path, "/d/" + longname);
}

} // namespace
