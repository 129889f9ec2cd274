/*
 * Tests the geometry on small layouts whose rectangles and ratios can be worked out by hand. The
 * neighbour cases run the placement first and search its output, so they cover both steps
 * together. The equalizing cases change a copy of each layout and read the ratios back from the
 * tree. Interval overlap and ratio clamping are also tested directly, at their edge values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/internal/layout/internal.h"
#include "core/internal/layout/test_layout.h"

namespace corvane::layout {
namespace {

using testing::H;
using testing::L;
using testing::P;
using testing::V;
using D = v1::LayoutEdit::FocusDirection;

// Searches computed rectangles, not typed ones, so the rounding of real placements is part of what
// is tested.
std::optional<std::string> From(const v1::PaneLayout& l, std::string_view id, D::Direction dir) {
  return Neighbour(Place(l.root()), id, dir);
}

TEST(Place, Rectangles) {
  v1::PaneLayout l = L(H(0.25, P("a", {"t1"}), V(0.5, P("b", {"t2"}), P("c", {"t3"}))), "a");
  std::vector<Placed> placed = Place(l.root());
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].id, "a");
  EXPECT_DOUBLE_EQ(placed[0].r.W, 0.25);
  // Index 2 is the second child of the nested split, which also checks the order of the list. Its
  // rectangle combines both splits: X and W come from the outer ratio 0.25, Y and H from the inner
  // 0.5.
  EXPECT_EQ(placed[2].id, "c");
  EXPECT_DOUBLE_EQ(placed[2].r.X, 0.25);
  EXPECT_DOUBLE_EQ(placed[2].r.Y, 0.5);
  EXPECT_DOUBLE_EQ(placed[2].r.W, 0.75);
  EXPECT_DOUBLE_EQ(placed[2].r.H, 0.5);
}

TEST(Neighbour, Cases) {
  const v1::PaneLayout one = L(P("a", {"t1"}), "a");
  const v1::PaneLayout side = L(H(0.5, P("a", {"t1"}), P("b", {"t2"})), "a");
  // b is taller than c beside a: it shares more of a's edge.
  const v1::PaneLayout uneven = L(H(0.5, P("a", {"t1"}), V(0.7, P("b", {"t2"}), P("c", {"t3"}))), "a");
  // b and c share as much of a's edge; c, narrower, has the nearer centre.
  const v1::PaneLayout nearer =
      L(H(0.5, P("a", {"t1"}), V(0.5, P("b", {"t2"}), H(0.5, P("c", {"t3"}), P("d", {"t4"})))), "a");
  // Each of b and c shares 0.5 of a's edge, and their centres lie 0.25 above and below a's,
  // equally far away. Nothing but the order is left to decide.
  const v1::PaneLayout tie = L(H(0.5, P("a", {"t1"}), V(0.5, P("b", {"t2"}), P("c", {"t3"}))), "a");
  // d touches a only at a corner.
  const v1::PaneLayout corner =
      L(V(0.5, H(0.5, P("a", {"t1"}), P("b", {"t2"})), H(0.5, P("c", {"t3"}), P("d", {"t4"}))), "a");
  struct Case {
    const char* name;
    // A reference, so the layouts above are named locals that outlive the table.
    const v1::PaneLayout& l;
    const char* from;
    D::Direction dir;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"single left", one, "a", D::DIRECTION_LEFT, std::nullopt},
      {"single down", one, "a", D::DIRECTION_DOWN, std::nullopt},
      {"side right", side, "a", D::DIRECTION_RIGHT, "b"},
      {"side left", side, "a", D::DIRECTION_LEFT, std::nullopt},
      {"side up", side, "a", D::DIRECTION_UP, std::nullopt},
      {"side back", side, "b", D::DIRECTION_LEFT, "a"},
      {"more shared wins", uneven, "a", D::DIRECTION_RIGHT, "b"},
      {"nearer centre wins", nearer, "a", D::DIRECTION_RIGHT, "c"},
      {"full tie: layout order", tie, "a", D::DIRECTION_RIGHT, "b"},
      {"corner only", corner, "a", D::DIRECTION_DOWN, "c"},
      {"corner only right", corner, "c", D::DIRECTION_RIGHT, "d"},
      {"corner never", corner, "b", D::DIRECTION_LEFT, "a"},
      {"unknown start", side, "zz", D::DIRECTION_RIGHT, std::nullopt},
      {"no direction", side, "a", D::DIRECTION_UNSPECIFIED, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(From(c.l, c.from, c.dir), c.want) << c.name;
}

// The cases are a partial overlap, two intervals that meet at 0.5, and two with a gap between
// them.
TEST(Shared, Intervals) {
  EXPECT_DOUBLE_EQ(Shared(0, 1, 0.5, 1), 0.5);
  EXPECT_DOUBLE_EQ(Shared(0, 0.5, 0.5, 0.5), 0);
  EXPECT_DOUBLE_EQ(Shared(0, 0.2, 0.5, 0.5), 0);
}

TEST(Equalize, Ratios) {
  struct Case {
    const char* name;
    // Held by value, unlike in the neighbour table, because these layouts are built inside the
    // initializer.
    v1::PaneLayout l;
    std::vector<double> want;  // split ratios in depth-first order
  };
  std::string chain = P("p12", {"t12"});
  // Built from the inside out: p12 is the innermost node and each pass puts one pane in front, so
  // p1 ends up outermost. Split k has 1 pane against 12 - k, a ratio of 1 / (13 - k). The first
  // two, 1/12 and 1/11, are raised to 0.1, and the third is 1/10 anyway.
  for (int i = 11; i >= 1; --i) chain = H(0.5, P("p" + std::to_string(i), {"t" + std::to_string(i)}), chain);
  const Case cases[] = {
      {"pane beside a column", L(H(0.2, P("a", {"t1"}), V(0.9, P("b", {"t2"}), P("c", {"t3"}))), "a"), {0.5, 0.5}},
      {"row of three, nested second", L(H(0.5, P("a", {"t1"}), H(0.2, P("b", {"t2"}), P("c", {"t3"}))), "a"),
       {1.0 / 3, 0.5}},
      {"row of three, nested first", L(H(0.5, H(0.2, P("a", {"t1"}), P("b", {"t2"})), P("c", {"t3"})), "a"),
       {2.0 / 3, 0.5}},
      {"row of twelve", L(chain, "p1"), {0.1, 0.1, 0.1, 1.0 / 9, 0.125, 1.0 / 7, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.5}},
  };
  for (const Case& c : cases) {
    // The table is const and EqualizeNode writes to its argument, hence the copy.
    v1::PaneLayout l = c.l;
    EqualizeNode(l.mutable_root());
    std::vector<double> got;
    const v1::SplitNode* n = &l.root();
    std::vector<const v1::SplitNode*> stack{n};
    while (!stack.empty()) {
      n = stack.back();
      stack.pop_back();
      if (!n->has_split()) continue;
      got.push_back(n->split().ratio());
      // The stack returns the last node pushed, so second goes in before first to visit the first
      // subtree earlier, the order in which want is written.
      stack.push_back(&n->split().second());
      stack.push_back(&n->split().first());
    }
    // Stops the test on a mismatch, since the loop below uses got's size to index want.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << c.name << " split " << i;
  }
}

TEST(ClampRatio, Ends) {
  // Exact equality holds because clamping returns a bound or the input itself, with no arithmetic.
  EXPECT_EQ(ClampRatio(0), 0.1);
  EXPECT_EQ(ClampRatio(1), 0.9);
  EXPECT_EQ(ClampRatio(0.42), 0.42);
}

}  // namespace
}  // namespace corvane::layout
