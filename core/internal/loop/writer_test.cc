#include "core/internal/loop/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/internal/loop/test_loop.h"

#include "core/internal/sig/sigpipe.h"

namespace corvane::loop {
namespace {

using std::chrono::milliseconds;

// A connected socket pair, or a pipe whose a writes and b reads.
struct Pair {
  explicit Pair(bool socket = true) {
    if (!socket) {
      int fds[2];
      EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
      a.reset(fds[1]);
      b.reset(fds[0]);
      return;
    }
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a.reset(sv[0]);
    b.reset(sv[1]);
    // Small kernel buffers, so that the queue fills soon.
    int size = 4096;
    setsockopt(a.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(b.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sys::Fd a, b;
};

// Reads everything that is there without waiting.
std::string ReadAvailable(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(WriterTest, BackPressureOnAPeerThatDoesNotRead) {
  auto lp = NewLoop();
  Pair p;
  Writer w(*lp, p.a.get(), WriterLimits{.high = 64 << 10, .low = 16 << 10});
  std::vector<bool> pressure;
  w.OnPressure([&](bool full) { pressure.push_back(full); });
  w.OnError([&](const errs::Error& err) { ADD_FAILURE() << err; });

  const Chunk chunk(std::string(8 << 10, 'x'));
  size_t written = 0;
  while (!w.Full()) {
    w.Write(chunk);
    written += chunk.size();
    ASSERT_LT(written, 16u << 20) << "never full";
  }
  EXPECT_GT(w.Buffered(), 64u << 10);
  EXPECT_TRUE(pressure.empty()) << "reported inside Write";

  // The full report comes on the loop's turn; then the peer reads it all.
  std::string got;
  lp->After(milliseconds(1), [&] {
    EXPECT_EQ(pressure, std::vector<bool>{true});
    ASSERT_TRUE(lp->Watch(p.b.get(), kReadable, [&](uint32_t) {
                    got += ReadAvailable(p.b.get());
                    if (got.size() == written) lp->Stop();
                  }).ok());
  });
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  lp->Unwatch(p.b.get());
  EXPECT_EQ(got, std::string(written, 'x'));
  EXPECT_EQ(w.Buffered(), 0u);
  EXPECT_EQ(pressure, (std::vector<bool>{true, false}));
}

TEST(WriterTest, OneChunkToManyDescriptorsInOrder) {
  auto lp = NewLoop();
  constexpr int kPeers = 5;
  std::vector<Pair> pairs(kPeers);
  std::vector<std::unique_ptr<Writer>> writers;
  for (Pair& p : pairs) writers.push_back(std::make_unique<Writer>(*lp, p.a.get()));
  std::string want;
  for (int i = 0; i < 50; i++) {
    Chunk c(std::string(1000 + i, static_cast<char>('a' + i % 26)));
    want += c.view();
    for (auto& w : writers) w->Write(c);
  }
  std::vector<std::string> got(kPeers);
  int done = 0;
  for (int i = 0; i < kPeers; i++) {
    ASSERT_TRUE(lp->Watch(pairs[i].b.get(), kReadable, [&, i](uint32_t) {
                    got[i] += ReadAvailable(pairs[i].b.get());
                    if (got[i].size() == want.size()) {
                      lp->Unwatch(pairs[i].b.get());
                      if (++done == kPeers) lp->Stop();
                    }
                  }).ok());
  }
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

TEST(WriterTest, ReadingAndWritingOneDescriptor) {
  // An echo over one socket: the owner watches it for reading, the Writer
  // writes to it.
  auto lp = NewLoop();
  Pair p;
  Writer w(*lp, p.a.get());
  ASSERT_TRUE(lp->Watch(p.a.get(), kReadable, [&](uint32_t) { w.Write(ReadAvailable(p.a.get())); }).ok());
  std::string sent(300000, 'e'), echoed;
  Writer peer(*lp, p.b.get());
  peer.Write(sent);
  ASSERT_TRUE(lp->Watch(p.b.get(), kReadable, [&](uint32_t) {
                  echoed += ReadAvailable(p.b.get());
                  if (echoed.size() == sent.size()) lp->Stop();
                }).ok());
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(echoed, sent);
  lp->Unwatch(p.a.get());
  lp->Unwatch(p.b.get());
}

TEST(WriterTest, FlushesOnAfterTheReaderUnwatches) {
  // The owner stops reading a descriptor whose queue is still full; the
  // queue keeps flowing, and the descriptor leaves the loop with the Writer.
  auto lp = NewLoop();
  Pair p;
  auto w = std::make_unique<Writer>(*lp, p.a.get());
  ASSERT_TRUE(lp->Watch(p.a.get(), kReadable, [](uint32_t) { ADD_FAILURE() << "nothing to read"; }).ok());
  const std::string sent(500000, 'u');
  w->Write(sent);
  ASSERT_GT(w->Buffered(), 0u);
  lp->Unwatch(p.a.get());
  std::string got;
  ASSERT_TRUE(lp->Watch(p.b.get(), kReadable, [&](uint32_t) {
                  got += ReadAvailable(p.b.get());
                  if (got.size() == sent.size()) lp->Stop();
                }).ok());
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(got, sent);
  w.reset();
  // Watched afresh: the old registration is gone.
  EXPECT_TRUE(lp->Watch(p.a.get(), kReadable, [](uint32_t) {}).ok());
  lp->Unwatch(p.a.get());
  lp->Unwatch(p.b.get());
}

TEST(WriterTest, PeerGoneIsAnErrorOnce) {
  sig::IgnoreSigpipe();  // for the pipe
  struct Case {
    const char* name;
    bool socket;
  };
  for (const Case& c : {Case{"socket", true}, Case{"pipe", false}}) {
    SCOPED_TRACE(c.name);
    auto lp = NewLoop();
    Pair p(c.socket);
    sys::Fd ours = std::move(p.a), theirs = std::move(p.b);
    auto w = std::make_unique<Writer>(*lp, ours.get(), WriterLimits{.high = 1 << 10, .low = 0});
    int errors = 0;
    w->OnError([&](const errs::Error& err) {
      ++errors;
      EXPECT_TRUE(errs::Is(err, ErrPeerGone)) << err;
      EXPECT_EQ(w->Buffered(), 0u);
      w.reset();  // an owner may drop its writer here
      lp->After(milliseconds(10), [&] { lp->Stop(); });
    });
    w->OnPressure([](bool) {});
    // Queued first, then the peer goes while the loop flushes.
    w->Write(std::string(1 << 20, 'z'));
    EXPECT_TRUE(w->Full());
    theirs.reset();
    Guard(*lp);
    ASSERT_TRUE(lp->Run().ok());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(w, nullptr);
  }
}

TEST(WriterTest, DiscardKeepsAChunkPartlyWritten) {
  auto lp = NewLoop();
  Pair p;
  Writer w(*lp, p.a.get());
  Chunk big(std::string(1 << 20, 'p'));
  w.Write(big);  // the kernel takes part of it
  ASSERT_GT(w.Buffered(), 0u);
  ASSERT_LT(w.Buffered(), big.size());
  w.Write(std::string(1000, 'q'));
  w.Discard();
  const size_t rest = w.Buffered();
  std::string got;
  ASSERT_TRUE(lp->Watch(p.b.get(), kReadable, [&](uint32_t) {
                  got += ReadAvailable(p.b.get());
                  if (got.size() == big.size()) lp->Stop();
                }).ok());
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(got, std::string(big.view()));
  EXPECT_LT(rest, big.size());
  EXPECT_EQ(w.Buffered(), 0u);
  lp->Unwatch(p.b.get());
}

// Bytes handed to Write are the caller's again when it returns: what the
// descriptor took at once is gone, the rest was copied, and what comes
// after them still follows in order.
TEST(WriterTest, BytesAreCopiedOnlyWhenNotTakenAtOnce) {
  sig::IgnoreSigpipe();
  struct Case {
    const char* name;
    bool socket;
    size_t size;
  };
  for (const Case& c : {Case{"socket, taken at once", true, 100}, Case{"socket, partly queued", true, 1 << 20},
                        Case{"pipe, taken at once", false, 100}, Case{"pipe, partly queued", false, 1 << 20}}) {
    SCOPED_TRACE(c.name);
    auto lp = NewLoop();
    Pair p(c.socket);
    sys::Fd ours = std::move(p.a), theirs = std::move(p.b);
    fcntl(theirs.get(), F_SETFL, O_NONBLOCK);
    Writer w(*lp, ours.get());
    w.OnError([&](const errs::Error& err) { ADD_FAILURE() << err; });
    std::string buf(c.size, 'a');
    w.Write(buf);
    EXPECT_EQ(w.Buffered() > 0, c.size > 4096) << w.Buffered();
    buf.assign(c.size, 'X');  // the caller reuses its buffer
    w.Write(std::string_view("end"));
    const std::string want = std::string(c.size, 'a') + "end";
    std::string got;
    ASSERT_TRUE(lp->Watch(theirs.get(), kReadable, [&](uint32_t) {
                    char b[65536];
                    for (ssize_t n; (n = read(theirs.get(), b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
                    if (got.size() >= want.size()) lp->Stop();
                  }).ok());
    Guard(*lp);
    ASSERT_TRUE(lp->Run().ok());
    lp->Unwatch(theirs.get());
    EXPECT_EQ(got, want);
    EXPECT_EQ(w.Buffered(), 0u);
  }
}

// A write that fails at once is reported on the loop's turn, not inside
// Write, and only once.
TEST(WriterTest, FailureOfAnImmediateWriteIsReportedOnTheTurn) {
  auto lp = NewLoop();
  Pair p;
  p.b.reset();
  Writer w(*lp, p.a.get());
  int errors = 0;
  w.OnError([&](const errs::Error& err) {
    ++errors;
    EXPECT_TRUE(errs::Is(err, ErrPeerGone)) << err;
    lp->After(milliseconds(10), [&] { lp->Stop(); });
  });
  w.Write(std::string_view("x"));
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(w.error().ok());
  w.Write(std::string_view("y"));  // ignored after the failure
  EXPECT_EQ(w.Buffered(), 0u);
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace corvane::loop
