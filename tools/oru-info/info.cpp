// The pieces every section shares: the processor source and the writer.
#include <stdlib.h>
#include <string.h>

#include "info.h"
#include "cpu/liboru_libc_impl.h"

namespace oru::info {

void Source::isa_disable(char *buf, unsigned size) const {
  if (replay) return replay->isa_disable(buf, size);
  memset(buf, 0, size);
  if (!no_disable) read_env("ZYREL_ISA_DISABLE", buf, size);
}

// As the library reads it: from the environment the process started with.
bool read_env(const char *name, char *buf, unsigned size) {
  memset(buf, 0, size);
  __liboru_libc_getenv_from_proc(name, buf, size);
  if (buf[0]) return true;
  // Set-but-empty and unset both leave the buffer empty; getenv tells them apart (oru-info never
  // changes its own environment, so it still is the start-up one).
  return getenv(name) != nullptr;
}

// Values come from the processor (brand and hypervisor strings) and the environment, so any byte
// may turn up. JSON gets every control byte, DEL and every byte above 0x7f as a \u escape (the
// output stays ASCII and valid whatever the bytes are; a byte above 0x7f reads as that code point);
// the text view shows them as \xNN, so nothing reaches a terminal as a control sequence.
std::string Writer::quote(const std::string &s) {
  std::string o = "\"";
  for (char ch : s) {
    const unsigned char c = (unsigned char)ch;
    if (c == '"' || c == '\\') {
      o += '\\';
      o += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      o += ch;
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    }
  }
  return o + "\"";
}

std::string Writer::printable(const std::string &s) {
  std::string o;
  for (char ch : s) {
    const unsigned char c = (unsigned char)ch;
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      o += ch;
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    }
  }
  return o;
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

void Writer::str(const char *key, const std::string &v) { raw(key, json_ ? quote(v) : printable(v)); }

void Writer::note(const std::string &text) {
  if (json_) return;
  fprintf(out_, "%*s(%s)\n", 2 * (depth_ > 0 ? depth_ - 1 : 0), "", text.c_str());
}

void report(Writer &w, Context &ctx) {
  w.begin();
  for (auto section : {oru_info_processor, oru_info_environment, oru_info_features, oru_info_legacy,
                       oru_info_cache, oru_info_dispatch})
    if (section) section(w, ctx);
  w.end();
}

} // namespace oru::info
