#include "app/Vitrel/Core/search.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/search_control.h"
#include "app/Vitrel/Core/terminal_fixture.h"
#include "core/internal/testsupport/pty.h"

namespace corvane::vitrel {
namespace {

// Ten columns:
//   0 Error: dis+
//   1 k full
//   2 error agai+
//   3 n
//   4 no problem
//   5 xxxxxxxERR+
//   6 OR here
//   7 σίσυφος
//   8 日本語 STRASSE   (wraps)
const char kText[] =
    "Error: disk full\r\nerror again\r\nno problem\r\nxxxxxxxERROR here\r\n"
    "\xcf\x83\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82\r\n"
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e STRASSE";

std::vector<SearchReport> Recorded(std::vector<SearchReport>* into) { return std::exchange(*into, {}); }

TEST(SearchTest, MatchesWithoutCaseAcrossWraps) {
  vt::Terminal term = MakeTerminal(10, 4);  // most of it in history
  Feed(term, kText);
  struct Case {
    std::string needle;
    int64_t total;
    std::vector<SearchMatch> matches;
  };
  const std::vector<Case> cases = {
      {"error", 3, {{{0, 0}, {0, 4}}, {{2, 0}, {2, 4}}, {{5, 7}, {6, 1}}}},
      {"DISK FULL", 1, {{{0, 7}, {1, 5}}}},
      {"again", 1, {{{2, 6}, {3, 0}}}},
      // Simple folding: both sigmas fold to one; ß is not two letters.
      {"\xce\xa3\xce\x8a\xce\xa3\xce\xa5\xce\xa6\xce\x9f\xce\xa3", 1, {{{7, 0}, {7, 6}}}},
      {"stra\xc3\x9f" "e", 0, {}},
      {"\xe6\x9c\xac\xe8\xaa\x9e", 1, {{{8, 2}, {8, 5}}}},
      {"zzz", 0, {}},
      {"error\nagain", 0, {}},
      {"", -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<SearchReport> reports;
    Search search([&](const SearchReport& r) { reports.push_back(r); });
    search.Start(term, c.needle);
    std::vector<SearchReport> want{{SearchReport::kStarted, c.needle, 0}};
    if (c.total >= 0) want.push_back({SearchReport::kTotal, "", c.total});
    EXPECT_EQ(reports, want) << c.needle;
    EXPECT_EQ(search.MatchesIn(0, 100), c.matches) << c.needle;
    // The same, from the text kept in history.
    search.SetNeedle(term, "");
    search.SetNeedle(term, c.needle);
    EXPECT_EQ(search.MatchesIn(0, 100), c.matches) << c.needle << ", searched again";
  }
}

TEST(SearchTest, NavigationWrapsAndReportsOnlyChanges) {
  vt::Terminal term = MakeTerminal(10, 4);
  Feed(term, kText);
  std::vector<SearchReport> reports;
  Search search([&](const SearchReport& r) { reports.push_back(r); });
  EXPECT_FALSE(search.Navigate(term, true)) << "no search";
  search.End();
  EXPECT_TRUE(reports.empty());

  search.Start(term, "");
  search.SetNeedle(term, "error");
  EXPECT_EQ(Recorded(&reports), (std::vector<SearchReport>{{SearchReport::kStarted, "", 0},
                                                         {SearchReport::kTotal, "", 3}}));
  struct Step {
    bool forward;
    int64_t index;
    SearchMatch match;
  };
  // The newest match first, then up and round.
  const std::vector<Step> steps = {
      {true, 0, {{5, 7}, {6, 1}}}, {true, 1, {{2, 0}, {2, 4}}}, {true, 2, {{0, 0}, {0, 4}}},
      {true, 0, {{5, 7}, {6, 1}}}, {false, 2, {{0, 0}, {0, 4}}},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(search.Navigate(term, s.forward));
    EXPECT_EQ(Recorded(&reports), (std::vector<SearchReport>{{SearchReport::kSelected, "", s.index}}));
    EXPECT_EQ(search.SelectedMatch(), s.match);
  }

  search.Update(term);
  EXPECT_TRUE(reports.empty()) << "nothing changed";
  search.SetNeedle(term, "error");
  EXPECT_EQ(Recorded(&reports), (std::vector<SearchReport>{{SearchReport::kSelected, "", -1}}));
  search.SetNeedle(term, "zzz");
  EXPECT_FALSE(search.Navigate(term, true));
  EXPECT_EQ(Recorded(&reports), (std::vector<SearchReport>{{SearchReport::kTotal, "", 0}}));
  search.End();
  EXPECT_EQ(Recorded(&reports), (std::vector<SearchReport>{{SearchReport::kEnded, "", 0}}));
  EXPECT_FALSE(search.Active());
}

// After each piece of output, the open search counts what a new search
// finds: rows that reach history, rows cut from it, lines that wrap from
// history onto the screen, and rows written over on the screen.
TEST(SearchTest, OutputUpdatesTheCount) {
  vt::Terminal term = MakeTerminal(12, 4, true, 2500);  // history of a few dozen short rows
  std::vector<SearchReport> reports;
  Search search([&](const SearchReport& r) { reports.push_back(r); });
  search.Start(term, "hit");
  Feed(term, "hit one\r\n");
  search.Update(term);
  EXPECT_TRUE(search.Navigate(term, true));
  const std::vector<std::string> outputs = {
      "plain\r\nhit two\r\nplain\r\nplain\r\nplain\r\n",
      "a long line that ends in a hi",
      "t and goes on\r\n",
      "hit\x1b[A\r\x1b[2K",
      "hit on the screen\x1b[1;1H\x1b[2K",
      "\x1b[5;1H\r\nhit\r\nhit\r\nhit\r\n",
  };
  for (int round = 0; round < 20; ++round) {
    for (const std::string& out : outputs) {
      Feed(term, out);
      search.Update(term);
      Search fresh(nullptr);
      fresh.Start(term, "hit");
      ASSERT_EQ(search.Total(), fresh.Total()) << "round " << round << " after " << out;
      ASSERT_EQ(search.MatchesIn(INT64_MIN, INT64_MAX), fresh.MatchesIn(INT64_MIN, INT64_MAX));
      // The needle again, from the kept text of what is left of history.
      if (round % 2 == 1) {
        search.SetNeedle(term, "hit");
        ASSERT_EQ(search.MatchesIn(INT64_MIN, INT64_MAX), fresh.MatchesIn(INT64_MIN, INT64_MAX));
      }
    }
  }
  // History is bounded: the count stopped growing, and reports followed it.
  EXPECT_LT(search.Total(), 20u * 7);
  int64_t last_total = -1;
  for (const SearchReport& r : reports) {
    if (r.kind == SearchReport::kTotal) last_total = r.value;
  }
  EXPECT_EQ(last_total, static_cast<int64_t>(search.Total()));
  EXPECT_FALSE(search.Selected());
}

// Cells folded a byte at a time beside those that are not: the same
// matches from history, whose text is folded once and kept, as from the
// screen, and from a history that keeps its text beside the cells (read
// eight cells at a time).
TEST(SearchTest, HistoryAndScreenFoldTheSameCells) {
  struct Case {
    std::string name;
    std::string line;
    std::string needle;
    std::vector<SearchMatch> matches;  // on the line's row, line 0
  };
  const std::vector<Case> cases = {
      {"trailing spaces are not text", "abc\x1b[41m   \x1b[m", "abc ", {}},
      {"blank cells inside are spaces", "x\x1b[3Cy", "X   Y", {{{0, 0}, {0, 4}}}},
      {"a combining mark stays after its letter", "caf" "E\xcc\x81 ok", "\x65\xcc\x81 OK", {{{0, 3}, {0, 6}}}},
      {"a trailing space with a mark is cut", "ab \xcc\x81", "b \xcc\x81", {}},
      {"a wide character after ASCII", "aB\xe6\x97\xa5" "c", "b\xe6\x97\xa5" "C", {{{0, 1}, {0, 4}}}},
      {"upper case beyond ASCII", "x\xc3\x84y", "\xc3\xa4", {{{0, 1}, {0, 1}}}},
      {"the neighbours of the capitals", "@AZ[`az{ABCDEFGHIJ", "@az[`az{abcdefghij", {{{0, 0}, {0, 17}}}},
      {"eight spaces inside", "abcdefgh        X", "H        x", {{{0, 7}, {0, 16}}}},
      {"eight spaces at the end are not text", "abcdefgh        ", "h ", {}},
      {"a mark in the second eight", "abcdefghiJ\xcc\x81kl", "J\xcc\x81K", {{{0, 9}, {0, 10}}}},
  };
  enum Where { kScreen, kHistory, kHistoryWithText };
  for (const Case& c : cases) {
    for (Where where : {kScreen, kHistory, kHistoryWithText}) {
      bool in_history = where != kScreen;
      vt::Terminal term = MakeTerminal(20, 3, true, 0, where == kHistoryWithText);
      Feed(term, c.line + (in_history ? "\r\n\r\n\r\n\r\n" : ""));
      Search search(nullptr);
      search.Start(term, c.needle);
      std::vector<SearchMatch> want = c.matches;
      std::vector<SearchMatch> got = search.MatchesIn(INT64_MIN, INT64_MAX);
      // Numbered from the oldest row kept: the line is the first either way.
      for (SearchMatch& m : got) {
        m.first.line -= Lines(term).First();
        m.last.line -= Lines(term).First();
      }
      EXPECT_EQ(got, want) << c.name << (where == kScreen ? ", on the screen" : where == kHistory ? ", in history" : ", in history with its text");
    }
  }
}

// A wrapped line whose first row has left history, while its other rows
// are still there: its text is not searched again.
TEST(SearchTest, ANeedleAfterALineLeftHistoryInPart) {
  vt::Terminal term = MakeTerminal(10, 2, true, 3000);
  Search search(nullptr);
  search.Start(term, "hit");
  Feed(term, "hit" + std::string(27, 'x') + "\r\n");
  for (int i = 0; i < 60; ++i) {
    Feed(term, "ab\r\n");
    search.SetNeedle(term, "hit");
    Search fresh(nullptr);
    fresh.Start(term, "hit");
    ASSERT_EQ(search.MatchesIn(INT64_MIN, INT64_MAX), fresh.MatchesIn(INT64_MIN, INT64_MAX)) << i;
  }
}

// A real program's output through a pty: counts, and the control's one
// automatic first selection per needle.
TEST(SearchTest, ARealChildsOutput) {
  testsupport::PtyProgram child(
      {"/bin/sh", "-c",
       "i=1; while [ $i -le 400 ]; do echo \"row $i\"; [ $((i % 50)) -eq 0 ] && echo \"Needle $i\"; "
       "i=$((i+1)); done; echo 'a needle at the end wraps across rows'; echo DO''NE"},
      {"PATH=/usr/bin:/bin"}, 20, 5);
  ASSERT_TRUE(child.ReadUntil("DONE\r\n")) << child.Output();
  EXPECT_EQ(child.Wait(), 0);
  vt::Terminal term = MakeTerminal(20, 5);
  Feed(term, child.Output());

  Search search(nullptr);
  std::deque<std::function<void()>> later;
  std::vector<std::string> actions;
  SearchControl control({.perform = [&](std::string_view action, bool) {
                           actions.emplace_back(action);
                           return PerformSearchAction(search, term, action, "");
                         },
                         .post = [&](std::function<void()> step) { later.push_back(std::move(step)); }});
  std::vector<SearchState> seen;
  control.on_change = [&](const SearchState& s) { seen.push_back(s); };
  search = Search([&](const SearchReport& r) { control.ApplySearch(r); });
  auto run_later = [&] {
    while (!later.empty()) {
      auto step = std::move(later.front());
      later.pop_front();
      step();
    }
  };

  control.StartSearch();
  control.SetSearchNeedle("NEEDLE");
  EXPECT_EQ(control.State(), (SearchState{true, "NEEDLE", 9, std::nullopt}));
  run_later();
  EXPECT_EQ(control.State(), (SearchState{true, "NEEDLE", 9, 0}));
  EXPECT_EQ(search.SelectedMatch()->first.line, Lines(term).End() - 4) << "the newest, wrapped at the bottom";

  control.SetSearchNeedle("row 4");  // row 4, 40 to 49, 400
  run_later();
  EXPECT_EQ(control.State(), (SearchState{true, "row 4", 12, 0}));
  control.NavigateSearch(false);
  EXPECT_EQ(control.State().selected, 11);
  Feed(term, "row 4 again\r\n");
  search.Update(term);
  run_later();
  EXPECT_EQ(control.State(), (SearchState{true, "row 4", 13, 12})) << "no second automatic selection";
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "navigate_search:next"), 2);

  control.EndSearch();
  EXPECT_EQ(seen.back(), kInactiveSearch);
}

}  // namespace
}  // namespace corvane::vitrel
