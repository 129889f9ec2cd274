// The attach server's output throughput: 64 MiB of coloured log output
// (cat of a file) through a session host to one and to two attached
// terminals speaking frames, against reading the same cat from a raw pty.
//
//   attach_server_bench [MiB]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/session/host/host.h"
#include "core/internal/pty/pty.h"
#include "core/internal/session/host/terminals.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/temp_dir.h"

namespace pty = corvane::pty;
namespace host = corvane::session::host;
namespace stream = corvane::session::stream;
using Clock = std::chrono::steady_clock;

namespace {

// The fixed seed gives the same bytes on every run. Whole lines are appended until the size is
// reached, so the file can overshoot by part of a line.
void ColouredLog(const std::string& path, size_t bytes) {
  static const char* kLevels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m", "\x1b[1;31mERROR\x1b[0m"};
  std::string out;
  uint32_t seed = 7;
  for (int line = 0; out.size() < bytes; ++line) {
    // Unsigned arithmetic wraps at 32 bits: from 7 the first new seed is 3429651764, whose upper
    // half, 52332, leaves remainder 0 and picks INFO.
    seed = seed * 1103515245 + 12345;
    out += "\x1b[2m12:00:0" + std::to_string(line % 10) + "\x1b[0m " + kLevels[(seed >> 16) % 3] +
           " \x1b[36mcomponent\x1b[0m request served in cache \x1b[35mkey\x1b[0m=value " +
           std::to_string(seed) + "\r\n";
  }
  // The temporary stream flushes and closes at the end of this statement, before cat opens the
  // file.
  std::ofstream(path, std::ios::binary) << out;
}

// The clock starts before the spawn, so starting cat counts too.
double RawPty(const std::string& file, size_t bytes) {
  auto pair = pty::OpenPty(200, 50);
  if (!pair.ok()) std::abort();
  auto start = Clock::now();
  auto pid = pty::SpawnOnPty(*pair, {{"/bin/cat", file}, "/", {"PATH=/usr/bin:/bin"}});
  if (!pid.ok()) std::abort();
  char buf[65536];
  for (;;) {
    // On Linux the master side reports an error, not zero, once the other side is closed, so
    // either ends the loop.
    auto n = corvane::sys::ReadSome(pair->ptmx.get(), buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return bytes / secs / 1e6;
}

corvane::sys::Fd Dial(const std::string& path) {
  corvane::sys::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  if (!stream::Write(fd.get(), {stream::KindHello, stream::Hello{1, 200, 50}.MarshalBinary()}).ok()) std::abort();
  return fd;
}

// Needs at least one terminal, since the first connection starts the output. The result counts the
// file once, however many terminals receive it.
double ThroughHost(const std::string& dir, const std::string& file, size_t bytes, int terminals) {
  host::Config cfg;
  cfg.id = "benchattach2";
  cfg.run_dir = dir + "/run";
  // The shell blocks in read until a line arrives, so the log does not flow while the terminals
  // attach.
  cfg.command = {"/bin/sh", "-c", "read x; cat " + file};
  cfg.cwd = dir;
  cfg.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
  cfg.cols = 200;
  cfg.rows = 50;
  auto h = host::Host::New(cfg);
  if (!h.ok()) std::abort();
  host::Host& hh = **h;
  hh.SetAttachServer(std::make_unique<host::Terminals>(hh));
  if (hh.Start()) std::abort();
  std::thread loop([&] { (void)hh.Run(); });

  std::vector<corvane::sys::Fd> conns;
  for (int i = 0; i < terminals; ++i) conns.push_back(Dial(cfg.run_dir + "/" + cfg.id + ".io"));
  for (auto& c : conns) (void)stream::Read(c.get());  // the replay
  auto start = Clock::now();
  // The terminal's default input mode turns the carriage return into a newline, which completes
  // read and lets cat start.
  if (!stream::Write(conns[0].get(), {stream::KindData, "\r"}).ok()) std::abort();
  std::vector<std::thread> readers;
  for (auto& c : conns) {
    // The threads only borrow the descriptors; conns owns them and must outlive the joins.
    readers.emplace_back([fd = c.get()] {
      for (;;) {
        auto f = stream::Read(fd);
        if (!f.ok() || f->kind == stream::KindExit) return;
      }
    });
  }
  // The time runs until the last reader ends, so the slowest terminal sets the figure.
  for (auto& r : readers) r.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Run occupies the other thread, so the stop is posted to its loop; the join must finish before
  // the host is destroyed.
  hh.loop().Post([&] { hh.Stop(); });
  loop.join();
  return bytes / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  // Writing to a closed socket then returns an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  corvane::testsupport::TempDir temp;
  const std::string dir = temp.path();
  std::string file = dir + "/log.txt";
  ColouredLog(file, mib << 20);
  size_t bytes = mib << 20;
  double raw = RawPty(file, bytes);
  double one = ThroughHost(dir, file, bytes, 1);
  double two = ThroughHost(dir, file, bytes, 2);
  std::printf("%zu MiB of coloured output at 200x50\n", mib);
  std::printf("raw pty            %8.1f MB/s\n", raw);
  std::printf("host, 1 terminal   %8.1f MB/s  (%.2f of raw)\n", one, one / raw);
  std::printf("host, 2 terminals  %8.1f MB/s  (%.2f of raw)\n", two, two / raw);
  return 0;
}
