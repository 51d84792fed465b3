// oru-info [--cpuid-file FILE [--disable LIST] [--json]] [--json]
#include <stdlib.h>
#include <string.h>

#include "info.h"

namespace oru::info {

void Source::isa_disable(char *buf, unsigned size) const {
  if (replay) return replay->isa_disable(buf, size);
  // Clearing the whole buffer and copying at most size - 1 bytes keeps the result terminated. size
  // must be at least 1.
  memset(buf, 0, size);
  if (const char *v = getenv("ZYREL_ISA_DISABLE")) strncpy(buf, v, size - 1);
}

std::string Writer::quote(const std::string &s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

std::string Writer::hex64(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%016llx", (unsigned long long)v);
  return b;
}

// first_.back() belongs to the innermost open level: it is true until that level's first entry,
// which gets no comma. Text indents two spaces per level below the outermost, so depth 1 prints
// none and depth 2 prints two.
void Writer::prefix(const char *key) {
  if (json_) {
    printf("%s\n%*s", first_.back() ? "" : ",", depth_, "");
    if (key) printf("%s: ", quote(key).c_str());
  } else {
    printf("%*s", 2 * (depth_ > 0 ? depth_ - 1 : 0), "");
    if (key) printf("%s: ", key);
  }
  first_.back() = false;
}

void Writer::begin(const char *key, char open) {
  // The outermost level has no key or comma: JSON prints just its bracket and text prints nothing.
  if (depth_ > 0 || json_) {
    if (depth_ > 0) prefix(key);
    if (json_)
      printf("%c", open);
    else if (key)
      printf("\n");
  }
  first_.push_back(true);
  close_.push_back(open == '{' ? '}' : ']');
  ++depth_;
}

void Writer::end() {
  // Lowering the depth first lines the closing bracket up with the key that opened it.
  --depth_;
  first_.pop_back();
  const char c = close_.back();
  close_.pop_back();
  if (json_) printf("\n%*s%c", depth_, "", c);
  if (depth_ == 0) printf("\n");
}

void Writer::raw(const char *key, const std::string &value) {
  prefix(key);
  printf("%s", value.c_str());
  if (!json_) printf("\n");
}

void Writer::str(const char *key, const std::string &v) { raw(key, json_ ? quote(v) : v); }

} // namespace oru::info

static int usage() {
  fprintf(stderr, "usage: oru-info [--json] [--cpuid-file FILE [--disable LIST]]\n");
  return 2;
}

int main(int argc, char **argv) {
  using namespace oru::info;
  bool json = false;
  const char *file = nullptr, *disable = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--json"))
      json = true;
    else if (!strcmp(argv[i], "--cpuid-file") && i + 1 < argc)
      file = argv[++i];
    else if (!strcmp(argv[i], "--disable") && i + 1 < argc)
      disable = argv[++i];
    else
      return usage();
  }
  if (disable && !file) return usage();
  static oru::cpu::ReplaySource replay;
  Context ctx;
  if (file) {
    std::string err;
    if (!replay.load(file, &err)) {
      fprintf(stderr, "oru-info: %s\n", err.c_str());
      return 1;
    }
    if (disable) {
      // The separate flag lets an empty LIST count as given: the features section then prints an
      // empty string, not null.
      replay.disable = disable;
      replay.disable_set = true;
    }
    ctx.src.replay = &replay;
    ctx.replay = true;
    const char *base = strrchr(file, '/');
    ctx.dump_name = base ? base + 1 : file;
  }
  Writer w(json);
  w.begin();
  // Features comes first because dispatch reads the word it stores in ctx. A weak section that is
  // not linked in has a null address.
  for (auto section : {oru_info_features, oru_info_legacy, oru_info_cache, oru_info_dispatch})
    if (section) section(w, ctx);
  w.end();
  return 0;
}
