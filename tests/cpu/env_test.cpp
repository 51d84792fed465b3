// The start-up environment reader and ZYREL_ISA_DISABLE as a real process sees it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "cpu/liboru_libc_impl.h"
#include "cpu_test_util.h"
#include "support/child_process.h"
#include "support/machine.h"

// Child side of the process tests (kept out of test discovery): prints the any-vendor vector.
TEST(DISABLED_FeaturesChild, Print) {
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  // child_vector finds this line by its "VECTOR " marker and scans two hexadecimal words, so the
  // marker and the word order must stay in step with it.
  printf("VECTOR %016llx %016llx\n", (unsigned long long)__zyrel_cpu_feature_indicator_x[0],
         (unsigned long long)__zyrel_cpu_feature_indicator_x[1]);
}

namespace oru::test {

std::pair<uint64_t, uint64_t> child_vector(const std::vector<std::string> &env) {
  const std::string out = run_self_env(env, "DISABLED_FeaturesChild.Print");
  // The child is a test run too, so the test runner's own text surrounds the line that is wanted.
  const size_t at = out.find("VECTOR ");
  EXPECT_NE(at, std::string::npos) << out;
  unsigned long long a = 0, b = 0;
  sscanf(out.c_str() + at, "VECTOR %llx %llx", &a, &b);
  return {a, b};
}

} // namespace oru::test

namespace {

using oru::test::child_vector;

// Feeds CONTENT to the reader through a pipe-like file and returns the value found.
std::string read_env(const std::string &content, const char *name, size_t size = 512) {
  FILE *f = tmpfile();
  fwrite(content.data(), 1, content.size(), f);
  // The reader works on the descriptor, not the stream: the flush gets the buffered bytes into the
  // file, and the rewind moves the offset back to 0, without which the reader would start at the
  // end.
  fflush(f);
  rewind(f);
  // The filler makes a value left without a terminator visible as trailing X's, while the NUL in
  // front makes an untouched buffer read as empty.
  std::string value(size, 'X');
  value[0] = '\0';
  EXPECT_EQ(oru::cpu::getenv_from_fd(fileno(f), name, value.data(), size), 0);
  fclose(f);
  return value.c_str();
}

std::string entries(std::initializer_list<std::string> list) {
  std::string s;
  // The NUL is added as a char; a "\0" literal would append nothing and the entries would run
  // together.
  for (const std::string &e : list) s += e + '\0';
  return s;
}

TEST(EnvReader, FindsTheFirstEntryWithExactlyThatName) {
  // The near misses, one name too long and one with a letter in front, come first, so a prefix or
  // substring match would return "no".
  const std::string env = entries(
      {"ZYREL_ISA_DISABLE_X=no", "XZYREL_ISA_DISABLE=no", "ZYREL_ISA_DISABLE=avx2,fma", "ZYREL_ISA_DISABLE=second"});
  EXPECT_EQ(read_env(env, "ZYREL_ISA_DISABLE"), "avx2,fma");
  EXPECT_EQ(read_env(entries({"A=1", "ZYREL_ISA_DISABLE"}), "ZYREL_ISA_DISABLE"), "");
  EXPECT_EQ(read_env(entries({"A=1", "B=2"}), "ZYREL_ISA_DISABLE"), "");
  EXPECT_EQ(read_env("", "ZYREL_ISA_DISABLE"), "");
}

TEST(EnvReader, EntriesAcrossWindowBoundaries) {
  // Entries longer than the window, and the wanted one straddling a refill at every offset.
  const std::string huge(5000, 'h');
  EXPECT_EQ(read_env(entries({"BIG=" + huge, "ZYREL_ISA_DISABLE=sse4", "AFTER=" + huge}), "ZYREL_ISA_DISABLE"), "sse4");
  for (size_t pad = 990; pad < 1030; ++pad) {
    // The wanted entry starts at byte pad + 3 and takes 26 bytes with its NUL. It runs from 993 to
    // 1018 at the first pad and starts at 1032 at the last, so each of its bytes falls on offset
    // 1024 once.
    const std::string env = entries({"P=" + std::string(pad, 'p'), "ZYREL_ISA_DISABLE=avx512f"});
    ASSERT_EQ(read_env(env, "ZYREL_ISA_DISABLE"), "avx512f") << pad;
  }
}

TEST(EnvReader, ValueIsCutToSizeMinusOne) {
  const std::string long_value(700, 'v');
  const std::string got = read_env(entries({"ZYREL_ISA_DISABLE=" + long_value}), "ZYREL_ISA_DISABLE");
  EXPECT_EQ(got, std::string(511, 'v'));
  EXPECT_EQ(read_env(entries({"N=abcdef"}), "N", 4), "abc");
}

TEST(EnvReader, ProcSelfEnvironIsTheStartEnvironment) {
  char value[512];
  setenv("ORU_TEST_SET_LATER", "yes", 1);
  // The buffer is not initialised here, so the empty result also needs the function to write the
  // terminator itself when the name is missing.
  EXPECT_GE(__liboru_libc_getenv_from_proc("ORU_TEST_SET_LATER", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
}

TEST(EnvReader, MinimalHelpers) {
  EXPECT_EQ(__liboru_libc_strlen(""), 0u);
  EXPECT_EQ(__liboru_libc_strlen("abc"), 3u);
  EXPECT_EQ(__liboru_libc_strncmp("abc", "abd", 2), 0);
  EXPECT_GT(__liboru_libc_strncmp("abd", "abc", 3), 0);
  // Signed chars would give -1 - 1 = -2 here instead of 254.
  EXPECT_EQ(__liboru_libc_strncmp("a\xff", "a\x01", 2), 0xff - 0x01); // unsigned bytes
  EXPECT_EQ(__liboru_libc_strncmp("ab", "ab", 10), 0);
  EXPECT_EQ(__liboru_libc_strncmp("x", "y", 0), 0);
}

TEST(DisableInProcess, EnvironmentOfTheProcessStartTakesEffect) {
  if (oru::test::emulated()) GTEST_SKIP() << "children run natively, not under the emulator";
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  // The children start from an environment without the caller's disable list, if any.
  const auto [w0, w1] = child_vector({"ORU_NOTHING=1"});
  // With a disable list from the caller, this process's own vector is already reduced and need not
  // equal the children's.
  if (!getenv("ZYREL_ISA_DISABLE")) {
    EXPECT_EQ(__zyrel_cpu_feature_indicator_x[0], w0);
    EXPECT_EQ(__zyrel_cpu_feature_indicator_x[1], w1);
  }
  const std::string big(5000, 'b');
  struct Case {
    std::vector<std::string> env;
    std::vector<unsigned> cleared;
  } cases[] = {
      {{"ZYREL_ISA_DISABLE=,,avx2,,nosuch,"}, {23}},
      {{"ZYREL_ISA_DISABLE= avx2"}, {}},
      {{"ZYREL_ISA_DISABLE=AVX2"}, {}},
      {{"ZYREL_ISA_DISABLE=sse4"}, {10}},
      {{"ZYREL_ISA_DISABLE=sse4.1"}, {9}},
      {{"ZYREL_ISA_DISABLE=sse4.2"}, {}},
      {{"ZYREL_ISA_DISABLE=" + std::string(505, ',') + "sse4.1"}, {9}}, // ends at character 511
      {{"ZYREL_ISA_DISABLE=" + std::string(506, ',') + "sse4.1"}, {}},  // cut to "sse4."
      {{"ZYREL_ISA_DISABLE=" + std::string(507, ',') + "sse4.1"}, {}},  // cut to "sse4": no SSE4_2
      {{"ZYREL_ISA_DISABLE=" + std::string(507, 'x') + ",avx2"}, {}},  // cut to "avx": no AVX
      {{"ZYREL_ISA_DISABLE=" + std::string(507, 'x') + ",avx,"}, {16}}, // whole up to the cut
      {{"ZYREL_ISA_DISABLE=avx2", "ZYREL_ISA_DISABLE=fma"}, {23}},      // the first entry wins
      {{"BIG=" + big, "ZYREL_ISA_DISABLE=fma", "AFTER=" + big}, {18}},  // past the reader's window
  };
  for (const Case &c : cases) {
    uint64_t want[2] = {w0, w1};
    // Bit 23 is in word 0, bit 70 would be bit 6 of word 1. Clearing a bit the baseline lacks
    // changes nothing, so the table holds on processors without the feature too.
    for (unsigned b : c.cleared) want[b / 64] &= ~(uint64_t{1} << (b % 64));
    auto got = child_vector(c.env);
    EXPECT_EQ(got.first, want[0]) << c.env[0].substr(0, 40);
    EXPECT_EQ(got.second, want[1]) << c.env[0].substr(0, 40);
  }
  auto all = child_vector({"ZYREL_ISA_DISABLE=mmx,sse,sse2,sse3,ssse3,sse4.1,sse4,avx,avx2,avx512f"});
  EXPECT_EQ(all.first & 1, 1u); // bit 0 stays
  EXPECT_EQ(all.first & ((1u << 3) | (1u << 5) | (1u << 6) | (1u << 23)), 0u);
}

TEST(DisableInProcess, SetenvLaterHasNoEffect) {
  // The vector must be settled before the setenv below, so that the second call has an earlier
  // result to keep.
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  const uint64_t before = __zyrel_cpu_feature_indicator_x[0];
  const char *outer = getenv("ZYREL_ISA_DISABLE"); // the caller's, which later tests look at
  // A copy is needed because setenv may invalidate the pointer getenv returned. Afterwards outer
  // is only tested for null, which tells an unset variable from an empty one.
  const std::string saved = outer ? outer : "";
  setenv("ZYREL_ISA_DISABLE", "avx2,sse2,sse3", 1);
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  EXPECT_EQ(__zyrel_cpu_feature_indicator_x[0], before);
  if (outer) {
    setenv("ZYREL_ISA_DISABLE", saved.c_str(), 1);
  } else {
    unsetenv("ZYREL_ISA_DISABLE");
  }
}

} // namespace
