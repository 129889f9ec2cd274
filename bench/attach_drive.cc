// A terminal window in a program, for bench/attach_bench.sh: runs a
// command (an attach client, or a program directly) on a pseudo-terminal of
// its own, reads everything it shows as fast as it comes, and times it.
//
//   attach_drive output COLS ROWS MARKER -- command...
//       types "go" and Enter, then reads until MARKER has been shown;
//       prints the seconds that took, the CPU seconds the command used
//       (user and system, its own waited-for children included) and the
//       CPU seconds of the window's own reading.
//   attach_drive echo COLS ROWS KEYS -- command...
//       types KEYS single letters, one at a time, each once the previous
//       one was shown; prints the 50th and 99th percentile of the time from
//       typing a key to seeing it, in microseconds.
//   attach_drive attach COLS ROWS MARKER -- command...
//       starts the command and reads until MARKER has been shown, as a late
//       attach redraws a screen; prints the milliseconds from starting it.
//   attach_drive capture COLS ROWS MARKER FILE -- command...
//       the same, and writes what was shown, up to the marker, to FILE.
//
// The first two wait a second first, for the client to attach; the command
// is killed at the end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int master = -1;
pid_t child = -1;
Clock::time_point started;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "attach_drive: %s: %s\n", what, std::strerror(errno));
  if (child > 0) kill(child, SIGKILL);
  std::exit(1);
}

// Reads what is there within timeout_ms into out (appending); false at the
// terminal's end.
bool ReadSome(std::string& out, int timeout_ms) {
  pollfd p{master, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0 && errno != EINTR) Die("poll");
  if (r <= 0) return true;
  static char buf[1 << 20];
  ssize_t n = read(master, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

void Type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) Die("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads for about a second, so that the client has attached and drawn.
void Settle() {
  std::string ignored;
  auto until = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < until) ReadSome(ignored, 50);
}

// Reads what the command shows before the marker; the time, or a negative
// value when the terminal ended first.
double Output(std::string_view marker, bool settle, std::string* shown = nullptr) {
  auto start = started;
  if (settle) {
    Settle();
    start = Clock::now();
    Type("go\r");
  }
  std::string seen;
  size_t scanned = 0;
  while (seen.find(marker, scanned) == std::string::npos) {
    // Only the tail can still hold the start of a marker.
    scanned = seen.size() > marker.size() ? seen.size() - marker.size() : 0;
    if (shown == nullptr && seen.size() > (4u << 20)) {
      seen.erase(0, scanned);
      scanned = 0;
    }
    if (!ReadSome(seen, 60000)) {
      std::string tail = seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
      for (char& c : tail) c = (c >= 32 && c < 127) ? c : '.';
      std::fprintf(stderr, "attach_drive: the terminal ended before the marker; it showed last: %s\n", tail.c_str());
      return -1;
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (shown != nullptr) *shown = std::move(seen);
  return secs;
}

int Echo(int keys) {
  Settle();
  std::vector<double> us;
  for (int i = -20; i < keys; ++i) {  // the first 20 warm up
    char key = static_cast<char>('a' + (i + 20) % 26);
    std::string seen;
    auto start = Clock::now();
    Type(std::string_view(&key, 1));
    while (seen.find(key) == std::string::npos) {
      if (!ReadSome(seen, 10000)) {
        std::fprintf(stderr, "attach_drive: the terminal ended\n");
        return 1;
      }
    }
    if (i >= 0) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
  std::printf("%.0f %.0f\n", at(0.50), at(0.99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // capture takes the file before "--".
  const char* capture = nullptr;
  if (mode == "capture" && argc > 5) {
    capture = argv[5];
    for (int i = 5; i < argc; ++i) argv[i] = argv[i + 1];  // argv[argc] is null
    --argc;
  }
  if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
    std::fprintf(stderr,
                 "usage: attach_drive output|echo|attach COLS ROWS MARKER|KEYS -- command...\n"
                 "       attach_drive capture COLS ROWS MARKER FILE -- command...\n");
    return 2;
  }
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(std::atoi(argv[2]));
  ws.ws_row = static_cast<unsigned short>(std::atoi(argv[3]));
  started = Clock::now();
  child = forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) Die("forkpty");
  if (child == 0) {
    execvp(argv[6], argv + 6);
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  if (mode == "echo") {
    int rc = Echo(std::atoi(argv[4]));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return rc;
  }
  std::string shown;
  double secs = Output(argv[4], mode != "attach" && mode != "capture", capture ? &shown : nullptr);
  kill(child, SIGKILL);
  if (mode == "attach" || mode == "capture") {
    waitpid(child, nullptr, 0);
    if (secs < 0) return 1;
    if (capture != nullptr) {
      FILE* f = std::fopen(capture, "wb");
      if (f == nullptr || std::fwrite(shown.data(), 1, shown.size(), f) != shown.size() || std::fclose(f) != 0) {
        Die("write capture");
      }
    }
    std::printf("%.2f\n", secs * 1e3);
    return 0;
  }
  rusage used{};
  wait4(child, nullptr, 0, &used);
  if (secs < 0) return 1;
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  auto cpu = [](const rusage& u) {
    auto s = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
  };
  std::printf("%.3f %.3f %.3f\n", secs, cpu(used), cpu(self));
  return 0;
}
