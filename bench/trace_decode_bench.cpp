// The .trace decoder over one module record of 64 KiB to 1 MiB, half file table (short names),
// half line program of set-file entries to late files, each followed by a row, with pc on the
// last row so that the whole program is decoded. There is no peer: the figure to read is the
// time per byte, which stays flat when decoding is linear in the section's size.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "tbk/tbk_internal.h"

namespace {

constexpr uint64_t kStart = 0x401000;

void put(std::vector<unsigned char> &b, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}

struct Section {
  std::vector<unsigned char> bytes;
  uint64_t last_pc;
};

Section build(size_t total) {
  std::vector<unsigned char> files, program;
  uint32_t nfiles = 0;
  char name[32];
  while (files.size() < total / 2) {
    const int n = snprintf(name, sizeof name, "src/f%06u.f90", nfiles++);
    put(files, (uint64_t)n, 2);
    files.insert(files.end(), name, name + n);
  }
  program = {0x0C, 0, 1, 0};
  put(program, kStart, 8);
  program.push_back('R');
  uint64_t rows = 0;
  while (files.size() + program.size() + 26 + 6 <= total) {
    program.push_back(0x03);
    put(program, nfiles - 1 - (uint32_t)(rows % 64), 4);
    program.push_back(0x80);
    ++rows;
  }
  Section s;
  std::vector<unsigned char> &r = s.bytes;
  r.push_back(0x0A);
  put(r, 2, 2);
  r.push_back(0);
  put(r, 26 + files.size() + program.size(), 4);
  put(r, kStart, 8);
  put(r, nfiles, 4);
  put(r, rows + 1, 4);
  put(r, 0, 2);
  r.insert(r.end(), files.begin(), files.end());
  r.insert(r.end(), program.begin(), program.end());
  s.last_pc = kStart + rows;
  return s;
}

void BM_trace_decode(benchmark::State &state) {
  const Section s = build((size_t)state.range(0) << 10);
  static oru::tbk::PcInfo info;
  for (auto _ : state) {
    oru::tbk::decode_trace_section(s.bytes.data(), s.bytes.size(), s.last_pc, 0, &info);
    benchmark::DoNotOptimize(info.line[0]);
  }
  if (info.routine[0] != 'R') state.SkipWithError("the last row did not decode");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}

BENCHMARK(BM_trace_decode)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
