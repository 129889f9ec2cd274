// Stored pane layouts on any text. What Decode accepts is valid (or of a
// newer schema), encodes on one line as the library writes it, and decodes
// back to the same text; every edit of a layout it accepts either is
// refused or leaves a valid layout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/layout/edit.h"
#include "core/internal/layout/layout.h"
#include "core/internal/layout/placement.h"
#include "core/internal/protojson/protojson.h"
#include "fuzz/fuzz_util.h"

namespace {

using namespace corvane;

int splitDepth(const v1::SplitNode& n) {
  if (!n.has_split()) return 0;
  return 1 + std::max(splitDepth(n.split().first()), splitDepth(n.split().second()));
}

// Each kind of edit once, aimed at the layout's first and last pane and tab.
void EditAll(const v1::PaneLayout& l) {
  int n = 0;
  const layout::NewID ids = [&n] { return "fuzz" + std::to_string(++n); };
  std::string pane, tab;
  std::vector<std::string> sessions = layout::Sessions(l);
  if (l.has_root()) {
    const v1::SplitNode* node = &l.root();
    while (node->has_split()) node = &node->split().second();
    pane = node->pane().id();
    tab = node->pane().tabs(0).id();
  }
  std::vector<v1::LayoutEdit> edits(16);
  edits[0].mutable_new_tab()->set_session_id("new");
  edits[1].mutable_split()->set_direction(v1::SPLIT_DIRECTION_VERTICAL);
  edits[1].mutable_split()->set_session_id("new");
  edits[1].mutable_split()->set_pane_id(pane);
  edits[2].mutable_close_tab()->set_tab_id(tab);
  edits[3].mutable_select_tab()->set_tab_id(tab);
  edits[4].mutable_focus_pane()->set_pane_id(pane);
  edits[5].mutable_focus_direction()->set_direction(v1::LayoutEdit::FocusDirection::DIRECTION_LEFT);
  edits[6].mutable_focus_direction()->set_direction(v1::LayoutEdit::FocusDirection::DIRECTION_DOWN);
  edits[7].mutable_move_tab()->set_tab_id(tab);
  edits[8].mutable_move_tab()->set_index(1);
  if (!sessions.empty()) edits[8].mutable_move_tab()->set_tab_id(tab);
  edits[9].mutable_resize()->set_ratio(0.3);
  edits[9].mutable_resize()->add_path(1);
  edits[10].mutable_toggle_zoom();
  edits[11].mutable_equalize();
  edits[12].mutable_rename_tab()->set_tab_id(tab);
  edits[12].mutable_rename_tab()->set_title("x");
  edits[13].mutable_next_tab()->set_previous(true);
  edits[14].mutable_split()->set_direction(v1::SPLIT_DIRECTION_HORIZONTAL);
  edits[14].mutable_split()->set_before(true);
  edits[14].mutable_split()->set_session_id("new");
  for (const v1::LayoutEdit& edit : edits) {
    auto got = layout::Apply(l, edit, ids);
    if (got.ok() && layout::Validate(*got)) fuzz::Fail("an edit left an invalid layout");
  }
  for (const std::string& s : sessions) {
    layout::Changed removed = layout::RemoveSession(l, s);
    if (!removed.changed || layout::Validate(removed.layout)) fuzz::Fail("removing a session broke the layout");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = layout::Decode(text);
  if (!decoded.ok()) return 0;
  if (!decoded->read_only && layout::Validate(decoded->layout)) fuzz::Fail("Decode returned an invalid layout");

  auto encoded = layout::Encode(decoded->layout);
  if (!encoded.ok()) {
    // The writer's nesting limit, which the reader's is a little above.
    if (splitDepth(decoded->layout.root()) > 30) return 0;
    fuzz::Fail("a decoded layout does not encode: " + encoded.error().message());
  }
  if (encoded->find('\n') != std::string::npos) fuzz::Fail("an encoded layout spans lines");
  auto canonical = protojson::Marshal(decoded->layout);
  if (!canonical.ok() || *canonical != *encoded) fuzz::Fail("Encode differs from the library's text: " + *encoded);
  auto again = layout::Decode(*encoded);
  if (!again.ok()) fuzz::Fail("an encoded layout does not decode: " + again.error().message());
  // Texts, not messages: a newer schema may carry a NaN, which equals nothing.
  auto twice = layout::Encode(again->layout);
  if (again->read_only != decoded->read_only || !twice.ok() || *twice != *encoded) {
    fuzz::Fail("a layout changes on a round trip: " + *encoded);
  }
  if (!decoded->read_only) EditAll(decoded->layout);
  return 0;
}
