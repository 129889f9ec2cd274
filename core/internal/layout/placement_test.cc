#include "core/internal/layout/placement.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "core/internal/layout/test_layout.h"

namespace corvane::layout {
namespace {

using google::protobuf::util::MessageDifferencer;
using testing::Counter;
using testing::FromJSON;
using testing::H;
using testing::L;
using testing::P;
using testing::Text;
using testing::V;

v1::LayoutPlacement At(std::string_view json) { return FromJSON<v1::LayoutPlacement>(json); }

TEST(AddSession, Placements) {
  const v1::PaneLayout two = L(H(0.5, P("a", {"t5"}), P("b", {"t6"})), "a");
  Counter ids;
  // The new pane draws its id before its tab, giving n1 and n2. P derives session s2 from tab n2,
  // so s2 is the session to add here.
  auto first = AddSession(Empty(), "s2", nullptr, ids.ids());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(Text(*first), Text(L(P("n1", {"n2"}), "n1")));

  const v1::LayoutPlacement named = At(R"({"paneId":"b"})");
  auto refused = AddSession(Empty(), "s2", &named, ids.ids());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), R"(layout: invalid: pane "b" is not in the layout)");

  // A fresh Counter starts again at n1, so the expected ids do not depend on how many the calls
  // above drew.
  Counter more;
  const v1::LayoutPlacement above = At(R"({"paneId":"b","split":"SPLIT_DIRECTION_VERTICAL","before":true})");
  auto split = AddSession(two, "s2", &above, more.ids());
  ASSERT_TRUE(split.ok()) << split.error();
  // The new pane becomes the first child of a vertical split that takes b's old place, and focus
  // moves from a to n1.
  EXPECT_EQ(Text(*split), Text(L(H(0.5, P("a", {"t5"}), V(0.5, P("n1", {"n2"}), P("b", {"t6"}))), "n1")));

  Counter left;
  // No pane is named, so the split forms around a, the focused pane of this layout.
  const v1::LayoutPlacement before = At(R"({"split":"SPLIT_DIRECTION_HORIZONTAL","before":true})");
  auto beside = AddSession(two, "s2", &before, left.ids());
  ASSERT_TRUE(beside.ok()) << beside.error();
  EXPECT_EQ(Text(*beside), Text(L(H(0.5, H(0.5, P("n1", {"n2"}), P("a", {"t5"})), P("b", {"t6"})), "n1")));

  Counter tab;
  // This placement has a pane but no split: the session becomes the last tab of b, selected and
  // focused. Only a tab id is drawn, so n1 is the tab this time.
  auto in_pane = AddSession(two, "s1", &named, tab.ids());
  ASSERT_TRUE(in_pane.ok()) << in_pane.error();
  EXPECT_EQ(Text(*in_pane), Text(L(H(0.5, P("a", {"t5"}), P("b", {"t6", "n1"}, "n1")), "b")));
}

TEST(CheckPlacement, Cases) {
  const v1::PaneLayout two = L(H(0.5, P("a", {"t5"}), P("b", {"t6"})), "a");
  struct Case {
    const char* name;
    v1::PaneLayout l;
    std::optional<v1::LayoutPlacement> at;
    std::string want;
  };
  const Case cases[] = {
      {"none on empty", Empty(), std::nullopt, ""},
      {"none", two, std::nullopt, ""},
      {"a pane", two, At(R"({"paneId":"b"})"), ""},
      {"a split", two, At(R"({"paneId":"b","split":1})"), ""},
      {"a missing pane", two, At(R"({"paneId":"zz"})"), R"(layout: invalid: pane "zz" is not in the layout)"},
      {"a bad direction", two, At(R"({"split":9})"), "layout: invalid: split needs a direction"},
      {"an invalid layout", L(P("a", {"t5"}), "zz"), std::nullopt,
       R"(layout: invalid: focused pane "zz" is not in the layout)"},
  };
  for (const Case& c : cases) {
    const v1::PaneLayout before = c.l;
    const v1::LayoutPlacement* at = c.at ? &*c.at : nullptr;
    errs::Error err = CheckPlacement(c.l, at);
    EXPECT_EQ(err.ok() ? "" : err.message(), c.want) << c.name;
    EXPECT_TRUE(MessageDifferencer::Equals(before, c.l)) << c.name;
    if (Validate(c.l)) continue;
    // A layout known to be valid gets the same answers.
    errs::Error known = CheckPlacement(KnownValid{c.l}, at);
    EXPECT_EQ(known.ok() ? "" : known.message(), c.want) << c.name;
    Counter a, b;
    auto plain = AddSession(c.l, "s9", at, a.ids());
    auto fast = AddSession(KnownValid{c.l}, "s9", at, b.ids());
    ASSERT_EQ(plain.ok(), fast.ok()) << c.name;
    if (plain.ok()) EXPECT_EQ(Text(*plain), Text(*fast)) << c.name;
    // And so does the edit in place.
    Counter d;
    v1::PaneLayout copy = c.l;
    errs::Error in_place = AddSessionInPlace(copy, "s9", at, d.ids());
    EXPECT_EQ(in_place.ok() ? "" : in_place.message(), plain.ok() ? "" : plain.error().message()) << c.name;
    if (plain.ok()) EXPECT_EQ(Text(copy), Text(*plain)) << c.name;
  }
}

TEST(RemoveSession, Cases) {
  const v1::PaneLayout two = L(H(0.5, P("a", {"t5"}), V(0.5, P("b", {"t6"}), P("c", {"t7"}))), "a", "[0]");
  Changed none = RemoveSession(two, "s9");
  EXPECT_FALSE(none.changed);
  EXPECT_TRUE(MessageDifferencer::Equals(none.layout, two));

  Changed gone = RemoveSession(two, "s6");
  EXPECT_TRUE(gone.changed);
  EXPECT_EQ(Text(gone.layout), Text(L(H(0.5, P("a", {"t5"}), P("c", {"t7"})), "a", "[0]")));

  Changed last = RemoveSession(L(P("a", {"t5"}), "a"), "s5");
  EXPECT_TRUE(last.changed);
  EXPECT_EQ(Text(last.layout), Text(Empty()));

  v1::PaneLayout in_place = two;
  EXPECT_FALSE(RemoveSessionInPlace(in_place, "s9"));
  EXPECT_TRUE(RemoveSessionInPlace(in_place, "s6"));
  EXPECT_EQ(Text(in_place), Text(gone.layout));
  EXPECT_FALSE(Validate(in_place));
}

TEST(ReplaceSession, Cases) {
  const v1::PaneLayout two = L(H(0.5, P("a", {"t5", "t7"}, "t7"), P("b", {"t6"})), "b");
  // s6 already has a tab in b, and a session may have only one. That tab is removed, b vanishes
  // with it, the split collapses to a, and focus moves there. Tab t7 keeps its id but now shows
  // s6, a pairing P cannot write, hence the raw JSON.
  Changed moved = ReplaceSession(two, "s7", "s6");
  EXPECT_TRUE(moved.changed);
  EXPECT_EQ(Text(moved.layout),
            Text(L(R"({"pane":{"id":"a","tabs":[{"id":"t5","sessionId":"s5"},{"id":"t7","sessionId":"s6"}],)"
                   R"("selectedTab":"t7"}})",
                   "a")));

  // Replacing a session by itself counts as changed although the layout stays equal.
  Changed same = ReplaceSession(two, "s5", "s5");
  EXPECT_TRUE(same.changed);
  EXPECT_TRUE(MessageDifferencer::Equals(same.layout, two));

  Changed fresh = ReplaceSession(two, "s5", "s9");
  EXPECT_TRUE(fresh.changed);
  EXPECT_EQ(fresh.layout.root().split().first().pane().tabs(0).session_id(), "s9");
  EXPECT_EQ(fresh.layout.root().split().first().pane().tabs(0).id(), "t5");

  Changed missing = ReplaceSession(two, "s1", "s9");
  EXPECT_FALSE(missing.changed);
  EXPECT_TRUE(MessageDifferencer::Equals(missing.layout, two));
}

TEST(Adopt, Cases) {
  const v1::PaneLayout one = L(P("a", {"t5"}), "a");
  Counter ids;
  Changed none = Adopt(one, {"s5"}, ids.ids());
  EXPECT_FALSE(none.changed);
  EXPECT_EQ(ids.calls, 0);

  // The 65-character id is over the limit and is skipped, and s5 already has a tab. Only s1 and s2
  // draw ids, n1 and n2, and the last one added is selected.
  Changed added = Adopt(one, {std::string(65, 'x'), "s1", "s5", "s2"}, ids.ids());
  EXPECT_TRUE(added.changed);
  EXPECT_EQ(Text(added.layout), Text(L(P("a", {"t5", "n1", "n2"}, "n2"), "a")));

  Counter fresh;
  // Without a pane to adopt into, one is made first and takes n1; the tabs follow as n2 and n3.
  Changed empty = Adopt(Empty(), {"s2", "s3"}, fresh.ids());
  EXPECT_TRUE(empty.changed);
  EXPECT_EQ(Text(empty.layout), Text(L(P("n1", {"n2", "n3"}, "n3"), "n1")));

  Counter bad;
  Changed invalid = Adopt(L(P("a", {"t5"}), "zz"), {"s1"}, bad.ids());
  EXPECT_FALSE(invalid.changed);
}

TEST(Retain, Cases) {
  const v1::PaneLayout three = L(H(0.5, P("a", {"t5", "t7"}), P("b", {"t6"})), "b");
  std::vector<std::string> asked;
  Retained all = Retain(three, [&](const std::string& id) {
    asked.push_back(id);
    return false;
  });
  // The predicate is asked once per session, in layout order: both tabs of a, then b. Dropped
  // sessions are listed in that same order.
  EXPECT_EQ(asked, (std::vector<std::string>{"s5", "s7", "s6"}));
  EXPECT_EQ(all.dropped, asked);
  EXPECT_EQ(Text(all.layout), Text(Empty()));

  // Losing s6 empties b, the focused pane, so the split collapses and focus falls to a.
  Retained some = Retain(three, [](const std::string& id) { return id != "s6"; });
  EXPECT_EQ(some.dropped, (std::vector<std::string>{"s6"}));
  EXPECT_EQ(Text(some.layout), Text(L(P("a", {"t5", "t7"}), "a")));
}

}  // namespace
}  // namespace corvane::layout
