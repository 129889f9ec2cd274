#include "app/Vitrel/Core/surface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/Vitrel/Core/launch.h"
#include "app/Vitrel/Core/loop_adapter.h"
#include "app/Vitrel/Core/program_clipboard.h"
#include "app/Vitrel/Core/test_loop.h"
#include "app/Vitrel/Core/test_screen.h"
#include "core/internal/loop/loop.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/temp_dir.h"

extern char** environ;

namespace corvane::vitrel {
namespace {

// The screen's rows without the empty ones.
std::vector<std::string> Rows(const vt::Terminal& t) {
  std::vector<std::string> out;
  for (std::string& row : ScreenRows(t)) {
    if (!row.empty()) out.push_back(std::move(row));
  }
  return out;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += (out.empty() ? "" : "|") + r;
  return out;
}

TEST(Surface, TitleOutputAndExitAreReportedOnceAndTheScreenStays) {
  TestLoop t;
  std::vector<std::string> titles;
  std::vector<int> exits;
  int closes = 0;
  SurfaceCallbacks cb;
  cb.on_title = [&](std::string_view title) { titles.emplace_back(title); };
  cb.on_exit = [&](int code) {
    exits.push_back(code);
    t.lp->Stop();
  };
  cb.on_close = [&] { ++closes; };
  // The same title twice, the second in a later write.
  auto s = Surface::Start(t.events,
                          {.command = "printf '\\033]2;build\\007first\\n'; sleep 0.1; "
                                      "printf '\\033]0;build\\007second\\n'; exit 7",
                           .cols = 40,
                           .rows = 5},
                          std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_FALSE(t.lp->Run());
  EXPECT_EQ(titles, std::vector<std::string>{"build"});
  EXPECT_EQ(exits, std::vector<int>{7});
  EXPECT_EQ(Joined(Rows((*s)->Terminal())), "first|second");
  EXPECT_EQ((*s)->ExitCode(), 7);

  // Nothing more is written; the first key tells that the pane may close.
  EXPECT_FALSE((*s)->Send("x"));
  EXPECT_FALSE((*s)->Send("y"));
  EXPECT_EQ(closes, 1);
  (*s)->Close();
  (*s)->Close();
  EXPECT_EQ(Joined(Rows((*s)->Terminal())), "first|second");
  EXPECT_EQ(exits.size(), 1u);
}

// Through the words started directly and through the quoted command line
// alike.
TEST(Surface, ArgumentsEnvironmentFolderAndSizeArriveExactly) {
  testsupport::TempDir dir;
  TerminalLaunch launch{"/bin/sh",
                        {"-c", "printf '[%s]\\n' \"$@\"; printf '%s|%s|%s\\n' \"$CORVANE_T\" \"$TERM\" \"$(pwd)\";"
                               " read x; stty size",
                         "sh", "a b", "it's", "", "\"q\" $HOME `x` \\n *"},
                        {{"CORVANE_T", "x  y"}, {"TERM", "dumb"}},
                        dir.path()};
  EXPECT_EQ(SurfaceLaunch({"/bin/echo", {"a b", "it's", ""}, {}, ""}).command, "'/bin/echo' 'a b' 'it'\\''s' ''");

  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "argv" : "command line");
    SurfaceLaunch run(launch);
    TestLoop t;
    SurfaceCallbacks cb;
    Surface* surface = nullptr;
    bool resized = false;
    cb.on_output = [&] {
      if (resized || Rows(surface->Terminal()).size() < 5) return;
      resized = true;
      EXPECT_FALSE(surface->Resize(100, 30));
      surface->Send("\r");
    };
    cb.on_exit = [&](int) { t.lp->Stop(); };
    SurfaceOptions opts{.working_directory = run.working_directory, .environment = run.environment, .cols = 80, .rows = 12};
    if (direct) {
      opts.argv = run.argv;
    } else {
      opts.command = run.command;
    }
    auto s = Surface::Start(t.events, std::move(opts), std::move(cb));
    ASSERT_TRUE(s.ok()) << s.error();
    surface = s->get();
    ASSERT_FALSE(t.lp->Run());
    EXPECT_EQ(Rows((*s)->Terminal()), (std::vector<std::string>{"[a b]", "[it's]", "[]", "[\"q\" $HOME `x` \\n *]",
                                                                "x  y|dumb|" + dir.path(), "30 100"}));
  }
}

std::vector<std::string> ProcFile(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (size_t from = 0; from < all.size();) {
    size_t end = all.find('\0', from);
    if (end == std::string::npos) end = all.size();
    words.push_back(all.substr(from, end - from));
    from = end + 1;
  }
  return words;
}

// Started directly, the child is the program itself: nothing in between
// adds to its environment (no PWD of a shell) or changes its arguments.
// The child prints once it runs: until then /proc may still show the
// arguments of the process it was spawned from.
TEST(Surface, ArgvIsTheChildItself) {
  testsupport::TempDir dir;
  SurfaceLaunch run(TerminalLaunch{"/bin/sh", {"-c", "printf READY; read x"}, {{"CORVANE_T", "x  y"}}, dir.path()});
  TestLoop t;
  Surface* surface = nullptr;
  SurfaceCallbacks cb;
  cb.on_output = [&] {
    std::vector<std::string> rows = Rows(surface->Terminal());
    if (!rows.empty() && rows[0] == "READY") t.lp->Stop();
  };
  auto s = Surface::Start(
      t.events, {.argv = run.argv, .working_directory = run.working_directory, .environment = run.environment},
      std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  surface = s->get();
  ASSERT_FALSE(t.lp->Run());
  pid_t pid = (*s)->ChildPid();
  EXPECT_EQ(ProcFile(pid, "cmdline"), (std::vector<std::string>{"/bin/sh", "-c", "printf READY; read x"}));
  std::map<std::string, std::string> want;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string::npos && eq > 0) want[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  want["TERM"] = "xterm-256color";
  want["CORVANE_T"] = "x  y";
  std::map<std::string, std::string> got;
  for (const std::string& kv : ProcFile(pid, "environ")) {
    size_t eq = kv.find('=');
    if (eq != std::string::npos && eq > 0) got[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"),
            std::filesystem::canonical(dir.path()));
  (*s)->Close();
}

// What the host leaves to the terminal shown reaches the child; what the
// host answers does not come twice.
TEST(Surface, AnswersReachTheChild) {
  TestLoop t;
  Surface* surface = nullptr;
  bool sent = false;
  SurfaceCallbacks cb;
  cb.on_output = [&] {
    std::vector<std::string> rows = Rows(surface->Terminal());
    if (sent || std::find(rows.begin(), rows.end(), "READY") == rows.end()) return;
    sent = true;
    surface->Send("\r\x04");
  };
  cb.on_exit = [&](int) { t.lp->Stop(); };
  SurfaceOptions opts{.command = "stty -echo; printf '\\033[c\\033[18t\\033]11;?\\007\\033[>q\\033[16t'; "
                                 "printf 'READY\\n'; cat -v",
                      .cols = 120,
                      .rows = 10};
  opts.view.background = {0x10, 0x20, 0x30};
  opts.view.cell_width = 7;
  opts.view.cell_height = 15;
  auto s = Surface::Start(t.events, std::move(opts), std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  surface = s->get();
  ASSERT_FALSE(t.lp->Run());
  EXPECT_EQ(Joined(Rows((*s)->Terminal())), "READY|^[[8;10;120t^[]11;rgb:1010/2020/3030^G^[[6;15;7t");
}

// Keys sent the moment a child that takes its terminal raw is started
// wait in the pty as sent: Ctrl+C does not end it, Return stays a
// carriage return, nothing is echoed; its output still reads as lines.
TEST(Surface, KeysBeforeARawInputChildIsUpReachItAsSent) {
  TestLoop t;
  std::vector<int> exits;
  SurfaceCallbacks cb;
  cb.on_exit = [&](int code) {
    exits.push_back(code);
    t.lp->Stop();
  };
  SurfaceOptions opts{.command = "sleep 0.2; od -An -tx1 -N7; echo done", .cols = 40, .rows = 5};
  opts.raw_input = true;
  auto s = Surface::Start(t.events, std::move(opts), std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE((*s)->Send("\x03" "a\rb\x04\x7f\x13"));
  ASSERT_FALSE(t.lp->Run());
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(Joined(Rows((*s)->Terminal())), " 03 61 0d 62 04 7f 13|done");
}

// The loop interface as the surface relies on it: watches changed and
// ended, one-shot and repeating timers, cancels of what has ended.
TEST(LoopAdapter, WatchesAndTimers) {
  TestLoop t;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  sys::Fd r(fds[0]), w(fds[1]);
  std::string got;
  EventLoop::Handle writer = 0;
  auto watch = t.events.Watch(w.get(), 0, [&](uint32_t ready) {
    got += ready == kWritable ? "w" : "?";
    t.events.Modify(writer, 0);
    ASSERT_EQ(::write(w.get(), "x", 1), 1);
  });
  ASSERT_TRUE(watch.ok());
  writer = *watch;
  auto reader = t.events.Watch(r.get(), kReadable, [&](uint32_t ready) {
    char c;
    got += ready == kReadable && ::read(r.get(), &c, 1) == 1 ? "r" : "?";
  });
  ASSERT_TRUE(reader.ok());
  t.events.Modify(writer, kWritable);
  int ticks = 0;
  EventLoop::Handle every = 0;
  every = t.events.Every(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) t.events.Cancel(every);
  });
  EventLoop::Handle once = t.events.After(std::chrono::milliseconds(1), [&] { got += "o"; });
  EventLoop::Handle never = t.events.After(std::chrono::milliseconds(1), [&] { got += "!"; });
  t.events.Cancel(never);
  t.events.After(std::chrono::milliseconds(30), [&] {
    t.events.Cancel(once);  // already run: nothing
    t.events.Cancel(*reader);
    t.events.Cancel(*reader);
    t.lp->Stop();
  });
  ASSERT_FALSE(t.lp->Run());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, "orw");
  EXPECT_EQ(ticks, 3);
}

TEST(Surface, AStartThatCannotBeMadeFails) {
  TestLoop t;
  struct Case {
    SurfaceOptions opts;
    std::string error;
  } cases[] = {
      {{.command = "true", .working_directory = "/no/such/folder"}, "host: start sh: no such file or directory"},
      {{.argv = {"/bin/true"}, .working_directory = "/no/such/folder"}, "host: start true: no such file or directory"},
      {{.argv = {"/no/such/orvik", "attach", "x"}}, "host: start orvik: no such file or directory"},
  };
  for (Case& c : cases) {
    auto s = Surface::Start(t.events, std::move(c.opts), {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.error);
  }
}

// The last whole number of `seq -w` output on the screen: how far a busy
// child's output has been fed.
int LastNumber(const vt::Terminal& t) {
  int last = 0;
  for (const std::string& row : ScreenRows(t)) {
    if (row.size() == 6 && std::all_of(row.begin(), row.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      last = std::max(last, std::stoi(row));
    }
  }
  return last;
}

// A child that writes without pause is fed a share of its output per
// turn of the loop: whatever else is ready (here a pipe standing for the
// user's keys, made ready after each of the child's turns) is served
// before more than one share went by, and the whole output still arrives.
// While the keys go to another surface, the shares are small.
TEST(Surface, ABusyChildTakesAShareATurnAndWhatElseIsReadyGoesBetween) {
  // 7 bytes a line; a share is at most 256 KiB, read in pieces of 64 KiB,
  // or 16 KiB in pieces of 1 KiB beside the keys.
  struct Case {
    bool typed_beside;
    int share_lines;
  };
  for (Case c : {Case{false, ((256 + 64) << 10) / 7}, Case{true, ((16 + 1) << 10) / 7}}) {
    SCOPED_TRACE(c.typed_beside ? "typed beside" : "alone");
    TestLoop t;
    constexpr int kLines = 300000;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    sys::Fd keys_in(fds[0]), keys_out(fds[1]);
    Surface* surface = nullptr;
    bool key_waiting = false;
    int fed_at_key = 0;
    std::vector<int> fed_before_served;
    SurfaceCallbacks cb;
    cb.on_output = [&] {
      int fed = LastNumber(surface->Terminal());
      if (fed == kLines) t.lp->Stop();
      if (key_waiting || fed == 0 || fed == kLines) return;
      key_waiting = true;
      fed_at_key = fed;
      ASSERT_EQ(write(keys_out.get(), "k", 1), 1);
    };
    auto typed = Surface::Start(t.events, {.command = "exec cat >/dev/null"}, {});
    ASSERT_TRUE(typed.ok()) << typed.error();
    auto s = Surface::Start(t.events, {.command = "seq -w 1 300000; exec cat", .cols = 20, .rows = 5}, std::move(cb));
    ASSERT_TRUE(s.ok()) << s.error();
    surface = s->get();
    auto keys = t.events.Watch(keys_in.get(), kReadable, [&](uint32_t) {
      char ch;
      ASSERT_EQ(read(keys_in.get(), &ch, 1), 1);
      key_waiting = false;
      fed_before_served.push_back(LastNumber(surface->Terminal()) - fed_at_key);
      if (c.typed_beside) (*typed)->Send("k");
    });
    ASSERT_TRUE(keys.ok()) << keys.error();
    if (c.typed_beside) (*typed)->Send("k");
    EXPECT_EQ((*s)->TypedBeside(), c.typed_beside);
    EXPECT_FALSE((*typed)->TypedBeside());
    ASSERT_FALSE(t.lp->Run());
    t.events.Cancel(*keys);
    EXPECT_EQ(LastNumber((*s)->Terminal()), kLines);
    EXPECT_GE(fed_before_served.size(), 2u);
    for (int fed : fed_before_served) EXPECT_LE(fed, c.share_lines);
  }
}

// A child that never reads: input queues up to the bound, then is refused
// whole while the loop goes on; closing hangs the child up and reaps it.
TEST(Surface, AChildThatNeverReadsCostsABoundedQueue) {
  TestLoop t;
  auto s = Surface::Start(t.events, {.command = "stty -icanon; exec sleep 60"}, {});
  ASSERT_TRUE(s.ok()) << s.error();
  pid_t pid = (*s)->ChildPid();
  sys::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(pidfd);

  const std::string block(256 << 10, 'k');
  size_t accepted = 0;
  bool refused = false;
  t.events.After(std::chrono::milliseconds(100), [&] {
    while ((*s)->Send(block)) accepted += block.size();
    refused = true;
    // The loop still runs: a timer after the refusal fires.
    t.events.After(std::chrono::milliseconds(10), [&] { t.lp->Stop(); });
  });
  ASSERT_FALSE(t.lp->Run());
  ASSERT_TRUE(refused);
  EXPECT_LE((*s)->Queued(), kInputLimit);
  EXPECT_GT((*s)->Queued(), kInputLimit - block.size());
  EXPECT_GE(accepted, (*s)->Queued());

  (*s)->Close();
  bool gone = false;
  ASSERT_TRUE(t.events.Watch(pidfd.get(), kReadable, [&](uint32_t) {
    // A later turn: the surface's own watch on the exit has run too.
    t.events.After(clock::Duration::zero(), [&] {
      gone = kill(pid, 0) == -1 && errno == ESRCH;
      t.lp->Stop();
    });
  }).ok());
  ASSERT_FALSE(t.lp->Run());
  EXPECT_TRUE(gone) << "child not reaped";
  s->reset();
}

}  // namespace
}  // namespace corvane::vitrel
