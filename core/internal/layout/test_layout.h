// Test helpers of the layout package: layouts written as short JSON, and a
// counting id source. Tab "tN" shows session "sN" unless a session is given.
#ifndef CORVANE_LAYOUT_TEST_LAYOUT_H_
#define CORVANE_LAYOUT_TEST_LAYOUT_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/internal/layout/layout.h"
#include "core/internal/protojson/protojson.h"

namespace corvane::layout::testing {

// A pane node whose tabs tN show sessions sN; the first tab is selected
// unless selected is given.
inline std::string P(std::string_view id, std::initializer_list<std::string_view> tabs, std::string_view selected = "") {
  std::string out = fmt::format(R"({{"pane":{{"id":"{}","tabs":[)", id);
  bool first = true;
  for (std::string_view t : tabs) {
    if (!first) out += ",";
    out += fmt::format(R"({{"id":"{}","sessionId":"s{}"}})", t, t.substr(1));
    first = false;
  }
  std::string_view sel = selected.empty() && tabs.size() > 0 ? *tabs.begin() : selected;
  return out + fmt::format(R"(],"selectedTab":"{}"}}}})", sel);
}

// Horizontal (first left) and vertical (first on top) split nodes.
inline std::string H(double ratio, const std::string& a, const std::string& b) {
  return fmt::format(R"({{"split":{{"direction":"SPLIT_DIRECTION_HORIZONTAL","ratio":{},"first":{},"second":{}}}}})",
                     ratio, a, b);
}
inline std::string V(double ratio, const std::string& a, const std::string& b) {
  return fmt::format(R"({{"split":{{"direction":"SPLIT_DIRECTION_VERTICAL","ratio":{},"first":{},"second":{}}}}})",
                     ratio, a, b);
}

// A schema-1 layout with that root, focus and zoom path ("[0,1]").
inline v1::PaneLayout L(const std::string& root, std::string_view focused, std::string_view zoom = "") {
  std::string json = fmt::format(R"({{"schema":1,"root":{},"focusedPane":"{}")", root, focused);
  if (!zoom.empty()) json += fmt::format(R"(,"zoomedPath":{})", zoom);
  json += "}";
  v1::PaneLayout l;
  errs::Error err = protojson::Unmarshal(json, &l);
  EXPECT_TRUE(err.ok()) << err << " in " << json;
  return l;
}

// Any message from its JSON text.
template <typename M>
M FromJSON(std::string_view json) {
  M m;
  errs::Error err = protojson::Unmarshal(json, &m);
  EXPECT_TRUE(err.ok()) << err << " in " << json;
  return m;
}

// One line of JSON, for comparing layouts in failure output.
inline std::string Text(const v1::PaneLayout& l) {
  auto text = protojson::Marshal(l);
  return text.ok() ? *text : text.error().message();
}

// Returns "n1", "n2", ... and counts the calls.
struct Counter {
  int calls = 0;
  NewID ids() {
    return [this] { return "n" + std::to_string(++calls); };
  }
};

}  // namespace corvane::layout::testing

#endif  // CORVANE_LAYOUT_TEST_LAYOUT_H_
