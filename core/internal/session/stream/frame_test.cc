/*
 * Runs Write and Read against each other over a connected socket pair, and against hand-made bytes
 * where a malformed or partial frame is needed. Closing one end is how the tests produce an end of
 * stream: after the last frame it must read as ErrEOF, inside a frame as an error wrapping
 * ErrUnexpectedEOF.
 */
#include "core/internal/session/stream/frame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::session::stream {
namespace {

// Two connected ends of a stream socket.
struct Pair {
  sys::Fd a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

TEST(Frame, HelloOnTheWire) {
  Pair p;
  // The length 5 is spelled out because the payload contains zero bytes, at which a plain C string
  // would end.
  ASSERT_TRUE(Write(p.a.get(), {KindHello, std::string("\x01\x00\x50\x00\x18", 5)}).ok());
  // ReadAll returns only at the end of the stream, so the writing end has to be closed first.
  p.a.reset();
  auto all = sys::ReadAll(p.b.get());
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, std::string("\x01\x00\x00\x00\x05\x01\x00\x50\x00\x18", 10));
}

TEST(Frame, RoundTripsEveryKindAndUnknownOnes) {
  Pair p;
  const Frame frames[] = {{KindHello, "hello"}, {KindReplay, ""}, {KindData, "ls\r"},
                          {KindResize, "abcd"}, {KindExit, "\xff\xff\xff\xff"}, {9, "x"}};
  // All frames are written before any is read, on one thread; this works because together they are
  // small enough for the socket's buffer.
  for (const Frame& f : frames) ASSERT_TRUE(Write(p.a.get(), f).ok());
  p.a.reset();
  for (const Frame& want : frames) {
    auto f = Read(p.b.get());
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->kind, want.kind);
    EXPECT_EQ(f->payload, want.payload);
  }
  auto end = Read(p.b.get());
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), ErrEOF);  // the sentinel itself, unwrapped
}

TEST(Frame, LargestPayloadPassesAndOneMoreIsRefused) {
  Pair p;
  std::string big(MaxPayload, 'x');
  // A payload of 1 MiB may not fit the socket's buffer, so Write can block until the other side
  // reads; without a second thread the test could hang.
  std::thread writer([&] {
    EXPECT_TRUE(Write(p.a.get(), {KindData, big}).ok());
    errs::Error err = Write(p.a.get(), {KindData, big + "y"});
    EXPECT_EQ(err.message(), "stream: payload of 1048577 bytes exceeds maximum 1048576");
    p.a.reset();
  });
  auto f = Read(p.b.get());
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread not yet joined ends the process.
  writer.join();
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->payload.size(), MaxPayload);
  // The refused frame wrote nothing.
  EXPECT_EQ(Read(p.b.get()).error(), ErrEOF);
}

TEST(Frame, ReadRefusesOversizedHeaderWithoutReadingOn) {
  Pair p;
  // Header does not check the length, which lets the test build one that Write would refuse.
  auto h = Header(KindData, MaxPayload + 1);
  ASSERT_TRUE(sys::WriteAll(p.a.get(), std::string(h.data(), h.size()) + "after").ok());
  auto f = Read(p.b.get());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "stream: payload of 1048577 bytes exceeds maximum 1048576");
  char buf[16];
  auto n = sys::ReadSome(p.b.get(), buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "after");
}

TEST(Frame, EmptyPayloadTakesOnlyTheHeader) {
  Pair p;
  // Two frames back to back: a bare 5-byte header with length 0, then a header with length 1 and
  // "z". Reading a byte too many for the first would spoil the second.
  ASSERT_TRUE(sys::WriteAll(p.a.get(), std::string("\x03\0\0\0\0\x03\0\0\0\x01z", 11)).ok());
  auto f = Read(p.b.get());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->kind, KindData);
  EXPECT_TRUE(f->payload.empty());
  f = Read(p.b.get());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->payload, "z");
}

TEST(Frame, EndsInsideAFrame) {
  // The first case stops after 3 of the 5 header bytes, the second after 2 of the 4 payload bytes
  // announced.
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {std::string("\x03\0\0", 3), "stream: read header: unexpected EOF"},
      {std::string("\x03\0\0\0\x04" "ab", 7), "stream: read payload: unexpected EOF"},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(sys::WriteAll(p.a.get(), c.bytes).ok());
    p.a.reset();
    auto f = Read(p.b.get());
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), c.want);
    EXPECT_TRUE(errs::Is(f.error(), ErrUnexpectedEOF));
  }
}

TEST(Frame, WriteToClosedPeer) {
  Pair p;
  p.b.reset();
  // By default, writing to a closed socket raises SIGPIPE and kills the process before Write can
  // return its error.
  signal(SIGPIPE, SIG_IGN);  // as the programs do
  errs::Error err = Write(p.a.get(), {KindData, "x"});
  ASSERT_FALSE(err.ok());
  // Only the prefix is compared, as the reason after it comes from the system.
  EXPECT_EQ(err.message().rfind("stream: write frame: ", 0), 0u) << err;
}

}  // namespace
}  // namespace corvane::session::stream
