// Generated .trace sections of real programs through the library's decoder: every row of every
// routine reads back as written, and truncated or bit-flipped sections read "Unknown" or a
// well-formed answer, never out of bounds (the sanitizer build watches the reads).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tbk/tbk_internal.h"
#include "trace_model.h"

using namespace oru::trace;
using oru::tbk::PcInfo;

namespace {

std::vector<std::string> modules() {
  std::vector<std::string> out;
  std::stringstream ss(TRACE_PROGRAMS);
  for (std::string p; std::getline(ss, p, ',');) {
    out.push_back(p);
    out.push_back(p.substr(0, p.rfind('/')) + "/module.so");
  }
  out.push_back(TRACE_CMAKE_PROG);
  return out;
}

// The section with link-time addresses, in a block of its own size so that a read past its end
// is a read outside the allocation.
struct Image {
  Module m;
  std::vector<unsigned char> bytes;
};
Image load(const std::string &path) {
  Image im;
  std::string err;
  EXPECT_TRUE(read_module(path.c_str(), &im.m, &err)) << path << ": " << err;
  im.bytes = anchored(encode(im.m), im.m.ehdr_vaddr);
  return im;
}

PcInfo *decode(const unsigned char *sec, size_t size, uint64_t pc) {
  static PcInfo info;
  unsigned char *copy = static_cast<unsigned char *>(malloc(size ? size : 1));
  if (size) memcpy(copy, sec, size);
  oru::tbk::decode_trace_section(copy, size, pc, 0, &info);
  free(copy);
  return &info;
}

bool unknown(const PcInfo *i) {
  return !strcmp(i->routine, "Unknown") && !strcmp(i->file, "Unknown") && !strcmp(i->line, "Unknown");
}

TEST(GeneratedSection, EveryRowReadsBackAtItsEndAndStart) {
  for (const std::string &path : modules()) {
    const Image im = load(path);
    size_t rows = 0;
    for (size_t k = 0; k < im.m.pieces.size(); ++k) {
      const Piece &p = im.m.pieces[k];
      uint64_t from = p.lo;
      for (const Segment &s : p.segs) {
        // The row's end (a return address just past a call in it) and its second byte.
        for (uint64_t pc : {s.end, from + 1}) {
          if (pc > s.end) continue;
          const PcInfo *i = decode(im.bytes.data(), im.bytes.size(), pc);
          ASSERT_STREQ(i->routine, p.name.empty() ? "Unknown" : p.name.c_str()) << path << " pc " << std::hex << pc;
          ASSERT_STREQ(i->file, im.m.files[s.file].c_str()) << path << " pc " << std::hex << pc;
          ASSERT_EQ(strtoll(i->line, nullptr, 10), s.line) << path << " pc " << std::hex << pc;
        }
        from = s.end;
        ++rows;
      }
      // Padding between routines belongs to none.
      if (k + 1 < im.m.pieces.size() && im.m.pieces[k + 1].lo > p.hi + 1) {
        EXPECT_TRUE(unknown(decode(im.bytes.data(), im.bytes.size(), p.hi + 1))) << path;
      }
    }
    EXPECT_GT(rows, im.m.pieces.size()) << path;
    EXPECT_TRUE(unknown(decode(im.bytes.data(), im.bytes.size(), im.m.pieces.back().hi + 2)));
  }
}

TEST(GeneratedSection, TruncatedOrFlippedSectionsNeverReadOutside) {
  const Image im = load(modules()[1]); // a module: a section of a few records
  std::vector<uint64_t> pcs;
  for (const Piece &p : im.m.pieces)
    for (const Segment &s : p.segs) pcs.push_back(s.end);
  std::vector<PcInfo> whole(pcs.size());
  for (size_t i = 0; i < pcs.size(); ++i) whole[i] = *decode(im.bytes.data(), im.bytes.size(), pcs[i]);

  // A cut keeps the answers of the records before it and reads "Unknown" for the rest.
  for (size_t len = 0; len < im.bytes.size(); len += 7)
    for (size_t i = 0; i < pcs.size(); i += 5) {
      const PcInfo *got = decode(im.bytes.data(), len, pcs[i]);
      if (!unknown(got)) {
        ASSERT_STREQ(got->routine, whole[i].routine) << len;
        ASSERT_STREQ(got->line, whole[i].line) << len;
      }
    }

  std::mt19937 rng(23);
  std::vector<unsigned char> bad;
  for (int round = 0; round < 3000; ++round) {
    bad = im.bytes;
    for (int f = 0; f < 1 + round % 4; ++f) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    const PcInfo *got = decode(bad.data(), bad.size(), pcs[rng() % pcs.size()]);
    ASSERT_TRUE(memchr(got->routine, 0, sizeof got->routine) && memchr(got->file, 0, sizeof got->file));
    ASSERT_TRUE(!strcmp(got->line, "Unknown") || strspn(got->line, "0123456789") == strlen(got->line)) << got->line;
  }
}

} // namespace
