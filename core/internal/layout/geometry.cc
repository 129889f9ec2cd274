// Geometry of the tree in the unit square: where each pane lies, which pane
// neighbours another, and equal sizes. The application's pixel sizes play
// no part.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/internal/layout/internal.h"

namespace corvane::layout {

namespace {

// Two coordinates closer than this are the same.
constexpr double kNear = 1e-9;

// One boundary can be reached by different chains of products and sums, so two edges that meet may
// differ in their last bits; an exact comparison would lose such neighbours.
bool Near(double a, double b) { return std::abs(a - b) <= kNear; }

// Panes are appended as the recursion reaches them, first child before second, and Neighbour's
// last tie-break relies on that order. A node that is neither pane nor split adds nothing.
void PlaceInto(const v1::SplitNode& n, Rect r, std::vector<Placed>* out) {
  if (n.has_pane()) {
    out->push_back(Placed{n.pane().id(), r});
    return;
  }
  if (!n.has_split()) return;
  const v1::Split& s = n.split();
  const double ratio = s.ratio();
  if (s.direction() == v1::SPLIT_DIRECTION_HORIZONTAL) {
    PlaceInto(s.first(), Rect{r.X, r.Y, r.W * ratio, r.H}, out);
    // The second child gets what the first leaves over, so a width of 1 at ratio 0.25 gives widths
    // 0.25 and 0.75, with the second starting at X 0.25.
    PlaceInto(s.second(), Rect{r.X + r.W * ratio, r.Y, r.W - r.W * ratio, r.H}, out);
  } else {
    PlaceInto(s.first(), Rect{r.X, r.Y, r.W, r.H * ratio}, out);
    PlaceInto(s.second(), Rect{r.X, r.Y + r.H * ratio, r.W, r.H - r.H * ratio}, out);
  }
}

}  // namespace

std::vector<Placed> Place(const v1::SplitNode& root) {
  std::vector<Placed> out;
  PlaceInto(root, Rect{0, 0, 1, 1}, &out);
  return out;
}

double Shared(double a, double a_len, double b, double b_len) {
  return std::max(0.0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

std::optional<std::string> Neighbour(const std::vector<Placed>& placed, std::string_view from,
                                     v1::LayoutEdit::FocusDirection::Direction dir) {
  using D = v1::LayoutEdit::FocusDirection;
  auto cur_it = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) { return p.id == from; });
  if (cur_it == placed.end()) return std::nullopt;
  const Rect cur = cur_it->r;
  std::string best;
  double best_shared = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const Placed& p : placed) {
    // Compared by address, so just the element the search found is skipped.
    if (&p == &*cur_it) continue;
    bool touches = false;
    double shared = 0;
    switch (dir) {
      case D::DIRECTION_LEFT:
        touches = Near(p.r.X + p.r.W, cur.X);
        shared = Shared(p.r.Y, p.r.H, cur.Y, cur.H);
        break;
      case D::DIRECTION_RIGHT:
        touches = Near(p.r.X, cur.X + cur.W);
        shared = Shared(p.r.Y, p.r.H, cur.Y, cur.H);
        break;
      case D::DIRECTION_UP:
        touches = Near(p.r.Y + p.r.H, cur.Y);
        shared = Shared(p.r.X, p.r.W, cur.X, cur.W);
        break;
      case D::DIRECTION_DOWN:
        touches = Near(p.r.Y, cur.Y + cur.H);
        shared = Shared(p.r.X, p.r.W, cur.X, cur.W);
        break;
      default:
        break;
    }
    // Panes that meet at a corner touch but share no length, and are dropped here. An unspecified
    // direction leaves touches false, so it finds nothing.
    if (!touches || shared <= kNear) continue;
    const double distance = std::hypot((p.r.X + p.r.W / 2) - (cur.X + cur.W / 2), (p.r.Y + p.r.H / 2) - (cur.Y + cur.H / 2));
    // Both tests demand a gain above kNear, so on a full tie the earlier pane stays. Distance
    // counts just when the shared lengths are equal.
    if (shared > best_shared + kNear || (Near(shared, best_shared) && distance < best_distance - kNear)) {
      best = p.id;
      best_shared = shared;
      best_distance = distance;
    }
  }
  if (best.empty()) return std::nullopt;
  return best;
}

// Counts the panes lined up along dir. A split of the other direction is 1 whatever it holds, and
// a missing or empty node is 0.
int Weight(const v1::SplitNode* node, v1::SplitDirection dir) {
  if (node == nullptr) return 0;
  if (node->has_split()) {
    const v1::Split& s = node->split();
    if (s.direction() != dir) return 1;
    return Weight(s.has_first() ? &s.first() : nullptr, dir) + Weight(s.has_second() ? &s.second() : nullptr, dir);
  }
  return node->has_pane() ? 1 : 0;
}

double ClampRatio(double ratio) { return std::clamp(ratio, 0.1, 0.9); }

// Weights depend on the tree's shape and not on its ratios, so setting a parent before its
// children is harmless and a second run gives the same result.
void EqualizeNode(v1::SplitNode* node) {
  if (!node->has_split()) return;
  v1::Split* s = node->mutable_split();
  const int a = Weight(s->has_first() ? &s->first() : nullptr, s->direction());
  const int b = Weight(s->has_second() ? &s->second() : nullptr, s->direction());
  // One pane beside a row of two gives 1 / 3; one beside eleven gives 1 / 12, raised to 0.1. With
  // no pane on either side the ratio stays, which avoids 0 / 0.
  if (a + b > 0) s->set_ratio(ClampRatio(static_cast<double>(a) / (a + b)));
  // Checked first because the mutable accessor would create a missing child.
  if (s->has_first()) EqualizeNode(s->mutable_first());
  if (s->has_second()) EqualizeNode(s->mutable_second());
}

}  // namespace corvane::layout
