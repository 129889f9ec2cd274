#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Core/test_loop.h"

namespace corvane::vitrel {
namespace {

// Viewport row r of the display, trailing blanks cut.
std::string ShownRow(const Display& d, int r) {
  std::string out;
  vt::RowView row = d.Row(r);
  AppendCells(row, 0, static_cast<int>(row.cells.size()), &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> Shown(const Display& d) {
  std::vector<std::string> out;
  for (int r = 0; r < d.Rows(); ++r) out.push_back(ShownRow(d, r));
  return out;
}

bool Shows(const Display& d, const std::string& text) {
  for (const std::string& row : Shown(d)) {
    if (row == text) return true;
  }
  return false;
}

// A child's output reaches the display and an open search without the view
// doing more than read: damage, the count and the selected index follow
// it, the first match is selected once, and navigation shows its match.
TEST(SurfaceDisplay, DisplayAndOpenSearchFollowAChild) {
  TestLoop t;

  enum Stage { kReady, kSearching, kMore, kDone } stage = kReady;
  Surface* surface = nullptr;
  std::vector<SearchState> changes;
  SurfaceCallbacks cb;
  cb.on_output = [&] {
    Display& d = surface->Display();
    if (stage == kReady && Shows(d, "ready: one needle")) {
      Damage first = d.TakeDamage();
      EXPECT_TRUE(first.full);
      Damage none = d.TakeDamage();
      EXPECT_FALSE(none.full);
      EXPECT_EQ(none.moved, 0);
      EXPECT_TRUE(none.rows.empty());
      stage = kSearching;
      surface->SearchControl().StartSearch();
      surface->SearchControl().SetSearchNeedle("NEEDLE");
      // Counted at once; the first match is selected on a later turn.
      EXPECT_EQ(surface->SearchControl().State(), (SearchState{true, "NEEDLE", 1, std::nullopt}));
      return;
    }
    if (stage == kMore && Shows(d, "done")) {
      stage = kDone;
      // Twenty newer matches: the selected one is now the oldest.
      EXPECT_EQ(surface->SearchControl().State(), (SearchState{true, "NEEDLE", 21, 20}));
      Damage damage = d.TakeDamage();
      EXPECT_TRUE(damage.full || damage.moved != 0 || !damage.rows.empty());
      EXPECT_EQ(d.Offset(), 0);
      EXPECT_EQ(ShownRow(d, d.Rows() - 2), "done");

      // One match newer: "needle 1", scrolled back into view.
      surface->SearchControl().NavigateSearch(false);
      EXPECT_EQ(surface->SearchControl().State().selected, 19);
      EXPECT_GT(d.Offset(), 0);
      EXPECT_EQ(ShownRow(d, 0), "needle 1");
      Span selected;
      EXPECT_EQ(d.MatchesOn(0, &selected), std::vector<Span>{(Span{0, 6})});
      EXPECT_EQ(selected, (Span{0, 6}));
      EXPECT_FALSE(d.TakeDamage().rows.empty());

      EXPECT_FALSE(surface->PerformAction("copy_to_clipboard"));
      surface->SearchControl().EndSearch();
      EXPECT_EQ(surface->SearchControl().State(), kInactiveSearch);
      EXPECT_TRUE(d.MatchesOn(0, &selected).empty());
      surface->Send("\r");
    }
  };
  cb.on_exit = [&](int) { t.lp->Stop(); };
  auto s = Surface::Start(t.events,
                          {.command = "stty -echo; printf 'ready: one needle\\n'; read x; "
                                      "seq -f 'needle %g' 1 20; echo done; read y",
                           .cols = 30,
                           .rows = 6},
                          std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  surface = s->get();
  surface->SearchControl().on_change = [&](const SearchState& state) {
    changes.push_back(state);
    if (stage == kSearching && state.selected == 0) {
      stage = kMore;
      EXPECT_TRUE(surface->Send("\r"));
    }
  };
  ASSERT_FALSE(t.lp->Run());
  EXPECT_EQ(stage, kDone);

  // The first match was selected once, by itself, before the output came.
  int auto_selections = 0;
  for (size_t i = 1; i < changes.size(); ++i) {
    if (changes[i].selected == 0 && changes[i - 1].selected != 0 && changes[i].total == 1) ++auto_selections;
  }
  EXPECT_EQ(auto_selections, 1);
}

// A resize brings the display and the open search along with it, without
// new output.
TEST(SurfaceDisplay, ResizeUpdatesDisplayAndSearch) {
  TestLoop t;
  Surface* surface = nullptr;
  SurfaceCallbacks cb;
  cb.on_output = [&] {
    if (!Shows(surface->Display(), "xx needle")) return;
    surface->PerformAction("start_search");
    EXPECT_TRUE(surface->PerformAction("search:needle"));
    EXPECT_EQ(surface->Search().Total(), 1u);
    (void)surface->Display().TakeDamage();
    // Narrower than the match's end: the row is cut, the match with it.
    EXPECT_FALSE(surface->Resize(5, 4));
    EXPECT_EQ(surface->SearchControl().State().total, 0);
    EXPECT_TRUE(surface->Display().TakeDamage().full);
    surface->Send("\r");
  };
  cb.on_exit = [&](int) { t.lp->Stop(); };
  auto s = Surface::Start(t.events, {.command = "stty -echo; printf 'xx needle\\n'; read x", .cols = 20, .rows = 4},
                          std::move(cb));
  ASSERT_TRUE(s.ok()) << s.error();
  surface = s->get();
  ASSERT_FALSE(t.lp->Run());
}

}  // namespace
}  // namespace corvane::vitrel
