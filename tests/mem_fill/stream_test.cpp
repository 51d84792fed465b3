// The streaming store, for each implementation this processor can run and for the entry point:
// a stream of several calls writes exactly its bytes in order, the head up to the vector boundary
// goes with plain stores (a misaligned non-temporal vector store would fault), incomplete vectors
// wait in the context, and a short call writes what was pending first.
#include <gtest/gtest.h>

#include "mem_fill_support.h"

namespace {

using namespace oru::test;

struct Stream {
  const char *name;
  oru_stream_fn fn;
  uint64_t needs;
  unsigned width; // vector width; 0: plain copies, nothing kept
};
void PrintTo(const Stream &s, std::ostream *os) { *os << s.name; }

// The entry point, then every clone of the streaming-store selector, with the vector width the
// routine it returns streams in.
std::vector<Stream> streams() {
  std::vector<Stream> v = {{"__liboru_nontemporal_store", __liboru_nontemporal_store, 0, 0}};
  for (const oru::dispatch::Row &r : oru::dispatch::rows_of("__liboru_get_nontemporal_store_func"))
    v.push_back({r.result, oru::dispatch::routine<oru_stream_fn>(r), r.mask,
                 r.letter == 'a' ? 64u : r.letter == 'V' ? 32u : 0u});
  return v;
}

struct Ctx {
  alignas(64) unsigned char raw[88 + 512];
  oru_stream_ctx *get() { return (oru_stream_ctx *)raw; }
};

class StreamStore : public ::testing::TestWithParam<Stream> {
protected:
  void SetUp() override {
    if (!has(GetParam().needs)) GTEST_SKIP() << GetParam().name << ": processor lacks its instructions";
  }
  // Streams the calls' sizes (the last with the flag set when last_flag) to base + off and checks
  // that exactly the stream's bytes arrived, in order.
  void run(size_t off, std::initializer_list<size_t> calls, bool last_flag) {
    alignas(64) static unsigned char out[2048 + 128];
    memset(out, 0xEE, sizeof out);
    Ctx c;
    memset(c.raw, 0, sizeof c.raw);
    oru_stream_ctx *ctx = c.get();
    unsigned char *dst = out + 64 + off;
    ctx->dst = dst;
    ctx->misalign = (uintptr_t)dst % 64;
    ctx->npending = 0;
    size_t total = 0, k = 0;
    for (size_t n : calls) {
      for (size_t i = 0; i < n; ++i) ctx->staged[i] = (unsigned char)((total + i) * 7 + 1);
      total += n;
      GetParam().fn(ctx, n, last_flag && ++k == calls.size());
    }
    ASSERT_EQ(ctx->dst, dst + total) << GetParam().name << " off=" << off;
    for (size_t i = 0; i < sizeof out; ++i) {
      const bool in = out + i >= dst && out + i < dst + total;
      const unsigned char want = in ? (unsigned char)((out + i - dst) * 7 + 1) : 0xEE;
      ASSERT_EQ(out[i], want) << GetParam().name << " off=" << off << " byte " << (out + i - dst);
    }
  }
};

TEST_P(StreamStore, SeveralCallsThenTheLast) {
  for (size_t off = 0; off < 64; ++off) {
    run(off, {300, 400, 257, 10}, true);
    if (HasFatalFailure()) return;
  }
}

TEST_P(StreamStore, ShortCallWritesPendingFirst) {
  for (size_t off : {0, 5, 33}) {
    run(off, {300, 50}, false);
    run(off, {300, 400, 0}, false);
    if (HasFatalFailure()) return;
  }
}

// Destination 5 bytes past a 64-byte boundary: 27 (32-byte vectors) or 59 (64-byte vectors) plain
// bytes bring it to the boundary; the vectors follow, and the incomplete one waits in the context.
TEST_P(StreamStore, HeadUpToTheVectorBoundary) {
  unsigned w = GetParam().width;
  if (GetParam().fn == __liboru_nontemporal_store) w = has(kAvx512Mask) ? 64 : has(kAvx2Mask) ? 32 : 0;
  if (w == 0) GTEST_SKIP() << "plain copies keep nothing";
  alignas(64) static unsigned char out[512];
  Ctx c;
  oru_stream_ctx *ctx = c.get();
  ctx->dst = out + 5;
  ctx->misalign = 5;
  ctx->npending = 0;
  for (size_t i = 0; i < 300; ++i) ctx->staged[i] = (unsigned char)i;
  GetParam().fn(ctx, 300, 0);
  const size_t head = w - 5, vectors = (300 - head) / w * w;
  EXPECT_EQ(head, w == 32 ? 27u : 59u);
  EXPECT_EQ(ctx->dst, out + 5 + head + vectors);
  EXPECT_EQ((uintptr_t)ctx->dst % w, 0u);
  EXPECT_EQ(ctx->misalign, 0u);
  ASSERT_EQ(ctx->npending, 300 - head - vectors);
  for (size_t i = 0; i < ctx->npending; ++i) EXPECT_EQ(ctx->pending[i], (unsigned char)(head + vectors + i));
  for (size_t i = 0; i < head + vectors; ++i) ASSERT_EQ(out[5 + i], (unsigned char)i);
}

// The whole stream flush against inaccessible pages at its start and at its end.
TEST_P(StreamStore, FlushAgainstInaccessiblePages) {
  const size_t total = 967;
  Guarded g(total);
  for (unsigned char *dst : {g.begin(), g.end() - total}) {
    memset(g.begin(), 0xEE, g.len);
    Ctx c;
    oru_stream_ctx *ctx = c.get();
    ctx->dst = dst;
    ctx->misalign = (uintptr_t)dst % 64;
    ctx->npending = 0;
    size_t done = 0;
    for (size_t n : {300, 400, 257, 10}) {
      for (size_t i = 0; i < n; ++i) ctx->staged[i] = (unsigned char)(done + i + 1);
      done += n;
      GetParam().fn(ctx, n, done == total);
    }
    ASSERT_EQ(ctx->dst, dst + total);
    for (size_t i = 0; i < total; ++i) ASSERT_EQ(dst[i], (unsigned char)(i + 1)) << GetParam().name << " " << i;
  }
}

std::string stream_name(const ::testing::TestParamInfo<Stream> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Routines, StreamStore, ::testing::ValuesIn(streams()), stream_name);

} // namespace
