// Message table, formatting, printing and the lazily opened translated catalogue. Everything that
// depends on the once-per-process catalogue state runs in its own child process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <nl_types.h>

#include <string>

#include "support/child_process.h"
#include "startup/oru_msg_support.h"

extern "C" {
// C linkage carries no type information, so a layout that differs from the table's definition
// would go unnoticed by the linker and show up only as wrong reads.
struct oru_msg_entry {
  int number;
  const char *text;
};
extern const oru_msg_entry oru_msgtab[62];
extern unsigned char first_msg;
// Reads the opposite way to its name: 1 once a catalogue has been opened, 0 while the built-in
// texts are in use.
extern unsigned char use_internal_msg;
// Holds (nl_catd)-1, the failure value of catopen, after an unsuccessful opening.
extern nl_catd message_catalog;
}

using oru::test::run_in_child;

namespace {

// Runs body in a child whose catalogue search sees exactly the given LANG (null: unset) and our
// test catalogue directory.
template <class F> oru::test::ChildResult with_locale(const char *lang, F &&body) {
  // The environment is changed after the fork, so neither LANG nor the opened catalogue leaks into
  // the next test. This relies on the tests here looking messages up only inside children.
  return run_in_child([&] {
    // In NLSPATH, %L stands for the locale value and %N for the catalogue name, so LANG=de_DE
    // searches the de_DE subdirectory.
    setenv("NLSPATH", ORU_STARTUP_NLS_DIR "/%L/%N", 1);
    if (lang) setenv("LANG", lang, 1);
    else unsetenv("LANG");
    // Both variables outrank LANG in locale selection, so an inherited value could otherwise
    // decide which catalogue is found.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    body();
  });
}

} // namespace

TEST(MessageTable, NumberedInOrder) {
  for (int i = 0; i < 62; ++i) {
    // The other tests index the table by message number, which is right only while number and
    // index agree.
    EXPECT_EQ(oru_msgtab[i].number, i);
    ASSERT_NE(oru_msgtab[i].text, nullptr);
  }
  EXPECT_STREQ(oru_msgtab[0].text, "\n");
}

// The texts other units and tools depend on, typed out independently of the table.
TEST(MessageTable, TextsUsedByReports) {
  struct {
    int n;
    const char *text;
  } const cases[] = {
      {5, "\tI32 %lx != %lx"},
      {23, "Fatal Error: This program was not built to run on the processor in your system."},
      {24, "The allowed processors are: %s."},
      {26, "Error:  Buffer overrun occurred, forced exit"},
      {40, "No error"},
      {41, "You must link with libunwind to use traceback functionality"},
      {45, "Zyrel(R) Marlune(R) 4 and compatible Zyrel processors. Enables new optimizations in addition to Zyrel "
           "processor-specific optimizations"},
      {49, "Fatal Error: This program was not built to run in your system."},
      {52, "Please verify that both the operating system and the processor support Zyrel(R) AVX2, BMI, LZCNT, HLE, "
           "RTM and FMA instructions."},
      {56, "Please verify that both the operating system and the processor support Zyrel(R) %s instructions."},
      {57, " and "},
      {58, "Please verify that your application was built with compatible Zyrel(R) liboru library"},
      {59, "Use of incompatible or internally inconsistent Zyrel(R) liboru library"},
      {60, "Run-Time Check Failure: The variable '%s' is being used in %s without being initialized"},
      {61, "Cache size is incorrectly reported as 0. Please engage your hardware and/or OS support to address the "
           "problem."},
  };
  for (auto &c : cases) EXPECT_STREQ(oru_msgtab[c.n].text, c.text) << "message " << c.n;
}

TEST(Messages, FetchAndFormat) {
  auto r = with_locale(nullptr, [] {
    // A failed gtest expectation would be recorded only in the child's memory, so each check ends
    // the child with its own exit status, which names the failing step in the parent. Number 0
    // fetches as empty although its table text is a newline.
    if (strcmp(__liboru_get_msg(0, 0), "") != 0) _exit(10);
    if (strcmp(__liboru_get_msg(24, 0), "The allowed processors are: %s.") != 0) _exit(11);
    // nargs < 1 never formats, even with arguments present
    if (strcmp(__liboru_get_msg(24, -1, "x"), "The allowed processors are: %s.") != 0) _exit(12);
    const char *f = __liboru_get_msg(24, 1, "ours");
    if (strcmp(f, "The allowed processors are: ours.") != 0) _exit(13);
    // The L suffixes matter: variadic arguments are not converted to the width that the format
    // reads.
    if (strcmp(__liboru_get_msg(8, 4, 1L, 2L, 0xabL, 0xcdL), "\tI64 1:2 != ab:cd") != 0) _exit(14);
    // a formatted result is cut to 511 characters
    static char longarg[2000];
    // The array is static and so starts zeroed; leaving its last byte alone keeps the 1999
    // characters terminated.
    memset(longarg, 'y', sizeof longarg - 1);
    if (strlen(__liboru_get_msg(19, 1, longarg)) != 511) _exit(15);
    // lookups outside the table read as empty instead of running off it
    if (strcmp(oru_ptr_msg(62), "") != 0 || strcmp(oru_ptr_msg(-1), "") != 0) _exit(16);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Messages, PrintExactBytes) {
  auto r = with_locale(nullptr, [] {
    // A first argument of 1 selects standard error; the 0 and 7 used below both go to standard
    // output. Number 0 prints one newline, not its text plus another.
    __liboru_print(1, 0, 0);
    __liboru_print(1, 24, 0);
    __liboru_print(1, 24, 1, "abc");
    __liboru_print(0, 0, 0);
    __liboru_print(0, 40, 0);
    // The body returns instead of calling _exit, so run_in_child flushes whatever stdio still
    // buffers for the pipe.
    __liboru_print(7, 33, 1, "SIGSEGV");
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "\nThe allowed processors are: %s.\nThe allowed processors are: abc.\n");
  EXPECT_EQ(r.out, "\nNo error\nSignal SIGSEGV is raised\n");
}

TEST(Messages, PrintReturnsCharactersWritten) {
  auto r = with_locale(nullptr, [] {
    if (__liboru_print(1, 0, 0) != 1) _exit(10);
    // "No error" has 8 characters, and the newline makes 9.
    if (__liboru_print(1, 40, 0) != 9) _exit(11);
    static char longarg[2000];
    memset(longarg, 'z', sizeof longarg - 1);
    if (__liboru_print(1, 19, 1, longarg) != 512) _exit(12); // 511 kept, plus the newline
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Catalogue, NumberZeroDoesNotOpen) {
  auto r = with_locale("de_DE", [] {
    __liboru_print(1, 0, 0);
    __liboru_get_msg(0, 0);
    if (first_msg != 0) _exit(10);
    // The result is ignored: the first lookup of a nonzero number is what triggers the opening.
    oru_ptr_msg(1);
    if (first_msg != 1 || use_internal_msg != 1) _exit(11);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Catalogue, TranslatesAndFallsBack) {
  auto r = with_locale("de_DE", [] {
    __liboru_print(1, 23, 0);
    // The argument comes from the catalogue while the surrounding sentence falls back, so one line
    // mixes both languages.
    __liboru_print(1, 24, 1, __liboru_get_msg(42, 0)); // 24 is not translated
    __liboru_print(1, 57, 0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Schwerer Fehler: Dieses Programm wurde nicht für den Prozessor Ihres Systems erstellt.\n"
                   "The allowed processors are: Zyrel(R) Talvo(TM) Duo-Prozessoren.\n"
                   " und \n");
}

TEST(Catalogue, RetriesWithoutCodesetAndRestoresLang) {
  auto r = with_locale("de_DE.UTF-8@euro", [] {
    // " und " is the de_DE text, so the lookup must have dropped everything from the dot on,
    // modifier included.
    if (strcmp(oru_ptr_msg(57), " und ") != 0) _exit(10);
    const char *lang = getenv("LANG");
    // LANG belongs to the whole process, so a shortened value left behind would affect later
    // locale lookups in the program.
    if (!lang || strcmp(lang, "de_DE.UTF-8@euro") != 0) _exit(11);
    if (use_internal_msg != 1 || message_catalog == (nl_catd)-1) _exit(12);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Catalogue, NoRetryWithoutCodeset) {
  auto r = with_locale("de", [] {
    // "de" has no dot, hence nothing to strip and no second name to try.
    if (strcmp(oru_ptr_msg(57), " and ") != 0) _exit(10);
    if (strcmp(getenv("LANG"), "de") != 0) _exit(11);
    if (use_internal_msg != 0) _exit(12);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Catalogue, FailedOpeningIsNotRetried) {
  auto r = with_locale("fr_FR.UTF-8", [] {
    if (strcmp(oru_ptr_msg(57), " and ") != 0) _exit(10);
    // first_msg is set even though the opening failed, which marks the attempt as spent.
    if (first_msg != 1 || message_catalog != (nl_catd)-1) _exit(11);
    // a catalogue that would now be found is not looked for again
    setenv("LANG", "de_DE", 1);
    if (strcmp(oru_ptr_msg(57), " and ") != 0) _exit(12);
    if (message_catalog != (nl_catd)-1 || use_internal_msg != 0) _exit(13);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Catalogue, NoLangMeansBuiltIn) {
  auto r = with_locale(nullptr, [] {
    if (strcmp(oru_ptr_msg(23), oru_msgtab[23].text) != 0) _exit(10);
    // An unset LANG also uses up the single attempt.
    if (first_msg != 1 || use_internal_msg != 0) _exit(11);
  });
  EXPECT_EQ(r.exit_code, 0);
}
