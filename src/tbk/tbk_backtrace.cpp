// Stack capture: the walk over the calling thread's stack with the system unwinder, the frame
// records it fills, and the guard that turns a fault raised meanwhile into an orderly end.
//
// The walk may run inside a fatal-signal handler. Apart from malloc for frames beyond the 24th it
// uses only the unwinder, sigaction, sigprocmask, gettid, futex, tgkill and sigsetjmp/siglongjmp.
// The guard and the jump target tbk__jmp_env are shared by the whole process, so walks take turns:
// a second thread that wants to walk waits (on a futex) until the first has put the program's
// actions back. Only synchronous signals are guarded, and only on the walking thread may the guard
// jump; every other signal is blocked on that thread for the walk and reaches the program's own
// action afterwards, and other threads keep theirs.
#include <linux/futex.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "startup/oru_msg_support.h"
#include "tbk/tbk_internal.h"

using oru::tbk::FrameBlock;
using oru::tbk::kBlockRecords;

extern "C" {
ORU_EXPORT sigjmp_buf tbk__jmp_env;
ORU_PRIVATE char error_msg[100];
}

namespace {

// The signals a walk's own code can raise: faults of the unwinder reading a damaged stack or of a
// lookup reading a damaged file, a trap, a refused system call, and abort from a damaged heap.
// abort unblocks its signal itself, so SIGABRT stays blocked against senders.
constexpr int kGuarded[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
constexpr int kGuardCount = sizeof kGuarded / sizeof kGuarded[0];
constexpr bool refaults(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

// The thread that walks, 0 when none. Whoever sets it from 0 owns the guard, tbk__jmp_env and the
// state below until it stores 0 again.
std::atomic<pid_t> walker{0};
// Set while tbk__jmp_env belongs to a running walk. Between installing the guard and the first
// jump target, and while the actions are being restored, a fault has nowhere to go back to.
volatile sig_atomic_t guard_armed = 0;
// A fault on another thread cannot be handled there while the guard stands (the thread faults
// again as soon as it returns); it ends the walk at its next step, so that the thread's own
// handler soon takes it.
volatile sig_atomic_t foreign_fault = 0;
// Guarded signals the guard took but that were not the walk's: sent by another process, or to
// another thread. Per signal the thread that received it; they are sent again after the restore.
std::atomic<pid_t> deferred[kGuardCount];

long futex(std::atomic<pid_t> *word, int op, pid_t value) {
  return syscall(SYS_futex, reinterpret_cast<int *>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

// False when this thread already walks (a callback that walks in turn): that walk nests inside
// the running one, whose guard it finds and restores, and needs no turn of its own.
bool take_turn(pid_t self) {
  pid_t seen = walker.load(std::memory_order_acquire);
  if (seen == self) return false;
  for (;;) {
    seen = 0;
    if (walker.compare_exchange_strong(seen, self, std::memory_order_acquire)) return true;
    futex(&walker, FUTEX_WAIT, seen);
  }
}

void end_turn() {
  walker.store(0, std::memory_order_release);
  futex(&walker, FUTEX_WAKE, 1);
}

void end_if_foreign_fault() {
  if (foreign_fault) siglongjmp(tbk__jmp_env, -1);
}

// The walking thread's own fault, or a signal it raised itself (abort, raise).
bool own_signal(const siginfo_t *si) { return si->si_code > 0 || (si->si_code == SI_TKILL && si->si_pid == getpid()); }

} // namespace

namespace {

constexpr int kMsgNoError = 40;
constexpr int kMsgNoUnwinder = 41;

struct WalkState {
  _Unwind_Exception exception; // handed to the forced unwind; never raised
  uint64_t stop_pc;            // 0, or the interrupted pc: frames above it are not recorded
  FrameBlock *current;
  uint32_t total;
  uint32_t index;
};

// The last walk's error message, by number (0 before the first walk: the empty text). Its text is
// fetched only when it is asked for: the first fetch of a message opens the message catalogue,
// which allocates and reads the environment, and a walk usually runs in a signal handler.
volatile sig_atomic_t error_number = 0;
void set_error(int number) { error_number = number; }

// Appends one frame. The only allocation of a walk happens here, for every 24 frames beyond the
// first 24; when it fails the walk ends as if a signal had interrupted it.
void record_frame(WalkState *w, uint64_t ip) {
  end_if_foreign_fault();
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
  record_frame(static_cast<WalkState *>(state), oru::tbk::unwinder.get_ip(uc));
  return _URC_NO_REASON;
}

ORU_PRIVATE _Unwind_Reason_Code tbk_stop_unwind_callback(int, _Unwind_Action, _Unwind_Exception_Class,
                                                         struct _Unwind_Exception *exc, struct _Unwind_Context *uc,
                                                         void *) {
  WalkState *w = reinterpret_cast<WalkState *>(exc);
  const uint64_t ip = oru::tbk::unwinder.get_ip(uc);
  if (ip == 0) return _URC_FATAL_PHASE2_ERROR; // ends the forced unwind without touching any frame
  if (w->stop_pc) {
    const uint64_t start = oru::tbk::unwinder.get_region_start(uc);
    if (w->stop_pc < start || w->stop_pc > ip) return _URC_NO_REASON;
    w->stop_pc = 0;
  }
  record_frame(w, ip);
  return _URC_NO_REASON;
}

ORU_PRIVATE void tbk_signal_handler(int sig, siginfo_t *si, void *) {
  const pid_t self = gettid();
  if (self == walker.load(std::memory_order_relaxed)) {
    if (guard_armed && own_signal(si)) siglongjmp(tbk__jmp_env, -1);
  } else if (refaults(sig) && si->si_code > 0) {
    foreign_fault = 1;
    return;
  }
  for (int i = 0; i < kGuardCount; ++i)
    if (kGuarded[i] == sig) deferred[i].store(self, std::memory_order_relaxed);
}

// Status 0 (done, or the callback stopped with -1), 1 (no unwinder, or a fault during the walk),
// 7 (the callback stopped with -2). Steps:
//  1. error text "No error"; without an unwinder: its own error text, status 1, nothing else.
//  2. block every signal but the synchronous ones (also when the caller, a handler of one of them,
//     has them blocked: a fault the guard cannot catch kills), wait for the turn to walk, and
//     guard the synchronous signals.
//  3. capture the frames; a fault ends the capture with status 1 and keeps what was found.
//  4. hand the frames to the callback, the first `skip` of them flagged; a fault ends it.
//  5. restore the actions, end the turn, restore the signal mask (what came meanwhile is delivered
//     now) and send again the guarded signals that were not the walk's.
ORU_EXPORT __attribute__((noinline)) int tbk_trace_stack_impl(const void *ctx, void *user,
                                                              tbk_display_callback callback, int skip_given, int skip) {
  volatile int status = 0;
  set_error(kMsgNoError);
  const oru::tbk::Unwinder &u = oru::tbk::unwinder;
  if (!u.forced_unwind) {
    set_error(kMsgNoUnwinder);
    return 1;
  }

  sigset_t walk_mask, caller_mask;
  sigfillset(&walk_mask);
  for (int s : kGuarded)
    if (s != SIGABRT) sigdelset(&walk_mask, s);
  sigprocmask(SIG_SETMASK, &walk_mask, &caller_mask);
  const pid_t self = gettid();
  const bool own_turn = take_turn(self);
  // A nested walk leaves the running one its jump target and guard state as it found them.
  sigjmp_buf outer_env;
  const sig_atomic_t outer_armed = guard_armed, outer_foreign = foreign_fault;
  if (!own_turn) memcpy(&outer_env, &tbk__jmp_env, sizeof outer_env);

  struct sigaction saved[kGuardCount];
  bool installed[kGuardCount];
  guard_armed = 0;
  foreign_fault = 0;
  struct sigaction guard;
  memset(&guard, 0, sizeof guard);
  guard.sa_sigaction = tbk_signal_handler;
  sigemptyset(&guard.sa_mask);
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  for (int i = 0; i < kGuardCount; ++i) installed[i] = sigaction(kGuarded[i], &guard, &saved[i]) == 0;

  WalkState walk;
  FrameBlock first;
  memset(&walk, 0, sizeof walk);
  memset(&first, 0, sizeof first);
  walk.current = &first;
  walk.stop_pc = ctx ? static_cast<const uint64_t *>(ctx)[16] : 0;
  const bool positioned = walk.stop_pc != 0 && !u.backtrace;

  if (sigsetjmp(tbk__jmp_env, 1) == 0) {
    guard_armed = 1;
    if (u.backtrace)
      u.backtrace(backtrace_callback, &walk);
    else
      u.forced_unwind(&walk.exception, tbk_stop_unwind_callback, nullptr);
  } else {
    status = 1;
  }

  if (sigsetjmp(tbk__jmp_env, 1) == 0) {
    foreign_fault = 0; // one that ended the capture does not end the display too
    int left = positioned ? (skip_given ? skip + 1 : skip + 2) : (skip_given ? skip : 5);
    FrameBlock *b = &first;
    unsigned i = 0;
    for (uint32_t n = 0; n < walk.total; ++n, ++i, --left) {
      if (i == kBlockRecords) {
        b = b->next;
        i = 0;
      }
      end_if_foreign_fault();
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
  for (int i = 0; i < kGuardCount; ++i)
    if (installed[i]) sigaction(kGuarded[i], &saved[i], nullptr);
  pid_t resend[kGuardCount];
  for (int i = 0; i < kGuardCount; ++i) resend[i] = deferred[i].exchange(0, std::memory_order_relaxed);
  if (own_turn) {
    end_turn();
  } else {
    memcpy(&tbk__jmp_env, &outer_env, sizeof outer_env);
    guard_armed = outer_armed;
    foreign_fault = outer_foreign;
  }
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
  for (int i = 0; i < kGuardCount; ++i)
    if (resend[i] && tgkill(getpid(), resend[i], kGuarded[i]) != 0) kill(getpid(), kGuarded[i]);
  return status;
}

ORU_EXPORT __attribute__((noinline)) int tbk_trace_stack(const void *ctx, void *user, tbk_display_callback callback,
                                                         int skip_given) {
  return tbk_trace_stack_impl(ctx, user, callback, skip_given, 2);
}

ORU_EXPORT uint64_t tbk_getPC(const tbk_frame_record *record) { return record->pc; }
ORU_EXPORT uint64_t tbk_getRetAddr(const tbk_frame_record *record) { return record->ret_addr; }
ORU_EXPORT uint64_t tbk_getFramePtr(const tbk_frame_record *) { return 0; }
ORU_EXPORT char *tbk_geterrorstring(void) {
  strncpy(error_msg, oru_ptr_msg(error_number), sizeof error_msg);
  error_msg[sizeof error_msg - 1] = 0;
  return error_msg;
}

} // extern "C"
