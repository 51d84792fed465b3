// The .trace section from a module's pieces, and its assembly form.
//
// Records follow the address order of the code, so that a lookup scans the headers it passes
// and decodes one record only. A record holds consecutive pieces of one compilation unit and
// closes once its line program passes kRecordProgram bytes, which bounds what a lookup decodes.
// Every piece opens with a 64-bit routine start; each of its segments is one row whose end
// address is the segment's end, so that a return address just past a call names the call's line.
// A record's range reaches one byte past its last piece for the same reason.
#include <cstdio>
#include <unordered_map>

#include "trace_model.h"

namespace oru::trace {
namespace {

constexpr size_t kRecordProgram = 4096;
constexpr uint64_t kMaxRecordSpan = 0xFFFF0000u;
constexpr size_t kMaxName = 0xFFFF;

void put(std::vector<unsigned char> &b, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct RecordWriter {
  const Module &m;
  Section &out;
  std::vector<unsigned char> prog;
  std::vector<size_t> prog_addr_fields;
  std::vector<uint32_t> files; // local table: global file indices
  std::unordered_map<uint32_t, uint32_t> local;
  uint64_t start = 0, end = 0;
  uint32_t cur_file = 0;
  int64_t cur_line = 0;
  bool open = false;

  void line_delta(int64_t d) {
    while (d < INT32_MIN || d > INT32_MAX) {
      const int64_t step = d < 0 ? INT32_MIN : INT32_MAX;
      prog.push_back(0x06), put(prog, uint64_t(step), 4), d -= step;
    }
    if (d >= INT8_MIN && d <= INT8_MAX) {
      if (d) prog.push_back(0x04), prog.push_back(uint8_t(d));
    } else if (d >= INT16_MIN && d <= INT16_MAX) {
      prog.push_back(0x05), put(prog, uint64_t(d), 2);
    } else {
      prog.push_back(0x06), put(prog, uint64_t(d), 4);
    }
  }

  // Advances the address by da >= 1 with the line already in place.
  void advance(uint64_t da) {
    while (da) {
      const uint64_t step = da > 0xFFFFFFFFu ? 0xFFFFFFFFu : da;
      if (step <= 64)
        prog.push_back(uint8_t(0xC0 | (step - 1))), prog.push_back(0);
      else if (step <= 0x100)
        prog.push_back(0x07), put(prog, step - 1, 1);
      else if (step <= 0x10000)
        prog.push_back(0x08), put(prog, step - 1, 2);
      else
        prog.push_back(0x09), put(prog, step - 1, 4);
      da -= step;
    }
  }

  // One row: the code up to end belongs to line; the short forms change line and address at once.
  void row(int64_t line, uint64_t da) {
    const int64_t d = line - cur_line;
    cur_line = line;
    if (da <= 64 && d == 1) {
      prog.push_back(uint8_t(0x80 | (da - 1)));
    } else if (da <= 64 && d >= INT8_MIN && d <= INT8_MAX) {
      prog.push_back(uint8_t(0xC0 | (da - 1))), prog.push_back(uint8_t(d));
    } else if (d >= INT8_MIN && d <= INT8_MAX && d != 0) {
      prog.push_back(0xC0 | 63), prog.push_back(uint8_t(d)), advance(da - 64);
    } else {
      line_delta(d), advance(da);
    }
  }

  uint32_t local_file(uint32_t g) {
    auto [it, fresh] = local.try_emplace(g, uint32_t(files.size()));
    if (fresh) files.push_back(g);
    return it->second;
  }

  void piece(const Piece &p) {
    if (!open) {
      open = true;
      start = p.lo;
      cur_file = local_file(p.segs.front().file); // entry 0 is the initial file
    }
    end = p.hi;
    const size_t n = p.name.size() < kMaxName ? p.name.size() : kMaxName;
    prog.push_back(0x0C), prog.push_back(0), put(prog, n, 2);
    prog_addr_fields.push_back(prog.size());
    put(prog, p.lo - m.ehdr_vaddr, 8);
    prog.insert(prog.end(), p.name.begin(), p.name.begin() + long(n));
    if (n == 0) prog.push_back(0);
    uint64_t at = p.lo;
    for (const Segment &s : p.segs) {
      const uint32_t f = local_file(s.file);
      if (f != cur_file) prog.push_back(0x03), put(prog, f, 4), cur_file = f;
      row(s.line, s.end - at);
      at = s.end;
    }
  }

  void close() {
    if (!open) return;
    auto &b = out.bytes;
    const size_t rec = b.size();
    b.push_back(0x0A), put(b, 2, 2), b.push_back(0);
    const size_t size_at = b.size();
    put(b, 0, 4);
    out.addr_fields.push_back(b.size());
    put(b, start - m.ehdr_vaddr, 8);
    put(b, files.size(), 4);
    put(b, end - start + 1, 4);
    put(b, 0, 2);
    for (uint32_t g : files) {
      const std::string &f = m.files[g];
      const size_t n = f.size() < kMaxName ? f.size() : kMaxName;
      put(b, n, 2);
      b.insert(b.end(), f.begin(), f.begin() + long(n));
    }
    const size_t prog_at = b.size();
    b.insert(b.end(), prog.begin(), prog.end());
    for (size_t f : prog_addr_fields) out.addr_fields.push_back(prog_at + f);
    const uint64_t size = b.size() - rec;
    for (unsigned i = 0; i < 4; ++i) b[size_at + i] = uint8_t(size >> (8 * i));
    ++out.records;
    prog.clear(), prog_addr_fields.clear(), files.clear(), local.clear();
    cur_line = 0;
    open = false;
  }
};

} // namespace

Section encode(const Module &m) {
  Section s;
  RecordWriter w{m, s, {}, {}, {}, {}};
  unsigned unit = ~0u;
  for (const Piece &p : m.pieces) {
    // A nameless routine opens a record of its own, where its empty name reads "Unknown"
    // rather than the name of the routine before it.
    if (w.open && (p.unit != unit || w.prog.size() >= kRecordProgram || p.name.empty() ||
                   p.hi - w.start > kMaxRecordSpan))
      w.close();
    unit = p.unit;
    w.piece(p);
  }
  w.close();
  return s;
}

std::vector<unsigned char> anchored(const Section &s, uint64_t base) {
  std::vector<unsigned char> b = s.bytes;
  for (size_t at : s.addr_fields) {
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i) v |= uint64_t{b[at + i]} << (8 * i);
    v += base;
    for (unsigned i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  return b;
}

std::string to_assembly(const Section &s, bool writable) {
  std::string a;
  // Writable in position-independent modules, so that the loader relocates the addresses
  // without text relocations; retained, so that --gc-sections keeps a section nothing references.
  a += writable ? "\t.section .trace,\"awR\",@progbits\n" : "\t.section .trace,\"aR\",@progbits\n";
  a += "\t.hidden __ehdr_start\n";
  char tmp[64];
  size_t next_field = 0, i = 0, on_line = 0;
  while (i < s.bytes.size()) {
    if (next_field < s.addr_fields.size() && s.addr_fields[next_field] == i) {
      uint64_t v = 0;
      for (unsigned k = 0; k < 8; ++k) v |= uint64_t{s.bytes[i + k]} << (8 * k);
      if (on_line) a += '\n', on_line = 0;
      snprintf(tmp, sizeof tmp, "\t.quad __ehdr_start+0x%llx\n", (unsigned long long)v);
      a += tmp;
      i += 8, ++next_field;
      continue;
    }
    snprintf(tmp, sizeof tmp, on_line ? ",%u" : "\t.byte %u", s.bytes[i]);
    a += tmp;
    if (++on_line == 32) a += '\n', on_line = 0;
    ++i;
  }
  if (on_line) a += '\n';
  a += "\t.section .note.GNU-stack,\"\",@progbits\n";
  return a;
}

} // namespace oru::trace
