// Stack capture: the walk over the calling thread's stack with the system unwinder, the frame
// records it fills, and the guard that turns any signal raised meanwhile into an orderly end.
//
// The walk may run inside a fatal-signal handler. Apart from malloc for frames beyond the 24th it
// uses only the unwinder, sigaction, sigprocmask, gettid and sigsetjmp/siglongjmp. It replaces every
// signal action of the process while it runs and jumps through the exported tbk__jmp_env, so only
// one walk may run at a time; a signal handled on another thread meanwhile ends the walk too.
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "startup/oru_msg_support.h"
#include "tbk/tbk_internal.h"

using oru::tbk::FrameBlock;
using oru::tbk::kBlockRecords;

extern "C" {
ORU_EXPORT sigjmp_buf tbk__jmp_env;
ORU_PRIVATE char error_msg[100];
}

namespace {
// Set while tbk__jmp_env belongs to a running walk. Between installing the guard and the first
// jump target, and while the actions are being restored, a signal has nowhere to go back to: it
// is dropped, as one during the walk would be.
volatile sig_atomic_t guard_armed = 0;
// The jump target lies on the walking thread's stack, so only that thread may jump to it. A signal
// handled on any other thread is noted instead, and the walk ends at its next step.
volatile pid_t walker = 0;
volatile sig_atomic_t foreign_signal = 0;

void end_if_foreign_signal() {
  if (foreign_signal) siglongjmp(tbk__jmp_env, -1);
}
} // namespace

namespace {

constexpr int kLastSignal = 64;
constexpr int kMsgNoError = 40;
constexpr int kMsgNoUnwinder = 41;

struct WalkState {
  _Unwind_Exception exception; // handed to the forced unwind; never raised
  uint64_t stop_pc;            // 0, or the interrupted pc: frames above it are not recorded
  FrameBlock *current;
  uint32_t total;
  uint32_t index;
};

void set_error(int number) {
  strncpy(error_msg, oru_ptr_msg(number), sizeof error_msg);
  error_msg[sizeof error_msg - 1] = 0;
}

// Appends one frame. The only allocation of a walk happens here, for every 24 frames beyond the
// first 24; when it fails the walk ends as if a signal had interrupted it.
void record_frame(WalkState *w, uint64_t ip) {
  end_if_foreign_signal();
  if (w->index == kBlockRecords) {
    FrameBlock *b = static_cast<FrameBlock *>(malloc(sizeof(FrameBlock)));
    if (!b) siglongjmp(tbk__jmp_env, -1);
    memset(b->rec, 0, sizeof b->rec);
    b->next = nullptr;
    b->prev = w->current;
    w->current->next = b;
    w->current = b;
    w->index = 0;
  }
  w->current->rec[w->index].pc = ip;
  if (w->total > 0) {
    tbk_frame_record *prev = w->index ? &w->current->rec[w->index - 1] : &w->current->prev->rec[kBlockRecords - 1];
    prev->ret_addr = ip;
  }
  ++w->index;
  ++w->total;
}

} // namespace

extern "C" {

ORU_PRIVATE _Unwind_Reason_Code backtrace_callback(struct _Unwind_Context *uc, void *state) {
  record_frame(static_cast<WalkState *>(state), _Unwind_GetIP(uc));
  return _URC_NO_REASON;
}

ORU_PRIVATE _Unwind_Reason_Code tbk_stop_unwind_callback(int, _Unwind_Action, _Unwind_Exception_Class,
                                                         struct _Unwind_Exception *exc, struct _Unwind_Context *uc,
                                                         void *) {
  WalkState *w = reinterpret_cast<WalkState *>(exc);
  const uint64_t ip = _Unwind_GetIP(uc);
  if (ip == 0) return _URC_FATAL_PHASE2_ERROR; // ends the forced unwind without touching any frame
  if (w->stop_pc) {
    const uint64_t start = _Unwind_GetRegionStart(uc);
    if (w->stop_pc < start || w->stop_pc > ip) return _URC_NO_REASON;
    w->stop_pc = 0;
  }
  record_frame(w, ip);
  return _URC_NO_REASON;
}

ORU_PRIVATE void tbk_signal_handler(int, siginfo_t *, void *) {
  if (!guard_armed) return;
  if (gettid() != walker) {
    foreign_signal = 1;
    return;
  }
  siglongjmp(tbk__jmp_env, -1);
}

// Status 0 (done, or the callback stopped with -1), 1 (no unwinder, or a signal during the walk),
// 7 (the callback stopped with -2). Steps:
//  1. error text "No error"; without an unwinder: its own error text, status 1, nothing else.
//  2. guard every signal 0..64; let the synchronous fault signals through even when the caller
//     (a handler of one of them) has them blocked, since a fault the guard cannot catch kills us.
//  3. capture the frames; a signal ends the capture with status 1 and keeps what was found.
//  4. hand the frames to the callback, the first `skip` of them flagged; a signal ends it.
//  5. restore every signal action and the signal mask.
ORU_EXPORT __attribute__((noinline)) int tbk_trace_stack_impl(const void *ctx, void *user,
                                                              tbk_display_callback callback, int skip_given, int skip) {
  volatile int status = 0;
  set_error(kMsgNoError);
  if (!_Unwind_ForcedUnwind) {
    set_error(kMsgNoUnwinder);
    return 1;
  }

  struct sigaction saved[kLastSignal + 1];
  uint64_t installed_lo = 0; // signals 0..63
  bool installed_64 = false;
  guard_armed = 0;
  struct sigaction guard;
  memset(&guard, 0, sizeof guard);
  guard.sa_sigaction = tbk_signal_handler;
  sigemptyset(&guard.sa_mask);
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  for (int s = 0; s <= kLastSignal; ++s) {
    if (sigaction(s, &guard, &saved[s]) != 0) continue;
    if (s < 64)
      installed_lo |= uint64_t{1} << s;
    else
      installed_64 = true;
  }
  sigset_t faults, caller_mask;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGILL);
  sigaddset(&faults, SIGFPE);
  sigprocmask(SIG_UNBLOCK, &faults, &caller_mask);

  WalkState walk;
  FrameBlock first;
  memset(&walk, 0, sizeof walk);
  memset(&first, 0, sizeof first);
  walk.current = &first;
  walk.stop_pc = ctx ? static_cast<const uint64_t *>(ctx)[16] : 0;
  const bool positioned = walk.stop_pc != 0 && !_Unwind_Backtrace;

  walker = gettid();
  foreign_signal = 0;
  if (sigsetjmp(tbk__jmp_env, 1) == 0) {
    guard_armed = 1;
    if (_Unwind_Backtrace)
      _Unwind_Backtrace(backtrace_callback, &walk);
    else
      _Unwind_ForcedUnwind(&walk.exception, tbk_stop_unwind_callback, nullptr);
  } else {
    status = 1;
  }

  if (sigsetjmp(tbk__jmp_env, 1) == 0) {
    foreign_signal = 0; // one that ended the capture does not end the display too
    int left = positioned ? (skip_given ? skip + 1 : skip + 2) : (skip_given ? skip : 5);
    FrameBlock *b = &first;
    unsigned i = 0;
    for (uint32_t n = 0; n < walk.total; ++n, ++i, --left) {
      if (i == kBlockRecords) {
        b = b->next;
        i = 0;
      }
      end_if_foreign_signal();
      const int r = callback(&b->rec[i], user, left > 0 ? 1 : 0);
      if (r == -2) {
        status = 7;
        break;
      }
      if (r == -1) break;
    }
    for (FrameBlock *f = first.next; f;) {
      FrameBlock *next = f->next;
      free(f);
      f = next;
    }
  } else {
    // A fault inside the display: its blocks may be what is damaged, so they are left alone.
    status = 1;
  }

  guard_armed = 0;
  for (int s = 0; s <= kLastSignal; ++s)
    if (s < 64 ? (installed_lo >> s) & 1 : installed_64) sigaction(s, &saved[s], nullptr);
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
  return status;
}

ORU_EXPORT __attribute__((noinline)) int tbk_trace_stack(const void *ctx, void *user, tbk_display_callback callback,
                                                         int skip_given) {
  return tbk_trace_stack_impl(ctx, user, callback, skip_given, 2);
}

ORU_EXPORT uint64_t tbk_getPC(const tbk_frame_record *record) { return record->pc; }
ORU_EXPORT uint64_t tbk_getRetAddr(const tbk_frame_record *record) { return record->ret_addr; }
ORU_EXPORT uint64_t tbk_getFramePtr(const tbk_frame_record *) { return 0; }
ORU_EXPORT char *tbk_geterrorstring(void) { return error_msg; }

} // extern "C"
