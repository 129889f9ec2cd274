/*
 * Reads a workspace's git status once, into a small value, and renders labels, tooltips and spoken
 * text from that value. The constructor is the only place that looks at the protobuf workspace. It
 * fills either the operation or the sync and base fields, so during an operation the count
 * tooltips come out empty by themselves. Names are stored raw and escaped only when a text is
 * built, and a count below 1 produces no text.
 */
#include "app/Corvane/Sidebar/git_marks.h"

#include <vector>

#include <fmt/format.h>

#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;
using corvane::vitrel::VisibleText;

namespace {

// Holds pointers to string literals only, so a Words can be returned and copied without owning
// anything.
struct Words {
  const char* noun;
  const char* gerund;
  const char* title;
  const char* command;
};

// An enum field from the wire can hold a number this build has no name for, so the default must
// give usable words: kind 77 becomes "git busy".
Words WordsOf(v1::GitOperationKind kind) {
  switch (kind) {
    case v1::GIT_OPERATION_KIND_REBASE:
      return {"rebase", "rebasing", "Rebase", "git rebase"};
    case v1::GIT_OPERATION_KIND_MERGE:
      return {"merge", "merging", "Merge", "git merge"};
    case v1::GIT_OPERATION_KIND_CHERRY_PICK:
      return {"cherry-pick", "cherry-picking", "Cherry-pick", "git cherry-pick"};
    case v1::GIT_OPERATION_KIND_REVERT:
      return {"revert", "reverting", "Revert", "git revert"};
    case v1::GIT_OPERATION_KIND_BISECT:
      return {"bisect", "bisecting", "Bisect", "git bisect"};
    default:
      return {"git", "git busy", "A git operation", "git"};
  }
}

std::string Commits(int64_t n) { return n == 1 ? "1 commit" : std::to_string(n) + " commits"; }


}  // namespace

GitMarks::GitMarks(const v1::Workspace& workspace) {
  if (!workspace.has_git()) return;
  const v1::GitStatus& git = workspace.git();
  if (git.has_operation()) {
    const v1::GitOperation& op = git.operation();
    // Filled by position: step and steps have the same type, so swapping them would still compile.
    operation_ = Operation{op.kind(), op.step(), op.steps(), op.branch(), op.conflicts()};
    // Leaving here keeps the counts at 0 and both names empty, which is how an operation hides the
    // other marks.
    return;
  }
  upstream_ = git.upstream();
  ahead_upstream_ = git.ahead_upstream();
  behind_upstream_ = git.behind_upstream();
  unpublished_ = git.unpublished();
  const std::string& branch = workspace.branch();
  // With branch "feat", a base of "feat" or "origin/feat" is dropped and "origin/main" is kept.
  // The empty check serves a detached head: without it a base of "origin/" would match "origin/"
  // plus the empty branch and be lost.
  if (branch.empty() || (git.base() != branch && git.base() != "origin/" + branch)) {
    base_ = git.base();
    ahead_base_ = git.ahead_base();
    behind_base_ = git.behind_base();
  }
}

std::optional<std::string> GitMarks::OperationText() const {
  if (!operation_) return std::nullopt;
  Words words = WordsOf(operation_->kind);
  std::string text = operation_->conflicts ? std::string(words.noun) + " conflict" : std::string(words.gerund);
  if (operation_->steps >= 1) text += " " + std::to_string(operation_->step) + "/" + std::to_string(operation_->steps);
  return text;
}

std::string GitMarks::OperationTooltip() const {
  if (!operation_) return "";
  const Operation& op = *operation_;
  Words words = WordsOf(op.kind);
  // Starts with its own space, so it can follow a branch name or the verb directly, and adds
  // nothing when no total is known.
  std::string step;
  if (op.steps >= 1) step = " at step " + std::to_string(op.step) + " of " + std::to_string(op.steps);
  // Conflicts are handled before the switch, so the texts below describe only operations without
  // them.
  if (op.conflicts) {
    std::string next = op.kind == v1::GIT_OPERATION_KIND_MERGE ? "commit" : std::string(words.command) + " --continue";
    return std::string(words.title) + " stopped on conflicts" + step + "\nResolve them, then " + next;
  }
  switch (op.kind) {
    case v1::GIT_OPERATION_KIND_REBASE: {
      std::string text = "Rebasing";
      if (!op.branch.empty()) text += " " + VisibleText::Escape(op.branch);
      return text + step + "\nIf it stopped: git rebase --continue, or --abort";
    }
    case v1::GIT_OPERATION_KIND_MERGE:
      return "Merge in progress\nCommit to finish, or git merge --abort";
    case v1::GIT_OPERATION_KIND_BISECT:
      return "Bisect in progress\ngit bisect reset when done";
    default:
      return std::string(words.title) + " in progress\n" + words.command + " --continue, or --abort";
  }
}

std::string GitMarks::SyncTooltip() const {
  std::vector<std::string> lines;
  std::string upstream = VisibleText::Escape(upstream_);
  if (ahead_upstream_ >= 1) lines.push_back(Commits(ahead_upstream_) + " not pushed to " + upstream);
  if (behind_upstream_ >= 1) lines.push_back(Commits(behind_upstream_) + " on " + upstream + " to pull");
  // Joining an empty list gives an empty string, so no mark means no tooltip text.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string GitMarks::BaseTooltip() const {
  std::vector<std::string> lines;
  std::string base = VisibleText::Escape(base_);
  if (ahead_base_ >= 1) lines.push_back(Commits(ahead_base_) + " not on " + base);
  if (behind_base_ >= 1) lines.push_back(base + " has " + Commits(behind_base_) + " this branch lacks: rebase to catch up");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::optional<std::string> GitMarks::Spoken() const {
  if (auto op = OperationText()) return op;
  std::vector<std::string> parts;
  if (ahead_upstream_ >= 1) parts.push_back(std::to_string(ahead_upstream_) + " to push");
  if (behind_upstream_ >= 1) parts.push_back(std::to_string(behind_upstream_) + " to pull");
  if (unpublished_) parts.push_back("not on origin");
  bool ahead = ahead_base_ >= 1;
  bool behind = behind_base_ >= 1;
  // When both apply, one "base" at the end serves both counts: 3 and 1 read "3 ahead, 1 behind
  // base".
  if (ahead && behind) {
    parts.push_back(std::to_string(ahead_base_) + " ahead, " + std::to_string(behind_base_) + " behind base");
  } else if (ahead) {
    parts.push_back(std::to_string(ahead_base_) + " ahead");
  } else if (behind) {
    parts.push_back(std::to_string(behind_base_) + " behind base");
  }
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Names do not count here: an upstream or base with no commits either way still leaves nothing to
// draw.
bool GitMarks::IsEmpty() const {
  return !operation_ && !Arrows(ahead_upstream_, behind_upstream_) && !unpublished_ && ahead_base_ <= 0 &&
         behind_base_ <= 0;
}

std::optional<std::string> GitMarks::Arrows(int64_t ahead, int64_t behind) {
  std::vector<std::string> pieces;
  if (ahead >= 1) pieces.push_back("\u2191" + std::to_string(ahead));
  if (behind >= 1) pieces.push_back("\u2193" + std::to_string(behind));
  if (pieces.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(pieces, " "));
}

std::string GitMarks::DiffTooltip(const v1::DiffStats& diff) {
  if (diff.base().empty()) return "Changes against the base";
  if (diff.base() == "HEAD") return "Uncommitted changes";
  return "Changes since the merge base with " + VisibleText::Escape(diff.base()) + ", committed and uncommitted";
}

}  // namespace corvane::sidebar
