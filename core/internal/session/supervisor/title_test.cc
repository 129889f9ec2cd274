/*
 * Checks the title rules with one table of raw title, agent kind, role and expected label, then a
 * huge shell title and the agent names.
 */
#include "core/internal/session/supervisor/title.h"

#include <gtest/gtest.h>

namespace corvane::session::supervisor {
namespace {

TEST(DisplayTitleTest, Table) {
  struct Case {
    std::string title, kind, role, want;
  };
  // The two lengths sit on either side of kMaxDisplayTitle: 200 must come back whole, 201 must be
  // cut.
  const std::string a200(200, 'a');
  const std::string a201(201, 'a');
  const Case cases[] = {
      {"\u280b Fix the parser", "claude", "agent", "Fix the parser"},
      {"\u2733 Compacting", "claude", "agent", "Compacting"},
      {"\u2810\u2820  \u00b7 ", "claude", "agent", "claude"},
      {"", "", "", "session"},
      {"", "", "shell", "shell"},
      {"ana@box: ~/src/app/", "", "shell", "app"},
      {"ana@box: /", "", "shell", "/"},
      {"ana@box:~", "", "shell", "~"},
      {"vim", "", "shell", "vim"},
      {"ana@box: ~/src/app/", "claude", "agent", "ana@box: ~/src/app/"},
      {"  padded  ", "", "", "padded"},
      {a200, "", "", a200},
      {a201, "", "", std::string(199, 'a') + "\u2026"},
      {"a\xff\xfe" "b", "", "", "a\uFFFDb"},
      {"\u0301\u20dd title", "", "", "title"},
      {"ana@box:   ", "", "shell", "ana@box:"},
      {"@box: /x", "", "shell", "@box: /x"},
      {"ana@: /x", "", "shell", "ana@: /x"},
      {"a b@box: /x", "", "shell", "a b@box: /x"},
      {"ana@box:/srv//", "", "shell", "srv"},
      {"ana@b@x: /srv/a", "", "shell", "a"},
  };
  for (const Case& c : cases) {
    // All rows share this line, so the raw title is printed to tell which one failed.
    EXPECT_EQ(DisplayTitle(c.title, c.kind, c.role), c.want) << c.title;
  }
}

TEST(DisplayTitleTest, AVeryLongShellTitle) {
  // About a million characters after the prompt: a matcher that recursed per character would run
  // out of stack here.
  std::string title = "ana@box: /" + std::string(1 << 20, 'x');
  EXPECT_EQ(DisplayTitle(title, "", "shell"), std::string(199, 'x') + "\u2026");
}

TEST(DisplayTitleTest, AgentTitles) {
  EXPECT_EQ(AgentTitle("claude"), "Claude");
  EXPECT_EQ(AgentTitle("codex"), "Codex");
  // An unknown kind gives an empty name, not the kind itself.
  EXPECT_EQ(AgentTitle("aider"), "");
}

}  // namespace
}  // namespace corvane::session::supervisor
