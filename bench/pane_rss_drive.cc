// bench/pane_rss_bench.sh: our side, one window of 20 panes (4 rows of 5)
// with the real tree, strips and surfaces, each pane one tab whose terminal
// runs `sh -c COMMAND`. Runs until standard input ends, then prints the
// fewest lines (scrollback and screen) any of its terminals holds.
//
//   pane_rss_drive 'seq 10000; exec sh' < control
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "app/Corvane/Panes/pane_factories.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Vitrel/Core/lines.h"

using namespace corvane;

namespace {

constexpr int kRows = 4;
constexpr int kColumns = 5;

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

  QSocketNotifier control(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&control, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) return;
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
    std::printf("%lld\n", static_cast<long long>(fewest));
    std::fflush(stdout);
    tree.CloseAll();
    QApplication::quit();
  });
  return QApplication::exec();
}
