// GitMarks: the git state the daemon reports for one workspace, condensed
// to what a glance needs: an operation in progress (rebase, merge,
// cherry-pick, revert, bisect), commits to push or pull, a branch never
// pushed, commits ahead of or behind the base. The sidebar's rows, the
// window's header and toolbar all read the same value and its texts.
//
//   GitMarks marks(workspace);
//   if (!marks.IsEmpty()) label->setText(QString::fromStdString(marks.OperationText().value_or("")));
//   row->setAccessibleName(QString::fromStdString(marks.Spoken().value_or("")));
//
// An operation in progress hides every other mark. Branch, upstream and
// base names in tooltips are made visible with VisibleText; counts and
// fixed words are not touched. An immutable value: views compare the old
// and new one and redraw on a difference.
#ifndef CORVANE_SIDEBAR_GIT_MARKS_H_
#define CORVANE_SIDEBAR_GIT_MARKS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/v1/workspace.pb.h"

namespace corvane::sidebar {

class GitMarks {
 public:
  struct Operation {
    corvane::v1::GitOperationKind kind = corvane::v1::GitOperationKind{};
    int64_t step = 0;
    int64_t steps = 0;  // 0 when git reports none
    std::string branch; // the rebase tooltip names it
    bool conflicts = false;

    bool operator==(const Operation&) const = default;
  };

  static constexpr char kUnpublishedTooltip[] = "Not on origin yet";

  // No marks at all.
  GitMarks() = default;
  // From the workspace's git status and branch. The base marks are left
  // out when the base is the branch itself or "origin/" and the branch.
  explicit GitMarks(const corvane::v1::Workspace& workspace);

  const std::optional<Operation>& operation() const { return operation_; }
  const std::string& upstream() const { return upstream_; }
  int64_t ahead_upstream() const { return ahead_upstream_; }
  int64_t behind_upstream() const { return behind_upstream_; }
  bool unpublished() const { return unpublished_; }
  const std::string& base() const { return base_; }
  int64_t ahead_base() const { return ahead_base_; }
  int64_t behind_base() const { return behind_base_; }

  // "rebasing 3/7", "merge conflict", "git busy"; none without an
  // operation.
  std::optional<std::string> OperationText() const;
  // Two lines: what is going on and how to go on; empty without an
  // operation.
  std::string OperationTooltip() const;
  // "2 commits not pushed to <upstream>" and "1 commit on <upstream> to
  // pull", the lines that apply; empty when none does.
  std::string SyncTooltip() const;
  // "3 commits not on <base>" and "<base> has 1 commit this branch lacks:
  // rebase to catch up", the lines that apply.
  std::string BaseTooltip() const;
  // The marks in words ("2 to push, 3 ahead, 1 behind base"); none when
  // there is nothing to say.
  std::optional<std::string> Spoken() const;
  // True when a view would draw nothing.
  bool IsEmpty() const;

  // "↑2 ↓1", each piece only for a count of at least 1; none when neither.
  static std::optional<std::string> Arrows(int64_t ahead, int64_t behind);
  // What the added and removed line counts compare, by the diff's base.
  static std::string DiffTooltip(const corvane::v1::DiffStats& diff);

  bool operator==(const GitMarks&) const = default;

 private:
  std::optional<Operation> operation_;
  std::string upstream_;
  int64_t ahead_upstream_ = 0;
  int64_t behind_upstream_ = 0;
  bool unpublished_ = false;
  std::string base_;
  int64_t ahead_base_ = 0;
  int64_t behind_base_ = 0;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_GIT_MARKS_H_
