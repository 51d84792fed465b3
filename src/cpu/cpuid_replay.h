// A processor source that answers from a recorded CPUID report (the dump format of the shared
// fixtures): "leaf subleaf eax ebx ecx edx" lines in hex, an optional "xcr0 X" line, '#' comments.
// The reader refuses anything else, naming the file and line, so a mistyped report never passes
// for a processor. Header-only: used by oru-info, the tests and the fuzzers, never by the library.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace oru::cpu {

struct ReplaySource {
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> regs;
  bool has_xcr0 = false;
  uint32_t xcr0 = 0;
  std::string disable; // ZYREL_ISA_DISABLE as the replayed process would see it
  bool disable_set = false;
  mutable unsigned xgetbv_calls = 0;

  // Leaves whose answer depends on the sub-leaf; the others ignore ECX.
  static bool subleaf_indexed(uint32_t leaf) {
    static constexpr uint32_t k[] = {0x4,  0x7,  0xB,  0xD,  0xF,  0x10, 0x12, 0x14,       0x17,       0x18,      0x1B,
                                     0x1D, 0x1E, 0x1F, 0x20, 0x23, 0x24, 0x28, 0x8000001D, 0x80000020, 0x80000026};
    for (uint32_t l : k)
      if (l == leaf) return true;
    return false;
  }

  // Longest line a report may hold (newline not counted); recorded lines are under 100.
  static constexpr size_t kMaxLine = 511;

  // Reads a report from a regular file. On failure *err says why, naming the file and, for a
  // line the format does not allow, the line: "FILE:LINE: reason".
  bool load(const char *path, std::string *err) {
    // O_NONBLOCK: a FIFO must not hang the open; it is refused below like any non-regular file.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(err, std::string("cannot open ") + path + ": " + strerror(errno));
    struct stat st;
    std::string text;
    const char *why = nullptr;
    int e = 0;
    if (fstat(fd, &st) != 0)
      why = "cannot stat", e = errno;
    else if (S_ISDIR(st.st_mode))
      e = EISDIR;
    else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
    for (char buf[4096]; !why && !e;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = "read error", e = errno;
      if (n <= 0) break;
      text.append(buf, (size_t)n);
    }
    close(fd);
    if (why || e) {
      std::string m = std::string(path) + ": ";
      if (why) m += why;
      if (why && e) m += ": ";
      if (e) m += strerror(e);
      return fail(err, m);
    }
    return parse(text, path, err);
  }

  // Parses the text of a report (NAME goes into the messages). Each line is blank, a comment
  // ('#' first), "xcr0 VALUE" or "LEAF SUBLEAF EAX EBX ECX EDX": hexadecimal fields of one to eight
  // digits between blanks. Every (leaf, sub-leaf) pair at most once, sub-leaf 0 for a leaf that
  // ignores ECX, at most one xcr0 line, and leaf 0 present.
  bool parse(std::string_view text, const std::string &name, std::string *err) {
    regs.clear();
    has_xcr0 = false;
    xcr0 = 0;
    std::map<std::pair<uint32_t, uint32_t>, size_t> first_on;
    size_t xcr0_on = 0, lineno = 0;
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) nl = text.size();
      const std::string_view line = text.substr(at, nl - at);
      at = nl + 1;
      ++lineno;
      auto bad = [&](const std::string &why) {
        return fail(err, name + ":" + std::to_string(lineno) + ": " + why);
      };
      if (line.size() > kMaxLine) return bad("line longer than " + std::to_string(kMaxLine) + " characters");
      std::string_view tok[7];
      size_t ntok = 0;
      for (size_t i = 0; i < line.size() && ntok < 7;) {
        if (line[i] == ' ' || line[i] == '\t') {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        tok[ntok++] = line.substr(i, j - i);
        i = j;
      }
      if (ntok == 0 || tok[0][0] == '#') continue;
      const bool is_xcr0 = tok[0] == "xcr0";
      const size_t want = is_xcr0 ? 2 : 6;
      if (ntok != want)
        return bad(is_xcr0 ? "expected \"xcr0 VALUE\""
                           : "expected a leaf line \"LEAF SUBLEAF EAX EBX ECX EDX\" or \"xcr0 VALUE\"");
      uint32_t v[6];
      for (size_t k = is_xcr0; k < want; ++k) {
        const std::string_view t = tok[k];
        uint32_t x = 0;
        for (char c : t) {
          const int d = hex_digit(c);
          if (d < 0) return bad("not a hexadecimal number: \"" + printable(t) + "\"");
          x = x << 4 | (uint32_t)d;
        }
        if (t.size() > 8) return bad("value " + printable(t) + " does not fit in 32 bits (more than 8 digits)");
        v[k - is_xcr0] = x;
      }
      if (is_xcr0) {
        if (xcr0_on) return bad("second xcr0 line (the first is line " + std::to_string(xcr0_on) + ")");
        xcr0_on = lineno;
        has_xcr0 = true;
        xcr0 = v[0];
        continue;
      }
      if (v[1] != 0 && !subleaf_indexed(v[0]))
        return bad("leaf " + hex8(v[0]) + " ignores the sub-leaf and is listed with sub-leaf 0 only");
      auto [it, fresh] = first_on.try_emplace({v[0], v[1]}, lineno);
      if (!fresh)
        return bad("leaf " + hex8(v[0]) + " sub-leaf " + hex8(v[1]) + " listed twice (first on line " +
                   std::to_string(it->second) + ")");
      regs[{v[0], v[1]}] = {v[2], v[3], v[4], v[5]};
    }
    if (!regs.count({0, 0})) return fail(err, name + ": no line for leaf 0");
    return true;
  }

  void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) const {
    if (!subleaf_indexed(leaf)) subleaf = 0;
    auto it = regs.find({leaf, subleaf});
    for (int i = 0; i < 4; ++i) r[i] = it == regs.end() ? 0 : it->second[i];
  }
  uint32_t xgetbv0() const {
    ++xgetbv_calls;
    return xcr0;
  }
  void isa_disable(char *buf, unsigned size) const {
    memset(buf, 0, size);
    if (disable_set) strncpy(buf, disable.c_str(), size - 1);
  }

private:
  static bool fail(std::string *err, const std::string &why) {
    if (err) *err = why;
    return false;
  }
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static std::string hex8(uint32_t v) {
    char b[12];
    snprintf(b, sizeof b, "%08x", v);
    return b;
  }
  // A token for a message: at most 24 characters, bytes outside printable ASCII as \xNN.
  static std::string printable(std::string_view t) {
    std::string o;
    for (size_t i = 0; i < t.size() && i < 24; ++i) {
      const unsigned char c = (unsigned char)t[i];
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        o += (char)c;
      } else {
        char b[8];
        snprintf(b, sizeof b, "\\x%02x", c);
        o += b;
      }
    }
    return t.size() > 24 ? o + "..." : o;
  }
};

} // namespace oru::cpu
