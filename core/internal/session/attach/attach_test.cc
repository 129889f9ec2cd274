/*
 * Checks the attach client from its pieces up to the whole. The relay, the detach key and the
 * terminal helpers are called directly over pipes and ptys; then Run goes on a thread of its own
 * while the test plays the session through ScriptedHost on a real socket. A test that attaches
 * calls Start, then Accept, which reads the hello. By then Run has taken over the signals and set
 * raw mode, so later checks and kills do not race with its setup. Frames are built by hand from
 * plain numbers, so the client's encoding is held against fixed bytes.
 */
#include "core/internal/session/attach/attach.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/internal/session/attach/detach_key.h"
#include "core/internal/session/attach/relay.h"
#include "core/internal/session/attach/terminal.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::session::attach {
namespace {

// Longer than the 10 second waits inside ScriptedHost, so a silent client shows up there first.
constexpr auto kLimit = std::chrono::seconds(20);

// One kind byte, the payload's length as four bytes with the highest first, then the payload:
// Frame(3, "ab") gives 03 00 00 00 02 'a' 'b'.
std::string Frame(uint8_t kind, std::string_view payload) {
  std::string f(1, static_cast<char>(kind));
  auto n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>((n >> shift) & 0xff));
  return f.append(payload);
}

std::string Replay(std::string_view p) { return Frame(2, p); }
std::string Data(std::string_view p) { return Frame(3, p); }
// The cast to unsigned keeps the bit pattern, so -1 goes out as four ff bytes and must come back
// as -1.
std::string Exit(int32_t code) {
  auto c = static_cast<uint32_t>(code);
  return Frame(5, std::string{static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                              static_cast<char>(c)});
}

// Everything readable on fd within a short while after the first byte.
std::string Drain(int fd, std::chrono::milliseconds first = std::chrono::milliseconds(10000)) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  // The long wait covers only the first byte. After that a gap of 100 ms counts as the end, so a
  // writer that pauses longer is cut off.
  int wait = static_cast<int>(first.count());
  while (poll(&p, 1, wait) == 1) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    // A hang-up also makes poll return 1; the read then gives 0 or an error, which ends the loop
    // without waiting out the gap.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    wait = 100;
  }
  return got;
}

// Reads fd until got ends with want or the limit passes.
std::string ReadUntil(int fd, std::string_view want) {
  // Stops as soon as want appears anywhere in got, so bytes that came in the same read may follow
  // it. On a timeout the partial text is returned, and the caller's comparison shows it.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polls in slices of 100 ms so that the deadline is looked at again even when nothing arrives.
    if (poll(&p, 1, 100) != 1) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// ---- the relay

struct RelayCase {
  std::string name;
  // What the relay is told about its output. The descriptor itself is a pipe in each case, so its
  // bytes can be read back.
  bool terminal;
  std::vector<std::string> frames;
  std::string out;
};

TEST(RelayTest, ReplaysStartOnACleanScreen) {
  // Cursor to the top left, then erase the screen.
  const std::string clear = "\x1b[H\x1b[2J";
  // ESC c, the full terminal reset. The literal is in two parts because c is a hex digit and would
  // otherwise be read as part of the \x escape.
  const std::string reset = "\x1b" "c";
  // A first replay clears a terminal, and replays directly after it continue on the same screen.
  // Once data has been shown, the next replay is preceded by a reset. An empty data frame prints
  // nothing but counts as such data, on a file too: A, "", C, D gives clear, A, reset, CD.
  RelayCase cases[] = {
      {"one replay on a terminal", true, {Replay("A"), Data("b")}, clear + "Ab"},
      {"two replays: one clearing", true, {Replay("A"), Replay("B"), Data("c")}, clear + "ABc"},
      {"not a terminal: no clearing", false, {Replay("A"), Replay("B")}, "AB"},
      {"replay after data: reset", true, {Replay("A"), Data("b"), Replay("C")}, clear + "Ab" + reset + "C"},
      {"resync mark then replay", true, {Replay("A"), Data(""), Replay("C"), Replay("D")}, clear + "A" + reset + "CD"},
      {"resync on a file", false, {Data("x"), Data(""), Replay("C")}, "x" + reset + "C"},
      {"empty replay clears", true, {Replay(""), Data("x")}, clear + "x"},
      {"unknown kinds ignored", true, {Frame(9, "zz"), Frame(1, "hello"), Data("x")}, "x"},
  };
  for (const RelayCase& c : cases) {
    // Pieces of 1 and 3 bytes split the 5-byte headers and the payloads over several Feed calls;
    // the largest piece passes the whole stream at once. The output must not depend on the cut.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      sys::Fd r(p[0]), w(p[1]);
      Relay relay(w.get(), c.terminal);
      std::string all;
      for (const std::string& f : c.frames) all += f;
      for (size_t at = 0; at < all.size(); at += piece) {
        // No case holds an exit frame, so Feed must not report an end. Nothing reads the pipe
        // meanwhile; these few bytes fit in its buffer.
        EXPECT_FALSE(relay.Feed(std::string_view(all).substr(at, piece)));
      }
      // With the write end closed, Drain meets the end of the pipe instead of waiting for a gap.
      w.reset();
      EXPECT_EQ(Drain(r.get()), c.out);
      EXPECT_EQ(relay.Closed().message(), "session closed");
    }
  }
}

TEST(RelayTest, EndsWithTheExitFrameOrABadFrame) {
  // The exit frame ends the relay even with a data frame behind it, and bytes past the first four
  // of its payload are ignored. The oversized case is a header alone: length 0x00100001 is
  // 1048577, one above the limit, and is refused before any payload arrives.
  struct Case {
    std::string name;
    std::string bytes;
    bool exited;
    int32_t code;
    std::string err;
  } cases[] = {
      {"exit 3", Data("x") + Exit(3) + Data("after"), true, 3, ""},
      {"exit -1", Exit(-1), true, -1, ""},
      {"exit with extra bytes", Frame(5, std::string("\0\0\0\x07zz", 6)), true, 7, ""},
      {"short exit", Frame(5, "abc"), false, 0, "decode exit: stream: exit payload is 3 bytes, want at least 4"},
      {"oversized", std::string("\x03\x00\x10\x00\x01", 5), false, 0,
       "read from session: stream: payload of 1048577 bytes exceeds maximum 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    sys::Fd r(p[0]), w(p[1]);
    Relay relay(w.get(), false);
    auto end = relay.Feed(c.bytes);
    // Feed itself must report the end, whether it is an exit or an error; Closed is not called
    // here.
    ASSERT_TRUE(end.has_value());
    if (c.exited) {
      ASSERT_TRUE(end->ok()) << end->error();
      EXPECT_TRUE((*end)->Exited);
      EXPECT_EQ((*end)->Code, c.code);
    } else {
      EXPECT_EQ(end->error().message(), c.err);
    }
  }
}

TEST(RelayTest, StreamEndingInsideAFrame) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sys::Fd r(p[0]), w(p[1]);
  Relay header(w.get(), false);
  // Three of the header's five bytes. Feed cannot tell yet that more will not come; only Closed
  // turns the leftover into an error.
  EXPECT_FALSE(header.Feed(std::string("\x03\x00\x00", 3)));
  EXPECT_EQ(header.Closed().message(), "read from session: stream: read header: unexpected EOF");
  Relay payload(w.get(), false);
  // Seven bytes are the full header and two of the six payload bytes, so the error names the
  // payload instead.
  EXPECT_FALSE(payload.Feed(Data("abcdef").substr(0, 7)));
  EXPECT_EQ(payload.Closed().message(), "read from session: stream: read payload: unexpected EOF");
  // A frame of exactly the limit is taken.
  Relay big(w.get(), false);
  // 1 << 20 is 1048576, the largest length allowed; one byte more is the oversized case above.
  std::string max = Data(std::string(1 << 20, 'x'));
  // A pipe's buffer is far smaller than this payload, so without a reader on another thread Feed
  // would block in its write.
  std::thread drain([&] { Drain(r.get()); });
  EXPECT_FALSE(big.Feed(max));
  w.reset();
  drain.join();
  EXPECT_EQ(big.Closed().message(), "session closed");
}

// ---- the detach key

TEST(DetachKeyTest, OnlyAWholeReadOfTheKeyDetaches) {
  auto keys = DetachSequences("");
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, *DetachSequences("ctrl-space"));
  // The key arrives as a NUL byte or as the escape sequence for code 32 with Ctrl. Only a read
  // equal to one of them counts, so two NULs in one read are data, and so is a sequence that is
  // cut short or has a byte after it. Strings with a NUL need an explicit length, since a plain
  // literal would end there.
  struct Case {
    std::string read;
    bool detach;
  } cases[] = {
      {std::string(1, '\0'), true},
      {"\x1b[32;5u", true},
      {std::string("\0\0", 2), false},
      {std::string("a\0", 2), false},
      {"\x1b[32;5ux", false},
      {"\x1b[32;5", false},
      {"", false},
  };
  // PrintToString makes NUL and escape bytes visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(IsDetach(*keys, c.read), c.detach) << testing::PrintToString(c.read);
  auto none = DetachSequences("none");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(IsDetach(*none, std::string(1, '\0')));
  EXPECT_EQ(DetachSequences("ctrl-a").error().message(), "unknown detach key \"ctrl-a\"");
}

// ---- the terminal

TEST(TerminalTest, SizeFallsBackTo80By24AndIsBounded) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The Fds own both ends from here on; the plain ints serve only as numbers for the calls below.
  sys::Fd m(master), s(slave);
  // winsize lists rows before columns, the reverse of the order used in the hello and resize
  // payloads.
  winsize ws{30, 100, 0, 0};
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(Size(slave).cols, 100);
  EXPECT_EQ(Size(slave).rows, 30);
  ws = {1200, 4000, 0, 0};  // more than the host takes
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(Size(slave).cols, 1000);
  EXPECT_EQ(Size(slave).rows, 1000);
  // A zero in one dimension discards both: the 100 columns are not combined with the default 24
  // rows.
  ws = {0, 100, 0, 0};
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(Size(slave).cols, 80);
  EXPECT_EQ(Size(slave).rows, 24);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sys::Fd r(p[0]), w(p[1]);
  EXPECT_EQ(Size(w.get()).cols, 80);
  EXPECT_FALSE(IsTerminal(w.get()));
  EXPECT_FALSE(IsTerminal(-1));
  EXPECT_TRUE(IsTerminal(slave));
}

TEST(TerminalTest, TerminalPathFindsTheDevice) {
  int master, slave;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  sys::Fd m(master), s(slave);
  auto path = TerminalPath(slave);
  ASSERT_TRUE(path.ok()) << path.error();
  // openpty filled name with the slave's path, which gives an independent answer to compare with.
  EXPECT_EQ(*path, name);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sys::Fd r(p[0]), w(p[1]);
  // A pipe is open but has no terminal device; -1 is not open at all. The two failures carry
  // different messages.
  EXPECT_EQ(TerminalPath(r.get()).error().message(), "cannot find the terminal device of stdin");
  EXPECT_EQ(TerminalPath(-1).error().message(), "stat terminal: bad file descriptor");
}

TEST(TerminalTest, RawModeIsUndone) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  sys::Fd m(master), s(slave);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  {
    // Restore is not called: leaving the block destroys raw, and that alone must put the
    // attributes back.
    auto raw = RawMode::Enter(slave);
    ASSERT_TRUE(raw.ok()) << raw.error();
    termios now;
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    // With these off, keys are neither echoed nor held until a newline, and Ctrl+C arrives as a
    // byte instead of raising a signal.
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // Return stays a carriage return, and Ctrl+S and Ctrl+Q reach the session instead of stopping
    // the output.
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    // A read returns as soon as one byte is there.
    EXPECT_EQ(now.c_cc[VMIN], 1);
  }
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(RawMode::Enter(-1).error().message(), "bad file descriptor");
}

// ---- Run against a scripted host on a real socket

struct Got {
  // Stays 0 when no whole header arrives, which matches none of the kinds the tests expect.
  uint8_t kind = 0;
  std::string payload;
};

// The host's end: a listener that takes one attach and speaks frames.
class ScriptedHost {
 public:
  // Listening starts here, so a client can connect before Accept is called; the kernel queues it.
  ScriptedHost() {
    auto l = unixsock::Listen(path_);
    EXPECT_TRUE(l.ok()) << l.error();
    listener_ = std::move(*l);
  }
  const std::string& path() const { return path_; }

  // Accepts the attach and reads its hello.
  Got Accept() {
    auto c = listener_.Accept();
    EXPECT_TRUE(c.ok()) << c.error();
    conn_ = std::move(*c);
    return Read();
  }

  Got Read() {
    Got g;
    std::string header = ReadExactly(5);
    if (header.size() < 5) return g;
    g.kind = static_cast<uint8_t>(header[0]);
    uint32_t n = 0;
    // Highest byte first: 0, 0, 1, 2 gives 258. Without the cast to unsigned char a byte from 0x80
    // up could be sign-extended and spoil the higher bits.
    for (int i = 1; i < 5; ++i) n = n << 8 | static_cast<unsigned char>(header[i]);
    g.payload = ReadExactly(n);
    return g;
  }

  // Expects the socket to take everything in one write, which suits the short scripts here. A
  // failed ASSERT leaves only this function, and the test goes on.
  void Send(const std::string& bytes) { ASSERT_EQ(write(conn_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void Close() { conn_.reset(); }
  // Whether the client closed its end.
  bool ClientGone() {
    pollfd p{conn_.get(), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    char c;
    // Only the end of the stream counts. A frame the test has not read yet would make this false,
    // so read what the client sent first.
    return read(conn_.get(), &c, 1) == 0;
  }

 private:
  std::string ReadExactly(size_t n) {
    std::string s;
    while (s.size() < n) {
      pollfd p{conn_.get(), POLLIN, 0};
      // The limit applies to each wait, not to the whole read. On a timeout or a closed connection
      // the caller gets the shorter string.
      if (poll(&p, 1, 10000) != 1) break;
      char buf[4096];
      // Never asks for more than is missing, as extra bytes would belong to the next frame and be
      // lost.
      ssize_t r = read(conn_.get(), buf, std::min(sizeof buf, n - s.size()));
      if (r <= 0) break;
      s.append(buf, static_cast<size_t>(r));
    }
    return s;
  }

  // The order of the members matters: path_ is built from dir_, and destruction runs backwards, so
  // the connection and the listener go before the directory.
  testsupport::TempDir dir_;
  std::string path_ = dir_ / "abcdefghijk2.io";
  unixsock::Listener listener_;
  sys::Fd conn_;
};

// The size as the client sends it, columns first and each number high byte first: 120 by 40 is 0,
// 120, 0, 40.
std::string Size(uint16_t cols, uint16_t rows) {
  return {static_cast<char>(cols >> 8), static_cast<char>(cols), static_cast<char>(rows >> 8), static_cast<char>(rows)};
}

using Outcome = errs::Result<Result>;

Options Opts(std::string socket, int in, int out, std::string key = "") {
  Options o;
  o.Socket = std::move(socket);
  o.In = in;
  o.Out = out;
  o.DetachKey = std::move(key);
  return o;
}

std::future<Outcome> Start(const ctx::Context& c, Options o) {
  // Run blocks until the attach ends, so it needs a real thread; a deferred call would not begin
  // until get. The lambda holds its own copies of the context and options. The future's destructor
  // waits for Run to return.
  return std::async(std::launch::async, [c, o] { return attach::Run(c, o); });
}

// Closing w gives the reader an end of file; closing r makes writes to w fail.
struct Pipe {
  Pipe() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    r.reset(p[0]);
    w.reset(p[1]);
  }
  sys::Fd r, w;
};

TEST(RunTest, PipesCarryKeysAndOutputUntilTheExitFrame) {
  ScriptedHost host;
  Pipe in, out;
  // Set on Run's thread and read here only after run.get(), which orders the two accesses.
  bool connected = false;
  Options o = Opts(host.path(), in.r.get(), out.w.get());
  o.OnConnected = [&connected] { connected = true; };
  auto run = Start(ctx::Background(), o);
  Got hello = host.Accept();
  EXPECT_EQ(hello.kind, 1);
  // The payload is a byte 1 and then the size. The output is a pipe without a window size, hence
  // 80 by 24.
  EXPECT_EQ(hello.payload, "\x01" + Size(80, 24));

  ASSERT_EQ(write(in.w.get(), "ls\r", 3), 3);
  // Taking this frame before the next write keeps the two inputs apart: bytes waiting together in
  // the pipe would be read at once and become a single frame.
  Got keys = host.Read();
  EXPECT_EQ(keys.kind, 3);
  EXPECT_EQ(keys.payload, "ls\r");
  // A pasted NUL among other bytes is data.
  ASSERT_EQ(write(in.w.get(), "a\0b", 3), 3);
  EXPECT_EQ(host.Read().payload, std::string("a\0b", 3));

  host.Send(Replay("screen") + Data("more"));
  EXPECT_EQ(ReadUntil(out.r.get(), "screenmore"), "screenmore");  // no clearing on a pipe
  // The end of the input does not end the attach.
  in.w.reset();
  host.Send(Data("!") + Exit(3));
  // Checked before get, which has no time limit of its own.
  ASSERT_EQ(run.wait_for(kLimit), std::future_status::ready);
  Outcome r = run.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->Exited);
  EXPECT_EQ(r->Code, 3);
  EXPECT_FALSE(r->Detached);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(host.ClientGone());
}

TEST(RunTest, InputFromAFileIsSentAndItsEndIgnored) {
  // Regular files and /dev/null cannot be watched: they are read as they
  // always are ready.
  testsupport::TempDir dir;
  std::string path = dir / "keys";
  {
    sys::Fd f(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(write(f.get(), "echo hi\r", 8), 8);
  }
  sys::Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  sys::Fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The file gives one frame of 8 bytes and ends at the next read; /dev/null ends at the first. In
  // both runs it is the exit frame that finishes the attach.
  for (int in : {file.get(), null.get()}) {
    ScriptedHost host;
    Pipe out;
    auto run = Start(ctx::Background(), Opts(host.path(), in, out.w.get()));
    host.Accept();
    if (in == file.get()) {
      EXPECT_EQ(host.Read().payload, "echo hi\r");
    }
    host.Send(Exit(0));
    ASSERT_EQ(run.wait_for(kLimit), std::future_status::ready);
    Outcome r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->Exited);
  }
}

TEST(RunTest, AnOutputWithoutReaderEndsNothing) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  sys::Fd m(master), s(slave);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ScriptedHost host;
  Pipe out;
  // Closed before Run starts, so writes of the screen fail from the first one on. The exit frame
  // must still be read and reported.
  out.r.reset();
  auto run = Start(ctx::Background(), Opts(host.path(), slave, out.w.get()));
  host.Accept();
  host.Send(Replay("screen") + Data("more") + Exit(0));
  ASSERT_EQ(run.wait_for(kLimit), std::future_status::ready);
  Outcome r = run.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->Exited);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  // The input was a terminal in raw mode, and it is restored although the restore sequence had no
  // reader.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(RunTest, TerminalDetachesAndIsRestored) {
  for (std::string key : {std::string(1, '\0'), std::string("\x1b[32;5u")}) {
    SCOPED_TRACE(testing::PrintToString(key));
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    sys::Fd m(master), s(slave);
    winsize ws{30, 100, 0, 0};
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    ScriptedHost host;
    auto run = Start(ctx::Background(), Opts(host.path(), slave, slave));
    EXPECT_EQ(host.Accept().payload, "\x01" + Size(100, 30));
    termios raw;
    // No wait is needed: raw mode is set before the hello goes out, and Accept has read the hello.
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);

    host.Send(Replay("hi"));
    // The master shows what Run wrote to the slave. Output processing is off, so the bytes come
    // through unchanged.
    EXPECT_EQ(ReadUntil(master, "hi"), "\x1b[H\x1b[2Jhi");
    // A window-size change sends the output terminal's new size.
    ws = {40, 120, 0, 0};
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    // The pty is not this process's controlling terminal, so the new size raises no signal here
    // and the test sends it.
    kill(getpid(), SIGWINCH);
    Got resize = host.Read();
    EXPECT_EQ(resize.kind, 4);
    EXPECT_EQ(resize.payload, Size(120, 40));

    // Writing to the master is typing. The key goes in as one write, since only a read that holds
    // all of it detaches.
    ASSERT_EQ(write(master, key.data(), key.size()), ssize_t(key.size()));
    ASSERT_EQ(run.wait_for(kLimit), std::future_status::ready);
    Outcome r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->Detached);
    EXPECT_FALSE(r->Exited);
    EXPECT_TRUE(host.ClientGone());
    // The key is not echoed in raw mode, so the restore sequence is all that is left to read.
    EXPECT_EQ(ReadUntil(master, RestoreSequence()), RestoreSequence());
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
  }
}

TEST(RunTest, WithoutADetachKeyCtrlSpaceIsData) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  sys::Fd m(master), s(slave);
  ScriptedHost host;
  auto run = Start(ctx::Background(), Opts(host.path(), slave, slave, "none"));
  host.Accept();
  ASSERT_EQ(write(master, "\0", 1), 1);
  EXPECT_EQ(host.Read().payload, std::string(1, '\0'));
  // Closing between frames without an exit frame gives the plain message.
  host.Close();
  ASSERT_EQ(run.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(run.get().error().message(), "session closed");
}

TEST(RunTest, EndsBySignalContextOrClosingHost) {
  struct Case {
    std::string name;
    std::function<void(ScriptedHost&, const ctx::CancelFunc&)> end;
    std::string err;
  } cases[] = {
      {"host closes", [](ScriptedHost& h, const ctx::CancelFunc&) { h.Close(); }, "session closed"},
      {"host closes inside a frame",
       [](ScriptedHost& h, const ctx::CancelFunc&) {
         // Five header bytes and three of the six payload bytes, so the stream ends inside the
         // payload.
         h.Send(Data("abcdef").substr(0, 8));
         h.Close();
       },
       "read from session: stream: read payload: unexpected EOF"},
      {"terminate", [](ScriptedHost&, const ctx::CancelFunc&) { kill(getpid(), SIGTERM); },
       "attach interrupted by terminated"},
      {"hang-up", [](ScriptedHost&, const ctx::CancelFunc&) { kill(getpid(), SIGHUP); }, "attach interrupted by hangup"},
      {"context", [](ScriptedHost&, const ctx::CancelFunc& cancel) { cancel(); }, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    Pipe in, out;
    auto [call, cancel] = ctx::WithCancel(ctx::Background());
    auto run = Start(call, Opts(host.path(), in.r.get(), out.w.get()));
    // kill reaches the whole test process. Run takes the signals over before it sends the hello,
    // so a SIGTERM after this point interrupts the attach instead of ending the tests.
    host.Accept();
    c.end(host, cancel);
    ASSERT_EQ(run.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(run.get().error().message(), c.err);
  }
  // The signals have their usual handling back.
  struct sigaction now {};
  // With no new action given, the call only reports the current one.
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(RunTest, FailuresBeforeTheAttachLeaveTheTerminalAlone) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  sys::Fd m(master), s(slave);
  testsupport::TempDir dir;
  std::string missing = dir / "none.io";
  // Called on this thread, as it fails before it would wait for anything.
  EXPECT_EQ(attach::Run(ctx::Background(), Opts(missing, slave, slave)).error().message(),
            "connect to session: dial unix " + missing + ": no such file or directory");
  // The socket is missing here as well, yet the error is about the key: the key is checked before
  // the dial.
  EXPECT_EQ(attach::Run(ctx::Background(), Opts(missing, slave, slave, "f1")).error().message(),
            "unknown detach key \"f1\"");
  // Nothing was written to the terminal.
  EXPECT_EQ(Drain(master, std::chrono::milliseconds(100)), "");
}

}  // namespace
}  // namespace corvane::session::attach
