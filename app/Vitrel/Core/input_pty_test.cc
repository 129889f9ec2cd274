// Keys, pastes and focus reports of TerminalInput as a real program on a
// pseudo-terminal reads them, in raw mode, with the modes it set itself.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "app/Vitrel/Core/terminal_input.h"
#include "core/internal/pty/pty.h"
#include "core/internal/sys/io.h"

namespace corvane::vitrel {
namespace {

// The child reads exactly what its two batches hold and prints it in hex,
// so that nothing it reads is left to the line discipline or to a buffer.
// Before each batch it sets modes, as a program does when it starts.
constexpr char kScript[] =
    "stty raw -echo; "
    "printf '\\033[?1h\\033[?2004h\\033[?1004hR1\\n'; head -c %zu | od -An -v -tx1; "
    "printf '\\033[>1uR2\\n'; head -c %zu | od -An -v -tx1; printf 'END\\n'";

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof buf, "%02x ", b);
    out += buf;
  }
  return out;
}

// od's hex pairs between two markers, one space after each.
std::string HexBetween(const std::string& seen, std::string_view from, std::string_view to) {
  size_t a = seen.find(from);
  size_t b = seen.find(to, a);
  if (a == std::string::npos || b == std::string::npos) return "(missing)";
  std::istringstream in(seen.substr(a + from.size(), b - a - from.size()));
  std::string out, word;
  while (in >> word) out += word + " ";
  return out;
}

class Child {
 public:
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Set(pid_t pid) { pid_ = pid; }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

TEST(TerminalInputPty, EncodedBytesArriveExactly) {
  const std::string legacy = std::string("a") + "\x03" + "\x1bOA" + "\r" + "日本" + "\x1b" "b" +
                             "\x1b[200~xy\x1b[201~" + "\x1b[I";
  const std::string kitty = std::string("\x1b[99;5u") + "\x1b[A" + "\x1b[27u" + "A" + "\r";

  auto pty = pty::OpenPty(80, 24);
  ASSERT_TRUE(pty.ok()) << pty.error();
  char script[512];
  snprintf(script, sizeof script, kScript, legacy.size(), kitty.size());
  Child child;
  auto pid = pty::SpawnOnPty(*pty, {{"/bin/sh", "-c", script}, "/", {"PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(pid.ok()) << pid.error();
  child.Set(*pid);
  int fd = pty->ptmx.get();

  auto term = vt::Terminal::New({.cols = 80, .rows = 24});
  ASSERT_TRUE(term.ok());
  std::string seen;
  // Feeds the program's output to the terminal until it holds marker.
  auto read_until = [&](std::string_view marker) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      auto n = sys::ReadSome(fd, buf, sizeof buf);
      if (!n.ok() || *n == 0) return seen.find(marker) != std::string::npos;
      term->Write(std::string_view(buf, *n));
      seen.append(buf, *n);
    }
    return true;
  };
  TerminalInput input(*term, [&](std::string_view b) { ASSERT_FALSE(sys::WriteAll(fd, b)); }, nullptr);

  ASSERT_TRUE(read_until("R1\n")) << seen;
  input.Key(KeyEvent{.key = Key::kCharacter, .text = "a", .unshifted = 'a'});
  input.Key(KeyEvent{.key = Key::kCharacter, .mods = kModCtrl, .text = "c", .unshifted = 'c'});
  input.Key(KeyEvent{.key = Key::kUp});
  input.Key(KeyEvent{.key = Key::kEnter});
  input.CommitText("日本");
  input.Key(KeyEvent{.key = Key::kCharacter, .mods = kModAlt, .text = "b", .unshifted = 'b'});
  input.Paste("x\x1b[201~y");
  input.Focus(true);

  ASSERT_TRUE(read_until("R2\n")) << seen;
  input.Key(KeyEvent{.key = Key::kCharacter, .mods = kModCtrl, .text = "c", .unshifted = 'c'});
  input.Key(KeyEvent{.key = Key::kUp});
  input.Key(KeyEvent{.key = Key::kEscape});
  input.Key(KeyEvent{.key = Key::kCharacter, .mods = kModShift, .consumed_mods = kModShift, .text = "A", .unshifted = 'a'});
  input.Key(KeyEvent{.key = Key::kEnter});

  ASSERT_TRUE(read_until("END\n")) << seen;
  EXPECT_EQ(HexBetween(seen, "R1\n", "\x1b[>1uR2\n"), Hex(legacy));
  EXPECT_EQ(HexBetween(seen, "R2\n", "END\n"), Hex(kitty));
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace corvane::vitrel
