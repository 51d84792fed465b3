// The pieces every section shares: the processor source and the writer.
#include <stdlib.h>
#include <string.h>

#include "info.h"

namespace oru::info {

void Source::isa_disable(char *buf, unsigned size) const {
  if (replay) return replay->isa_disable(buf, size);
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

void Writer::prefix(const char *key) {
  if (json_) {
    fprintf(out_, "%s\n%*s", first_.back() ? "" : ",", depth_, "");
    if (key) fprintf(out_, "%s: ", quote(key).c_str());
  } else {
    fprintf(out_, "%*s", 2 * (depth_ > 0 ? depth_ - 1 : 0), "");
    if (key) fprintf(out_, "%s: ", key);
  }
  first_.back() = false;
}

void Writer::begin(const char *key, char open) {
  if (depth_ > 0 || json_) {
    if (depth_ > 0) prefix(key);
    if (json_)
      fprintf(out_, "%c", open);
    else if (key)
      fprintf(out_, "\n");
  }
  first_.push_back(true);
  close_.push_back(open == '{' ? '}' : ']');
  ++depth_;
}

void Writer::end() {
  --depth_;
  first_.pop_back();
  const char c = close_.back();
  close_.pop_back();
  if (json_) fprintf(out_, "\n%*s%c", depth_, "", c);
  if (depth_ == 0) fprintf(out_, "\n");
}

void Writer::raw(const char *key, const std::string &value) {
  prefix(key);
  fprintf(out_, "%s", value.c_str());
  if (!json_) fprintf(out_, "\n");
}

void Writer::str(const char *key, const std::string &v) { raw(key, json_ ? quote(v) : v); }

void report(Writer &w, Context &ctx) {
  w.begin();
  for (auto section : {oru_info_features, oru_info_legacy, oru_info_cache, oru_info_dispatch})
    if (section) section(w, ctx);
  w.end();
}

} // namespace oru::info
