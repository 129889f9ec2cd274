/*
 * Pins the exact text that Indent and Marshal produce and how Unmarshal treats unknown fields.
 * Expected strings are compared in full, so a change in spacing, field order or naming fails the
 * test. The messages are real wire types, which ties the results to their field definitions.
 */
#include "core/internal/protojson/protojson.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane/v1/layout.pb.h"
#include "corvane/v1/system.pb.h"

namespace corvane::protojson {
namespace {

TEST(Indent, LaysOutTokensWithTwoSpaces) {
  struct Case {
    std::string in, want;
  };
  // The nested case closes an array inside an object, so the depth goes from 2 to 1 to 0, while
  // "c" and "d" stay on one line as empty containers.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {R"({"a":{"b":[1,2]},"c":[],"d":{}})",
       "{\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n  \"c\": [],\n  \"d\": {}\n}"},
      // Punctuation inside strings, escaped quotes and number text stay as they are.
      {R"({"k":"a,b:{c} \"q\" [x]","n":1.50e+3})", "{\n  \"k\": \"a,b:{c} \\\"q\\\" [x]\",\n  \"n\": 1.50e+3\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Indent(c.in), c.want) << c.in;
  }
}

TEST(Marshal, CompactIndentedAndDefaults) {
  v1::PaneLayout layout;
  layout.set_schema(1);
  layout.set_focused_pane("p1");
  auto compact = Marshal(layout);
  ASSERT_TRUE(compact.ok()) << compact.error();
  // Just the two fields that were set appear, and focused_pane is printed as focusedPane.
  EXPECT_EQ(*compact, R"({"schema":1,"focusedPane":"p1"})");

  auto indented = Marshal(layout, {.indent = true});
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(*indented, "{\n  \"schema\": 1,\n  \"focusedPane\": \"p1\"\n}");

  // Nothing is set here, so each printed member comes from emit_defaults, the enum by its name and
  // not its number.
  v1::Setting setting;
  auto with_defaults = Marshal(setting, {.emit_defaults = true});
  ASSERT_TRUE(with_defaults.ok());
  EXPECT_EQ(*with_defaults, R"({"key":"","value":"","source":"SETTING_SOURCE_UNSPECIFIED"})");
}

TEST(Unmarshal, RoundTripAndUnknownKeys) {
  v1::PaneLayout layout;
  ASSERT_TRUE(Unmarshal(R"({"schema":1,"focusedPane":"p1"})", &layout).ok());
  EXPECT_EQ(layout.focused_pane(), "p1");

  // The same text is refused without discard_unknown and accepted with it; the error must name the
  // full message type.
  v1::PaneLayout strict;
  errs::Error err = Unmarshal(R"({"schema":1,"later":true})", &strict);
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.message().find("decode corvane.v1.PaneLayout from JSON"), std::string::npos) << err;

  v1::PaneLayout lenient;
  EXPECT_TRUE(Unmarshal(R"({"schema":1,"later":true})", &lenient, {.discard_unknown = true}).ok());
  EXPECT_EQ(lenient.schema(), 1u);
}

}  // namespace
}  // namespace corvane::protojson
