// Decoder of the .trace section the compiler writes into traced modules: module records, each with
// a file table and a line program, mapped to routine, source file and line for one pc.
//
// The section is read straight from the running image, and it may be damaged: every record and
// every entry is checked to lie inside its record, and a record inside the section, before a byte
// of it is read. Anything that does not decode gives "Unknown" for all three fields.
#include <string.h>

#include "tbk/tbk_internal.h"

namespace oru::tbk {
namespace {

constexpr unsigned char kPadding = 0x00;
constexpr unsigned char kModuleRecord = 0x0A;
constexpr uint64_t kRecordHeader = 26;

uint64_t rd(const unsigned char *p, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

struct Text {
  const unsigned char *p = nullptr;
  uint64_t n = 0;
};

void put_text(char *field, Text t) {
  if (!t.p) {
    copy_cut(field, tbk__default_unknown, kField);
    return;
  }
  const uint64_t n = t.n < kField - 1 ? t.n : kField - 1;
  memcpy(field, t.p, n);
  field[n] = 0;
}

void set_unknown(PcInfo *info) {
  copy_cut(info->routine, tbk__default_unknown, kField);
  copy_cut(info->file, tbk__default_unknown, kField);
  copy_cut(info->line, tbk__default_unknown, kField);
}

// The end of a file table of count entries at [p, end); null when an entry is not there whole.
const unsigned char *table_end(const unsigned char *p, const unsigned char *end, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) {
    if (end - p < 2) return nullptr;
    const uint64_t n = rd(p, 2);
    if (uint64_t(end - p - 2) < n) return nullptr;
    p += 2 + n;
  }
  return p;
}

// Entry i of a table that table_end has accepted (i below its count).
Text file_at(const unsigned char *p, uint64_t i) {
  for (; i; --i) p += 2 + rd(p, 2);
  return {p + 2, rd(p, 2)};
}

// Runs the line program of one module record [rec, rec + rsize) whose range holds pc.
void decode_record(const unsigned char *rec, uint64_t rsize, uint64_t pc, uint64_t bias, PcInfo *info) {
  const unsigned char *end = rec + rsize;
  const uint64_t nfiles = rd(rec + 16, 4);
  const unsigned char *table = rec + kRecordHeader;
  const unsigned char *p = table_end(table, end, nfiles);
  if (!p) return;
  // Set-file entries only note the index: walking the table for each of them would make a
  // program of many of them over a long table quadratic in the record's size. The entry is
  // looked up once, for the row that matches.
  uint64_t file = 0;

  uint64_t addr = bias;
  int64_t line = 0;
  Text routine;
  for (;;) {
    if (p >= end) return;
    const uint64_t left = uint64_t(end - p);
    const unsigned char b = *p;
    uint64_t step;
    bool test = false;
    if (b & 0x80) {
      step = (b & 0x40) ? 2 : 1;
      if (left < step) return;
      line += (b & 0x40) ? int64_t(int8_t(p[1])) : 1;
      addr += (b & 0x3F) + 1;
      test = true;
    } else {
      switch (b) {
      case 0x00:
        step = 1;
        break;
      case 0x02:
      case 0x0C: {
        const uint64_t head = b == 0x02 ? 8 : 12;
        if (left < head) return;
        const uint64_t n = rd(p + 2, 2);
        step = n ? head + n : head + 1;
        if (left < step) return;
        const uint64_t start = rd(p + 4, b == 0x02 ? 4 : 8);
        if (pc < start) return; // pc lies in a gap between routines
        addr = start + bias;
        routine.n = n;
        if (n) routine.p = p + head;
        break;
      }
      case 0x03:
        step = 5;
        if (left < step) return;
        file = rd(p + 1, 4);
        if (file >= nfiles) return;
        break;
      case 0x04:
        step = 2;
        if (left < step) return;
        line += int8_t(p[1]);
        break;
      case 0x05:
        step = 3;
        if (left < step) return;
        line += int16_t(rd(p + 1, 2));
        break;
      case 0x06:
        step = 5;
        if (left < step) return;
        line += int32_t(rd(p + 1, 4));
        break;
      case 0x07:
        step = 2;
        if (left < step) return;
        addr += uint64_t{p[1]} + 1;
        test = true;
        break;
      case 0x08:
        step = 3;
        if (left < step) return;
        addr += rd(p + 1, 2) + 1;
        test = true;
        break;
      case 0x09:
        step = 5;
        if (left < step) return;
        addr += uint32_t(rd(p + 1, 4) + 1);
        test = true;
        break;
      case 0x0D:
        step = 9;
        if (left < step) return;
        test = true;
        break;
      default:
        return;
      }
    }
    if (test && addr >= pc) break;
    p += step;
  }
  put_text(info->routine, routine);
  put_text(info->file, nfiles ? file_at(table, file) : Text{});
  put_decimal(info->line, uint64_t(line));
}

} // namespace

void decode_trace_section(const unsigned char *sec, uint64_t size, uint64_t pc, uint64_t base, PcInfo *info) {
  set_unknown(info);
  uint64_t off = 0;
  while (off < size) {
    const unsigned char *r = sec + off;
    if (*r == kPadding) {
      ++off;
      continue;
    }
    if (*r != kModuleRecord || size - off < kRecordHeader) return;
    if (rd(r + 1, 2) != 2 || r[3] != 0) return;
    const uint64_t rsize = rd(r + 4, 4);
    if (rsize < kRecordHeader || rsize > size - off) return; // would not advance, or runs off the end
    const uint64_t start = rd(r + 8, 8);
    const uint64_t bias = (base && start < base) ? base : 0;
    const uint64_t lo = bias + start;
    if (pc >= lo && pc - lo < rd(r + 20, 4)) {
      decode_record(r, rsize, pc, bias, info);
      return;
    }
    off += rsize;
  }
}

} // namespace oru::tbk
