// The text report of a walk: the display callback that formats one entry per frame into the
// caller's buffer (after a header), and the drivers that run the walk with it and finish the text.
//
// The callback counts exactly the characters the report needs, also with no buffer, so that a
// caller can ask for the size first. Nothing is ever written outside the caller's buffer: the
// driver keeps a reserve for the end text and every append is bounded by the buffer's size.
#include <string.h>

#include "tbk/tbk_internal.h"

using namespace oru::tbk;

namespace {

struct DisplayContext {
  char *buf;         // null: count only
  uint64_t capacity; // bytes of buf the callback may use
  uint64_t used;     // characters counted so far; the next entry goes to buf + used
  int verbose;
  uint32_t frame_number;
};

constexpr char kVerboseHeader[] = "\n\nTraceback symbolic or hex stack dump follows:\n\n";
constexpr uint64_t kVerboseHeaderLen = sizeof kVerboseHeader - 1;
static_assert(kVerboseHeaderLen == 49);
constexpr char kTableHeaderFormat[] = "%-19.19s%-18.18s%-19.19s%-12.12s%-19.19s\n";
constexpr uint64_t kTableHeaderLen = 19 + 18 + 19 + 12 + 19 + 1;
constexpr char kRowFormat[] = "%-17.17s  %16.16lX  %-17.17s  %10.10s  %s\n";
constexpr uint64_t kRowFixed = 17 + 16 + 17 + 10 + 4 * 2 + 1;
constexpr char kBlockFormat[] = "--------- Frame # %s ---------------------------------------\n\n"
                                "Image:         %s\nPC:            0x%16.16lx\nRoutine name:  %s\n"
                                "Source file:   %s\nLine number:   %s\n\n";
constexpr uint64_t kBlockFixed = sizeof kBlockFormat - 1 - 5 * 2 - (sizeof "%16.16lx" - 1) + 16;
static_assert(kBlockFixed == 159);

constexpr char kAbnormalEnd[] = "\nStack trace terminated abnormally.\n";
constexpr char kOverflowEnd[] = "\nStack trace buffer overflow; further frames not shown.\n";
constexpr uint64_t kReserve = sizeof kOverflowEnd > sizeof kAbnormalEnd ? sizeof kOverflowEnd : sizeof kAbnormalEnd;
static_assert(sizeof kAbnormalEnd == 37 && kReserve == 57);

// The lookup buffers of the entry being formatted (about 36 KiB). A report may be taken on a small
// alternate signal stack, after the thread's own stack overflowed, so they are kept off the stack.
// Walks run one at a time, and the callback calls nothing that could walk again, so one set serves.
struct EntryBuffers {
  PcInfo info;
  char link[kLink], exe[kLink];
  char path[kPath];
  char line[kLine];
};
EntryBuffers entry;

// Marks the context full after a cut entry; capacity 0 leaves nothing to cut or terminate.
int full(DisplayContext *c) {
  c->used = c->capacity;
  if (c->capacity) c->buf[c->capacity - 1] = 0;
  return -2;
}

// Appends text to the string in buf (size bytes), cut so that the result stays terminated
// inside buf, also when buf holds no terminator at all.
void append_bounded(char *buf, uint64_t size, const char *text) {
  if (size == 0) return;
  uint64_t len = strnlen(buf, size);
  if (len == size) buf[--len] = 0;
  copy_cut(buf + len, text, size - len);
}

} // namespace

extern "C" {

ORU_PRIVATE int stackwalk_cb(const tbk_frame_record *record, void *context, int skip_flag) {
  DisplayContext *c = static_cast<DisplayContext *>(context);
  if (skip_flag) return 0;
  if (c->frame_number == 0) {
    if (c->verbose) {
      if (c->buf) {
        if (c->capacity <= kVerboseHeaderLen) {
          memcpy(c->buf, kVerboseHeader, c->capacity);
          return full(c);
        }
        memcpy(c->buf, kVerboseHeader, kVerboseHeaderLen + 1);
      }
      c->used += kVerboseHeaderLen;
    } else {
      if (c->buf) {
        char header[kTableHeaderLen + 1];
        snprintf(header, sizeof header, kTableHeaderFormat, "Image", "PC", "Routine", "Line", "Source");
        if (c->capacity <= kTableHeaderLen) {
          memcpy(c->buf, header, c->capacity);
          return full(c);
        }
        memcpy(c->buf, header, sizeof header);
      }
      c->used += kTableHeaderLen;
    }
  }

  const uint64_t pc = tbk_getPC(record);
  if (pc == 0) return -1;
  char module[256];
  memset(module, 0, sizeof module);
  uint64_t base = 0;
  PcInfo &info = entry.info;
  module_name(pc, module, sizeof module - 1, &base, entry.link, entry.exe);
  pc_info(&info, pc, &base, module, entry.path, entry.line);

  const char *source = last_component(info.file);
  char number[16];
  snprintf(number, sizeof number, "%u", c->frame_number);
  const uint64_t len = c->verbose ? kBlockFixed + strlen(number) + strlen(module) + strlen(info.routine) +
                                        strlen(info.file) + strlen(info.line)
                                  : kRowFixed + strlen(source);
  if (c->buf) {
    const bool fits = c->capacity > c->used + len;
    const uint64_t room = fits ? len + 1 : c->capacity - c->used;
    if (c->verbose)
      snprintf(c->buf + c->used, room, kBlockFormat, number, module, (unsigned long)pc, info.routine, info.file,
               info.line);
    else
      snprintf(c->buf + c->used, room, kRowFormat, module, (unsigned long)pc, info.routine, info.line, source);
    if (!fits) return full(c);
  }
  c->used += len;
  ++c->frame_number;
  return 0;
}

// The report of the calling thread's stack into buf (see oru.h). Steps:
//  1. a buffer too small for even the overflow text gets (a prefix of) it, and 57; no walk.
//  2. walk with the display callback, keeping 57 bytes and the terminator in reserve.
//  3. end with the error text on a failed walk, with the overflow text on a full buffer.
//  4. the bytes written, or with no buffer the size one must have.
ORU_EXPORT __attribute__((noinline)) uint64_t tbk_string_stack_signal_impl(const void *ctx, char *buf, uint64_t size,
                                                                           int table_form, int skip_given, int skip) {
  if (buf && size <= kReserve) {
    append_bounded(buf, size, kOverflowEnd);
    return kReserve;
  }
  DisplayContext c = {buf, buf ? size - kReserve - 1 : 0, 0, table_form == 0, 0};
  const int status = tbk_trace_stack_impl(ctx, &c, stackwalk_cb, skip_given, skip);
  if (status >= 1 && status <= 6) {
    const char *err = tbk_geterrorstring();
    const char *text = err ? err : kAbnormalEnd;
    if (buf) append_bounded(buf, size, text);
    c.used += err ? strlen(err) + 1 : sizeof kAbnormalEnd;
  } else if (status == 7) {
    if (buf) append_bounded(buf, size, kOverflowEnd);
    c.used += sizeof kOverflowEnd;
  }
  if (!buf) return c.used + kReserve + 2;
  return c.used < size ? c.used : size;
}

ORU_EXPORT __attribute__((noinline)) uint64_t tbk_string_stack_signal(const void *ctx, char *buf, uint64_t size,
                                                                      int table_form, int skip_given) {
  return tbk_string_stack_signal_impl(ctx, buf, size, table_form, skip_given, 3);
}

} // extern "C"
