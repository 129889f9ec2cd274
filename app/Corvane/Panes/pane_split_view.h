// PaneSplitView: one split of a pane layout, two children side by side or
// stacked with a thin divider between them. The children are placed by the
// layout's ratio alone (LayoutByRatio), never by a remembered divider
// position, so a window resize keeps every share and reports nothing.
//
// Dragging the divider keeps it within 10 % to 90 % of the shared length and
// reports the ratio with the split's child path: at most every 0.15 s and
// only on change while moving, once more at the release (DividerDrag).
// After the release, layouts that carry another ratio for this split leave
// the divider where the user put it until the echo arrives or a second has
// passed; the pane tree applies that rule through drag().TakeRatio.
//
//   PaneSplitView split(v1::SPLIT_DIRECTION_VERTICAL, 0.3, {1, 0});
//   split.on_resize = [&](const std::vector<uint32_t>& path, double r) { page.Resize(path, r); };
//
// Main thread only.
#ifndef CORVANE_PANES_PANE_SPLIT_VIEW_H_
#define CORVANE_PANES_PANE_SPLIT_VIEW_H_

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/Corvane/State/divider_drag.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::panes {

class PaneSplitView : public QWidget {
  Q_OBJECT

 public:
  // The divider's thickness in pixels.
  static constexpr int kDividerThickness = 1;
  // How far on each side of the divider a press still grabs it.
  static constexpr int kGrabMargin = 2;

  using Clock = std::function<corvane::state::MonotonicTime()>;

  // Stacked (first on top) for SPLIT_DIRECTION_VERTICAL; side by side
  // (first on the left) for every other value. now: the monotonic clock
  // (the steady clock when null).
  PaneSplitView(corvane::v1::SplitDirection direction, double ratio, std::vector<uint32_t> path, Clock now = nullptr,
                QWidget* parent = nullptr);

  // Places the children by ratio(). A split that does not hold exactly two
  // children gives its first one, if any, the whole area.
  void LayoutByRatio();

  bool stacked() const { return stacked_; }
  const std::vector<uint32_t>& path() const { return path_; }
  double ratio() const { return ratio_; }
  // Takes effect at the next LayoutByRatio.
  void SetRatio(double ratio) { ratio_ = ratio; }
  bool isDragging() const { return dragging_; }
  corvane::state::DividerDrag& drag() { return drag_; }

  // The divider's rectangle in this view, empty without two children.
  QRect DividerRect() const;
  // The widget over the divider and its margins that takes the mouse and
  // shows the resize cursor; the children keep their own cursors.
  QWidget* handle() const { return handle_; }

  std::function<void(const std::vector<uint32_t>& path, double ratio)> on_resize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The widget children in order, the handle left out: the split's first
  // and second.
  QList<QWidget*> Children() const;
  void PlaceHandle();
  void PaintHandle();
  // Mouse events of the handle, at points in this view.
  bool Press(QMouseEvent* event, QPoint at);
  void Move(QPoint at);
  void Release(QMouseEvent* event);
  int Length() const;     // along the axis
  int Available() const;  // Length less the divider
  void Place(int first);  // the first child's length
  void Report(std::optional<double> ratio);

  bool stacked_;
  double ratio_;
  std::vector<uint32_t> path_;
  Clock now_;
  QWidget* handle_;  // a child
  bool dragging_ = false;
  int grab_offset_ = 0;  // where in the divider the press was
  corvane::state::DividerDrag drag_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_SPLIT_VIEW_H_
