// oru-trace: the line tables of a linked module, read from its DWARF, and the .trace section
// built from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace oru::trace {

// One stretch of a routine's code attributed to one source line: [previous end, end).
struct Segment {
  uint64_t end;
  uint32_t file; // index into Module::files
  int64_t line;
};

// One contiguous piece of a routine (a routine split into hot and cold parts has two).
struct Piece {
  uint64_t lo, hi;
  std::string name;
  unsigned unit; // compilation unit: pieces of one unit share a file table
  std::vector<Segment> segs;
};

struct Module {
  uint64_t ehdr_vaddr = 0; // link-time address of the ELF header, the anchor of every address
  bool pic = false;        // ET_DYN: the addresses need load-time relocation
  uint64_t debug_line_size = 0;
  std::vector<std::string> files;
  std::vector<Piece> pieces; // sorted by address, disjoint
};

// Reads every routine with line information. Inlined code belongs to the routine that holds it,
// at the line of the outermost call site. False with a message when the file cannot be read or
// carries no line information.
bool read_module(const char *path, Module *out, std::string *err);

// The section: bytes, and the offsets of the 8-byte address fields, which hold the address minus
// ehdr_vaddr until the link (or a test) anchors them.
struct Section {
  std::vector<unsigned char> bytes;
  std::vector<size_t> addr_fields;
  unsigned records = 0;
};
Section encode(const Module &m);

// Adds base to every address field (a test's stand-in for the link).
std::vector<unsigned char> anchored(const Section &s, uint64_t base);

// Assembly that defines the section, its addresses relative to the module's ELF header.
std::string to_assembly(const Section &s, bool writable);

} // namespace oru::trace
