// bench/pane_rss_bench.sh: our side, one window of 20 panes (4 rows of 5)
// with the real tree, strips and surfaces, each pane one tab whose terminal
// runs `sh -c COMMAND`. Any line on standard input times same-shape applies
// on those panes: another title on one tab, and the first row's divider
// moved (which resizes the five terminals of that row). When standard
// input ends it prints the fewest lines (scrollback and screen) any of its
// terminals holds, then the median and slowest apply of each kind in
// microseconds, and quits.
//
//   pane_rss_drive 'seq 10000; exec sh' < control
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_factories.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Vitrel/Core/lines.h"

using namespace corvane;

namespace {

constexpr int kRows = 4;
constexpr int kColumns = 5;
constexpr int kApplies = 200;

v1::SplitNode Pane(int index) {
  v1::SplitNode n;
  v1::Pane* p = n.mutable_pane();
  p->set_id("pane-" + std::to_string(index));
  v1::TabItem* tab = p->add_tabs();
  tab->set_id("tab-" + std::to_string(index));
  tab->set_session_id("session-" + std::to_string(index));
  tab->set_title("shell " + std::to_string(index + 1));
  p->set_selected_tab(tab->id());
  return n;
}

// Items first..first+count-1 side by side in equal shares.
v1::SplitNode Even(int first, int count, v1::SplitDirection direction, const std::function<v1::SplitNode(int)>& item) {
  if (count == 1) return item(first);
  v1::SplitNode n;
  n.mutable_split()->set_direction(direction);
  n.mutable_split()->set_ratio(1.0 / count);
  *n.mutable_split()->mutable_first() = item(first);
  *n.mutable_split()->mutable_second() = Even(first + 1, count - 1, direction, item);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: pane_rss_drive COMMAND < control\n");
    return 2;
  }
  std::string command = argv[1];
  vitrel::TerminalApp::Options options;
  options.bus = QDBusConnection(QStringLiteral("none"));
  vitrel::TerminalApp terminals(std::move(options));
  state::DaemonState state(std::chrono::system_clock::now());
  auto launch = [&](const std::string&) { return vitrel::TerminalLaunch{"/bin/sh", {"-c", command}, {}, ""}; };
  panes::PaneTreeView tree(panes::MakeSessionSurfaces({&terminals, &state, nullptr, launch}),
                           panes::MakeTabStrips(&state));
  v1::PaneLayout layout;
  layout.set_schema(1);
  layout.set_focused_pane("pane-0");
  *layout.mutable_root() = Even(0, kRows, v1::SPLIT_DIRECTION_VERTICAL, [](int row) {
    return Even(row * kColumns, kColumns, v1::SPLIT_DIRECTION_HORIZONTAL, Pane);
  });
  tree.resize(1920, 1200);
  tree.Apply(layout);
  tree.show();

  std::string applies;
  auto time_applies = [&](const char* name, const std::function<void(v1::PaneLayout&, int)>& change) {
    std::vector<double> us;
    for (int round = 0; round < kApplies; ++round) {
      v1::PaneLayout next = layout;
      change(next, round);
      auto t0 = std::chrono::steady_clock::now();
      tree.Apply(next);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      QApplication::processEvents();  // the resized terminals' own work, outside the timing
    }
    std::sort(us.begin(), us.end());
    char line[128];
    std::snprintf(line, sizeof line, "%s %.1f %.1f\n", name, us[us.size() / 2], us.back());
    applies += line;
  };

  QSocketNotifier control(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&control, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      control.setEnabled(false);  // the end of input waits for the timings
      time_applies("title", [](v1::PaneLayout& l, int round) {
        v1::Split* row = l.mutable_root()->mutable_split()->mutable_first()->mutable_split();
        row->mutable_first()->mutable_pane()->mutable_tabs(0)->set_title("round " + std::to_string(round));
      });
      time_applies("divider", [](v1::PaneLayout& l, int round) {
        l.mutable_root()->mutable_split()->mutable_first()->mutable_split()->set_ratio(round % 2 ? 0.2 : 0.22);
      });
      control.setEnabled(true);
      return;
    }
    control.setEnabled(false);
    int64_t fewest = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < kRows * kColumns; ++i) {
      auto* view = qobject_cast<panes::SessionSurface*>(tree.SurfaceForTab("tab-" + std::to_string(i)));
      if (view == nullptr || view->terminal() == nullptr || view->terminal()->surface() == nullptr) {
        fewest = 0;
        continue;
      }
      vitrel::Lines lines(view->terminal()->surface()->Terminal());
      fewest = std::min(fewest, lines.End() - lines.First());
    }
    std::printf("%lld\n%s", static_cast<long long>(fewest), applies.c_str());
    std::fflush(stdout);
    tree.CloseAll();
    QApplication::quit();
  });
  return QApplication::exec();
}
