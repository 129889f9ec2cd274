// Feed throughput of the application's terminal against the session host's
// virtual terminal alone, side by side in one run, on the 64 MiB of coloured
// log output that vt_bench writes (and bench/attach_bench.sh shows), at
// 200x50:
//
//   host     vt::Terminal as the host has it, fed 64 KiB writes in memory
//   view     the surface's terminal half (vt::Answers::kView, titles,
//            clipboard), fed the same writes in memory
//   surface  a Surface running `cat LOG` on its own pty, read on the loop
//            until the child has exited: the whole path of a pane
//   host+pty the host's terminal fed from `cat LOG` on a pty, with blocking
//            reads: the anchor for surface, on the same kernel path
//   pty      for scale: cat on a pty, read and thrown away
//
// MB/s, the median of three rounds each, the ratios to host (goal: at least
// 0.8), surface's ratio to host+pty, and whether the last screen equals the
// host's. Reading a pty costs the reader about as much as parsing does, so
// surface and host+pty can reach neither host nor pty.
// Run pinned:
//
//   cmake --preset bench && ninja -C build/bench vt_bench surface_feed_bench
//   build/bench/bench/vt_bench --write-log /tmp/log
//   taskset -c 12-14 build/bench/bench/surface_feed_bench /tmp/log
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/Vitrel/Core/loop_adapter.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Core/surface_terminal.h"
#include "bench/screen_sum.h"
#include "core/internal/loop/loop.h"
#include "core/internal/pty/pty.h"
#include "core/internal/sys/io.h"
#include "core/internal/vt/terminal.h"

namespace vitrel = corvane::vitrel;
namespace vt = corvane::vt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kChunk = 64 << 10;
constexpr uint16_t kCols = 200;
constexpr uint16_t kRows = 50;
constexpr int64_t kScrollback = 10'000'000;

using corvane::bench::ScreenSum;

vitrel::SurfaceOptions Options(std::string command) {
  vitrel::SurfaceOptions opts;
  opts.command = std::move(command);
  opts.cols = kCols;
  opts.rows = kRows;
  opts.scrollback_bytes = kScrollback;
  return opts;
}

struct Round {
  double seconds;
  uint64_t sum;
};

vt::Terminal HostTerminal() {
  vt::Options opts;
  opts.cols = kCols;
  opts.rows = kRows;
  opts.scrollback_bytes = kScrollback;
  return std::move(*vt::Terminal::New(std::move(opts)));
}

Round Host(const std::string& log) {
  vt::Terminal t = HostTerminal();
  auto start = Clock::now();
  for (size_t i = 0; i < log.size(); i += kChunk) t.Write(std::string_view(log).substr(i, kChunk));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return {secs, ScreenSum(t)};
}

Round View(const std::string& log) {
  vitrel::SurfaceCallbacks cb;
  auto t = vitrel::SurfaceTerminal::New(Options(""), cb, [](std::string_view, bool) { return true; });
  auto start = Clock::now();
  for (size_t i = 0; i < log.size(); i += kChunk) (*t)->Feed(std::string_view(log).substr(i, kChunk));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return {secs, ScreenSum((*t)->Terminal())};
}

Round Surface(const std::string& path) {
  auto lp = corvane::loop::Loop::New();
  if (!lp.ok()) std::abort();
  vitrel::LoopAdapter events(**lp);
  vitrel::SurfaceCallbacks cb;
  cb.on_exit = [&](int) { (*lp)->Stop(); };
  auto start = Clock::now();
  auto s = vitrel::Surface::Start(events, Options("exec /bin/cat '" + path + "'"), std::move(cb));
  if (!s.ok()) {
    std::fprintf(stderr, "surface: %s\n", s.error().message().c_str());
    std::exit(1);
  }
  if ((*lp)->Run()) std::abort();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return {secs, ScreenSum((*s)->Terminal())};
}

// cat on a pty, read with blocking reads; each read fed to host when given.
Round Pty(const std::string& path, vt::Terminal* host) {
  auto pair = corvane::pty::OpenPty(kCols, kRows);
  if (!pair.ok()) std::abort();
  auto start = Clock::now();
  auto pid = corvane::pty::SpawnOnPty(*pair, {{"/bin/cat", path}, "/", {"PATH=/usr/bin:/bin"}});
  if (!pid.ok()) std::abort();
  char buf[kChunk];
  for (;;) {
    auto n = corvane::sys::ReadSome(pair->ptmx.get(), buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    if (host) host->Write(std::string_view(buf, *n));
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  waitpid(*pid, nullptr, 0);
  return {secs, host ? ScreenSum(*host) : 0};
}

Round HostPty(const std::string& path) {
  vt::Terminal t = HostTerminal();
  return Pty(path, &t);
}

Round Median(const std::function<Round()>& f) {
  std::vector<Round> r;
  for (int i = 0; i < 3; ++i) r.push_back(f());
  std::sort(r.begin(), r.end(), [](const Round& a, const Round& b) { return a.seconds < b.seconds; });
  return r[1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: surface_feed_bench LOG (from vt_bench --write-log LOG)\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (log.empty()) {
    std::fprintf(stderr, "empty log %s\n", argv[1]);
    return 1;
  }
  double mb = static_cast<double>(log.size()) / 1e6;
  Round host = Median([&] { return Host(log); });
  Round view = Median([&] { return View(log); });
  Round surface = Median([&] { return Surface(argv[1]); });
  Round host_pty = Median([&] { return HostPty(argv[1]); });
  Round pty = Median([&] { return Pty(argv[1], nullptr); });
  std::printf("%-8s %10s %8s %s\n", "path", "MB/s", "x host", "screen");
  std::printf("%-8s %10.1f %8.2f\n", "host", mb / host.seconds, 1.0);
  std::printf("%-8s %10.1f %8.2f %s\n", "view", mb / view.seconds, host.seconds / view.seconds,
              view.sum == host.sum ? "same" : "DIFFERS");
  std::printf("%-8s %10.1f %8.2f %s\n", "surface", mb / surface.seconds, host.seconds / surface.seconds,
              surface.sum == host.sum ? "same" : "DIFFERS");
  std::printf("%-8s %10.1f %8.2f %s\n", "host+pty", mb / host_pty.seconds, host.seconds / host_pty.seconds,
              host_pty.sum == host.sum ? "same" : "DIFFERS");
  std::printf("%-8s %10.1f %8.2f\n", "pty", mb / pty.seconds, host.seconds / pty.seconds);
  std::printf("surface against host+pty: %.2f\n", host_pty.seconds / surface.seconds);
  return view.sum == host.sum && surface.sum == host.sum && host_pty.sum == host.sum ? 0 : 1;
}
