/*
 * Checks the decoder both ways it is driven: through Feed with bytes cut at varying places, and
 * through ReadFrom on a non-blocking socket pair, with and without read-ahead. Wire builds the
 * encoded frames, FeedAll repeats Feed and Take over a byte string, and Pair supplies the two
 * socket ends. The tests look at the frames that come out, at the exact error texts, and at which
 * bytes are left unread after a refusal.
 */
#include "core/internal/session/stream/decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::session::stream {
namespace {

std::string Wire(Kind kind, std::string_view payload) {
  auto h = Header(kind, payload.size());
  return std::string(h.data(), h.size()) + std::string(payload);
}

// Feeds bytes in pieces of at most step, collecting frames.
std::vector<Frame> FeedAll(Decoder& d, std::string_view bytes, size_t step, errs::Error* err) {
  std::vector<Frame> out;
  while (!bytes.empty()) {
    auto n = d.Feed(bytes.substr(0, std::min(step, bytes.size())));
    if (!n.ok()) {
      *err = n.error();
      break;
    }
    // Feed stops at the end of a frame, so it may take less than the piece; the rest is offered
    // again on the next round, after Take has started a new frame.
    bytes.remove_prefix(*n);
    if (d.Ready()) out.push_back(d.Take());
  }
  return out;
}

TEST(Decoder, FramesInAnyPieces) {
  std::string bytes = Wire(KindHello, Hello{1, 80, 24}.MarshalBinary()) + Wire(KindData, "") +
                      Wire(KindData, "typed") + Wire(KindResize, "abcd");
  // A step of 7 is longer than the 5-byte header, so single pieces cross from header to payload;
  // the full size offers several frames to one Feed call.
  for (size_t step : {size_t{1}, size_t{3}, size_t{7}, bytes.size()}) {
    Decoder d;
    errs::Error err;
    auto frames = FeedAll(d, bytes, step, &err);
    ASSERT_TRUE(err.ok()) << err;
    ASSERT_EQ(frames.size(), 4u) << step;
    EXPECT_EQ(frames[0].kind, KindHello);
    EXPECT_EQ(frames[1].kind, KindData);
    EXPECT_EQ(frames[1].payload, "");
    EXPECT_EQ(frames[2].payload, "typed");
    EXPECT_EQ(frames[3].kind, KindResize);
    EXPECT_FALSE(d.Partial());
  }
}

TEST(Decoder, RefusesBadHeadersWithoutTakingMore) {
  // The four bytes after the kind are the length, highest first: 00 10 00 01 is 1048577, one more
  // than the maximum.
  struct Case {
    std::string header;
    std::string want;
  } cases[] = {
      {std::string("\x09\0\0\0\x01", 5), "stream: unknown frame kind 9"},
      {std::string("\x00\0\0\0\x00", 5), "stream: unknown frame kind 0"},
      {std::string("\x03\x00\x10\x00\x01", 5), "stream: payload of 1048577 bytes exceeds maximum 1048576"},
      {std::string("\x03\xff\xff\xff\xff", 5), "stream: payload of 4294967295 bytes exceeds maximum 1048576"},
  };
  for (const Case& c : cases) {
    Decoder d;
    // The header in two pieces, then what follows it: nothing past the
    // header is taken.
    auto n = d.Feed(c.header.substr(0, 2));
    // Even a wrong kind byte passes at this point, because the checks wait for all five header
    // bytes.
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 2u);
    n = d.Feed(c.header.substr(2) + "payload");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message(), c.want);
    EXPECT_EQ(d.Feed(Wire(KindData, "x")).error().message(), c.want);  // stays broken
  }
}

TEST(Decoder, LargestPayload) {
  std::string payload(MaxPayload, '\0');
  // A cycle of 23 does not divide the 65536-byte growth step (9 remain), so bytes written one step
  // off would differ.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
  std::string bytes = Wire(KindReplay, payload);
  // At once, and in pieces that end on either side of where its room grows.
  for (size_t step : {bytes.size(), size_t{4099}, size_t{65536 + 5}}) {
    Decoder d;
    errs::Error err;
    auto frames = FeedAll(d, bytes, step, &err);
    ASSERT_TRUE(err.ok()) << err;
    ASSERT_EQ(frames.size(), 1u) << step;
    EXPECT_TRUE(frames[0].payload == payload) << step;
  }
}

struct Pair {
  sys::Fd a, b;
  Pair() {
    int fds[2];
    // Non-blocking ends let ReadFrom return nullopt on an empty socket, where a blocking one would
    // hang the test.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

TEST(Decoder, ReadFromNonBlockingSocket) {
  Pair p;
  Decoder d;
  auto f = d.ReadFrom(p.b.get());
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_FALSE(*f);  // nothing yet

  std::string two = Wire(KindData, "one") + Wire(KindData, "two");
  // Six bytes are the whole header and the "o" of "one", so the decoder stops inside the payload.
  ASSERT_TRUE(sys::WriteAll(p.a.get(), two.substr(0, 6)).ok());
  f = d.ReadFrom(p.b.get());
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(*f);
  EXPECT_TRUE(d.Partial());
  ASSERT_TRUE(sys::WriteAll(p.a.get(), two.substr(6)).ok());
  for (const char* want : {"one", "two"}) {
    f = d.ReadFrom(p.b.get());
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(*f);
    EXPECT_EQ((*f)->payload, want);
  }
  p.a.reset();
  f = d.ReadFrom(p.b.get());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), ErrEOF);
}

TEST(Decoder, ReadFromEndsInsideAFrame) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {std::string("\x03\0\0", 3), "stream: read header: unexpected EOF"},
      {std::string("\x03\0\0\0\x04" "ab", 7), "stream: read payload: unexpected EOF"},
  };
  for (const Case& c : cases) {
    for (size_t ahead : {size_t{0}, size_t{64}}) {
      Pair p;
      ASSERT_TRUE(sys::WriteAll(p.a.get(), c.bytes).ok());
      p.a.reset();
      Decoder d(ahead);
      auto f = d.ReadFrom(p.b.get());
      // With no read-ahead the loop reads again and meets the end within the first call; with 64,
      // the short read sets drained_, so the first call gives nullopt and the second meets the
      // end.
      if (f.ok() && !*f) f = d.ReadFrom(p.b.get());  // a short read first
      ASSERT_FALSE(f.ok()) << ahead;
      EXPECT_EQ(f.error().message(), c.want) << ahead;
    }
  }
}

TEST(Decoder, ReadFromStopsAtABadHeader) {
  Pair p;
  ASSERT_TRUE(sys::WriteAll(p.a.get(), Wire(KindExit, "") + Wire(7, "after")).ok());
  Decoder d;
  auto f = d.ReadFrom(p.b.get());
  ASSERT_TRUE(f.ok() && *f);
  EXPECT_EQ((*f)->kind, KindExit);
  f = d.ReadFrom(p.b.get());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "stream: unknown frame kind 7");
  // Without read-ahead only the five header bytes were asked for, so the refused payload must
  // still be in the socket.
  char buf[16];
  auto n = sys::ReadSome(p.b.get(), buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "after");
}

TEST(Decoder, ReadAheadTakesSeveralFramesInOneRead) {
  Pair p;
  std::string big(100, 'b');  // larger than the read-ahead: read in place
  std::string wire = Wire(KindData, "one") + Wire(KindData, "") + Wire(KindData, big) + Wire(KindResize, "abcd") +
                     Wire(7, "after");
  ASSERT_TRUE(sys::WriteAll(p.a.get(), wire).ok());
  // The first read takes 32 of the 137 bytes: two frames, the third header and 14 bytes of its
  // payload. The other 86 are read in place, and the next read brings the last 19 bytes.
  Decoder d(32);
  std::vector<std::string> got;
  errs::Error err;
  for (int i = 0; i < 100 && err.ok(); ++i) {
    auto f = d.ReadFrom(p.b.get());
    if (!f.ok()) {
      err = f.error();
    } else if (*f) {
      got.push_back((*f)->payload);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", big, "abcd"}));
  EXPECT_EQ(err.message(), "stream: unknown frame kind 7");
}

TEST(Decoder, ReadAheadAsksAgainOnlyAfterAFullRead) {
  Pair p;
  Decoder d(1024);
  ASSERT_TRUE(sys::WriteAll(p.a.get(), Wire(KindData, "x") + Wire(KindData, "y")).ok());
  for (const char* want : {"x", "y"}) {
    auto f = d.ReadFrom(p.b.get());
    ASSERT_TRUE(f.ok() && *f);
    EXPECT_EQ((*f)->payload, want);
    EXPECT_EQ(d.Buffered(), std::string_view(want) == "x");
  }
  // The read was short: the descriptor had nothing more then, so the next
  // call waits for readiness even though bytes have come since.
  ASSERT_TRUE(sys::WriteAll(p.a.get(), Wire(KindData, "z")).ok());
  auto f = d.ReadFrom(p.b.get());
  ASSERT_TRUE(f.ok());
  // Returning nullopt cleared the mark, so the call after this one reads.
  EXPECT_FALSE(*f);
  f = d.ReadFrom(p.b.get());
  ASSERT_TRUE(f.ok() && *f);
  EXPECT_EQ((*f)->payload, "z");
}

}  // namespace
}  // namespace corvane::session::stream
