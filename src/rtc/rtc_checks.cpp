// Reports of the run-time checks and the narrowing-conversion checks.
#include "rtc/rtc_checks.h"

#include "oru/oru.h"
#include "startup/oru_msg_support.h"

namespace {

using oru::startup::End;
using oru::startup::fatal_report;

[[noreturn]] void conversion_failure() { fatal_report(End::kAbort, {kMsgConversion}); }

template <class From, unsigned ToBytes> inline void check(From v) {
  if (!oru::rtc::narrows_cleanly<From, ToBytes>(v)) conversion_failure();
}

} // namespace

extern "C" {

void __liboru_rtc_stack_var_report(const char *name) {
  if (name && *name) fatal_report(End::kAbort, {kMsgBoundaryNamed, 1, name});
  fatal_report(End::kAbort, {kMsgBoundary});
}

// The checks that keep the width return the value as it came; those from 8 bytes return the low
// part zero-extended to the whole register.
int16_t _RTC_Check_2_to_1(int16_t v) { return check<int16_t, 1>(v), v; }
int32_t _RTC_Check_4_to_1(int32_t v) { return check<int32_t, 1>(v), v; }
int32_t _RTC_Check_4_to_2(int32_t v) { return check<int32_t, 2>(v), v; }
uint64_t _RTC_Check_8_to_1(int64_t v) { return check<int64_t, 1>(v), (uint64_t)v & 0xFF; }
uint64_t _RTC_Check_8_to_2(int64_t v) { return check<int64_t, 2>(v), (uint64_t)v & 0xFFFF; }
uint64_t _RTC_Check_8_to_4(int64_t v) { return check<int64_t, 4>(v), (uint64_t)v & 0xFFFFFFFF; }

void __zyrel_rtc_uninit_use(const char *name) { fatal_report(End::kAbort, {kMsgUninit, 1, name}); }

void __zyrel_rtc_uninit_use_src(const char *name, const char *where) {
  fatal_report(End::kAbort, {kMsgUninitWhere, 2, name, where});
}

} // extern "C"
