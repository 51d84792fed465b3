// oru-info: what the library does on this machine, or on a recorded processor report.
// Each subsystem contributes one section (a weak function below, defined in its own file here),
// so adding a section never touches the others.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cpu/cpuid_replay.h"
#include "cpu/cpuid_source.h"

namespace oru::info {

// The processor the sections describe: the real one, or a replayed report.
struct Source {
  const cpu::ReplaySource *replay = nullptr;
  void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) const {
    if (replay)
      replay->cpuid(leaf, subleaf, r);
    else
      cpu::HwSource::cpuid(leaf, subleaf, r);
  }
  uint32_t xgetbv0() const { return replay ? replay->xgetbv0() : cpu::HwSource::xgetbv0(); }
  void isa_disable(char *buf, unsigned size) const;
  bool no_disable = false; // this machine as if ZYREL_ISA_DISABLE were unset
};

// An environment variable as the library reads it (the process's start-up environment); false
// when it is unset. buf is NUL-terminated, cut to size - 1 bytes.
bool read_env(const char *name, char *buf, unsigned size);

// Writes either JSON (the fixtures' format) or indented "key: value" text.
class Writer {
public:
  explicit Writer(bool json, FILE *out = stdout) : json_(json), out_(out) {}
  void begin(const char *key = nullptr, char open = '{');
  void end();
  void raw(const char *key, const std::string &value); // value already in JSON syntax
  void num(const char *key, long long v) { raw(key, std::to_string(v)); }
  void str(const char *key, const std::string &v);
  void boolean(const char *key, bool v) { raw(key, v ? "true" : "false"); }
  void null(const char *key) { raw(key, "null"); }
  static std::string hex64(uint64_t v);
  static std::string quote(const std::string &s);     // a JSON string
  static std::string printable(const std::string &s); // for the text view
  void note(const std::string &text);                 // an explanation, text view only
  bool json() const { return json_; }

private:
  void prefix(const char *key);
  bool json_;
  FILE *out_;
  std::vector<bool> first_{true};
  std::vector<char> close_;
  int depth_ = 0;
};

struct Context {
  Source src;
  bool replay = false;
  std::string dump_name;
  bool verbose = false;  // text view: every dispatcher, not only the entry points
  uint64_t word0_x = 0;  // word 0 of the any-vendor vector the dispatch section uses
  uint64_t undisabled0 = 0; // the same word as detection finds it without ZYREL_ISA_DISABLE
};

// The whole report: every section present, in order.
void report(Writer &w, Context &ctx);

} // namespace oru::info

// Sections, in output order. Missing ones are skipped.
#define ORU_INFO_SECTION(name) void name(oru::info::Writer &, oru::info::Context &) __attribute__((weak))
ORU_INFO_SECTION(oru_info_processor);
ORU_INFO_SECTION(oru_info_environment);
ORU_INFO_SECTION(oru_info_features);
ORU_INFO_SECTION(oru_info_legacy);
ORU_INFO_SECTION(oru_info_cache);
ORU_INFO_SECTION(oru_info_dispatch);
