/*
 * Pins what Validate and ValidTitle accept, the exact text of their refusals, and the order in
 * which Sessions lists a layout. Tables pair an input with its wanted message, and a refusal must
 * also match ErrInvalid. Most layouts come from the short helpers; raw JSON serves where those
 * cannot express the fault. Parsing itself must succeed, so a bad layout gets as far as Validate.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/internal/layout/layout.h"
#include "core/internal/layout/test_layout.h"

namespace corvane::layout {
namespace {

using testing::FromJSON;
using testing::H;
using testing::L;
using testing::P;
using testing::V;

TEST(Validate, EmptyIsValid) {
  v1::PaneLayout l = Empty();
  // The literal pins the schema number, so a change of kSchema shows up here.
  EXPECT_EQ(l.schema(), 1u);
  EXPECT_FALSE(l.has_root());
  EXPECT_TRUE(l.focused_pane().empty());
  EXPECT_TRUE(l.zoomed_path().empty());
  EXPECT_TRUE(Validate(l).ok());
}

// Since Validate stops at the first violation, a case with several faults also pins the order of
// the checks. The empty pane id comes with an empty focus, for example, and the id is reported
// because the tree is checked before the focus.
TEST(Validate, Cases) {
  const std::string two = H(0.5, P("a", {"t1"}), P("b", {"t2"}));
  // 64 is the longest id accepted and 65 the shortest one too long, so the two strings enclose the
  // limit.
  const std::string id64(64, 'x');
  const std::string id65(65, 'x');
  struct Case {
    const char* name;
    v1::PaneLayout l;
    std::string want;  // empty: valid
  };
  // The ratios 0.1 and 0.9 show that the limits are included, with 0.09 and 0.91 just outside.
  // With "tab id twice" P also repeats session s1, but the tab id is checked first. The session
  // shared by two panes needs raw JSON, because P derives a different session from each different
  // tab id. The pane without tabs names a selected tab, yet the missing tabs are reported first.
  const Case cases[] = {
      {"one pane", L(P("a", {"t1", "t2"}, "t2"), "a"), ""},
      {"schema 0", FromJSON<v1::PaneLayout>("{}"), "layout: invalid: schema 0, want 1"},
      {"schema 2", FromJSON<v1::PaneLayout>(R"({"schema":2})"), "layout: invalid: schema 2, want 1"},
      {"focus without panes", FromJSON<v1::PaneLayout>(R"({"schema":1,"focusedPane":"a"})"),
       R"(layout: invalid: focused pane "a" in a layout without panes)"},
      {"root without focus", L(P("a", {"t1"}), ""), R"(layout: invalid: focused pane "" is not in the layout)"},
      {"focus elsewhere", L(P("a", {"t1"}), "b"), R"(layout: invalid: focused pane "b" is not in the layout)"},
      {"empty node", L(R"({"split":{"direction":1,"ratio":0.5,"first":{},"second":)" + P("b", {"t2"}) + "}}", "b"),
       "layout: invalid: empty node"},
      {"no direction", L(R"({"split":{"ratio":0.5,"first":)" + P("a", {"t1"}) + R"(,"second":)" + P("b", {"t2"}) + "}}",
                         "a"),
       "layout: invalid: split without a direction"},
      {"ratio 0.1", L(H(0.1, P("a", {"t1"}), P("b", {"t2"})), "a"), ""},
      {"ratio 0.9", L(V(0.9, P("a", {"t1"}), P("b", {"t2"})), "a"), ""},
      {"ratio 0.09", L(H(0.09, P("a", {"t1"}), P("b", {"t2"})), "a"),
       "layout: invalid: split ratio 0.09 outside 0.1..0.9"},
      {"ratio 0.91", L(H(0.91, P("a", {"t1"}), P("b", {"t2"})), "a"),
       "layout: invalid: split ratio 0.91 outside 0.1..0.9"},
      {"ratio NaN",
       L(R"({"split":{"direction":1,"ratio":"NaN","first":)" + P("a", {"t1"}) + R"(,"second":)" + P("b", {"t2"}) + "}}",
         "a"),
       "layout: invalid: split ratio NaN outside 0.1..0.9"},
      {"one child", L(R"({"split":{"direction":2,"ratio":0.5,"first":)" + P("a", {"t1"}) + "}}", "a"),
       "layout: invalid: split without a child"},
      {"pane id empty", L(P("", {"t1"}), ""), "layout: invalid: pane id must have 1 to 64 characters"},
      {"pane id 64", L(P(id64, {"t1"}), id64), ""},
      {"pane id 65", L(P(id65, {"t1"}), id65), "layout: invalid: pane id must have 1 to 64 characters"},
      {"pane id accented", L(P("caf\xc3\xa9", {"t1"}), "caf\xc3\xa9"),
       "layout: invalid: pane id \"caf\xc3\xa9\" has a character other than a letter, digit, - or _"},
      {"pane id twice", L(H(0.5, P("a", {"t1"}), P("a", {"t2"})), "a"), R"(layout: invalid: pane id "a" appears twice)"},
      {"no tabs", L(P("a", {}, "t1"), "a"), R"(layout: invalid: pane "a" has no tabs)"},
      {"tab id bad", L(P("a", {"t.1"}), "a"),
       R"(layout: invalid: tab id "t.1" has a character other than a letter, digit, - or _)"},
      {"tab id twice", L(H(0.5, P("a", {"t1"}), P("b", {"t1"})), "a"), R"(layout: invalid: tab id "t1" appears twice)"},
      {"tab may bear a pane's id", L(P("a", {"a"}), "a"), ""},
      {"session in two panes",
       L(H(0.5, R"({"pane":{"id":"a","tabs":[{"id":"t1","sessionId":"s"}],"selectedTab":"t1"}})",
           R"({"pane":{"id":"b","tabs":[{"id":"t2","sessionId":"s"}],"selectedTab":"t2"}})"),
         "a"),
       R"(layout: invalid: session "s" has more than one tab)"},
      {"session empty", L(R"({"pane":{"id":"a","tabs":[{"id":"t1"}],"selectedTab":"t1"}})", "a"),
       "layout: invalid: session id must have 1 to 64 characters"},
      {"selected elsewhere", L(P("a", {"t1"}, "t9"), "a"), R"(layout: invalid: selected tab "t9" is not in pane "a")"},
      {"zoom on one pane", L(P("a", {"t1"}), "a", "[0]"), "layout: invalid: zoom needs more than one pane"},
      {"zoomed focused", L(two, "b", "[1]"), ""},
      {"zoomed not focused", L(two, "a", "[1]"), R"(layout: invalid: zoomed pane "b" is not the focused pane)"},
      {"zoom stops at a split", L(H(0.5, P("a", {"t1"}), V(0.5, P("b", {"t2"}), P("c", {"t3"}))), "a", "[1]"),
       "layout: invalid: zoom path [1] does not end at a pane"},
      {"zoom goes too far", L(two, "a", "[0,1]"), "layout: invalid: zoom path [0 1] does not end at a pane"},
      {"zoom step 2", L(two, "a", "[2]"), "layout: invalid: zoom path [2] does not end at a pane"},
  };
  for (const Case& c : cases) {
    errs::Error err = Validate(c.l);
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err;
    } else {
      // Comparing the whole message pins the quoting, the limits and the "layout: invalid: "
      // prefix.
      EXPECT_EQ(err.message(), c.want) << c.name;
      // Callers may test for the kind of error instead of its text, so this must hold for each
      // refusal.
      EXPECT_TRUE(errs::Is(err, ErrInvalid)) << c.name;
    }
  }
}

TEST(ValidTitle, Rules) {
  std::string eighty;
  // Gives 80 characters in 160 bytes. The string must pass, which shows that the limit counts
  // characters; one more "x" makes 81 and fails.
  for (int i = 0; i < 80; ++i) eighty += "\xc3\xa9";  // two bytes each
  struct Case {
    std::string title;
    std::string want;
  };
  // An empty title is valid, so a tab need not have one. The byte 0xff cannot occur in UTF-8 and
  // gets the encoding message, not the one about control characters. Zero-width space and line
  // separator are refused, but the joiner is accepted inside an emoji sequence, where it binds two
  // symbols into one.
  const Case cases[] = {
      {"", ""},
      {"build & test", ""},
      {eighty, ""},
      {eighty + "x", "layout: invalid: title has 81 characters, at most 80 are allowed"},
      {"a\xff", "layout: invalid: title is not valid UTF-8"},
      {"a\tb", "layout: invalid: title must not contain control or invisible formatting characters"},
      {"a\u200bb", "layout: invalid: title must not contain control or invisible formatting characters"},
      {"a\u2028b", "layout: invalid: title must not contain control or invisible formatting characters"},
      {"\U0001F469\u200D\U0001F4BB", ""},  // zero-width joiner
  };
  for (const Case& c : cases) {
    errs::Error err = ValidTitle(c.title);
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << c.title << ": " << err;
    } else {
      EXPECT_EQ(err.message(), c.want) << c.title;
      EXPECT_TRUE(errs::Is(err, ErrInvalid));
    }
  }
  // A tab's title goes through the same rule.
  v1::PaneLayout l = L(P("a", {"t1"}), "a");
  // The helpers write no titles, so this one is set on the parsed message.
  l.mutable_root()->mutable_pane()->mutable_tabs(0)->set_title("a\nb");
  // The message is that of ValidTitle, passed on without the name of the pane or tab.
  EXPECT_EQ(Validate(l).message(),
            "layout: invalid: title must not contain control or invisible formatting characters");
}

TEST(Sessions, LayoutOrder) {
  // Tabs t3 and t1 are out of numeric order on purpose: the result must follow their position in
  // the pane, not a sort. The nested split is the first child, so a and b both come before c.
  v1::PaneLayout l = L(H(0.5, V(0.5, P("a", {"t3", "t1"}), P("b", {"t2"})), P("c", {"t4"})), "a");
  EXPECT_EQ(Sessions(l), (std::vector<std::string>{"s3", "s1", "s2", "s4"}));
  // A layout without a root gives an empty list.
  EXPECT_TRUE(Sessions(Empty()).empty());
}

}  // namespace
}  // namespace corvane::layout
