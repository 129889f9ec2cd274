// Throughput of the terminal widget against the surface it draws, side by
// side in one run, on the 64 MiB of coloured log output that vt_bench
// writes, at 200x50:
//
//   surface  a Surface running `cat LOG` on the Qt event loop, nothing drawn:
//            the anchor
//   widget   a TerminalSurfaceView, shown, running the same, drawing its
//            frames at the screen's refresh rate
//
// MB/s, the median of three rounds each, the widget's ratio to the
// surface, and whether both last screens are the same (every byte fed).
// Run pinned, offscreen or under Xvfb:
//
//   cmake --preset bench && ninja -C build/bench vt_bench vitrel_view_bench
//   build/bench/bench/vt_bench --write-log /tmp/log
//   QT_QPA_PLATFORM=offscreen taskset -c 12-14 build/bench/bench/vitrel_view_bench /tmp/log
#include <sys/stat.h>

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Sources/qt_event_loop.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "bench/screen_sum.h"
#include "bench/median.h"

namespace vitrel = corvane::vitrel;
namespace vt = corvane::vt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCols = 200;
constexpr int kRows = 50;

using corvane::bench::ScreenSum;

struct Round {
  double seconds;
  uint64_t sum;
};

std::string Cat(const std::string& path) { return "exec /bin/cat '" + path + "'"; }

Round Surface(const std::string& path) {
  vitrel::QtEventLoop loop;
  QEventLoop wait;
  vitrel::SurfaceOptions opts;
  opts.command = Cat(path);
  opts.cols = kCols;
  opts.rows = kRows;
  vitrel::SurfaceCallbacks cb;
  cb.on_exit = [&](int) { wait.quit(); };
  auto start = Clock::now();
  auto s = vitrel::Surface::Start(loop, std::move(opts), std::move(cb));
  if (!s.ok()) {
    std::fprintf(stderr, "surface: %s\n", s.error().message().c_str());
    std::exit(1);
  }
  wait.exec();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return {secs, ScreenSum((*s)->Terminal())};
}

Round Widget(vitrel::TerminalApp& app, const std::string& path) {
  QEventLoop wait;
  auto start = Clock::now();
  vitrel::TerminalSurfaceView view(&app, vitrel::TerminalLaunch{"/bin/sh", {"-c", Cat(path)}, {}, ""});
  const vitrel::Padding& pad = app.config()->padding;
  view.resize(int(pad.left + pad.right) + kCols * view.CellSize().width(),
              int(pad.top + pad.bottom) + kRows * view.CellSize().height());
  view.show();
  view.on_exit = [&](int) { wait.quit(); };
  wait.exec();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (view.Grid() != vitrel::GridSize{kCols, kRows}) {
    std::fprintf(stderr, "widget: not %dx%d\n", kCols, kRows);
    std::exit(1);
  }
  return {secs, ScreenSum(view.surface()->Terminal())};
}

using corvane::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vitrel_view_bench LOG\n");
    return 2;
  }
  std::string path = argv[1];
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  double mb = static_cast<double>(st.st_size) / 1e6;

  vitrel::TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const vitrel::LoadOptions&) -> corvane::errs::Result<vitrel::LoadedConfig> {
    return vitrel::LoadedConfig{};
  };
  vitrel::TerminalApp app(std::move(o));

  std::vector<double> surface, widget;
  uint64_t surface_sum = 0, widget_sum = 0;
  for (int i = 0; i < 3; ++i) {
    Round s = Surface(path);
    Round w = Widget(app, path);
    surface.push_back(mb / s.seconds);
    widget.push_back(mb / w.seconds);
    surface_sum = s.sum;
    widget_sum = w.sum;
  }
  double s = Median(surface), w = Median(widget);
  std::printf("%.1f MB at %dx%d, median of 3\n", mb, kCols, kRows);
  std::printf("surface  %8.1f MB/s\n", s);
  std::printf("widget   %8.1f MB/s  (%.2f of surface)\n", w, w / s);
  std::printf("screens  %s (%016llx)\n", surface_sum == widget_sum ? "equal" : "DIFFER",
              static_cast<unsigned long long>(widget_sum));
  return surface_sum == widget_sum ? 0 : 1;
}
