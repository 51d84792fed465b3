// Traced programs that crash on purpose (SIGSEGV, SIGFPE, abort) and report their stack from the
// signal handler: non-PIE and PIE executables with the fixture linked in, a shared object loaded
// with dlopen, a program without an unwinder and one with only the forced unwind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// One stack entry, from either the report or the oracle, so that the two lists can be compared
// index by index.
struct Shown {
  unsigned long pc;
  std::string image;
};
// What one run of a crashing program printed. The first five fields are code addresses that the
// program gives for itself, so the expected text can be built without knowing where it was loaded.
struct Crash {
  unsigned long outer, middle, leaf, deep, deep_last;
  unsigned long count;
  std::string error, report;
  int status;
  std::vector<Shown> oracle; // the C library's backtrace() from the handler, modules by dladdr
};

// The standard output of a shell command line, and its status.
std::string output_of(const std::string &cmd, int *status = nullptr) {
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = p ? pclose(p) : -1;
  if (status) *status = st;
  return out;
}

// cmd: a shell command line that runs one of the crash programs.
Crash run_command(const std::string &cmd) {
  Crash c{};
  const std::string out = output_of(cmd, &c.status);
  const size_t l1 = out.find('\n'), l2 = out.find('\n', l1 + 1), l3 = out.find('\n', l2 + 1);
  if (l1 == std::string::npos || l2 == std::string::npos || l3 == std::string::npos ||
      sscanf(out.c_str(), "@@at %lx %lx %lx %lx %lx", &c.outer, &c.middle, &c.leaf, &c.deep, &c.deep_last) != 5) {
    ADD_FAILURE() << cmd << " printed: " << out;
    return c;
  }
  const std::string line2 = out.substr(l1 + 1, l2 - l1 - 1);
  char err[256] = {};
  sscanf(line2.c_str(), "@@count %lu %255[^\n]", &c.count, err);
  c.error = err;
  const std::string line3 = out.substr(l2 + 1, l3 - l2 - 1);
  for (size_t at = line3.find(' '); at != std::string::npos; at = line3.find(' ', at + 1)) {
    const size_t eq = line3.find('=', at), end = line3.find(' ', at + 1);
    c.oracle.push_back({strtoul(line3.substr(at + 1, eq - at - 1).c_str(), nullptr, 16),
                        line3.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1)});
  }
  // Under the address sanitizer backtrace() is its interceptor, which sees its own frame first.
  if (!c.oracle.empty() && c.oracle.front().image.rfind("libasan", 0) == 0) c.oracle.erase(c.oracle.begin());
  if (!c.oracle.empty()) c.oracle.erase(c.oracle.begin()); // the printing function, called by the handler
  c.report = out.substr(l3 + 1);
  return c;
}
Crash run(const std::string &program, const std::string &args) {
  return run_command(std::string(TBK_PROGRAM_DIR) + "/" + program + " " + args);
}

// The address always has 16 digits: 0x401a2b becomes 0000000000401A2B in the table, and the same
// in lower case in the verbose form.
std::string hex(unsigned long pc, bool upper) {
  char b[32];
  snprintf(b, sizeof b, upper ? "%016lX" : "%016lx", pc);
  return b;
}
// Gives exactly w characters, left-aligned and cut at the end if too long: "LEAF_SEGV_ROUTINE_20"
// in 17 columns becomes "LEAF_SEGV_ROUTINE".
std::string pad(std::string s, size_t w) { return s.size() >= w ? s.substr(0, w) : s + std::string(w - s.size(), ' '); }
// Right-aligned, but a text that is too long still loses its end: 18446744073709551611 in 10
// columns shows as 1844674407.
std::string rpad(std::string s, size_t w) {
  return s.size() >= w ? s.substr(0, w) : std::string(w - s.size(), ' ') + s;
}

struct Frame {
  unsigned long pc;
  std::string routine, file, line;
};
// The exact text of one verbose entry. Unlike a table row it cuts nothing and keeps the source
// path whole.
std::string block(int n, const std::string &image, const Frame &f) {
  return "--------- Frame # " + std::to_string(n) +
         " ---------------------------------------\n\nImage:         " + image + "\nPC:            0x" +
         hex(f.pc, false) + "\nRoutine name:  " + f.routine + "\nSource file:   " + f.file +
         "\nLine number:   " + f.line + "\n\n";
}
// The columns and their gaps take 68 characters before the source name, which is the last
// component only: "/abs/path/leaf.f90" shows as "leaf.f90".
std::string row(const std::string &image, const Frame &f) {
  const size_t slash = f.file.rfind('/');
  return pad(image, 17) + "  " + hex(f.pc, true) + "  " + pad(f.routine, 17) + "  " + rpad(f.line, 10) + "  " +
         (slash == std::string::npos ? f.file : f.file.substr(slash + 1)) + "\n";
}

// This header is 49 characters long and the table header 88, both counting their newlines; the
// tests use these numbers as the offset of the first entry.
const std::string kVerboseHeader = "\n\nTraceback symbolic or hex stack dump follows:\n\n";
const std::string kTableHeader =
    "Image              PC                Routine            Line        Source             \n";

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The three fixture frames of a crash in leaf, numbered from first.
std::vector<Frame> fixture_frames(const Crash &c, const std::string &leaf) {
  // The frames go from the innermost outwards. Only this first one depends on the kind of crash,
  // and an unlisted kind leaves its texts empty.
  Frame l{c.leaf, "", "", ""};
  if (leaf == "segv") l = {c.leaf, "LEAF_SEGV_ROUTINE_20", "/abs/path/leaf.f90", "100042"};
  if (leaf == "fpe") l = {c.leaf, "fx_leaf_fpe", "/abs/path/leaf.f90", "100049"};
  if (leaf == "abort") l = {c.leaf, "fx_leaf_abort", "src/outer.f90", "18446744073709551611"};
  return {l, {c.middle, "middle", "mid.c", "298"}, {c.outer, "OUTER_PROGRAM", "src/outer.f90", "10"}};
}

struct Program {
  const char *name, *image;
};
// tbk_crash_plain links no unwinder: the library binds one itself.
const Program kPrograms[] = {{"tbk_crash_nopie", "tbk_crash_nopie"},
                             {"tbk_crash_pie", "tbk_crash_pie"},
                             {"tbk_crash_dl", "libtbk_fixture.so"},
                             {"tbk_crash_plain", "tbk_crash_plain"}};

// The (image, pc) of every entry of a report.
std::vector<Shown> entries(const std::string &report, bool verbose) {
  std::vector<Shown> e;
  if (verbose) {
    // The image label is 15 characters long and the pc label 17 with its 0x, hence the offsets
    // below.
    for (size_t at = report.find("Image:         "); at != std::string::npos;
         at = report.find("Image:         ", at + 1)) {
      const size_t nl = report.find('\n', at);
      const size_t pc_at = report.find("PC:            0x", nl);
      e.push_back({strtoul(report.substr(pc_at + 17, 16).c_str(), nullptr, 16), report.substr(at + 15, nl - at - 15)});
    }
  } else {
    // Starts after the header line. Each row must end in a newline: the last one brings at to the
    // end of the report and stops the loop.
    for (size_t at = report.find('\n') + 1; at < report.size(); at = report.find('\n', at) + 1) {
      std::string image = report.substr(at, 17);
      // Removes the column padding. For an all-blank column npos + 1 is 0, which erases the whole
      // string.
      image.erase(image.find_last_not_of(' ') + 1);
      e.push_back({strtoul(report.substr(at + 19, 16).c_str(), nullptr, 16), image});
    }
  }
  return e;
}

TEST(CrashReport, EveryProgramShapeSignalAndForm) {
  for (const Program &p : kPrograms) {
    for (const char *leaf : {"segv", "fpe", "abort"}) {
      for (const char *form : {"verbose", "table"}) {
        const bool verbose = std::string(form) == "verbose";
        const Crash c = run(p.name, std::string(leaf) + " " + form);
        SCOPED_TRACE(std::string(p.name) + " " + leaf + " " + form);
        ASSERT_FALSE(c.report.empty());
        EXPECT_EQ(c.error, "No error");
        EXPECT_EQ(c.count, c.report.size()) << "the count is what was written";
        const std::vector<Frame> f = fixture_frames(c, leaf);
        const std::string pc_text = verbose ? "0x" + hex(c.leaf, false) : hex(c.leaf, true);
        // The text before this point gives the leaf's frame number. In the verbose form it
        // includes the leaf's own heading, and in the table the newline of the header line, so one
        // is subtracted in both cases.
        const size_t leaf_at = c.report.find(pc_text);
        ASSERT_NE(leaf_at, std::string::npos) << c.report;
        // A fault is shown from the faulting instruction on; abort first passes through the C library.
        const int first = verbose ? (int)count_of(c.report.substr(0, leaf_at), "--------- Frame # ") - 1
                                  : (int)count_of(c.report.substr(0, leaf_at), "\n") - 1;
        if (std::string(leaf) != "abort") {
          EXPECT_EQ(first, 0);
        }
        std::string want;
        for (int i = 0; i < 3; ++i) want += verbose ? block(first + i, p.image, f[i]) : row(p.image, f[i]);
        // The three entries are searched for as one string, so they must be adjacent and in order,
        // with nothing between them.
        const size_t at = c.report.find(want);
        EXPECT_NE(at, std::string::npos) << "want:\n" << want << "\ngot:\n" << c.report;
        EXPECT_EQ(c.report.substr(0, verbose ? 49 : 88), verbose ? kVerboseHeader : kTableHeader);
        if (std::string(leaf) != "abort") {
          // The first entry follows the header directly, so a fault has no frames shown before it.
          EXPECT_EQ(at, verbose ? 49u : 88u);
        }
        // Every entry against the oracle, which also sees the handler and the signal trampoline.
        const std::vector<Shown> e = entries(c.report, verbose);
        // The oracle has two more entries at its front, so entry i of the report matches oracle
        // entry i + 2.
        ASSERT_EQ(e.size() + 2, c.oracle.size()) << c.report;
        for (size_t i = 0; i < e.size(); ++i) {
          EXPECT_EQ(e[i].pc, c.oracle[i + 2].pc) << "entry " << i;
          // The table cuts image names to 17 characters, so the oracle's name is cut in the same
          // way. "libtbk_fixture.so" just fits.
          EXPECT_EQ(e[i].image, c.oracle[i + 2].image.substr(0, verbose ? std::string::npos : 17)) << "entry " << i;
        }
      }
    }
  }
}

TEST(CrashReport, SkipGivenShowsTheHandlerFrames) {
  const Crash c = run("tbk_crash_nopie", "segv verbose 1");
  // Skip 3 leaves the handler and the signal return trampoline in: the fault is frame 2.
  const std::string want = block(2, "tbk_crash_nopie", fixture_frames(c, "segv")[0]);
  EXPECT_NE(c.report.find(want), std::string::npos) << c.report;
  // The default skip hides those two frames, so this report must be longer by exactly two entries.
  EXPECT_EQ(count_of(c.report, "--------- Frame # "),
            count_of(run("tbk_crash_nopie", "segv verbose 0").report, "--------- Frame # ") + 2);
}

TEST(CrashReport, DeepStackFromASignalHandler) {
  const Crash c = run("tbk_crash_pie", "deep table");
  // Thirty frames share one return address, so their rows are identical text and can simply be
  // counted. The empty routine name shows as a blank column.
  EXPECT_EQ(count_of(c.report, row("tbk_crash_pie", {c.deep, "", "src/outer.f90", "7"})), 30u);
  EXPECT_EQ(count_of(c.report, row("tbk_crash_pie", {c.deep_last, "", "src/outer.f90", "8"})), 1u);
  EXPECT_EQ(c.count, c.report.size());
}

TEST(CrashReport, FaultInsideTheLibraryShowsItsCallers) {
  const Crash c = run("tbk_crash_nopie", "library table");
  const std::vector<Frame> f = fixture_frames(c, "segv");
  // Row 1: the library's fill routine; row 2: its caller in the program; then the fixture's frames.
  ASSERT_GT(c.report.size(), 88u + 69);
  EXPECT_EQ(c.report.substr(88, 19), pad("liboru.so", 17) + "  ");
  const std::string want = row("tbk_crash_nopie", f[1]) + row("tbk_crash_nopie", f[2]);
  const size_t at = c.report.find(want);
  ASSERT_NE(at, std::string::npos) << c.report;
  // The three newlines end the header, the library's row and its caller's row, so the fixture's
  // frames start at row 3.
  EXPECT_EQ(count_of(c.report.substr(0, at), "\n"), 3u) << c.report;
}

TEST(CrashReport, OverflowTextWhenTheBufferIsFull) {
  const std::string overflow = "\nStack trace buffer overflow; further frames not shown.\n";
  const Crash c = run("tbk_crash_nopie", "segv verbose 0 400");
  ASSERT_GE(c.report.size(), overflow.size());
  EXPECT_EQ(c.report.substr(c.report.size() - overflow.size()), overflow);
  EXPECT_LT(c.report.size(), 400u);
  // Here the count follows the buffer size, 400 less one, and is not compared with the length of
  // the report.
  EXPECT_EQ(c.count, 399u);
}

TEST(CrashReport, ProgramUnderADirectoryWithABlankAndUnlinked) {
  // The program runs from a copy in "dir with space/", with the current directory holding a decoy
  // at "space/<program>", where the text after the path's last blank would lead.
  char top[] = "/tmp/tbk_blankXXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  const std::string dir = std::string(top) + "/dir with space";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((std::string(top) + "/space").c_str(), 0700), 0);
  for (const char *program : {"tbk_crash_pie", "tbk_crash_nopie"}) {
    const std::string decoy = std::string(top) + "/space/" + program;
    std::filesystem::copy_file(std::string(TBK_FIXTURE_DIR) + "/libtbk_plain.so", decoy);
    for (bool unlinked : {false, true}) {
      SCOPED_TRACE(std::string(program) + (unlinked ? " unlinked" : ""));
      const std::string copy = dir + "/" + program;
      std::filesystem::copy_file(std::string(TBK_PROGRAM_DIR) + "/" + program, copy,
                                 std::filesystem::copy_options::overwrite_existing);
      const Crash c = run_command(std::string("cd ") + top + " && " + (unlinked ? "TBK_UNLINK_SELF=1 " : "") + "'" +
                                  copy + "' segv verbose");
      EXPECT_EQ(access(copy.c_str(), F_OK) == 0, !unlinked);
      const std::vector<Frame> f = fixture_frames(c, "segv");
      // The name the image goes by is the executable's link, which carries the kernel's mark.
      const std::string image = std::string(program) + (unlinked ? " (deleted)" : "");
      std::string want;
      for (int i = 0; i < 3; ++i) want += block(i, image, f[i]);
      EXPECT_EQ(c.report.substr(kVerboseHeader.size(), want.size()), want) << c.report;
    }
    unlink((dir + "/" + program).c_str());
    unlink(decoy.c_str());
  }
  rmdir(dir.c_str());
  rmdir((std::string(top) + "/space").c_str());
  rmdir(top);
}

TEST(CrashReport, StackOverflowOnTheSmallestAlternateStack) {
  // The thread's own stack is used up; the report runs on an alternate stack of the stated minimum.
  const Crash c = run("tbk_crash_pie", "overflow table 0 8192");
  EXPECT_EQ(c.status, 0);
  ASSERT_GT(c.report.size(), 88u) << c.report;
  EXPECT_EQ(c.report.substr(0, 88), kTableHeader);
  const std::string overflow = "\nStack trace buffer overflow; further frames not shown.\n";
  EXPECT_EQ(c.report.substr(c.report.size() - overflow.size()), overflow);
  EXPECT_EQ(c.count, 8191u);
  // Every whole row (the last one is cut) against the oracle.
  const std::vector<Shown> e =
      entries(c.report.substr(0, c.report.rfind('\n', c.report.size() - overflow.size()) + 1), false);
  ASSERT_GT(e.size(), 50u) << c.report;
  ASSERT_GT(c.oracle.size(), e.size() + 2);
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].pc, c.oracle[i + 2].pc) << "entry " << i;
    EXPECT_EQ(e[i].image, "tbk_crash_pie") << "entry " << i;
  }
}

// No unwinder in the program, and none that the library can load.
TEST(CrashReport, ProgramWithoutAnUnwinder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime brings the unwinder into every program";
#endif
  const std::string msg41 = "You must link with libunwind to use traceback functionality";
  for (const char *size : {"131072", "58", "59", "80"}) {
    const Crash c = run("tbk_crash_nounwind", std::string("segv verbose 0 ") + size);
    EXPECT_EQ(c.error, msg41);
    const size_t n = strtoul(size, nullptr, 10);
    EXPECT_EQ(c.report, msg41.substr(0, n - 1)) << size;
    EXPECT_EQ(c.count, std::min<size_t>(n, msg41.size() + 1)) << size;
  }
}

// A program linked with the library alone, as `cc prog.c -loru` links it: the library finds the
// unwinder, and names the static functions and main from the program's symbol table. The oracle
// is addr2line over the same addresses. Stripped, the program's own routines are unknown, and the
// rest of the report is unchanged.
TEST(CrashReport, PlainProgramNamesItsRoutinesFromTheSymbolTable) {
  const std::string dir = TBK_PROGRAM_DIR;
  for (std::string file : {dir + "/tbk_plain_prog", dir + "/tbk_crash_plain", dir + "/tbk_crash_nounwind",
                           std::string(ORU_BINARY_DIR) + "/src/liboru.so"}) {
    const std::string out = output_of("readelf -dW " + file);
    EXPECT_NE(out.find("(NEEDED)"), std::string::npos) << file;
    EXPECT_EQ(out.find("libgcc_s"), std::string::npos) << file << " links the unwinder";
  }
  unsigned long main_file = 0;
  const std::string nm = output_of("nm " + dir + "/tbk_plain_prog");
  const size_t main_at = nm.find(" T main\n");
  ASSERT_NE(main_at, std::string::npos) << nm;
  main_file = strtoul(nm.substr(nm.rfind('\n', main_at) + 1).c_str(), nullptr, 16);

  for (const char *program : {"tbk_plain_prog", "tbk_plain_prog_stripped"}) {
    SCOPED_TRACE(program);
    const bool stripped = std::string(program).find("stripped") != std::string::npos;
    int status = 0;
    const std::string out = output_of(dir + "/" + program, &status);
    EXPECT_EQ(status, 0);
    unsigned long main_run = 0;
    ASSERT_EQ(sscanf(out.c_str(), "@@main %lx", &main_run), 1) << out;
    const std::string report = out.substr(out.find('\n') + 1);
    // (pc, routine) of the program's own entries, in order; the C library's start is named too.
    std::vector<std::pair<unsigned long, std::string>> own;
    for (size_t at = report.find("Image:         "); at != std::string::npos;
         at = report.find("Image:         ", at + 1)) {
      const size_t nl = report.find('\n', at), pc_at = report.find("PC:            0x", nl);
      const size_t r_at = report.find("Routine name:  ", pc_at) + 15;
      const std::string routine = report.substr(r_at, report.find('\n', r_at) - r_at);
      if (report.substr(at + 15, nl - at - 15) == program)
        own.push_back({strtoul(report.substr(pc_at + 17, 16).c_str(), nullptr, 16), routine});
    }
    EXPECT_NE(report.find("Routine name:  __libc_start_main\n"), std::string::npos) << report;
    ASSERT_GE(own.size(), 3u) << report;
    if (stripped) {
      for (const auto &[pc, routine] : own) EXPECT_EQ(routine, "Unknown") << std::hex << pc;
      continue;
    }
    EXPECT_EQ(own[0].second, "crash_here");
    EXPECT_EQ(own[1].second, "middle_static");
    EXPECT_EQ(own[2].second, "main");
    std::string addrs;
    for (const auto &e : own) addrs += " " + hex(e.first - (main_run - main_file), false);
    const std::string oracle = output_of("addr2line -f -e " + dir + "/tbk_plain_prog" + addrs);
    // Two lines per address: the function, then file and line.
    size_t at = 0;
    for (const auto &[pc, routine] : own) {
      const size_t nl = oracle.find('\n', at);
      ASSERT_NE(nl, std::string::npos) << oracle;
      EXPECT_EQ(routine, oracle.substr(at, nl - at)) << std::hex << pc;
      at = oracle.find('\n', nl + 1) + 1;
    }
  }
}

TEST(CrashReport, ForcedUnwindStartsAtTheInterruptedFrame) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime brings the whole unwinder into every program";
#endif
  // With skip -1 and skip_given 1 nothing is skipped past the interrupted frame: the report opens
  // with it, as a plain-mode report skipping the handler's frames does.
  const Crash c = run("tbk_crash_forced", "segv verbose 1 131072 -1");
  const std::vector<Frame> f = fixture_frames(c, "segv");
  std::string want = kVerboseHeader;
  for (int i = 0; i < 3; ++i) want += block(i, "tbk_crash_forced", f[i]);
  // Compared from the very first character, so the interrupted frame must be entry 0.
  EXPECT_EQ(c.report.substr(0, want.size()), want);
  EXPECT_EQ(c.error, "No error");
  // The positioned skip counts: skip + 2, or skip + 1 when given, from the interrupted frame on.
  const size_t all = count_of(c.report, "--------- Frame # ");
  // With the default skip of 3 this drops 3 + 2 = 5 entries, and the run below, with the skip
  // marked as given, drops 3 + 1 = 4. The full report counted above used -1 + 1 = 0.
  EXPECT_EQ(count_of(run("tbk_crash_forced", "segv verbose 0").report, "--------- Frame # "), all - 5);
  EXPECT_EQ(count_of(run("tbk_crash_forced", "segv verbose 1").report, "--------- Frame # "), all - 4);
}

} // namespace
