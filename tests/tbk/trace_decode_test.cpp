// The .trace decoder over hand-built sections: every entry form, the address test, the routine
// rules, and damaged records that must give "Unknown" without reading outside the section.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/guard_pages.h"
#include "tbk/tbk_internal.h"

namespace {

using oru::tbk::PcInfo;
using Bytes = std::vector<unsigned char>;

// Writes the low n bytes of v, least significant first, so put(b, 0x1234, 2) appends 0x34 then
// 0x12. Higher bits are dropped without notice, so n has to be wide enough for the value.
void put(Bytes &b, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}
void put(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

// A module record at start covering size bytes, with the given files and line program.
Bytes record(uint64_t start, uint32_t size, std::vector<std::string> files, const Bytes &program,
             unsigned version = 2) {
  // The header takes 26 bytes: tag at 0, version at 1, a zero at 3, record size at 4, start at 8,
  // file count at 16, covered range at 20 and two zeros at 24. The file table follows at 26. The
  // damage tests below patch these offsets directly, so a change of layout here must be carried
  // over to them.
  Bytes r;
  r.push_back(0x0A);
  put(r, version, 2);
  r.push_back(0);
  put(r, 0, 4); // size, patched below
  put(r, start, 8);
  put(r, files.size(), 4);
  put(r, size, 4);
  put(r, 0, 2);
  for (auto &f : files) {
    put(r, f.size(), 2);
    put(r, f);
  }
  r.insert(r.end(), program.begin(), program.end());
  // Only now is the length known: it counts the header, the file table and the program together.
  const uint32_t total = (uint32_t)r.size();
  for (int i = 0; i < 4; ++i) r[4 + i] = (unsigned char)(total >> (8 * i));
  return r;
}
// Builds a routine start with an 8-byte address. An empty name has length 0 but is still followed
// by one zero byte, which belongs to this entry and is not padding.
Bytes start64(uint64_t addr, const std::string &name) {
  Bytes e{0x0C, 0};
  put(e, name.size(), 2);
  put(e, addr, 8);
  put(e, name);
  if (name.empty()) e.push_back(0);
  return e;
}
Bytes start32(uint32_t addr, const std::string &name) {
  Bytes e{0x02, 0};
  put(e, name.size(), 2);
  put(e, addr, 4);
  put(e, name);
  if (name.empty()) e.push_back(0);
  return e;
}
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Result {
  std::string routine, file, line;
};
// Copies the three fields into strings, so a Result stays valid when the next call overwrites the
// shared info.
Result decode(const Bytes &sec, uint64_t pc, uint64_t base = 0) {
  static PcInfo info;
  // The fill makes a field that the decoder leaves unwritten differ from the expected text,
  // instead of passing on what an earlier call left there.
  memset(&info, 0x55, sizeof info);
  oru::tbk::decode_trace_section(sec.data(), sec.size(), pc, base, &info);
  return {info.routine, info.file, info.line};
}
const Result kUnknown{"Unknown", "Unknown", "Unknown"};

bool operator==(const Result &a, const Result &b) {
  return a.routine == b.routine && a.file == b.file && a.line == b.line;
}
std::ostream &operator<<(std::ostream &o, const Result &r) { return o << r.routine << "|" << r.file << "|" << r.line; }

constexpr uint64_t A = 0x401000;

TEST(TraceDecode, RowsAttributeUpToAndIncludingTheirEndAddress) {
  // Rows of 0x85: line + 1, address + 6 each.
  const Bytes sec = record(A, 0x100, {"a.f90"}, start64(A, "R") + Bytes{0x85, 0x85, 0x85});
  EXPECT_EQ(decode(sec, A + 1), (Result{"R", "a.f90", "1"}));
  EXPECT_EQ(decode(sec, A + 6), (Result{"R", "a.f90", "1"}));
  EXPECT_EQ(decode(sec, A + 7), (Result{"R", "a.f90", "2"}));
  EXPECT_EQ(decode(sec, A + 18), (Result{"R", "a.f90", "3"}));
  EXPECT_EQ(decode(sec, A + 19), kUnknown) << "past the last row";
  EXPECT_EQ(decode(sec, A + 0x100), kUnknown) << "outside the record's range";
  EXPECT_EQ(decode(sec, A - 1), kUnknown);
}

TEST(TraceDecode, EveryEntryForm) {
  struct Case {
    const char *what;
    Bytes program;
    uint64_t pc;
    Result want;
  };
  const std::vector<Case> cases = {
      {"0xC0 row with a signed delta", start64(A, "R") + Bytes{0x04, 10, 0xC3, 0xFE}, A + 4, {"R", "f0", "8"}},
      {"8-bit line delta", start64(A, "R") + Bytes{0x04, 0x80, 0x80}, A + 1, {"R", "f0", "18446744073709551489"}},
      {"16-bit line delta", start64(A, "R") + Bytes{0x05, 0x34, 0x12, 0x80}, A + 1, {"R", "f0", "4661"}},
      {"32-bit line delta", start64(A, "R") + Bytes{0x06, 0x00, 0x00, 0x01, 0x00, 0x80}, A + 1, {"R", "f0", "65537"}},
      {"8-bit address step", start64(A, "R") + Bytes{0x04, 3, 0x07, 0x09}, A + 10, {"R", "f0", "3"}},
      {"16-bit address step", start64(A, "R") + Bytes{0x08, 0x00, 0x01}, A + 0x101, {"R", "f0", "0"}},
      {"32-bit address step", start64(A, "R") + Bytes{0x09, 0xFF, 0x0F, 0, 0}, A + 0x1000, {"R", "f0", "0"}},
      {"0x0D tests the current address",
       start64(A + 8, "R") + Bytes{0x0D, 1, 2, 3, 4, 5, 6, 7, 8},
       A + 8,
       {"R", "f0", "0"}},
      {"padding entries", start64(A, "R") + Bytes{0x00, 0x00, 0x80}, A + 1, {"R", "f0", "1"}},
      {"set-file 2 picks the third entry",
       start64(A, "R") + Bytes{0x03, 2, 0, 0, 0, 0x80},
       A + 1,
       {"R", "/abs/f2", "1"}},
      {"32-bit routine start", start32(A + 16, "S") + Bytes{0x80}, A + 17, {"S", "f0", "1"}},
      {"unnamed start after a named one",
       start64(A, "R") + Bytes{0x80} + start64(A + 4, "") + Bytes{0x80},
       A + 5,
       {"", "f0", "2"}},
      {"unnamed start with no name before", start64(A, "") + Bytes{0x80}, A + 1, {"Unknown", "f0", "1"}},
      {"routine start above pc", start64(A, "R") + Bytes{0x80} + start64(A + 8, "S") + Bytes{0x80}, A + 4, kUnknown},
      {"undecodable entry", start64(A, "R") + Bytes{0x0B, 0x80}, A + 1, kUnknown},
      {"entry 0x01", start64(A, "R") + Bytes{0x01, 0x80}, A + 1, kUnknown},
      {"set-file beyond the table", start64(A, "R") + Bytes{0x03, 3, 0, 0, 0, 0x80}, A + 1, kUnknown},
      {"entry cut by the record end", start64(A, "R") + Bytes{0x06, 1, 0}, A + 1, kUnknown},
      {"name running past the record", Bytes{0x0C, 0, 0xFF, 0x7F, 0, 0x10, 0x40, 0, 0, 0, 0, 0, 'x'}, A + 1, kUnknown},
  };
  for (const Case &c : cases) {
    // The range of 0x10000 holds the pc of every case, so an Unknown result comes from the program
    // and not from the range test.
    const Bytes sec = record(A, 0x10000, {"f0", "dir/f1", "/abs/f2"}, c.program);
    EXPECT_EQ(decode(sec, c.pc), c.want) << c.what;
  }
}

TEST(TraceDecode, SetFileOverALongTable) {
  // Names of every length from 0 up, and set-file entries jumping about the table, one row each;
  // the file a row names is the one the last set-file before it chose.
  constexpr unsigned kFiles = 1500, kRows = 3000;
  std::vector<std::string> files;
  for (unsigned i = 0; i < kFiles; ++i) files.push_back(std::string(i % 23, 'a' + i % 26) + std::to_string(i));
  // Every generated name ends in its index, so this is the one empty name. It must decode as an
  // empty string, not as "Unknown".
  files[7] = "";
  Bytes program = start64(A, "R");
  std::vector<unsigned> chosen;
  for (unsigned r = 0; r < kRows; ++r) {
    // Modulo 1500 the choice moves on by 419 per row, so it starts 13, 432, 851 and later wraps
    // backwards. Row 5 is forced onto the empty name.
    chosen.push_back(r == 5 ? 7 : (r * 7919u + 13) % kFiles);
    program.push_back(0x03);
    put(program, chosen.back(), 4);
    program.push_back(r % 2 ? 0x80 : 0x00); // every other row with a padding entry between
    if (r % 2 == 0) program.push_back(0x80);
  }
  // Row r ends at A + r + 1 with line r + 1. The extra byte of range keeps the last row's end, A +
  // 3000, inside the record.
  const Bytes sec = record(A, kRows + 1, files, program);
  for (unsigned r : {0u, 1u, 5u, 6u, 1499u, 2998u, 2999u}) {
    EXPECT_EQ(decode(sec, A + r + 1), (Result{"R", files[chosen[r]], std::to_string(r + 1)})) << "row " << r;
  }
  EXPECT_EQ(decode(record(A, 0x10, {}, start64(A, "R") + Bytes{0x80}), A + 1), (Result{"R", "Unknown", "1"}))
      << "an empty table names no file";
  EXPECT_EQ(decode(record(A, 0x10, {"f0", "f1"}, start64(A, "R") + Bytes{0x03, 1, 0, 0, 0, 0x80, 0x03, 2, 0, 0, 0, 0x80}),
                   A + 2),
            kUnknown)
      << "a set-file beyond the table after a valid one";
}

TEST(TraceDecode, RecordsAreScannedInOrderAndBiased) {
  const Bytes first = record(A, 0x10, {"one.c"}, start64(A, "one") + Bytes{0x8F});
  const Bytes second = record(A + 0x10, 0x10, {"two.c"}, start64(A + 0x10, "two") + Bytes{0x8F});
  // Zero bytes before and between records are skipped. Each 0x8F row steps 16 bytes, filling its
  // record's whole range.
  const Bytes sec = Bytes{0, 0} + first + Bytes{0} + second;
  EXPECT_EQ(decode(sec, A + 3), (Result{"one", "one.c", "1"}));
  EXPECT_EQ(decode(sec, A + 0x13), (Result{"two", "two.c", "1"}));
  // Link-time addresses below the base are moved by it; pc is compared with the biased range.
  const uint64_t base = 0x7F0000000000;
  EXPECT_EQ(decode(sec, base + A + 0x13, base).routine, "two");
  // With the base applied the ranges have moved up, so the unbiased pc no longer matches.
  EXPECT_EQ(decode(sec, A + 0x13, base), kUnknown);
}

TEST(TraceDecode, DamagedRecordsGiveUnknown) {
  const Bytes good = record(A, 0x10, {"f.c"}, start64(A, "R") + Bytes{0x8F});
  Bytes v3 = record(A + 0x100, 0x10, {"f.c"}, Bytes{0x80}, 3);
  // The version 3 record does not cover the pc, yet it ends the scan: the good record behind it is
  // not reached.
  EXPECT_EQ(decode(v3 + good, A + 1), kUnknown) << "version 3 before the match";
  Bytes nonzero = good;
  nonzero[3] = 1;
  EXPECT_EQ(decode(nonzero, A + 1), kUnknown);
  Bytes zero_size = record(A + 0x100, 0x10, {}, {});
  memset(&zero_size[4], 0, 4);
  EXPECT_EQ(decode(zero_size + good, A + 1), kUnknown) << "size 0 must not loop";
  Bytes long_size = good;
  // The record is 45 bytes long, so adding one to the low byte claims 46 without a carry.
  long_size[4] += 1;
  EXPECT_EQ(decode(long_size, A + 1), kUnknown) << "record reaching past the section";
  Bytes short_size = good;
  // One byte less than the 26-byte header.
  short_size[4] = 25;
  memset(&short_size[5], 0, 3);
  EXPECT_EQ(decode(short_size, A + 1), kUnknown);
  EXPECT_EQ(decode(Bytes{0x0A, 2, 0, 0}, A), kUnknown) << "header cut by the section end";
  EXPECT_EQ(decode(Bytes{0x33} + good, A + 1), kUnknown) << "unknown tag";
  Bytes files = record(A, 0x10, {"abc"}, Bytes{0x80});
  // Changes the low byte of the length from 3 to 64, while the whole record has only 32 bytes.
  files[26] = 0x40; // the file name's length reaches past the record
  EXPECT_EQ(decode(files, A + 1), kUnknown);
  EXPECT_EQ(decode(Bytes{0, 0, 0}, A), kUnknown);
}

TEST(TraceDecode, LongNamesAreCutToTheField) {
  // Both lengths fit the 16-bit length fields, so the names are well formed and only the output
  // limit cuts them.
  const std::string name(5000, 'n'), file(4200, 'f');
  const Result r = decode(record(A, 0x10, {file}, start64(A, name) + Bytes{0x80}), A + 1);
  EXPECT_EQ(r.routine, name.substr(0, 4095));
  EXPECT_EQ(r.file, file.substr(0, 4095));
}

TEST(TraceDecode, NeverReadsPastTheSection) {
  // Every prefix of a valid section, placed flush against a PROT_NONE page.
  const Bytes sec =
      record(A, 0x100, {"a.f90", "b.f90"},
             start64(A, "R") + Bytes{0x04, 1, 0x05, 1, 0, 0x06, 1, 0,    0, 0, 0x03, 1, 0, 0, 0, 0x07, 1,    0x08,
                                     1,    0, 0x09, 1, 0, 0,    0, 0x0D, 0, 0, 0,    0, 0, 0, 0, 0,    0xC1, 1} +
                 start32(A + 0x40, "S") + Bytes{0xBF});
  const oru::test::GuardPages g(sec.size());
  PcInfo info;
  for (size_t n = 0; n <= sec.size(); ++n) {
    // The copy ends exactly at the guard page, so reading even one byte beyond the prefix faults.
    // With n equal to 0 no byte may be read at all.
    unsigned char *at = g.end() - n;
    memcpy(at, sec.data(), n);
    // A cut record keeps its full size field, so only the whole section decodes.
    oru::tbk::decode_trace_section(at, n, A + 0x41, 0, &info);
    // A + 0x41 lies in the final row, which runs from A + 0x40 to A + 0x80, so finding "S" means
    // every entry before it was stepped over by its right length.
    EXPECT_STREQ(info.routine, n == sec.size() ? "S" : "Unknown") << n;
  }
}

} // namespace
