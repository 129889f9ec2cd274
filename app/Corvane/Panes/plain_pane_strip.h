// PlainPaneStrip: a PaneStrip that keeps the state and draws nothing but
// an empty bar. The pane tree uses it when it is given no strip factory;
// tests drive its actions by hand.
#ifndef CORVANE_PANES_PLAIN_PANE_STRIP_H_
#define CORVANE_PANES_PLAIN_PANE_STRIP_H_

#include <memory>

#include "app/Corvane/Panes/pane_strip.h"

namespace corvane::panes {

class PlainPaneStrip : public PaneStrip {
 public:
  explicit PlainPaneStrip(Actions actions);

  QWidget* widget() override { return widget_.get(); }
  const std::vector<corvane::v1::TabItem>& tabs() const override { return tabs_; }
  void SetTabs(std::vector<corvane::v1::TabItem> tabs) override { tabs_ = std::move(tabs); }
  const std::string& selected() const override { return selected_; }
  void SetSelected(const std::string& tab) override { selected_ = tab; }
  bool focused() const override { return focused_; }
  void SetFocused(bool focused) override { focused_ = focused; }
  bool show_numbers() const override { return show_numbers_; }
  void SetShowNumbers(bool show) override { show_numbers_ = show; }

  std::optional<std::string> editing() const override { return editing_; }
  void BeginRename(const std::string& tab) override;
  void EndRename() override;
  void CancelRename() override;

  // What the rename field holds; EndRename commits it.
  void SetTyped(std::string typed) { typed_ = std::move(typed); }

  const Actions& actions() const { return actions_; }

 private:
  Actions actions_;
  std::unique_ptr<QWidget> widget_;
  std::vector<corvane::v1::TabItem> tabs_;
  std::string selected_;
  bool focused_ = false;
  bool show_numbers_ = false;
  std::optional<std::string> editing_;
  std::string typed_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PLAIN_PANE_STRIP_H_
