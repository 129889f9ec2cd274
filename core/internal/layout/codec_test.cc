/*
 * Checks the stored text of layouts in both directions: Encode against literal strings and against
 * protojson::Marshal as the reference, Decode against the layout or error expected for a given
 * text. Decode has three outcomes to tell apart: a validated layout, a read-only one of a newer
 * schema, and an error. Several tests feed the output of one function into the other, so a change
 * to the written form or to the accepted input usually shows up in more than one of them.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/internal/layout/layout.h"
#include "core/internal/layout/test_layout.h"
#include "core/internal/protojson/protojson.h"

namespace corvane::layout {
namespace {

using google::protobuf::util::MessageDifferencer;
using testing::H;
using testing::L;
using testing::P;
using testing::V;

TEST(Encode, OneLineWithoutDefaults) {
  v1::PaneLayout l = L(H(0.5, P("a", {"t1"}), V(0.25, P("b", {"t2", "t3"}, "t3"), P("c", {"t4"}))), "c", "[1,1]");
  // Only this tab gets a title, so the expected text shows the member once and its omission from
  // the other three tabs.
  l.mutable_root()->mutable_split()->mutable_first()->mutable_pane()->mutable_tabs(0)->set_title("logs");
  auto text = Encode(l);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            R"({"schema":1,"root":{"split":{"direction":"SPLIT_DIRECTION_HORIZONTAL","ratio":0.5,)"
            R"("first":{"pane":{"id":"a","tabs":[{"id":"t1","sessionId":"s1","title":"logs"}],"selectedTab":"t1"}},)"
            R"("second":{"split":{"direction":"SPLIT_DIRECTION_VERTICAL","ratio":0.25,)"
            R"("first":{"pane":{"id":"b","tabs":[{"id":"t2","sessionId":"s2"},{"id":"t3","sessionId":"s3"}],)"
            R"("selectedTab":"t3"}},"second":{"pane":{"id":"c","tabs":[{"id":"t4","sessionId":"s4"}],)"
            R"("selectedTab":"t4"}}}}}},"zoomedPath":[1,1],"focusedPane":"c"})");
  EXPECT_EQ(*Encode(Empty()), R"({"schema":1})");

  // Decode runs Validate on a layout of the current schema, so this round trip needs a valid
  // layout, not just parseable text.
  auto back = Decode(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(back->read_only);
  EXPECT_TRUE(MessageDifferencer::Equals(back->layout, l));
}

// Encode writes most layouts itself; each must read exactly as the
// library's canonical text, including those it leaves to the library.
TEST(Encode, WritesTheLibrarysText) {
  // Each call builds a fresh base layout, so a change made for one case cannot leak into another.
  // The result may be invalid, since Encode does not validate.
  auto with = [](const std::function<void(v1::PaneLayout&)>& change) {
    v1::PaneLayout l = L(H(0.5, P("a", {"t1"}), V(0.25, P("b", {"t2", "t3"}, "t3"), P("c", {"t4"}))), "c", "[1,1]");
    change(l);
    return l;
  };
  auto title = [&](std::string text) {
    return with([text](v1::PaneLayout& l) {
      l.mutable_root()->mutable_split()->mutable_first()->mutable_pane()->mutable_tabs(0)->set_title(text);
    });
  };
  auto ratio = [&](double r) {
    return with([r](v1::PaneLayout& l) { l.mutable_root()->mutable_split()->set_ratio(r); });
  };
  // The bound must stay below 0x7f: where char is signed, that is its largest value and a <= test
  // would never turn false. The string holds quotes, a backslash and other characters outside
  // kPlain, and a single one makes PlainWriter give up the whole layout.
  std::string printable;
  for (char c = 0x20; c < 0x7f; ++c) printable += c;
  struct Case {
    const char* name;
    v1::PaneLayout layout;
  };
  // The ratios cover each branch of PlainWriter::Ratio. 0.1 reads back from 15 digits, while a
  // third does not (0.333333333333333) and takes 17 (0.33333333333333331). 1e-5 and 1e20 lie
  // outside 1e-4 up to 1e15, and NaN fails every comparison, so these go to the library. Zero is
  // left out, but minus zero has its sign bit set and goes to the library too.
  const Case cases[] = {
      {"empty", Empty()},
      {"no schema", v1::PaneLayout()},
      {"splits, zoom and focus", with([](v1::PaneLayout&) {})},
      {"plain title", title("npm run dev -- --port 3000")},
      {"every printable character", title(printable)},
      {"characters beyond ASCII", title("caf\u00e9 \u2028 \U0001F600")},
      {"control character", title("a\tb\x7f")},
      {"third", ratio(1.0 / 3)},
      {"two thirds", ratio(2.0 / 3)},
      {"seventeen digits", ratio(0.12345678901234568)},
      {"ten", ratio(0.1)},
      {"small", ratio(1e-5)},
      {"large", ratio(1e20)},
      {"minus zero", ratio(-0.0)},
      {"zero", ratio(0)},
      {"NaN", ratio(std::nan(""))},
      {"unknown direction", with([](v1::PaneLayout& l) {
         l.mutable_root()->mutable_split()->set_direction(static_cast<v1::SplitDirection>(7));
       })},
      {"no direction", with([](v1::PaneLayout& l) { l.mutable_root()->mutable_split()->clear_direction(); })},
      {"empty node and pane", with([](v1::PaneLayout& l) {
         // Clearing a submessage keeps it present in its parent, so these must come out as
         // "first":{} and "second":{"pane":{}} rather than vanish.
         l.mutable_root()->mutable_split()->mutable_first()->Clear();
         l.mutable_root()->mutable_split()->mutable_second()->mutable_pane()->Clear();
       })},
      {"empty tab", with([](v1::PaneLayout& l) {
         l.mutable_root()->mutable_split()->mutable_first()->mutable_pane()->add_tabs();
       })},
      {"odd ids", with([](v1::PaneLayout& l) { l.set_focused_pane("<p>\"q\""); })},
  };
  for (const Case& c : cases) {
    auto got = Encode(c.layout);
    auto want = protojson::Marshal(c.layout);
    // A layout the library refuses must be refused by Encode as well; the texts are compared only
    // when both exist.
    ASSERT_EQ(got.ok(), want.ok()) << c.name;
    if (want.ok()) EXPECT_EQ(*got, *want) << c.name;
  }
}

TEST(Decode, RoundTripsOddRatios) {
  v1::PaneLayout l = L(H(1.0 / 3, P("a", {"t1"}), P("b", {"t2"})), "a");
  auto back = Decode(*Encode(l));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->layout.root().split().ratio(), 1.0 / 3);
}

TEST(Decode, Cases) {
  // This text parses, so the error comes from Validate, which Decode returns without the "decode
  // layout" prefix.
  const std::string dup_tab = R"({"schema":1,"root":{"split":{"direction":"SPLIT_DIRECTION_HORIZONTAL","ratio":0.5,)"
                              R"("first":{"pane":{"id":"a","tabs":[{"id":"t","sessionId":"s1"}],"selectedTab":"t"}},)"
                              R"("second":{"pane":{"id":"b","tabs":[{"id":"t","sessionId":"s2"}],"selectedTab":"t"}}}},)"
                              R"("focusedPane":"a"})";
  // The objects are opened and never closed; the point is that Decode returns an error instead of
  // exhausting the stack.
  std::string deep = R"({"schema":1,"root":)";
  for (int i = 0; i < 5000; ++i) deep += R"({"split":{"first":)";
  struct Case {
    const char* name;
    std::string text;
    std::string want_prefix;  // the error's start; empty: decodes
    bool read_only = false;
    uint32_t schema = 1;
  };
  // A newer schema that parses skips Validate. One that does not parse is still accepted if
  // SchemaOnly can read its number, which fails for 4294967296 (one more than 32 bits hold) and
  // for 5000 nested arrays, beyond the reader's limit of 1000; the parse error then stands.
  const Case cases[] = {
      {"empty layout", R"({"schema":1})", ""},
      {"field names of the schema and enum numbers",
       R"({"schema":1,"root":{"pane":{"id":"a","tabs":[{"id":"t1","session_id":"s1"}],"selected_tab":"t1"}},)"
       R"("focused_pane":"a"})",
       ""},
      {"unknown members ignored", R"({"schema":1,"colour":"red","root":{"pane":{"id":"a","x":1,)"
                                  R"("tabs":[{"id":"t1","sessionId":"s1"}],"selectedTab":"t1"}},"focusedPane":"a"})",
       ""},
      {"no schema", R"({})", "layout: invalid: schema 0, want 1"},
      {"tab id twice is the validation error", dup_tab, R"(layout: invalid: tab id "t" appears twice)"},
      {"ratio NaN",
       R"({"schema":1,"root":{"split":{"direction":1,"ratio":"NaN","first":{"pane":{"id":"a","tabs":[{"id":"t1",)"
       R"("sessionId":"s1"}],"selectedTab":"t1"}},"second":{"pane":{"id":"b","tabs":[{"id":"t2","sessionId":"s2"}],)"
       R"("selectedTab":"t2"}}}},"focusedPane":"a"})",
       "layout: invalid: split ratio NaN outside 0.1..0.9"},
      {"ratio too large",
       R"({"schema":1,"root":{"split":{"direction":1,"ratio":1.5,"first":{"pane":{"id":"a","tabs":[{"id":"t1",)"
       R"("sessionId":"s1"}],"selectedTab":"t1"}},"second":{"pane":{"id":"b","tabs":[{"id":"t2","sessionId":"s2"}],)"
       R"("selectedTab":"t2"}}}},"focusedPane":"a"})",
       "layout: invalid: split ratio 1.5 outside 0.1..0.9"},
      {"newer schema that parses", R"({"schema":3,"root":{"pane":{"id":"!"}}})", "", true, 3},
      {"newer schema that does not parse", R"({"schema":2,"root":"a new kind of root","more":[1,{}]})", "", true, 2},
      {"schema 1 that does not parse", R"({"schema":1,"root":"a new kind of root"})", "decode layout: "},
      {"no schema and does not parse", R"({"root":"x"})", "decode layout: "},
      {"schema beyond 32 bits", R"({"schema":4294967296,"root":"x"})", "decode layout: "},
      {"not JSON", "pane a | pane b", "decode layout: "},
      {"empty text", "", "decode layout: "},
      {"trailing text", R"({"schema":1} {})", "decode layout: "},
      {"deeply nested", deep, "decode layout: "},
      {"deeply nested of a newer schema", R"({"schema":2,"root":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "decode layout: "},
  };
  for (const Case& c : cases) {
    auto got = Decode(c.text);
    if (c.want_prefix.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(got->read_only, c.read_only) << c.name;
      EXPECT_EQ(got->layout.schema(), c.schema) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message().substr(0, c.want_prefix.size()), c.want_prefix)
        << c.name << ": " << got.error().message().substr(0, 200);
    // Callers can tell a layout that breaks the rules from unreadable text by ErrInvalid, so parse
    // errors must not match it.
    const bool validation = c.want_prefix.starts_with("layout: invalid");
    EXPECT_EQ(errs::Is(got.error(), ErrInvalid), validation) << c.name;
  }
}

TEST(Decode, NewerSchemaIsKeptAsParsed) {
  auto got = Decode(R"({"schema":3,"focusedPane":"zz","zoomedPath":[7]})");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->read_only);
  EXPECT_EQ(got->layout.focused_pane(), "zz");

  // An array cannot be a root message, so the parse fails and SchemaOnly finds the number,
  // skipping the members around it in whatever order they come.
  auto only = Decode(R"({"other":true,"schema":2,"root":[]})");
  ASSERT_TRUE(only.ok()) << only.error();
  EXPECT_TRUE(only->read_only);
  // Only the schema number survives here. Storing such a layout would lose the root, which is why
  // read_only matters.
  EXPECT_EQ(*Encode(only->layout), R"({"schema":2})");
}

TEST(Decode, UnknownMembersDoNotSurviveEncoding) {
  auto got = Decode(R"({"schema":1,"extra":{"a":[1,2]}})");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*Encode(got->layout), R"({"schema":1})");
}

}  // namespace
}  // namespace corvane::layout

namespace corvane::layout {
namespace {

// The JSON writer stops at 64 nested messages: 30 splits deep is the most
// a stored layout can be. A deeper one fails to encode, so it is never
// stored (the reader would take a little more, so all that is stored reads
// back).
TEST(Encode, DepthLimit) {
  // Each split nests two messages, a SplitNode and a Split. With the PaneLayout outside and the
  // last SplitNode, Pane and TabItem inside, 30 splits make 1 + 60 + 3 = 64, and 31 make 66.
  // PlainWriter itself stops after 20 splits, so only depth 10 is written directly.
  for (int depth : {10, 30, 31, 45}) {
    // The tree grows from the innermost pane outwards, the old tree becoming the second child.
    // Numbered ids keep tabs distinct, as Validate requires.
    std::string node = testing::P("p0", {"t0"});
    for (int i = 1; i <= depth; ++i) {
      node = testing::H(0.5, testing::P("p" + std::to_string(i), {"t" + std::to_string(i)}), node);
    }
    v1::PaneLayout l = testing::L(node, "p0");
    // Validate sets no limit at these depths, so the refusal below comes from encoding alone.
    ASSERT_TRUE(Validate(l).ok()) << depth;
    auto text = Encode(l);
    if (depth > 30) {
      ASSERT_FALSE(text.ok()) << depth;
      EXPECT_TRUE(text.error().message().starts_with("encode layout: ")) << text.error();
      continue;
    }
    ASSERT_TRUE(text.ok()) << depth << ": " << text.error();
    auto back = Decode(*text);
    ASSERT_TRUE(back.ok()) << depth << ": " << back.error();
    EXPECT_EQ(*Encode(back->layout), *text);
  }
}

}  // namespace
}  // namespace corvane::layout
