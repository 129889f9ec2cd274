// The pane tree on any run of layouts, as the daemon might send them: the
// input, cut at each 0xff byte, is a series of wire-form PaneLayouts (those
// that do not parse are skipped), applied one after the other to one tree,
// offscreen. After each apply no surface is lost: every surface made and
// not closed is the one its tab holds, inside the tree's leaves or set
// aside; every pane has its leaf; the tree shows at most one content.
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/Corvane/Panes/pane_tree_view.h"
#include "app/Corvane/State/layout_query.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::fuzz::Fail;
using corvane::panes::PaneTreeView;
using corvane::panes::SurfaceActions;
using corvane::panes::SurfaceHandle;
namespace v1 = corvane::v1;

QApplication* App() {
  static int argc = 1;
  static char name[] = "fuzz_pane_tree";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

void Check(const PaneTreeView& tree, const std::set<QWidget*>& held) {
  const v1::PaneLayout& l = *tree.layout();
  std::set<QWidget*> found;
  for (const v1::TabItem* t : corvane::state::Tabs(l)) {
    if (QWidget* s = tree.SurfaceForTab(t->id())) found.insert(s);
  }
  if (found != held) Fail("a surface is lost or held twice");
  for (const v1::Pane* p : corvane::state::Panes(l)) {
    if (tree.Leaf(p->id()) == nullptr) Fail("a pane without a leaf");
  }
  for (QWidget* s : held) {
    QWidget* parent = s->parentWidget();
    if (parent != nullptr && qobject_cast<corvane::panes::PaneLeafView*>(parent) == nullptr) {
      Fail("a surface outside every leaf");
    }
  }
  if (tree.content() != nullptr && tree.content()->parentWidget() != &tree) Fail("content outside the tree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  App();
  std::set<QWidget*> held;
  {
    PaneTreeView tree([&](const std::string&, const std::string&, QRect, SurfaceActions) {
      auto* w = new QWidget;
      held.insert(w);
      return SurfaceHandle{w, [&held, w] { held.erase(w); }};
    });
    tree.resize(640, 480);
    tree.show();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (true) {
      size_t cut = input.find('\xff');
      std::string_view piece = input.substr(0, cut);
      v1::PaneLayout layout;
      if (layout.ParseFromArray(piece.data(), static_cast<int>(piece.size()))) {
        tree.Apply(layout);
        Check(tree, held);
      }
      if (cut == std::string_view::npos) break;
      input.remove_prefix(cut + 1);
    }
    tree.CloseAll();
    if (!held.empty()) Fail("CloseAll left a surface open");
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
