// The text form of a pane layout that orvik layout prints: splits with
// their direction and ratio, panes with their tabs, one line each, indented
// two spaces per level.
//
//   split horizontal 0.50
//     pane a focused
//       * t1  s1  working  "logs"
//     pane b
//       * t2  s2  unknown
#ifndef CORVANE_CLI_LAYOUT_TREE_H_
#define CORVANE_CLI_LAYOUT_TREE_H_

#include <map>
#include <string>

#include "corvane/v1/layout.pb.h"

namespace corvane::cli {

// The tree of l, each line ending in a line feed; "no panes" for a layout
// without root. statuses maps session ids to status words; a tab whose
// session is missing shows "unknown". "*" marks a pane's selected tab,
// " focused" and " zoomed" follow the focused and the zoomed pane; ids are
// escaped for the terminal and titles quoted.
std::string LayoutTree(const v1::PaneLayout& l, const std::map<std::string, std::string>& statuses);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_LAYOUT_TREE_H_
