// Walks of the tree: paths, panes in layout order, lookups by id.
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/layout/internal.h"
#include "core/internal/layout/layout.h"

namespace corvane::layout {

namespace {

// Goes depth-first, the first child before the second. One path serves the whole walk: a step is
// pushed before entering a child and popped afterwards. For a split of a and a nested split of b
// and c, the paths are [0], [1,0] and [1,1].
void Collect(v1::SplitNode* node, Path& path, std::vector<PaneAt>* out) {
  if (node->has_pane()) {
    out->push_back(PaneAt{node->mutable_pane(), path});
    return;
  }
  if (!node->has_split()) return;
  v1::Split* s = node->mutable_split();
  // The has_ checks matter because mutable_first would create a missing child and so change the
  // layout being read.
  if (s->has_first()) {
    path.push_back(0);
    Collect(s->mutable_first(), path, out);
    path.pop_back();
  }
  if (s->has_second()) {
    path.push_back(1);
    Collect(s->mutable_second(), path, out);
    path.pop_back();
  }
}

template <typename Id>
void CollectSessions(const v1::SplitNode& node, std::vector<Id>* out) {
  if (node.has_pane()) {
    for (const v1::TabItem& t : node.pane().tabs()) out->push_back(t.session_id());
  } else if (node.has_split()) {
    if (node.split().has_first()) CollectSessions(node.split().first(), out);
    if (node.split().has_second()) CollectSessions(node.split().second(), out);
  }
}

}  // namespace

// Steps are parted by spaces, so 0 then 1 gives "[0 1]", unlike the comma in JSON.
std::string PathText(const Path& path) {
  return fmt::format("[{}]", fmt::join(path, " "));
}

// The pane pointers lead into the tree itself and hold only as long as those nodes stay in place.
std::vector<PaneAt> Panes(v1::SplitNode* node) {
  std::vector<PaneAt> out;
  Path path;
  if (node != nullptr) Collect(node, path, &out);
  return out;
}

// An empty path returns the node itself. A step above 1, a missing child or a step past a pane
// gives null, and nothing is created on the way.
v1::SplitNode* NodeAt(v1::SplitNode* node, const Path& path) {
  for (uint32_t step : path) {
    if (node == nullptr || !node->has_split() || step > 1) return nullptr;
    v1::Split* s = node->mutable_split();
    if (step == 0 ? !s->has_first() : !s->has_second()) return nullptr;
    node = step == 0 ? s->mutable_first() : s->mutable_second();
  }
  return node;
}

bool HasPane(const v1::SplitNode& node, std::string_view id) {
  if (node.has_pane()) return node.pane().id() == id;
  if (!node.has_split()) return false;
  const v1::Split& s = node.split();
  return (s.has_first() && HasPane(s.first(), id)) || (s.has_second() && HasPane(s.second(), id));
}

std::optional<PaneAt> FindPane(v1::PaneLayout& l, std::string_view id) {
  // Tested first because mutable_root would give an empty layout a root.
  if (!l.has_root()) return std::nullopt;
  for (PaneAt& p : Panes(l.mutable_root())) {
    if (p.pane->id() == id) return p;
  }
  return std::nullopt;
}

std::optional<TabAt> FindTab(v1::PaneLayout& l, std::string_view tab_id) {
  if (!l.has_root()) return std::nullopt;
  for (PaneAt& p : Panes(l.mutable_root())) {
    for (int i = 0; i < p.pane->tabs_size(); ++i) {
      if (p.pane->tabs(i).id() == tab_id) return TabAt{p, i};
    }
  }
  return std::nullopt;
}

// A valid layout has at most one tab per session; in any other, the first in layout order is
// returned.
std::optional<TabAt> FindSession(v1::PaneLayout& l, std::string_view session_id) {
  if (!l.has_root()) return std::nullopt;
  for (PaneAt& p : Panes(l.mutable_root())) {
    for (int i = 0; i < p.pane->tabs_size(); ++i) {
      if (p.pane->tabs(i).session_id() == session_id) return TabAt{p, i};
    }
  }
  return std::nullopt;
}

// An empty result covers both no zoom and a path that does not end at a pane.
std::string ZoomedPane(v1::PaneLayout& l) {
  if (l.zoomed_path().empty() || !l.has_root()) return "";
  const Path path(l.zoomed_path().begin(), l.zoomed_path().end());
  v1::SplitNode* n = NodeAt(l.mutable_root(), path);
  if (n == nullptr || !n->has_pane()) return "";
  return n->pane().id();
}

// Gives one entry per tab in the order of Panes, but works on a const layout.
std::vector<std::string> Sessions(const v1::PaneLayout& l) {
  std::vector<std::string> out;
  if (l.has_root()) CollectSessions(l.root(), &out);
  return out;
}

std::vector<std::string_view> SessionViews(const v1::PaneLayout& l) {
  std::vector<std::string_view> out;
  if (l.has_root()) CollectSessions(l.root(), &out);
  return out;
}

}  // namespace corvane::layout
