// The reader of recorded CPUID reports, and oru-info's answer to a report it cannot use.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cpu/cpuid_replay.h"

namespace {

using oru::cpu::ReplaySource;

const std::string kLeaf0 = "00000000 00000000 0000000b 756e6547 6c657279 5a656e69\n";
const std::string kLeaf1 = "00000001 00000000 000106a4 00100800 0098e3bd bfebfbff\n";

// A scratch directory for the files of one test, removed with it.
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp() writes the chosen name over the X's, so it needs a writable array, not a string
    // literal.
    char t[] = "/tmp/oru-replay-XXXXXX";
    dir = mkdtemp(t);
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + dir + "'";
    // A destructor cannot use the ASSERT macros, which return from the function; ADD_FAILURE
    // records the failure and goes on.
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  // Writes content byte for byte and returns the full path. The length comes from the string, not
  // from a terminator, so contents with embedded NULs reach the reader whole.
  std::string file(const std::string &name, const std::string &content) const {
    const std::string p = dir + "/" + name;
    FILE *f = fopen(p.c_str(), "w");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return p;
  }
};

// What load() says about PATH: "" when it took the report.
std::string load_error(const std::string &path) {
  ReplaySource s;
  std::string err;
  // The message is passed on only when load() fails, so an empty result stands for success.
  return s.load(path.c_str(), &err) ? "" : err;
}

TEST(ReplayReader, RefusesWhatIsNotAReport) {
  Scratch tmp;
  // The tail of an overlong comment must not be read as a line of its own.
  const std::string long_comment =
      "#" + std::string(510, ' ') + "00000007 00000000 00000000 ffffffff ffffffff ffffffff\n";
  // Contents with NUL bytes are built with an explicit length (10 and 54), since a plain literal
  // would end at the first NUL.
  struct Case {
    std::string content, error; // error after "FILE"
  } cases[] = {
      {"", ": no line for leaf 0"},
      {"# a comment\n\n  \t\n", ": no line for leaf 0"},
      {kLeaf1, ": no line for leaf 0"},
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + "\n", ":1: expected a leaf line"},
      {kLeaf0 + "00000001 00000000 000106a4 00100800 0098e3bd\n", ":2: expected a leaf line"},
      {kLeaf0 + "00000001 00000000 000106a4 00100800 0098e3bd bfebfbff 0\n", ":2: expected a leaf line"},
      {kLeaf0 + "00000001 00000000 000106a4 00100800 0098e3bd bfebfbfg\n",
       ":2: not a hexadecimal number: \"bfebfbfg\""},
      {kLeaf0 + "00000001 00000000 0x0106a4 00100800 0098e3bd bfebfbff\n", ":2: not a hexadecimal number"},
      {"00000000 00000000 0000000b 756e6547 6c657279 5a656e69\r\n", ":1: not a hexadecimal number: \"5a656e69\\x0d\""},
      {kLeaf0 + std::string("00000001 00000000 000106a4 00100800 0098e3bd bfeb\0fff\n", 54),
       ":2: not a hexadecimal number: \"bfeb\\x00fff\""},
      {kLeaf0 + "00000001 00000000 1fffffffff 00100800 0098e3bd bfebfbff\n",
       ":2: value 1fffffffff does not fit in 32 bits"},
      {kLeaf0 + kLeaf1 + "# again\n" + kLeaf1, ":4: leaf 00000001 sub-leaf 00000000 listed twice (first on line 2)"},
      {kLeaf0 + "xcr0 00000007\nxcr0 000000e7\n", ":3: second xcr0 line (the first is line 2)"},
      {kLeaf0 + "xcr0\n", ":2: expected \"xcr0 VALUE\""},
      {kLeaf0 + "xcr0 7 7\n", ":2: expected \"xcr0 VALUE\""},
      {kLeaf0 + "xcr0 100000007\n", ":2: value 100000007 does not fit in 32 bits"},
      {kLeaf0 + "00000001 00000001 000106a4 00100800 0098e3bd bfebfbff\n",
       ":2: leaf 00000001 ignores the sub-leaf"},
      {kLeaf0 + long_comment, ":2: line longer than 511 characters"},
      {kLeaf0 + std::string(512, ' ') + "\n", ":2: line longer than 511 characters"},
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case gets a file of its own, r0, r1 and so on, so the path in a failure message tells
    // which case it was.
    const std::string path = tmp.file("r" + std::to_string(n++), c.content);
    const std::string err = load_error(path);
    // Only the beginning is compared, as some entries leave out the end of the message, such as
    // the quoted word. A report wrongly accepted gives "", which cannot match because the path is
    // never empty.
    EXPECT_EQ(err.substr(0, path.size() + c.error.size()), path + c.error) << err;
  }
}

TEST(ReplayReader, RefusesFilesThatAreNotRegularAndSaysWhy) {
  Scratch tmp;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here; a
  // reader that waited would hang the test.
  const std::string fifo = tmp.dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, error;
  } cases[] = {
      {tmp.dir, tmp.dir + ": Is a directory"},
      {fifo, fifo + ": not a regular file"}, // with no writer: must not wait for one
      {"/dev/zero", "/dev/zero: not a regular file"},
      {tmp.dir + "/missing", "cannot open " + tmp.dir + "/missing: No such file or directory"},
  };
  // Unlike the table of malformed reports, this one holds whole messages, so they must match to
  // the end.
  for (const Case &c : cases) EXPECT_EQ(load_error(c.path), c.error);
  // A regular file whose read fails: offset 0 of the process's own memory is never mapped.
  EXPECT_EQ(load_error("/proc/self/mem"), "/proc/self/mem: read error: Input/output error");
}

TEST(ReplayReader, TakesTheFormatsFreedoms) {
  Scratch tmp;
  // The comment of 1 + 510 characters is exactly 511 long, the most a line may have; one more is
  // refused in the test above. The leaf 7 line mixes tabs, repeated and trailing blanks, upper
  // case and short numbers.
  const std::string path = tmp.file("ok", "  # indented comment\n" + kLeaf0 + "\t\n" +
                                              "7 0 0 2FBB\t0   0  \n" + "#" + std::string(510, '#') +
                                              "\n" + "xcr0 e7\n" + "00000004 00000001 1 2 3 4");
  ReplaySource s;
  std::string err;
  ASSERT_TRUE(s.load(path.c_str(), &err)) << err;
  // Leaves 0, 7 and 4; comments, blank lines and the xcr0 line add no entry.
  EXPECT_EQ(s.regs.size(), 3u);
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as macro
  // argument separators.
  EXPECT_EQ((s.regs[{7, 0}]), (std::array<uint32_t, 4>{0, 0x2fbb, 0, 0}));
  EXPECT_EQ((s.regs[{4, 1}]), (std::array<uint32_t, 4>{1, 2, 3, 4})); // last line without newline
  EXPECT_TRUE(s.has_xcr0);
  EXPECT_EQ(s.xcr0, 0xe7u);
}

// oru-info itself: exit status 1, the reason on standard error, no report on standard output.
TEST(OruInfo, ExitsNonZeroOnAReportItCannotUse) {
  const std::string tool = ORU_BINARY_DIR "/tools/oru-info/oru-info";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "oru-info not built";
  Scratch tmp;
  const std::string dup = tmp.file("dup", kLeaf0 + kLeaf0);
  const std::string empty = tmp.file("empty", "");
  const struct {
    std::string path, stderr_text;
  } cases[] = {
      {dup, "oru-info: " + dup + ":2: leaf 00000000 sub-leaf 00000000 listed twice (first on line 1)\n"},
      {empty, "oru-info: " + empty + ": no line for leaf 0\n"},
      {tmp.dir, "oru-info: " + tmp.dir + ": Is a directory\n"},
  };
  for (const auto &c : cases) {
    const std::string out = tmp.dir + "/out", err = tmp.dir + "/err";
    // Every case reuses the same two files; the shell's > empties them first, so nothing is left
    // from the case before.
    const std::string cmd = tool + " --json --cpuid-file '" + c.path + "' >" + out + " 2>" + err;
    const int st = system(cmd.c_str());
    // WEXITSTATUS means something only after a normal exit, so this has to be settled first.
    ASSERT_TRUE(WIFEXITED(st)) << cmd;
    EXPECT_EQ(WEXITSTATUS(st), 1) << cmd;
    auto slurp = [](const std::string &p) {
      std::string s;
      FILE *f = fopen(p.c_str(), "r");
      // ch is an int so that EOF stays distinct from a 0xff byte. A file that cannot be opened
      // reads as "".
      for (int ch; f && (ch = fgetc(f)) != EOF;) s += (char)ch;
      if (f) fclose(f);
      return s;
    };
    // The whole stream is compared, newline included, so an extra diagnostic fails too.
    EXPECT_EQ(slurp(err), c.stderr_text);
    EXPECT_EQ(slurp(out), "");
  }
}

} // namespace
