// The pane tree's apply on 20 panes: a layout of the same shape (a moved
// divider, or another selected tab and a new title), beside its anchor, a
// full rebuild of the same tree (close everything, apply from nothing).
// Surfaces are plain widgets, so the figures are the tree's own work:
// views kept, moved and resized. Offscreen, the tree shown. Prints the
// median and the slowest of each (goal: a same-shape apply under 1 ms).
//
//   QT_QPA_PLATFORM=offscreen taskset -c 12-14 build/bench/bench/pane_tree_bench
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_tree_view.h"

using corvane::panes::PaneTreeView;
using corvane::panes::SurfaceActions;
using corvane::panes::SurfaceHandle;
namespace v1 = corvane::v1;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPanes = 20;
constexpr int kRounds = 2000;

// Panes first..last-1 as a balanced tree of splits, alternating directions.
v1::SplitNode Build(int first, int last, int depth, double ratio, int selected) {
  v1::SplitNode n;
  if (last - first == 1) {
    v1::Pane* p = n.mutable_pane();
    p->set_id("pane-" + std::to_string(first));
    for (int t = 0; t < 2; ++t) {
      v1::TabItem* tab = p->add_tabs();
      tab->set_id("tab-" + std::to_string(first) + "-" + std::to_string(t));
      tab->set_session_id("session-" + std::to_string(first) + "-" + std::to_string(t));
    }
    p->set_selected_tab(p->tabs(selected).id());
    return n;
  }
  int mid = (first + last) / 2;
  v1::Split* s = n.mutable_split();
  s->set_direction(depth % 2 == 0 ? v1::SPLIT_DIRECTION_HORIZONTAL : v1::SPLIT_DIRECTION_VERTICAL);
  s->set_ratio(depth == 0 ? ratio : 0.5);
  *s->mutable_first() = Build(first, mid, depth + 1, ratio, selected);
  *s->mutable_second() = Build(mid, last, depth + 1, ratio, selected);
  return n;
}

v1::PaneLayout Layout(double ratio, int selected, int round) {
  v1::PaneLayout l;
  l.set_schema(1);
  *l.mutable_root() = Build(0, kPanes, 0, ratio, selected);
  l.set_focused_pane("pane-0");
  if (round >= 0) {
    // A title that changes every round, so no two layouts are equal.
    v1::SplitNode* n = l.mutable_root();
    while (n->has_split()) n = n->mutable_split()->mutable_first();
    n->mutable_pane()->mutable_tabs(0)->set_title("t" + std::to_string(round));
  }
  return l;
}

struct Figures {
  double median_us, max_us;
};

Figures Time(const std::function<void(int)>& step) {
  std::vector<double> us;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    step(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    QCoreApplication::processEvents();
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int made = 0;
  PaneTreeView tree([&](const std::string&, const std::string&, QRect frame, SurfaceActions) {
    ++made;
    auto* w = new QWidget;
    w->resize(frame.size());
    return SurfaceHandle{w, nullptr};
  });
  tree.resize(1600, 1000);
  tree.show();
  tree.Apply(Layout(0.5, 0, -1));

  Figures ratio = Time([&](int i) { tree.Apply(Layout(i % 2 ? 0.5 : 0.4, 0, i)); });
  Figures select = Time([&](int i) { tree.Apply(Layout(0.5, i % 2, i)); });
  // "same": only the same-shape figures, for a profiler.
  bool same_only = argc > 1 && std::string(argv[1]) == "same";
  int before = made;
  Figures rebuild = same_only ? Figures{0, 0} : Time([&](int i) {
    tree.CloseAll();
    tree.Apply(Layout(0.5, 0, i));
  });
  if (!same_only && made - before != kRounds * kPanes * 2)
    std::fprintf(stderr, "rebuild made %d surfaces\n", made - before);

  std::printf("pane tree, %d panes, %d rounds each (median / slowest, microseconds)\n", kPanes, kRounds);
  std::printf("  same shape, divider moved:        %8.1f / %8.1f\n", ratio.median_us, ratio.max_us);
  std::printf("  same shape, selection and title:  %8.1f / %8.1f\n", select.median_us, select.max_us);
  std::printf("  anchor, full rebuild:             %8.1f / %8.1f\n", rebuild.median_us, rebuild.max_us);
  return 0;
}
