// PaneLeafView: one pane of the layout: its tab strip, 30 pixels high at
// the top, and below it the surfaces of its tabs, of which only the
// selected tab's is visible. The pane tree owns the surfaces; a leaf only
// holds the ones of its tabs while they are its children.
//
// Main thread only.
#ifndef CORVANE_PANES_PANE_LEAF_VIEW_H_
#define CORVANE_PANES_PANE_LEAF_VIEW_H_

#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane/Panes/pane_strip.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::panes {

class PaneLeafView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStripHeight = 30;

  // (tab id, surface)
  using Surfaces = std::vector<std::pair<std::string, QWidget*>>;

  PaneLeafView(std::string pane_id, std::unique_ptr<PaneStrip> strip);
  ~PaneLeafView() override;

  const std::string& pane_id() const { return pane_id_; }
  PaneStrip& strip() { return *strip_; }
  const Surfaces& surfaces() const { return surfaces_; }

  // Shows pane with the surfaces of its tabs, in tab order, and whether
  // the pane has the focus. Surfaces of other leaves are taken over; the
  // ones no longer listed leave this leaf unless another leaf took them.
  void Show(const corvane::v1::Pane& pane, Surfaces surfaces, bool focused);

  // The strip at the top, every surface in the rest; a leaf lower than the
  // strip keeps the strip's lower edge on its own and gives the surfaces
  // no height.
  void LayOut();

  // Where a surface of this leaf goes, in the leaf's coordinates.
  QRect SurfaceRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string pane_id_;
  std::unique_ptr<PaneStrip> strip_;
  Surfaces surfaces_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_LEAF_VIEW_H_
