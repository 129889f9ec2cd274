// PaneStrip: what a pane's leaf needs of its tab strip: the strip's widget,
// the tabs, selection and focus it shows, its rename state, and the user's
// actions it reports. The tab strip proper implements it; PlainPaneStrip
// (plain_pane_strip.h) is a stand-in that only keeps the state.
//
//   PaneStrip::Actions a;
//   a.on_select = [&](const std::string& tab) { ... };
//   std::unique_ptr<PaneStrip> strip = make_strip("pane-1", std::move(a));
//
// Main thread only.
#ifndef CORVANE_PANES_PANE_STRIP_H_
#define CORVANE_PANES_PANE_STRIP_H_

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::panes {

class PaneStrip {
 public:
  // What the user does in the strip; set once, when the strip is made.
  struct Actions {
    std::function<void(const std::string& tab)> on_select;
    std::function<void(const std::string& tab)> on_close;
    // A tab dropped on this strip at index.
    std::function<void(const std::string& tab, uint32_t index)> on_move;
    std::function<void()> on_new_tab;
    // A command picked in the strip's layout menu.
    std::function<void(corvane::shortcuts::ShortcutId command)> on_layout;
    // A rename committed with the typed title.
    std::function<void(const std::string& tab, const std::string& title)> on_rename;
    // The rename field finished, committed or not.
    std::function<void()> on_editing_done;
  };

  virtual ~PaneStrip() = default;

  // The strip's widget, owned by the strip; the leaf parents it.
  virtual QWidget* widget() = 0;

  virtual const std::vector<corvane::v1::TabItem>& tabs() const = 0;
  virtual void SetTabs(std::vector<corvane::v1::TabItem> tabs) = 0;
  virtual const std::string& selected() const = 0;
  virtual void SetSelected(const std::string& tab) = 0;
  virtual bool focused() const = 0;
  virtual void SetFocused(bool focused) = 0;
  virtual bool show_numbers() const = 0;
  virtual void SetShowNumbers(bool show) = 0;

  // The tab whose title is being edited, if any.
  virtual std::optional<std::string> editing() const = 0;
  virtual void BeginRename(const std::string& tab) = 0;
  // Commits the typed title (reporting on_rename when it changed) or
  // cancels, as the strip decides; then reports on_editing_done.
  virtual void EndRename() = 0;
  // Drops the typed title.
  virtual void CancelRename() = 0;
};

using StripFactory = std::function<std::unique_ptr<PaneStrip>(const std::string& pane_id, PaneStrip::Actions actions)>;

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_STRIP_H_
