/*
 * Runs a real Host with a Terminals server on its own thread and talks to it as terminals do,
 * through blocking clients on the .io socket. A Session builds the host, waits until Start has
 * returned, and keeps the log. Clients send frames and record what comes back, and tests judge by
 * those frames, the log lines, files the program writes, and host state read on the loop thread.
 * Nothing a client sends has taken effect when the call returns, so tests wait for a frame, a log
 * line, a file or a count before they check. Screens are compared by feeding the recorded bytes to
 * a vt::Terminal.
 */
#include "core/internal/session/host/terminals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/session/host/test_host.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/vt/terminal.h"

namespace corvane::session::host {
namespace {

// The host's log lines, kept for the test to search.
struct LogLines {
  // Guards text: the host's thread appends to it while the test's thread searches it.
  std::mutex mu;
  std::string text;

  // The logger holds a pointer to this object, so the LogLines must outlive whatever host logs
  // through it.
  log::Logger Logger() {
    return log::Logger([this](std::string_view line) {
      std::lock_guard<std::mutex> l(mu);
      text.append(line);
    });
  }
  // Whether one line holds every part.
  bool Has(std::initializer_list<std::string_view> parts) {
    std::lock_guard<std::mutex> l(mu);
    size_t from = 0;
    while (from < text.size()) {
      // Splitting relies on a newline after each entry. A last line without one ends at the end of
      // the text; from then becomes size + 1 and the loop stops.
      size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      std::string_view line = std::string_view(text).substr(from, end - from);
      bool all = true;
      for (std::string_view p : parts) all = all && line.find(p) != std::string_view::npos;
      if (all) return true;
      from = end + 1;
    }
    return false;
  }
};

// A terminal speaking frames on a blocking socket; a read waits 10 s at
// most, so that a broken host fails the test instead of hanging it.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path too long for sun_path is cut to fit and still ends in a zero byte, rather than
    // running past the array.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    // The limit covers receiving only. A send still blocks for as long as the host leaves the
    // socket unread, which InputWaitsForRoomWithoutLosingBytes relies on.
    timeval tv{10, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  int fd() const { return fd_.get(); }
  void Close() { fd_.reset(); }

  void Send(stream::Kind kind, std::string payload) {
    // A failed ASSERT here returns from Send alone; the test is marked failed but carries on with
    // its next statement.
    ASSERT_TRUE(stream::Write(fd_.get(), {kind, std::move(payload)}).ok());
  }
  void Hello(uint16_t cols, uint16_t rows) { Send(stream::KindHello, stream::Hello{1, cols, rows}.MarshalBinary()); }
  void Type(std::string bytes) { Send(stream::KindData, std::move(bytes)); }
  void Resize(uint16_t cols, uint16_t rows) { Send(stream::KindResize, stream::Resize{cols, rows}.MarshalBinary()); }

  // The next frame, recorded; an error at the end or after 10 s.
  errs::Result<stream::Frame> Next() {
    auto f = stream::Read(fd_.get());
    if (f.ok()) {
      frames.push_back(*f);
      // Replay and output go into one string, so a wait does not depend on whether the text came
      // before or after the attach. Exit payloads are binary and stay out.
      if (f->kind == stream::KindData || f->kind == stream::KindReplay) seen += f->payload;
    }
    return f;
  }
  // Reads until the output seen so far contains want.
  ::testing::AssertionResult WaitFor(std::string_view want) {
    size_t from = 0;
    while (seen.find(want, from) == std::string::npos) {
      // The next search starts want.size() bytes before the old end, so text split over two frames
      // is still found without scanning everything again. With 20 bytes seen and 8 wanted it
      // starts at 12; a match that needs a new byte cannot begin before 13.
      from = seen.size() > want.size() ? seen.size() - want.size() : 0;
      auto f = Next();
      if (!f.ok()) return ::testing::AssertionFailure() << "waiting for " << want << ": " << f.error() << "; seen: " << seen;
    }
    return ::testing::AssertionSuccess();
  }
  // Reads to the end of the stream; true when it ended cleanly.
  bool ReadToEnd() {
    for (;;) {
      auto f = Next();
      // A reset counts as a clean end because closing a Unix socket that still holds unread input,
      // as after a refused frame, gives the peer ECONNRESET instead of end of file. The 10 s
      // time-out is neither, and returns false.
      if (!f.ok()) return f.error() == stream::ErrEOF || errs::Is(f.error(), sys::ErrConnReset);
    }
  }

  // Every frame Next has read, in order of arrival, whichever helper asked for it.
  std::vector<stream::Frame> frames;
  // The payloads of data and replay frames joined together. It is not cleared, so a wait for text
  // that came earlier succeeds at once; tests use fresh words or include what surrounds them.
  std::string seen;

 private:
  sys::Fd fd_;
};

// A running host with its directory, log and attach server. The order of the members matters: host
// is declared after dir and logs, so it is destroyed first, and its destructor joins the thread
// that still uses both.
struct Session {
  testsupport::TempDir dir;
  LogLines logs;
  std::unique_ptr<RunningHost> host;
  // Owned by the host. Use it only inside host->On, since the server belongs to the loop's thread.
  Terminals* terminals = nullptr;
  std::string io;

  explicit Session(std::vector<std::string> command, TerminalsOptions opts = {},
                   std::function<void(Config&)> change = nullptr) {
    Config cfg = TestConfig(dir, std::move(command));
    cfg.log = logs.Logger();
    if (change) change(cfg);
    io = cfg.run_dir + "/" + cfg.id + ".io";
    host = std::make_unique<RunningHost>(cfg, [this, opts](Host& h) {
      auto t = std::make_unique<Terminals>(h, opts);
      // The plain pointer is taken before the move, which leaves t empty.
      terminals = t.get();
      h.SetAttachServer(std::move(t));
    });
    EXPECT_TRUE(host->start_error().ok()) << host->start_error();
  }

  // The state is read on the host's thread through On, so it cannot change halfway through the
  // read.
  uint32_t Attaches() { return host->On([](Host& h) { return h.info().attaches; }); }
  std::pair<int, int> Size() {
    return host->On([](Host& h) { return std::pair<int, int>(h.info().cols, h.info().rows); });
  }
  ::testing::AssertionResult WaitAttaches(uint32_t n) {
    // A hello or a closed socket is noticed on a later turn of the loop, so the count has to be
    // polled rather than read once.
    return testsupport::WaitUntil("attaches " + std::to_string(n), [&] { return Attaches() == n; });
  }
};

// A shell loop that prints the terminal size for every line typed.
const std::vector<std::string> kSizeLoop = {"/bin/sh", "-c", "while read l; do echo \"size:$(stty size)\"; done"};

// Each size check uses numbers not used before, so it shows which terminal the host followed. stty
// prints rows first: a hello of 90 by 30 appears as "size:30 90".
TEST(Terminals, OutputReachesEveryTerminalAndTheSizeFollowsTheActiveOne) {
  Session s(kSizeLoop);
  Client a(s.io), b(s.io);
  a.Hello(90, 30);
  ASSERT_TRUE(a.Next().ok());  // the replay
  EXPECT_EQ(a.frames[0].kind, stream::KindReplay);
  ASSERT_TRUE(s.WaitAttaches(1));
  EXPECT_EQ(s.Size(), std::make_pair(90, 30));
  b.Hello(100, 40);
  ASSERT_TRUE(b.Next().ok());
  ASSERT_TRUE(s.WaitAttaches(2));
  EXPECT_EQ(s.Size(), std::make_pair(100, 40));

  // A types: it is active again, the program sees its size, both see it.
  a.Type("x\r");
  ASSERT_TRUE(a.WaitFor("size:30 90"));
  ASSERT_TRUE(b.WaitFor("size:30 90"));
  // A resize of the inactive terminal is only recorded.
  b.Resize(120, 50);
  a.Resize(70, 20);
  ASSERT_TRUE(testsupport::WaitUntil("active resize applied", [&] { return s.Size() == std::make_pair(70, 20); }));
  // B's resize and this line travel on the same connection, so the resize has been recorded by the
  // time the typing makes B active.
  b.Type("y\r");
  ASSERT_TRUE(a.WaitFor("size:50 120"));
  ASSERT_TRUE(b.WaitFor("size:50 120"));
  // Sizes of 0 change nothing.
  b.Resize(0, 10);
  b.Type("z\r");
  // The plain size is already in seen from the round before. Including the echoed z between two
  // sizes makes the wait match only the new answer.
  ASSERT_TRUE(b.WaitFor("size:50 120\r\nz\r\nsize:50 120"));

  // The active one leaves: the other takes over with its last size.
  b.Close();
  ASSERT_TRUE(s.WaitAttaches(1));
  // A's 70 by 20 was set while A was active, and has to survive the time B spent as the active
  // one.
  EXPECT_EQ(s.Size(), std::make_pair(70, 20));
  EXPECT_TRUE(s.logs.Has({"\"msg\":\"detached\"", "\"attaches\":1"}));
}

// The visible screen and cursor of a terminal, as text.
std::string ScreenText(vt::Terminal& t) {
  // Full-screen programs draw on the alternate screen; while one is in use, the primary screen is
  // not what the user sees.
  const vt::Screen& screen = t.Alternate() ? *t.Alternate() : t.Primary();
  std::string out;
  for (int r = 0; r < screen.rows(); ++r) {
    for (int c = 0; c < screen.cols(); ++c) {
      uint32_t ch = screen.At(r, c).ch;
      // A wide character takes two cells. Its second cell is skipped, so the character gives one
      // '?' and not two.
      if (ch == vt::kWideTail) continue;
      // Everything beyond ASCII becomes '?', so this text cannot tell two such characters apart.
      out.push_back(ch == vt::kBlank ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    out.push_back('\n');
  }
  return out + "cursor " + std::to_string(t.CursorRow()) + "," + std::to_string(t.CursorCol());
}

vt::Terminal NewTerminal(uint16_t cols, uint16_t rows) {
  vt::Options o;
  o.cols = cols;
  o.rows = rows;
  auto t = vt::Terminal::New(o);
  EXPECT_TRUE(t.ok());
  return std::move(*t);
}

TEST(Terminals, LateAttachToAFullScreenProgramSeesTheSameScreen) {
  testsupport::TempDir files;
  std::string text;
  // Sixty lines are more than the 24 rows, so the file fills the screen.
  for (int i = 1; i <= 60; ++i) text += "line " + std::to_string(i) + " of the file\n";
  std::string path = files.Write("notes.txt", text);
  // The flags keep vim from reading a vimrc or viminfo and from making a swap file, so the screen
  // does not depend on the user's settings.
  Session s({"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-N", "-n", path});
  Client a(s.io);
  a.Hello(80, 24);
  ASSERT_TRUE(a.WaitFor("line 3 of the file"));
  a.Type("12G");
  a.Type("ccchanged here\x1b");
  ASSERT_TRUE(a.WaitFor("changed here"));
  // Let vim finish drawing: a marker through the status line.
  a.Type(":echo 'drawn-now'\r");
  ASSERT_TRUE(a.WaitFor("drawn-now"));

  Client b(s.io);
  b.Hello(80, 24);
  ASSERT_TRUE(b.Next().ok());
  ASSERT_EQ(b.frames[0].kind, stream::KindReplay);
  // Whatever A was still to read before B's replay.
  a.Type(":echo 'second-mark'\r");
  // Both clients read up to the same new text, so the two recordings end at the same point in the
  // program's output.
  ASSERT_TRUE(a.WaitFor("second-mark"));
  ASSERT_TRUE(b.WaitFor("second-mark"));

  vt::Terminal watched = NewTerminal(80, 24);
  watched.Write(a.seen);
  vt::Terminal late = NewTerminal(80, 24);
  late.Write(b.seen);  // small: a large single write overflows libvterm's stack
  std::string screen = ScreenText(watched);
  // Checked first because two blank screens would also be equal.
  EXPECT_NE(screen.find("changed here"), std::string::npos) << screen;
  EXPECT_EQ(ScreenText(late), screen);
  a.Type(":q!\r");
}

TEST(Terminals, ExitFrameEndsEveryAttachAndLateOnesGetReplayThenExit) {
  Session s({"/bin/sh", "-c", "read x; echo bye-now; exit 3"});
  Client a(s.io);
  a.Hello(80, 24);
  ASSERT_TRUE(a.Next().ok());
  a.Type("\r");
  ASSERT_TRUE(a.ReadToEnd());
  // At least the replay and the exit frame; how many data frames lie between them depends on how
  // the output was cut into chunks.
  ASSERT_GE(a.frames.size(), 2u);
  EXPECT_NE(a.seen.find("bye-now"), std::string::npos);
  const stream::Frame& last = a.frames.back();
  ASSERT_EQ(last.kind, stream::KindExit);
  EXPECT_EQ(stream::Exit::UnmarshalBinary(last.payload)->code, 3);
  // The late client must find no terminal left, so that it tests an attach after the exit.
  ASSERT_TRUE(s.WaitAttaches(0));

  Client late(s.io);
  late.Hello(80, 24);
  ASSERT_TRUE(late.ReadToEnd());
  // Exactly two: what the program printed is in the replay and must not come again as data.
  ASSERT_EQ(late.frames.size(), 2u);
  EXPECT_EQ(late.frames[0].kind, stream::KindReplay);
  EXPECT_NE(late.seen.find("bye-now"), std::string::npos);
  EXPECT_EQ(late.frames[1].kind, stream::KindExit);
}

TEST(Terminals, BadPeersAreClosedAndTheOthersCarryOn) {
  // The short limit serves the first case, which sends nothing, and the last, which leaves a frame
  // unfinished. Each would otherwise take the default 5 s.
  Session s({"/bin/cat"}, TerminalsOptions{.hello_timeout = std::chrono::milliseconds(300)});
  Client good(s.io);
  good.Hello(80, 24);
  ASSERT_TRUE(good.Next().ok());
  struct Case {
    std::function<void(Client&)> act;
    std::string msg, err;
  } cases[] = {
      {[](Client&) {}, "\"msg\":\"attach without hello\"", "\"err\":\"no hello within 300ms\""},
      {[](Client& c) { c.Type("ls\r"); }, "\"msg\":\"attach without hello\"", ""},
      {[](Client& c) { c.Send(stream::KindHello, "abcd"); },
       "\"msg\":\"bad hello\"", "\"err\":\"stream: hello payload is 4 bytes, want at least 5\""},
      {[](Client& c) { c.Send(9, "x"); }, "\"msg\":\"attach without hello\"", "\"err\":\"stream: unknown frame kind 9\""},
      {[](Client& c) {
         // The valid hello registers the client first. The same bad frame is then logged as
         // "closing attach" instead of "attach without hello".
         c.Hello(80, 24);
         c.Send(9, "x");
       },
       "\"msg\":\"closing attach\"", "\"err\":\"stream: unknown frame kind 9\""},
      {[](Client& c) {
         c.Hello(80, 24);
         // Only the header is sent, so the host must refuse on the announced length without
         // waiting for a payload.
         auto h = stream::Header(stream::KindData, stream::MaxPayload + 1);
         ASSERT_TRUE(sys::WriteAll(c.fd(), std::string(h.data(), h.size())).ok());
       },
       "\"msg\":\"closing attach\"", "\"err\":\"stream: payload of 1048577 bytes exceeds maximum 1048576\""},
      {[](Client& c) {
         c.Hello(80, 24);
         c.Send(stream::KindReplay, "");
       },
       "\"msg\":\"closing attach\"", "\"err\":\"client sent frame kind 2\""},
      {[](Client& c) {
         c.Hello(80, 24);
         c.Send(stream::KindResize, "abc");
       },
       "\"msg\":\"closing attach\"", "\"err\":\"stream: resize payload is 3 bytes, want at least 4\""},
      // Sizes beyond any screen never reach it.
      {[](Client& c) { c.Hello(1001, 24); },
       "\"msg\":\"bad hello\"", "\"err\":\"stream: hello of 1001x24 exceeds maximum 1000x1000\""},
      {[](Client& c) {
         c.Hello(80, 24);
         c.Hello(80, 1001);
       },
       "\"msg\":\"closing attach\"", "\"err\":\"stream: hello of 80x1001 exceeds maximum 1000x1000\""},
      {[](Client& c) {
         c.Hello(80, 24);
         c.Resize(2000, 1000);
       },
       "\"msg\":\"closing attach\"", "\"err\":\"stream: resize to 2000x1000 exceeds maximum 1000x1000\""},
      // A frame begun and left unfinished gets the hello's time.
      {[](Client& c) {
         c.Hello(80, 24);
         // This length is the largest allowed, so the header passes. Ten of the 1048576 bytes
         // follow, and the time limit has to end the wait for the rest.
         auto h = stream::Header(stream::KindData, stream::MaxPayload);
         ASSERT_TRUE(sys::WriteAll(c.fd(), std::string(h.data(), h.size()) + "part of it").ok());
       },
       "\"msg\":\"closing attach\"", "\"err\":\"frame not finished within 300ms\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    Client bad(s.io);
    c.act(bad);
    // True only if the host closed the connection; a client left open would run into its 10 s read
    // limit.
    EXPECT_TRUE(bad.ReadToEnd()) << c.msg;
    EXPECT_TRUE(testsupport::WaitUntil(c.msg + c.err, [&] { return s.logs.Has({c.msg, c.err}); }));
    // The good terminal still types and sees the program's answer.
    std::string word = "still-here-" + std::to_string(++n);
    good.Type(word + "\r");
    // The word comes twice: once as the terminal's echo and once from cat.
    ASSERT_TRUE(good.WaitFor(word + "\r\n" + word)) << c.msg;
    // The refused sizes, such as 1001x24 or 2000x1000, must not have reached the pseudo-terminal.
    EXPECT_EQ(s.Size(), std::pair(80, 24)) << c.msg << c.err;
  }
  ASSERT_TRUE(s.WaitAttaches(1));
}

TEST(Terminals, StalledTerminalDoesNotSlowTheOtherAndIsDropped) {
  // 2 MiB once a line comes; one terminal never reads.
  Session s({"/bin/sh", "-c", "read x; head -c 2097152 /dev/zero | tr '\\0' x; echo; echo all-done; read y"},
            TerminalsOptions{.stall = std::chrono::milliseconds(1500)});
  // The stalled client sends its hello and then reads nothing, not even its replay, so its socket
  // buffer fills and then its queue.
  Client stalled(s.io), reader(s.io);
  stalled.Hello(80, 24);
  reader.Hello(80, 24);
  ASSERT_TRUE(reader.Next().ok());
  ASSERT_TRUE(s.WaitAttaches(2));
  reader.Type("\r");
  ASSERT_TRUE(reader.WaitFor("all-done"));  // while the other is stalled
  ASSERT_TRUE(testsupport::WaitUntil("stalled dropped", [&] { return s.logs.Has({"dropping stalled attach"}); }));
  EXPECT_TRUE(s.logs.Has({"\"msg\":\"dropping stalled attach\"", "\"stall\":\"1.5s\""}));
  // The program is still waiting in "read y", so the count of 1 is the reader, not yet ended by an
  // exit frame.
  ASSERT_TRUE(s.WaitAttaches(1));
}

TEST(Terminals, FullQueueIsAnsweredWithAResyncAndAFreshReplay) {
  Session s({"/bin/sh", "-c",
             "read x; head -c 2000000 /dev/zero | tr '\\0' y | fold -w 100; echo the-end; : > written; read y"},
            TerminalsOptions{.stall = std::chrono::minutes(1), .queue = 8},
            [](Config& c) { c.scrollback_bytes = 64 << 10; });  // replays stay small
  // With 8 frames of queue and about 20000 lines of output the queue must overflow. The long stall
  // time-out keeps the host from dropping the client while it deliberately does not read.
  Client slow(s.io);
  slow.Hello(80, 24);
  ASSERT_TRUE(slow.Next().ok());
  slow.Type("\r");
  // Not reading until the program is done: the queue fills behind the socket.
  std::string written = s.dir / "written";
  // The file is made after the last line is printed. Its appearance while the client reads nothing
  // shows that the program was not held up.
  ASSERT_TRUE(testsupport::WaitUntil("output written", [&] { return access(written.c_str(), F_OK) == 0; },
                                     std::chrono::seconds(60)));
  ASSERT_TRUE(slow.WaitFor("the-end"));
  EXPECT_TRUE(s.logs.Has({"\"msg\":\"resynced slow attach\"", "\"resyncs\":1"}));
  // After the mark comes a replay, before any more output.
  bool checked = false;
  for (size_t i = 0; i + 1 < slow.frames.size(); ++i) {
    // An empty data frame is the resynchronisation mark.
    if (slow.frames[i].kind == stream::KindData && slow.frames[i].payload.empty()) {
      EXPECT_EQ(slow.frames[i + 1].kind, stream::KindReplay);
      checked = true;
    }
  }
  // Without this the loop would also pass when no mark came at all.
  EXPECT_TRUE(checked);
  // The screen after all that is the program's last.
  vt::Terminal t = NewTerminal(80, 24);
  size_t last_mark = 0;
  for (size_t i = 0; i < slow.frames.size(); ++i) {
    if (slow.frames[i].kind == stream::KindData && slow.frames[i].payload.empty()) last_mark = i;
  }
  // Output before the last mark has a gap in it. The replay after the mark must be enough to
  // rebuild the screen, so the fresh terminal is given nothing earlier.
  for (size_t i = last_mark; i < slow.frames.size(); ++i) t.Write(slow.frames[i].payload);
  EXPECT_NE(ScreenText(t).find("the-end"), std::string::npos);
  EXPECT_EQ(s.Attaches(), 1u);
}

TEST(Terminals, LargeReplayComesInFramesOfAtMostTheLargestPayload) {
  // Coloured lines enough for a replay of several MiB from the scrollback.
  Session s({"/bin/sh", "-c",
             "printf '\\033[33m'; head -c 3000000 /dev/zero | tr '\\0' y | fold -w 75; printf '\\033[0m\\n';"
             " echo last-line; read x; echo after-replay"},
            {}, [](Config& c) { c.scrollback_bytes = 64 << 20; });
  Client watcher(s.io);
  watcher.Hello(80, 24);
  ASSERT_TRUE(watcher.WaitFor("last-line"));
  Client late(s.io);
  late.Hello(80, 24);
  // Everything before the output that typing brings is the replay.
  late.Type("\r");
  std::vector<size_t> sizes;
  std::string replay;
  for (;;) {
    auto f = late.Next();
    ASSERT_TRUE(f.ok()) << f.error();
    if (f->kind == stream::KindData) break;
    ASSERT_EQ(f->kind, stream::KindReplay);
    EXPECT_LE(f->payload.size(), stream::MaxPayload);
    sizes.push_back(f->payload.size());
    replay += f->payload;
  }
  // More than 2 MiB cannot fit in two frames of at most 1 MiB each, hence three.
  EXPECT_GE(sizes.size(), 3u) << replay.size();
  EXPECT_GE(replay.size(), 2u << 20);
  vt::Terminal t = NewTerminal(80, 24);
  // Written in pieces of 32 KiB because one large write overflows libvterm's stack.
  for (size_t at = 0; at < replay.size(); at += 32768) t.Write(std::string_view(replay).substr(at, 32768));
  EXPECT_NE(ScreenText(t).find("last-line"), std::string::npos) << ScreenText(t);
}

TEST(Terminals, HelloAgainMakesATerminalActive) {
  Session s(kSizeLoop);
  Client a(s.io), b(s.io);
  a.Hello(90, 30);
  ASSERT_TRUE(a.Next().ok());
  b.Hello(100, 40);
  ASSERT_TRUE(b.Next().ok());
  ASSERT_TRUE(s.WaitAttaches(2));
  // B was active at 100x40. A resize from A would only have been recorded, so a change to 91x31
  // shows that the second hello made A active.
  a.Hello(91, 31);
  ASSERT_TRUE(testsupport::WaitUntil("a active", [&] { return s.Size() == std::make_pair(91, 31); }));
}

TEST(Terminals, FirstAttachStartsADeferredCommand) {
  Session s({"/bin/sh", "-c", "echo started-$PPID; read x"}, {},
            [](Config& c) { c.start_on_attach = std::chrono::seconds(60); });
  // Read before any client connects: the command must still be pending here, so that its start can
  // be put down to the hello.
  EXPECT_TRUE(s.host->On([](Host& h) { return h.info().pending; }));
  Client a(s.io);
  a.Hello(100, 30);
  ASSERT_TRUE(a.WaitFor("started-"));
  EXPECT_FALSE(s.host->On([](Host& h) { return h.info().pending; }));
  // The hello's size has replaced the 80x24 from TestConfig.
  EXPECT_EQ(s.Size(), std::make_pair(100, 30));
}

TEST(Terminals, SeveralTerminalsAtOnce) {
  Session s({"/bin/cat"});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Client>(s.io));
    clients.back()->Hello(80, 24);
    ASSERT_TRUE(clients.back()->Next().ok());
  }
  ASSERT_TRUE(s.WaitAttaches(8));
  clients[3]->Type("everyone\r");
  for (auto& c : clients) ASSERT_TRUE(c->WaitFor("everyone\r\neveryone"));
}

// Terminal queries: a size query goes to the active terminal alone, and the
// host's own cursor report, asked after it, waits for its answer.
const char kAskSizeThenCursor[] =
    "stty raw -echo; dd bs=1 count=1 of=/dev/null 2>/dev/null; printf '\\033[18t\\033[6n';"
    " r=$(dd bs=1 count=%d 2>/dev/null | tr '\\033' E); printf 'got:%%s:end\\r\\n' \"$r\"; cat >/dev/null";

std::string Script(const char* format, int n) {
  char buf[512];
  // The format is expanded twice. Here %d becomes n and each %% a single %, which leaves %s for
  // the shell's own printf.
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

TEST(Terminals, HostRepliesWaitForTheActiveTerminalsAnswer) {
  // Sixteen bytes are both answers: ESC[8;24;80t is 10, and a cursor report with a one-digit row
  // and column, such as ESC[1;2R, is 6. The script prints only when it has them all.
  Session s({"/bin/sh", "-c", Script(kAskSizeThenCursor, 16)});
  Client other(s.io), active(s.io);
  other.Hello(80, 24);
  ASSERT_TRUE(other.Next().ok());
  active.Hello(80, 24);
  ASSERT_TRUE(active.Next().ok());
  // The single byte lets the script's first dd finish, so the queries are sent only after both
  // terminals are attached.
  active.Type("g");
  ASSERT_TRUE(active.WaitFor("\x1b[18t"));
  active.Type("\x1b[8;24;80t");
  // The terminal's answer first, then the host's (the row and column
  // depend on whether the "g" was echoed before the echo went off).
  ASSERT_TRUE(active.WaitFor(":end"));
  EXPECT_NE(active.seen.find("got:E[8;24;80tE[1;"), std::string::npos) << active.seen;
  // Reading up to the end mark first gives the checks below their meaning: a query sent to this
  // terminal would already be in seen.
  ASSERT_TRUE(other.WaitFor(":end"));
  // Neither query reached the other terminal; the cursor report no one.
  EXPECT_EQ(other.seen.find("\x1b[18t"), std::string::npos);
  EXPECT_EQ(other.seen.find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(active.seen.find("\x1b[6n"), std::string::npos);
}

TEST(Terminals, HostRepliesGoWhenNoAnswerComes) {
  // Six bytes are the cursor report alone, as this terminal leaves the size query unanswered.
  Session s({"/bin/sh", "-c", Script(kAskSizeThenCursor, 6)});
  Client active(s.io);
  active.Hello(80, 24);
  ASSERT_TRUE(active.Next().ok());
  active.Type("g");
  ASSERT_TRUE(active.WaitFor("\x1b[18t"));
  ASSERT_TRUE(active.WaitFor("R:end"));
  EXPECT_NE(active.seen.find("got:E[1;"), std::string::npos) << active.seen;
}

TEST(Terminals, ColourQueriesAreAnsweredFromWhatTerminalsReported) {
  Session s({"/bin/sh", "-c",
             "stty raw -echo; dd bs=1 count=25 of=/dev/null 2>/dev/null; : > learnt; dd bs=1 count=1 of=/dev/null 2>/dev/null;"
             " printf '\\033]11;?\\007'; r=$(dd bs=1 count=24 2>/dev/null | tr '\\033\\007' EB);"
             " printf 'got:%s:end' \"$r\" > answer.txt; cat >/dev/null"});
  {
    // The inner block closes this client at its end. No terminal is then left to answer the colour
    // query, so the reply has to come from what the host kept.
    Client a(s.io);
    a.Hello(80, 24);
    ASSERT_TRUE(a.Next().ok());
    // These are the 25 bytes the script's first dd takes: 23 up to the last zero, then ESC and a
    // backslash.
    a.Type("\x1b]11;rgb:0000/0000/0000\x1b\\");
    std::string learnt = s.dir / "learnt";
    ASSERT_TRUE(testsupport::WaitUntil("report taken", [&] { return access(learnt.c_str(), F_OK) == 0; }));
  }
  ASSERT_TRUE(s.WaitAttaches(0));
  v1::SendInputRequest req;
  req.set_data("g");
  // With no terminal attached, the byte that releases the query has to go in through the control
  // interface.
  EXPECT_EQ(s.host->On([req](Host& h) { return Control(h).SendInput(req); }).code, grpc::StatusCode::OK);
  std::string path = s.dir / "answer.txt";
  ASSERT_TRUE(testsupport::WaitUntil("answered", [&] {
    // The query ended in BEL, and so does the answer, shown as B, although the report ended in ESC
    // and a backslash. That makes it 24 bytes, the count the script reads.
    return testsupport::ReadFile(path) == "got:E]11;rgb:0000/0000/0000B:end";
  })) << testsupport::ReadFile(path);
}

TEST(Terminals, InputWaitsForRoomWithoutLosingBytes) {
  // 6 MiB, beyond the 4 MiB of the input queue, in frames of the largest
  // payload and in small frames, many of which come in one read.
  for (size_t frame : {stream::MaxPayload, size_t{3000}}) {
    SCOPED_TRACE(frame);
    const size_t total = 6 * stream::MaxPayload;
    // The program reads nothing until the file "go" appears.
    Session s({"/bin/sh", "-c", "stty raw -echo; : > raw; while [ ! -e go ]; do sleep 0.05; done; head -c " +
                                    std::to_string(total) + " | wc -c > count.txt"});
    Client a(s.io);
    a.Hello(80, 24);
    ASSERT_TRUE(a.Next().ok());
    // Typed before raw mode, a line without an end would overflow.
    ASSERT_TRUE(testsupport::WaitUntil("raw mode", [&] { return std::filesystem::exists(s.dir / "raw"); }));
    // The writes block once the queue is full.
    std::thread typist([&] {
      std::string block(frame, 'k');
      // The last frame carries the remainder: at 3000 bytes, 2097 full frames make 6291000 and the
      // last one has 456.
      for (size_t sent = 0; sent < total; sent += frame) a.Type(block.substr(0, std::min(frame, total - sent)));
    });
    EXPECT_TRUE(testsupport::WaitUntil("input waits", [&] {
      return s.host->On([&](Host&) { return s.terminals->InputWaiting(); });
    }));
    testsupport::WriteFile(s.dir / "go", "");
    typist.join();
    std::string path = s.dir / "count.txt";
    // The shell creates the file empty before wc writes to it, so the wait is for the newline that
    // ends the number.
    ASSERT_TRUE(testsupport::WaitUntil("counted", [&] { return testsupport::ReadFile(path).find('\n') != std::string::npos; }));
    EXPECT_EQ(std::stoul(testsupport::ReadFile(path)), total);
    EXPECT_FALSE(s.host->On([&](Host&) { return s.terminals->InputWaiting(); }));
  }
}

TEST(Terminals, KeysSentTogetherAllArriveInOrder) {
  // More one-key frames than are taken in one turn, sent in one write with
  // nothing after them.
  const int keys = 500;
  Session s({"/bin/sh", "-c", "stty raw -echo; : > raw; head -c " + std::to_string(keys) + " > got.txt"});
  Client a(s.io);
  a.Hello(80, 24);
  ASSERT_TRUE(a.Next().ok());
  ASSERT_TRUE(testsupport::WaitUntil("raw mode", [&] { return std::filesystem::exists(s.dir / "raw"); }));
  std::string wire, want;
  for (int i = 0; i < keys; ++i) {
    // The keys run through the alphabet again and again, so a lost or swapped key changes the
    // result, which a single repeated letter would not show.
    std::string key(1, static_cast<char>('a' + i % 26));
    auto h = stream::Header(stream::KindData, 1);
    wire.append(h.data(), h.size()).append(key);
    want += key;
  }
  // After this write the socket brings nothing more. Frames already read ahead must be handled on
  // later turns without waiting for new input, or the last keys would stay behind.
  ASSERT_TRUE(sys::WriteAll(a.fd(), wire).ok());
  std::string path = s.dir / "got.txt";
  EXPECT_TRUE(testsupport::WaitUntil("all keys", [&] { return testsupport::ReadFile(path).size() == want.size(); }));
  EXPECT_EQ(testsupport::ReadFile(path), want);
}

}  // namespace
}  // namespace corvane::session::host
