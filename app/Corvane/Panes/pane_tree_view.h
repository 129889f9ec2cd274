// PaneTreeView: the panes of one workspace: nested split views whose leaves
// are panes, each a tab strip over the surfaces of its tabs.
//
// Apply is incremental. An equal layout changes nothing; a layout of the
// same shape keeps every split view and leaf, moves dividers and updates
// the leaves' tabs; a surface lives as long as its tab keeps its session,
// moving between leaves by reparenting when the tab moves; a leaf lives as
// long as its pane. Zoom shows one leaf alone; unzooming rebuilds only the
// split views around the same leaves and surfaces.
//
// The tree never edits a layout: every user action leaves through one of
// the callbacks and comes back from the daemon as a new layout.
//
//   PaneTreeView tree(make_surface, make_strip);
//   tree.on_resize = [&](const std::vector<uint32_t>& path, double r) { page.Resize(path, r); };
//   tree.Apply(layout);
//
// Strips and surfaces come from the factories. Surfaces are the tree's:
// it closes them (SurfaceHandle::close) and deletes them when their tab
// goes or changes session. Main thread only.
#ifndef CORVANE_PANES_PANE_TREE_VIEW_H_
#define CORVANE_PANES_PANE_TREE_VIEW_H_

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_leaf_view.h"
#include "app/Corvane/Panes/pane_split_view.h"
#include "app/Corvane/Panes/pane_strip.h"
#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::panes {

// What a surface asks of the tree; bound to its tab when it is made.
struct SurfaceActions {
  std::function<void()> close_tab;
  std::function<void()> new_shell;
  std::function<void()> resume;
};

// A surface made for a tab. The tree owns the widget; close hangs up its
// terminal (may be empty) before the tree lets the widget go.
struct SurfaceHandle {
  QWidget* widget = nullptr;
  std::function<void()> close;
};

// Makes the surface of a tab showing a session, sized to frame (the
// leaf's surface area); a null widget: the tab gets none.
using SurfaceFactory = std::function<SurfaceHandle(const std::string& tab, const std::string& session, QRect frame,
                                                   SurfaceActions actions)>;

class PaneTreeView : public QWidget {
  Q_OBJECT

 public:
  // make_strip: PlainPaneStrip when null. now: the monotonic clock for the
  // split views' drags (the steady clock when null).
  PaneTreeView(SurfaceFactory make_surface, StripFactory make_strip = nullptr, PaneSplitView::Clock now = nullptr,
               QWidget* parent = nullptr);
  ~PaneTreeView() override;

  void Apply(const corvane::v1::PaneLayout& layout);
  // Closes every surface and empties the tree; the next Apply starts anew.
  void CloseAll();

  // The surface of a tab; null when it has none.
  QWidget* SurfaceForTab(const std::string& tab) const;
  // The surface of the layout's focused tab.
  QWidget* FocusedSurface() const;
  // The surface that holds view (the view itself included); null for the
  // tree itself and for views outside every surface.
  QWidget* SurfaceContaining(const QWidget* view) const;

  bool show_numbers() const { return show_numbers_; }
  void SetShowNumbers(bool show);
  bool IsRenaming() const;
  // Ends every other pane's rename first.
  void BeginRename(const std::string& tab);
  void EndRename();

  const std::optional<corvane::v1::PaneLayout>& layout() const { return layout_; }
  // The split views shown, in pre-order; empty while zoomed.
  const std::vector<PaneSplitView*>& splits() const { return splits_; }
  // The leaf of a pane, null when none; shown or not.
  PaneLeafView* Leaf(const std::string& pane_id) const;
  // The tree's one child: the outer split view, a single leaf, or null.
  QWidget* content() const { return content_; }

  // Text that tells two trees of views apart: equal for layouts that only
  // differ in ratios, tabs, titles, selection or focus.
  static std::string Shape(const corvane::v1::PaneLayout& layout, const std::optional<std::string>& zoomed);

  std::function<void(const std::string& tab)> on_select_tab;
  std::function<void(const std::string& tab)> on_close_tab;
  std::function<void(const std::string& tab, const std::string& pane, uint32_t index)> on_move_tab;
  std::function<void(const std::string& pane)> on_new_shell;
  std::function<void(const std::string& tab)> on_resume_tab;
  std::function<void(const std::string& pane, corvane::shortcuts::ShortcutId command)> on_layout;
  std::function<void(const std::string& tab, const std::string& title)> on_rename_tab;
  std::function<void()> on_rename_done;
  std::function<void(const std::vector<uint32_t>& path, double ratio)> on_resize;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyNow(const corvane::v1::PaneLayout& layout);
  PaneLeafView* MakeLeaf(const std::string& pane_id);
  void RemoveLeaf(const std::string& pane_id);
  void Discard(QWidget* view);
  void MakeSurface(const std::string& tab, const std::string& session);
  void CloseSurface(const std::string& tab);
  // Surfaces that sit in a leaf about to go move out of it first: the
  // tree, not the leaf, owns them.
  void ReleaseSurfaces(PaneLeafView* leaf);
  void Rebuild(const std::optional<std::string>& zoomed);
  QWidget* Build(const corvane::v1::SplitNode& node, std::vector<uint32_t> path);
  void DropContent();
  void TakeRatios();
  void LayOutContent();

  SurfaceFactory make_surface_;
  StripFactory make_strip_;
  PaneSplitView::Clock now_;
  std::optional<corvane::v1::PaneLayout> layout_;
  bool applying_ = false;
  std::optional<corvane::v1::PaneLayout> pending_;  // applied after the current one
  std::map<std::string, SurfaceHandle> surfaces_;
  std::map<std::string, std::unique_ptr<PaneLeafView>> leaves_;
  std::vector<PaneSplitView*> splits_;  // children of the content
  QWidget* content_ = nullptr;
  std::optional<std::string> shape_;
  bool show_numbers_ = false;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_TREE_VIEW_H_
