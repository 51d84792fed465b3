// Test support: guarded buffers. trap | A | trap | B | trap, each region a whole number of pages
// flush against an inaccessible page at both ends, so a read or write one byte outside faults;
// B (and its trap) exists only when asked for. The canary helpers catch a store that stays
// inside the region but outside the destination.
#pragma once
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace oru::test {

class GuardPages {
public:
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t len, b_len; // bytes of A and of B

  // A of at least a_bytes (one page at the least), B of at least b_bytes (none when 0).
  explicit GuardPages(size_t a_bytes = 1, size_t b_bytes = 0)
      : len(round(a_bytes ? a_bytes : 1)), b_len(round(b_bytes)) {
    map_ = (unsigned char *)mmap(nullptr, total(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) abort();
    if (mprotect(begin(), len, PROT_READ | PROT_WRITE) != 0) abort();
    if (b_len && mprotect(b(), b_len, PROT_READ | PROT_WRITE) != 0) abort();
  }
  ~GuardPages() { munmap(map_, total()); }
  GuardPages(const GuardPages &) = delete;
  GuardPages &operator=(const GuardPages &) = delete;

  // Region A: begin() is flush against the first trap, end() against the second.
  unsigned char *begin() const { return map_ + page; }
  unsigned char *end() const { return begin() + len; }
  // The last n bytes of A, for strings and records that must end at the trap.
  char *tail(size_t n) const { return (char *)end() - n; }
  // Region B, after A's trap.
  unsigned char *b() const { return end() + page; }
  unsigned char *b_end() const { return b() + b_len; }
  // An inaccessible page, for operands that must never be touched.
  void *trap() const { return map_; }

private:
  size_t round(size_t n) const { return (n + page - 1) / page * page; }
  size_t total() const { return page + len + page + (b_len ? b_len + page : 0); }
  unsigned char *map_;
};

// Canary bytes around destinations: paint a region, let the routine write [d, d + n), then ask
// which byte of [lo, hi) outside the destination changed.
inline constexpr unsigned char kCanary = 0xA5;
inline void paint_canaries(unsigned char *lo, unsigned char *hi) { memset(lo, kCanary, size_t(hi - lo)); }
// "" when intact, else where the first changed byte lies relative to the destination.
inline std::string canaries_broken(const unsigned char *lo, const unsigned char *hi, const unsigned char *d, size_t n) {
  for (const unsigned char *p = lo; p < hi; ++p)
    if ((p < d || p >= d + n) && *p != kCanary)
      return p < d ? "wrote " + std::to_string(d - p) + " bytes before the destination"
                   : "wrote " + std::to_string(p - (d + n) + 1) + " bytes after the destination";
  return "";
}

} // namespace oru::test
