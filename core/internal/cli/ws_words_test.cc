/*
 * Checks the column words on small hand-built messages, from an empty workspace to a pull request
 * that is changed step by step between expectations.
 */
#include "core/internal/cli/ws_words.h"

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

TEST(WorkspaceWordsTest, DiffAndPullRequest) {
  v1::Workspace none;
  EXPECT_EQ(DiffWord(none), "-");
  EXPECT_EQ(PRWord(none), "-");
  EXPECT_EQ(ActivityWord(none), "-");

  v1::Workspace files;
  files.mutable_diff()->set_files(3);
  EXPECT_EQ(DiffWord(files), "3 files");
  v1::Workspace lines;
  lines.mutable_diff()->set_files(1);
  lines.mutable_diff()->set_added(10);
  lines.mutable_diff()->set_removed(2);
  EXPECT_EQ(DiffWord(lines), "+10 -2");

  v1::Workspace pr;
  pr.mutable_change_request()->set_number(7);
  pr.mutable_change_request()->set_state(v1::CHANGE_STATE_MERGED);
  pr.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_PASSING);
  // The first layer stays unflagged, so the mark appears only if the scan goes on to the second.
  pr.mutable_stack()->add_layers();
  pr.mutable_stack()->add_layers()->set_needs_restack(true);
  EXPECT_EQ(PRWord(pr), "#7 merged ✓ ⟳");
  // The unspecified state gives an empty word. The two spaces expected below are the one after the
  // number and the one that leads the mark.
  pr.mutable_change_request()->set_state(v1::CHANGE_STATE_UNSPECIFIED);
  pr.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_FAILING);
  pr.clear_stack();
  EXPECT_EQ(PRWord(pr), "#7  ✗");

  pr.mutable_activity()->set_severity(v1::SEVERITY_WAITING);
  EXPECT_EQ(ActivityWord(pr), "waiting!");
  pr.mutable_activity()->set_severity(v1::SEVERITY_NONE);
  EXPECT_EQ(ActivityWord(pr), "-");
}

}  // namespace
}  // namespace corvane::cli
