/*
 * Keeps a tab rename as plain state: beginning one copies the tab's title into the typed text, and
 * ending it reports a changed title through the actions, leaving the tab list as it was.
 */
#include "app/Corvane/Panes/plain_pane_strip.h"

#include <algorithm>

namespace corvane::panes {

PlainPaneStrip::PlainPaneStrip(Actions actions) : actions_(std::move(actions)), widget_(std::make_unique<QWidget>()) {}

void PlainPaneStrip::BeginRename(const std::string& tab) {
  auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const corvane::v1::TabItem& t) { return t.id() == tab; });
  if (it == tabs_.end()) return;
  editing_ = tab;
  typed_ = it->title();
}

void PlainPaneStrip::EndRename() {
  if (!editing_) return;
  // The id is copied and the edit cleared before the callbacks run, so a callback that asks
  // editing() finds none.
  std::string tab = *editing_;
  editing_.reset();
  auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const corvane::v1::TabItem& t) { return t.id() == tab; });
  if (it != tabs_.end() && it->title() != typed_ && actions_.on_rename) actions_.on_rename(tab, typed_);
  if (actions_.on_editing_done) actions_.on_editing_done();
}

void PlainPaneStrip::CancelRename() { editing_.reset(); }

}  // namespace corvane::panes
