/*
 * Turns a pane layout into indented text by walking its split tree depth first, first child before
 * second. The zoomed pane is stored as a path, so it is resolved to a pane id once, before the
 * walk, and each pane is then compared with that id.
 */
#include "core/internal/cli/layout_tree.h"

#include <fmt/format.h>

#include "core/internal/cli/visible.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::cli {

namespace {

void WriteNode(std::string& out, const v1::SplitNode& n, const std::string& indent, const v1::PaneLayout& l,
               const std::string& zoomed, const std::map<std::string, std::string>& statuses) {
  if (n.has_split()) {
    const v1::Split& s = n.split();
    const char* dir = s.direction() == v1::SPLIT_DIRECTION_HORIZONTAL ? "horizontal" : "vertical";
    out += fmt::format("{}split {} {:.2f}\n", indent, dir, s.ratio());
    WriteNode(out, s.first(), indent + "  ", l, zoomed, statuses);
    WriteNode(out, s.second(), indent + "  ", l, zoomed, statuses);
    return;
  }
  // A node that is neither split nor pane adds no line.
  if (!n.has_pane()) return;
  const v1::Pane& p = n.pane();
  out += fmt::format("{}pane {}", indent, Visible(p.id(), false));
  if (p.id() == l.focused_pane()) out += " focused";
  // Without the emptiness test, a pane with an empty id would be marked when nothing is zoomed.
  if (!zoomed.empty() && p.id() == zoomed) out += " zoomed";
  out += "\n";
  for (const v1::TabItem& t : p.tabs()) {
    auto status = statuses.find(t.session_id());
    // The end() test must come first, since the iterator may not be dereferenced for a missing
    // session.
    const std::string word = status == statuses.end() || status->second.empty() ? "unknown" : status->second;
    out += fmt::format("{}  {} {}  {}  {}", indent, t.id() == p.selected_tab() ? "*" : "-", Visible(t.id(), false),
                       Visible(t.session_id(), false), word);
    if (!t.title().empty()) out += "  " + strfmt::Quote(t.title());
    out += "\n";
  }
}

// The id of the pane zoomed_path leads to: 0 takes first, any other step
// second; empty when the walk meets a node that is not a split.
std::string ZoomedPane(const v1::PaneLayout& l) {
  if (l.zoomed_path().empty()) return "";
  const v1::SplitNode* n = &l.root();
  for (uint32_t step : l.zoomed_path()) {
    // A path longer than the tree yields no zoom mark rather than an error.
    if (!n->has_split()) return "";
    n = step == 0 ? &n->split().first() : &n->split().second();
  }
  return n->has_pane() ? n->pane().id() : "";
}

}  // namespace

std::string LayoutTree(const v1::PaneLayout& l, const std::map<std::string, std::string>& statuses) {
  if (!l.has_root()) return "no panes\n";
  std::string out;
  WriteNode(out, l.root(), "", l, ZoomedPane(l), statuses);
  return out;
}

}  // namespace corvane::cli
