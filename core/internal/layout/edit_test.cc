/*
 * Checks layout edits from the outside, by applying an edit given as JSON to a small layout and
 * comparing the whole resulting message or the exact refusal text. A table covers the single edits
 * and also checks that the input stays unchanged and, for some cases, how many ids were drawn. Two
 * further tests cover what the table cannot: a second edit applied to the result of the first, and
 * id sources that return unusable ids. Ids come from a counter, which makes the expected layouts
 * predictable, so a change in the order in which ids are drawn shows up as a failure.
 */
#include "core/internal/layout/edit.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <optional>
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

// Parses an edit from protobuf JSON. A field left out keeps its default, which several cases rely
// on: a moveTab without index means 0, a resize without ratio means 0, and {} is an edit of no
// kind.
v1::LayoutEdit E(std::string_view json) { return FromJSON<v1::LayoutEdit>(json); }

// New ids count n1, n2, ...; tab nK shows session sK, so an edit that adds
// a session sK expects the tab nK. Existing tabs are t5 and up.
TEST(Apply, Cases) {
  // These panes hold sessions s5, s6 and s7 by the numbering above, so a case that asks for a tab
  // for s5 or s6 meets the rule of one tab for each session.
  const std::string a = P("a", {"t5"});
  const std::string b = P("b", {"t6"});
  const std::string c = P("c", {"t7"});
  const v1::PaneLayout empty = Empty();
  const v1::PaneLayout one = L(a, "a");
  const v1::PaneLayout two = L(H(0.5, a, b), "a");
  // The last argument is the zoomed path, here the one to a. An expected layout written without it
  // therefore states that the zoom has ended, and one that has it states that the zoom survived,
  // perhaps at another path.
  const v1::PaneLayout two_zoomed = L(H(0.5, a, b), "a", "[0]");
  const v1::PaneLayout three = L(H(0.5, a, V(0.5, b, c)), "a");
  const v1::PaneLayout three_zoomed = L(H(0.5, a, V(0.5, b, c)), "a", "[0]");
  // The selected tab has a neighbour on both sides, so closing it shows which one takes over: t7
  // from the right, not t5.
  const v1::PaneLayout strip = L(P("a", {"t5", "t6", "t7"}, "t6"), "a");

  struct Case {
    const char* name;
    v1::PaneLayout before;
    const char* edit;
    std::optional<v1::PaneLayout> after;  // none: refused with want
    // Compared as a whole, prefix included, so a change of wording in a refusal has to be made
    // here too.
    std::string want = "";
    // With -1 the count is not compared. Where it is given, 2 stands for a new pane and its tab,
    // and 1 for a tab added to a pane that was there.
    int ids = -1;  // calls of new_id, when checked
  };
  // Several cases pin the order of checks by breaking two rules at once. For example, a new tab
  // for s5 in pane zz is refused for the session, and a rename of tab zz with a control character
  // in the title is refused for the title. Changing the order of the checks in an edit changes
  // which message is returned, and these cases then fail.
  const Case cases[] = {
      // new_tab
      {"new tab on empty", empty, R"({"newTab":{"sessionId":"s2"}})", L(P("n1", {"n2"}), "n1"), "", 2},
      {"new tab on empty naming a pane", empty, R"({"newTab":{"paneId":"x","sessionId":"s2"}})", std::nullopt,
       R"(layout: invalid: pane "x" is not in the layout)"},
      {"new tab in focused pane", one, R"({"newTab":{"sessionId":"s1"}})", L(P("a", {"t5", "n1"}, "n1"), "a"), "", 1},
      {"new tab in named pane", two, R"({"newTab":{"paneId":"b","sessionId":"s1"}})",
       L(H(0.5, a, P("b", {"t6", "n1"}, "n1")), "b")},
      {"new tab keeps zoom", two_zoomed, R"({"newTab":{"sessionId":"s1"}})",
       L(H(0.5, P("a", {"t5", "n1"}, "n1"), b), "a", "[0]")},
      {"new tab for a session with a tab", two, R"({"newTab":{"sessionId":"s6"}})", std::nullopt,
       R"(layout: invalid: session "s6" already has a tab)"},
      {"new tab for a bad session id", one, R"({"newTab":{"sessionId":"s 1"}})", std::nullopt,
       R"(layout: invalid: session id "s 1" has a character other than a letter, digit, - or _)"},
      {"session check before pane check", one, R"({"newTab":{"paneId":"zz","sessionId":"s5"}})", std::nullopt,
       R"(layout: invalid: session "s5" already has a tab)"},
      {"new tab in a missing pane", one, R"({"newTab":{"paneId":"zz","sessionId":"s1"}})", std::nullopt,
       R"(layout: invalid: pane "zz" is not in the layout)"},
      // split
      {"split on empty", empty, R"({"split":{"direction":"SPLIT_DIRECTION_VERTICAL","before":true,"sessionId":"s2"}})",
       L(P("n1", {"n2"}), "n1"), "", 2},
      {"split right", one, R"({"split":{"direction":"SPLIT_DIRECTION_HORIZONTAL","sessionId":"s2"}})",
       L(H(0.5, a, P("n1", {"n2"})), "n1"), "", 2},
      {"split above", one, R"({"split":{"direction":"SPLIT_DIRECTION_VERTICAL","before":true,"sessionId":"s2"}})",
       L(V(0.5, P("n1", {"n2"}), a), "n1")},
      {"split named pane ends zoom", two_zoomed,
       R"({"split":{"paneId":"b","direction":"SPLIT_DIRECTION_VERTICAL","sessionId":"s2"}})",
       L(H(0.5, a, V(0.5, b, P("n1", {"n2"}))), "n1")},
      {"split without direction", one, R"({"split":{"sessionId":"s2"}})", std::nullopt,
       "layout: invalid: split needs a direction"},
      {"split with an unknown direction", empty, R"({"split":{"direction":7,"sessionId":"s2"}})", std::nullopt,
       "layout: invalid: split needs a direction"},
      {"split with a session that has a tab", one, R"({"split":{"direction":1,"sessionId":"s5"}})", std::nullopt,
       R"(layout: invalid: session "s5" already has a tab)"},
      {"split a missing pane", one, R"({"split":{"paneId":"q","direction":1,"sessionId":"s2"}})", std::nullopt,
       R"(layout: invalid: pane "q" is not in the layout)"},
      // close_tab
      {"close the only tab", one, R"({"closeTab":{"tabId":"t5"}})", empty},
      {"close focused left pane: top of the column", three, R"({"closeTab":{"tabId":"t5"}})", L(V(0.5, b, c), "b")},
      {"close focused top pane descends first", L(V(0.5, c, H(0.3, a, b)), "c"), R"({"closeTab":{"tabId":"t7"}})",
       L(H(0.3, a, b), "a")},
      {"close focused second pane descends second", L(H(0.5, V(0.5, a, b), c), "c"), R"({"closeTab":{"tabId":"t7"}})",
       L(V(0.5, a, b), "b")},
      {"close selected middle tab", strip, R"({"closeTab":{"tabId":"t6"}})", L(P("a", {"t5", "t7"}, "t7"), "a")},
      {"close selected last tab", L(P("a", {"t5", "t6", "t7"}, "t7"), "a"), R"({"closeTab":{"tabId":"t7"}})",
       L(P("a", {"t5", "t6"}, "t6"), "a")},
      {"close unselected tab", strip, R"({"closeTab":{"tabId":"t5"}})", L(P("a", {"t6", "t7"}, "t6"), "a")},
      {"close in another pane keeps zoom", three_zoomed, R"({"closeTab":{"tabId":"t6"}})", L(H(0.5, a, c), "a", "[0]")},
      {"zoom follows its pane", L(H(0.5, V(0.5, a, b), c), "b", "[0,1]"), R"({"closeTab":{"tabId":"t5"}})",
       L(H(0.5, b, c), "b", "[0]")},
      {"close the zoomed pane ends zoom", three_zoomed, R"({"closeTab":{"tabId":"t5"}})", L(V(0.5, b, c), "b")},
      {"close to a single pane ends zoom", two_zoomed, R"({"closeTab":{"tabId":"t6"}})", one},
      {"close a missing tab", one, R"({"closeTab":{"tabId":"zz"}})", std::nullopt,
       R"(layout: invalid: tab "zz" is not in the layout)"},
      // select_tab, focus_pane, focus_direction
      {"select a tab", L(P("a", {"t5", "t6"}), "a"), R"({"selectTab":{"tabId":"t6"}})", L(P("a", {"t5", "t6"}, "t6"), "a")},
      {"select in another pane ends zoom", two_zoomed, R"({"selectTab":{"tabId":"t6"}})", L(H(0.5, a, b), "b")},
      {"select a missing tab", one, R"({"selectTab":{"tabId":"t9"}})", std::nullopt,
       R"(layout: invalid: tab "t9" is not in the layout)"},
      {"focus a pane ends zoom", two_zoomed, R"({"focusPane":{"paneId":"b"}})", L(H(0.5, a, b), "b")},
      {"focus the zoomed pane keeps zoom", two_zoomed, R"({"focusPane":{"paneId":"a"}})", two_zoomed},
      {"focus the empty id", two, R"({"focusPane":{}})", std::nullopt, R"(layout: invalid: pane "" is not in the layout)"},
      {"focus right", three, R"({"focusDirection":{"direction":"DIRECTION_RIGHT"}})", L(H(0.5, a, V(0.5, b, c)), "b")},
      {"focus left: none", three, R"({"focusDirection":{"direction":"DIRECTION_LEFT"}})", three},
      {"focus down", L(H(0.5, a, V(0.5, b, c)), "b"), R"({"focusDirection":{"direction":"DIRECTION_DOWN"}})",
       L(H(0.5, a, V(0.5, b, c)), "c")},
      {"focus moves out of zoom", two_zoomed, R"({"focusDirection":{"direction":"DIRECTION_RIGHT"}})",
       L(H(0.5, a, b), "b")},
      {"focus on empty", empty, R"({"focusDirection":{"direction":"DIRECTION_UP"}})", empty},
      {"focus without direction", two, R"({"focusDirection":{}})", std::nullopt,
       "layout: invalid: focus needs a direction"},
      // move_tab
      {"move past the end", strip, R"({"moveTab":{"tabId":"t5","paneId":"a","index":99}})",
       L(P("a", {"t6", "t7", "t5"}, "t5"), "a")},
      {"move to the front", strip, R"({"moveTab":{"tabId":"t7","index":0}})", L(P("a", {"t7", "t5", "t6"}, "t7"), "a")},
      {"move the only tab away", two, R"({"moveTab":{"tabId":"t5","paneId":"b"}})", L(P("b", {"t5", "t6"}, "t5"), "b")},
      {"move into the focused pane", L(H(0.5, P("a", {"t5", "t7"}), b), "b"), R"({"moveTab":{"tabId":"t7","index":5}})",
       L(H(0.5, a, P("b", {"t6", "t7"}, "t7")), "b")},
      {"move a missing tab", two, R"({"moveTab":{"tabId":"zz","paneId":"b"}})", std::nullopt,
       R"(layout: invalid: tab "zz" is not in the layout)"},
      {"move to a missing pane", two, R"({"moveTab":{"tabId":"t5","paneId":"zz"}})", std::nullopt,
       R"(layout: invalid: pane "zz" is not in the layout)"},
      // resize
      {"resize clamps high", two, R"({"resize":{"ratio":0.95}})", L(H(0.9, a, b), "a")},
      {"resize clamps zero", two, R"({"resize":{}})", L(H(0.1, a, b), "a")},
      {"resize inner split ends zoom", three_zoomed, R"({"resize":{"path":[1],"ratio":0.3}})",
       L(H(0.5, a, V(0.3, b, c)), "a")},
      {"resize NaN", two, R"({"resize":{"ratio":"NaN"}})", std::nullopt, "layout: invalid: ratio is not a number"},
      {"resize a single pane", one, R"({"resize":{"ratio":0.5}})", std::nullopt,
       "layout: invalid: no split at path []"},
      {"resize at a pane", two, R"({"resize":{"path":[0],"ratio":0.5}})", std::nullopt,
       "layout: invalid: no split at path [0]"},
      {"resize step 2", three, R"({"resize":{"path":[2],"ratio":0.5}})", std::nullopt,
       "layout: invalid: no split at path [2]"},
      // toggle_zoom, equalize, rename_tab, next_tab
      {"zoom on", two, R"({"toggleZoom":{}})", two_zoomed},
      {"zoom off", two_zoomed, R"({"toggleZoom":{}})", two},
      {"zoom a single pane", one, R"({"toggleZoom":{}})", one},
      {"equalize keeps zoom", L(H(0.3, a, V(0.8, b, c)), "a", "[0]"), R"({"equalize":{}})",
       L(H(0.5, a, V(0.5, b, c)), "a", "[0]")},
      {"rename", two_zoomed, R"({"renameTab":{"tabId":"t6","title":"logs"}})",
       L(H(0.5, a, R"({"pane":{"id":"b","tabs":[{"id":"t6","sessionId":"s6","title":"logs"}],"selectedTab":"t6"}})"),
         "a", "[0]")},
      {"rename to nothing", L(R"({"pane":{"id":"a","tabs":[{"id":"t5","sessionId":"s5","title":"x"}],"selectedTab":"t5"}})",
                              "a"),
       R"({"renameTab":{"tabId":"t5"}})", one},
      {"rename checks the title first", one, R"({"renameTab":{"tabId":"zz","title":"a\tb"}})", std::nullopt,
       "layout: invalid: title must not contain control or invisible formatting characters"},
      {"rename a missing tab", one, R"({"renameTab":{"tabId":"zz","title":"ok"}})", std::nullopt,
       R"(layout: invalid: tab "zz" is not in the layout)"},
      {"next from the last wraps", L(P("a", {"t5", "t6", "t7"}, "t7"), "a"), R"({"nextTab":{}})",
       L(P("a", {"t5", "t6", "t7"}, "t5"), "a")},
      {"previous from the first wraps", L(P("a", {"t5", "t6", "t7"}), "a"), R"({"nextTab":{"previous":true}})",
       L(P("a", {"t5", "t6", "t7"}, "t7"), "a")},
      {"next keeps zoom", two_zoomed, R"({"nextTab":{}})", two_zoomed},
      {"next on empty", empty, R"({"nextTab":{}})", empty},
      // refused before any edit
      {"no edit", two, R"({})", std::nullopt, "layout: invalid: no edit given"},
      {"newer schema", FromJSON<v1::PaneLayout>(R"({"schema":2})"), R"({"toggleZoom":{}})", std::nullopt,
       "layout: invalid: schema 2, want 1"},
      {"invalid input", L(a, "zz"), R"({"toggleZoom":{}})", std::nullopt,
       R"(layout: invalid: focused pane "zz" is not in the layout)"},
  };
  for (const Case& c : cases) {
    // A counter for each case starts the ids again at n1; a shared one would make the expected ids
    // depend on the order of the table.
    Counter ids;
    // Taken before the call, so that the comparison below would notice a write to the input.
    const v1::PaneLayout before = c.before;
    auto got = Apply(c.before, E(c.edit), ids.ids());
    EXPECT_TRUE(MessageDifferencer::Equals(before, c.before)) << c.name << ": input changed";
    if (c.after) {
      // ASSERT leaves the whole test at the first wrong outcome, because the lines after it read
      // *got or its error, which exist in one outcome each. The comparisons use EXPECT, so a mere
      // difference is reported and the later cases still run.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_TRUE(MessageDifferencer::Equals(*got, *c.after))
          << c.name << "\n got: " << Text(*got) << "\nwant: " << Text(*c.after);
    } else {
      ASSERT_FALSE(got.ok()) << c.name << ": " << Text(*got);
      EXPECT_EQ(got.error().message(), c.want) << c.name;
      // Callers can tell a refusal by its kind and need not parse the text, so the wrapped
      // ErrInvalid is checked apart from the message.
      EXPECT_TRUE(errs::Is(got.error(), ErrInvalid)) << c.name;
    }
    if (c.ids >= 0) {
      EXPECT_EQ(ids.calls, c.ids) << c.name;
    }
  }
}

// Applies the second toggle to the result of the first, so it also shows that a layout written by
// one edit is valid input for the next, and that a zoom read back from its path is found and
// ended.
TEST(Apply, ZoomTwiceReturnsToTheStart) {
  Counter ids;
  // The focused pane lies two splits deep, so its path has two steps, [1,1]: the second child of
  // the root, then the second child of the column. The ratio of 0.4 would show an unwanted change
  // to the default of 0.5.
  const v1::PaneLayout start = L(H(0.4, P("a", {"t5"}), V(0.5, P("b", {"t6"}), P("c", {"t7"}))), "c");
  auto on = Apply(start, E(R"({"toggleZoom":{}})"), ids.ids());
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(Text(*on), Text(L(H(0.4, P("a", {"t5"}), V(0.5, P("b", {"t6"}), P("c", {"t7"}))), "c", "[1,1]")));
  auto off = Apply(*on, E(R"({"toggleZoom":{}})"), ids.ids());
  ASSERT_TRUE(off.ok()) << off.error();
  // The whole message is compared, so the zoomed path has to be gone, with focus, selection and
  // ratios as they were.
  EXPECT_TRUE(MessageDifferencer::Equals(*off, start));
}

// Ids from new_id are not checked when drawn. A bad one is put into the copy and found after the
// edit, when AddedValid declines and Validate names the broken rule. The error then carries the
// prefix of ApplyInPlace in front of the usual text.
TEST(Apply, BadIDsFromTheSourceAreCaught) {
  const v1::PaneLayout one = L(P("a", {"t5"}), "a");
  // The same text serves as pane id and as tab id, so both break the rule on characters; the
  // message expected below is the one about the pane.
  const NewID spaces = [] { return std::string("new id"); };
  auto got = Apply(one, E(R"({"split":{"direction":1,"sessionId":"s1"}})"), spaces);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            R"(edit left an invalid layout: layout: invalid: pane id "new id" has a character other than a letter, digit, - or _)");
  // The extra wrapping must not hide the kind of the error.
  EXPECT_TRUE(errs::Is(got.error(), ErrInvalid));

  // Well formed but already the id of the pane being split, so the result would hold two panes
  // called a. Uniqueness has to be checked against the old panes, not just the form of the new id.
  const NewID taken = [] { return std::string("a"); };
  got = Apply(one, E(R"({"split":{"direction":1,"sessionId":"s1"}})"), taken);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), R"(edit left an invalid layout: layout: invalid: pane id "a" appears twice)");

  // Covers the other path through AddedValid: a tab joins an existing pane, so a single id is
  // drawn and no pane is new. The id t5 belongs to the tab already in that pane, and the clash has
  // to be found although the pane itself needs no check.
  const NewID tab = [] { return std::string("t5"); };
  got = Apply(one, E(R"({"newTab":{"sessionId":"s1"}})"), tab);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), R"(edit left an invalid layout: layout: invalid: tab id "t5" appears twice)");
}

}  // namespace
}  // namespace corvane::layout
