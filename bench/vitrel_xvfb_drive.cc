// The terminal widget's side of bench/vitrel_xvfb_bench.sh: one shown
// TerminalSurfaceView, a top-level window on the X display, painting for
// real. One measurement per run, printed on one line:
//
//   vitrel_xvfb_drive output LOG    seconds from making the view (200x50,
//                                   running `cat LOG`) to seeing the child
//                                   exit, and "equal" when its last screen
//                                   is the one a bare vt::Terminal shows
//                                   for the same bytes ("DIFFER" otherwise)
//   vitrel_xvfb_drive echo N        N keys, one at a time, into `cat` on a
//                                   raw 80x24 terminal: milliseconds from
//                                   sending the key event to the end of the
//                                   paint that shows its echo; p50 and p99
//   vitrel_xvfb_drive rss FILE      KiB resident of the process before the
//                                   view, and after the view has shown
//                                   `cat FILE` (200x50), with the rows kept
//                                   in its history
//   vitrel_xvfb_drive rss-vt FILE [BYTES]
//                                   the same for a bare vt::Terminal fed
//                                   FILE, no Qt, with the view's scrollback
//                                   bound or BYTES: KiB before, after, rows
#include <malloc.h>

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "bench/rss.h"
#include "bench/screen_sum.h"
#include "core/internal/vt/terminal.h"

namespace vitrel = corvane::vitrel;
namespace vt = corvane::vt;
using Clock = std::chrono::steady_clock;

namespace {

std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using corvane::bench::RssKiB;

// A bare terminal of the view's size and scrollback, fed bytes as a pty
// read hands them over.
vt::Terminal Bare(uint16_t cols, uint16_t rows, const std::string& bytes, int64_t scrollback = 0) {
  vt::Options opts;
  opts.cols = cols;
  opts.rows = rows;
  opts.scrollback_bytes = scrollback;
  auto t = vt::Terminal::New(std::move(opts));
  if (!t.ok()) std::abort();
  for (size_t i = 0; i < bytes.size(); i += 64 << 10) t->Write(std::string_view(bytes).substr(i, 64 << 10));
  return std::move(*t);
}

std::unique_ptr<vitrel::TerminalApp> App() {
  vitrel::TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const vitrel::LoadOptions&) -> corvane::errs::Result<vitrel::LoadedConfig> {
    return vitrel::LoadedConfig{};
  };
  return std::make_unique<vitrel::TerminalApp>(std::move(o));
}

std::unique_ptr<vitrel::TerminalSurfaceView> Show(vitrel::TerminalApp& app, const std::string& script, int cols,
                                                  int rows) {
  auto view = std::make_unique<vitrel::TerminalSurfaceView>(
      &app, vitrel::TerminalLaunch{"/bin/sh", {"-c", script}, {}, ""});
  const vitrel::Padding& pad = app.config()->padding;
  view->resize(int(pad.left + pad.right) + cols * view->CellSize().width(),
               int(pad.top + pad.bottom) + rows * view->CellSize().height());
  view->show();
  view->activateWindow();
  view->setFocus();
  return view;
}

std::string Quoted(const char* path) { return "'" + std::string(path) + "'"; }

int Output(const char* log) {
  auto app = App();
  QEventLoop wait;
  auto start = Clock::now();
  auto view = Show(*app, "exec /bin/cat " + Quoted(log), 200, 50);
  view->on_exit = [&](int) { wait.quit(); };
  wait.exec();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (view->Grid() != vitrel::GridSize{200, 50}) {
    std::fprintf(stderr, "vitrel_xvfb_drive: the view is not 200x50\n");
    return 1;
  }
  bool equal = corvane::bench::ScreenSum(view->surface()->Terminal()) ==
               corvane::bench::ScreenSum(Bare(200, 50, Slurp(log)));
  std::printf("%.3f %s\n", secs, equal ? "equal" : "DIFFER");
  return equal ? 0 : 1;
}

// Typing at most this often: a frame drawn just before a key may delay
// the key's own frame by up to one refresh interval, as with a person.
constexpr int kKeyGapMs = 25;

int Echo(int keys) {
  auto app = App();
  QEventLoop wait;
  auto view = Show(*app, "stty raw -echo; printf R; exec cat", 80, 24);
  const vt::Terminal* term = nullptr;
  std::vector<double> ms;
  bool ready = false, grabbing = false, waiting = false;
  int row = 0, col = 0;
  char32_t expect = 0;
  QImage before;
  Clock::time_point sent;

  auto cell_image = [&] {
    grabbing = true;
    QImage img = view->grab(QRect(col * view->CellSize().width() + int(app->config()->padding.left),
                                  row * view->CellSize().height() + int(app->config()->padding.top),
                                  view->CellSize().width(), view->CellSize().height()))
                     .toImage();
    grabbing = false;
    return img;
  };
  auto send = [&] {
    // Where the echo lands: after the "R", the keys so far, wrapping and
    // then scrolling at the bottom row.
    size_t at = ms.size() + 1;
    row = static_cast<int>(std::min<size_t>(at / 80, 23));
    col = static_cast<int>(at % 80);
    before = cell_image();
    char c = static_cast<char>('a' + ms.size() % 26);
    expect = static_cast<char32_t>(c);
    QString text = QString(QLatin1Char(c));
    // X11 scan codes of the letters a..z on a US layout.
    static const quint32 kScan[26] = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                      57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};
    quint32 scan = kScan[c - 'a'];
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, scan, static_cast<quint32>(c), 0, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (c - 'a'), Qt::NoModifier, scan, static_cast<quint32>(c), 0,
                      text);
    waiting = true;
    sent = Clock::now();
    QApplication::sendEvent(view.get(), &press);
    QApplication::sendEvent(view.get(), &release);
  };
  // A paint shows the echo once the cell holds the character and its
  // pixels are no longer the cursor over a blank (nor a blank alone);
  // looked at after the paint, as grabbing paints again.
  auto check = [&](Clock::time_point painted) {
    if (!waiting || term->Primary().At(row, col).ch != expect) return;
    QImage shown = cell_image();
    bool blank = true;
    for (int y = 0; y < shown.height() && blank; ++y) {
      for (int x = 0; x < shown.width() && blank; ++x) blank = shown.pixel(x, y) == shown.pixel(0, 0);
    }
    if (blank || shown == before) return;
    waiting = false;
    ms.push_back(std::chrono::duration<double, std::milli>(painted - sent).count());
    if (static_cast<int>(ms.size()) == keys) {
      wait.quit();
      return;
    }
    QTimer::singleShot(kKeyGapMs, view.get(), send);
  };
  view->on_painted = [&] {
    if (grabbing || view->surface() == nullptr) return;
    auto now = Clock::now();
    term = &view->surface()->Terminal();
    if (!ready) {
      if (term->Primary().At(0, 0).ch != U'R') return;
      ready = true;
      QTimer::singleShot(kKeyGapMs, view.get(), send);
      return;
    }
    if (waiting) QTimer::singleShot(0, view.get(), [&check, now] { check(now); });
  };
  view->on_exit = [&](int code) {
    std::fprintf(stderr, "vitrel_xvfb_drive: cat exited (%d)\n", code);
    wait.exit(1);
  };
  if (wait.exec() != 0) return 1;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  std::printf("%.2f %.2f\n", at(0.50), at(0.99));
  return 0;
}

int Rss(const char* file) {
  auto app = App();
  malloc_trim(0);
  long before = RssKiB();
  QEventLoop wait;
  auto view = Show(*app, "exec /bin/cat " + Quoted(file), 200, 50);
  view->on_exit = [&](int) { wait.quit(); };
  wait.exec();
  // The last frame drawn and shown.
  bool painted = false;
  view->on_painted = [&] {
    painted = true;
    wait.quit();
  };
  view->update();
  QTimer::singleShot(5000, &wait, [&] { wait.quit(); });
  wait.exec();
  malloc_trim(0);
  std::printf("%ld %ld %zu%s\n", before, RssKiB(), view->surface()->Terminal().History().size(),
              painted ? "" : " unpainted");
  return 0;
}

int RssVt(const char* file, int64_t scrollback) {
  std::string bytes = Slurp(file);
  malloc_trim(0);
  long before = RssKiB();
  vt::Terminal t = Bare(200, 50, bytes, scrollback);
  std::string().swap(bytes);
  malloc_trim(0);
  std::printf("%ld %ld %zu\n", before, RssKiB(), t.History().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "rss-vt") == 0) return RssVt(argv[2], argc == 4 ? std::atoll(argv[3]) : 0);
  QApplication qapp(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "output") == 0) return Output(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "echo") == 0) return Echo(std::max(1, std::atoi(argv[2])));
  if (argc == 3 && std::strcmp(argv[1], "rss") == 0) return Rss(argv[2]);
  std::fprintf(stderr, "usage: vitrel_xvfb_drive output LOG | echo N | rss FILE | rss-vt FILE [BYTES]\n");
  return 2;
}
