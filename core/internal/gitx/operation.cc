/*
 * Tells which multi-step git operation is under way by looking for the marker files git leaves in
 * its git directory. ReadOperation probes them in a fixed order and stops at the first hit; for a
 * rebase it also reads the progress counters and the branch. GitTree::Operation builds on that
 * answer and runs git once, only when something is in progress, to learn whether conflicts remain.
 */
#include "core/internal/gitx/operation.h"

#include <errno.h>
#include <sys/stat.h>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/file.h"

namespace corvane::gitx {
namespace {

// Anything but a plain "no such entry" counts as there: an entry git made
// that cannot be looked at still means an operation.
bool Exists(const std::string& git_dir, const char* name) {
  struct stat st;
  std::string path = git_dir + "/" + name;
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string ReadTrimmed(const std::string& path) {
  errs::Result<std::string> data = sys::ReadFile(path, 4096);
  return data.ok() ? std::string(strfmt::TrimSpace(*data)) : std::string();
}

// A missing, unreadable or malformed number gives 0, so callers cannot tell that from a real 0.
int64_t ReadNumber(const std::string& path) {
  errs::Result<int64_t> n = internal::ParseInt(ReadTrimmed(path));
  return n.ok() ? *n : 0;
}

Operation RebaseOperation(const std::string& git_dir, const char* state, const char* step_file,
                          const char* steps_file) {
  std::string dir = git_dir + "/" + state + "/";
  Operation op{.kind = "rebase"};
  op.step = ReadNumber(dir + step_file);
  op.steps = ReadNumber(dir + steps_file);
  std::string head = ReadTrimmed(dir + "head-name");
  // 11 is the length of "refs/heads/": "refs/heads/topic" becomes "topic".
  std::string name = head.starts_with("refs/heads/") ? head.substr(11) : head;
  if (name != "detached HEAD") op.branch = std::move(name);
  return op;
}

}  // namespace

Operation ReadOperation(const std::string& git_dir) {
  if (Exists(git_dir, "rebase-merge")) return RebaseOperation(git_dir, "rebase-merge", "msgnum", "end");
  // git am uses rebase-apply too; only the rebasing file inside marks a rebase.
  if (Exists(git_dir, "rebase-apply/rebasing")) return RebaseOperation(git_dir, "rebase-apply", "next", "last");
  if (Exists(git_dir, "MERGE_HEAD")) return Operation{.kind = "merge"};
  if (Exists(git_dir, "CHERRY_PICK_HEAD")) return Operation{.kind = "cherry-pick"};
  if (Exists(git_dir, "REVERT_HEAD")) return Operation{.kind = "revert"};
  if (Exists(git_dir, "BISECT_LOG")) return Operation{.kind = "bisect"};
  return Operation{};
}

errs::Result<gitx::Operation> GitTree::Operation(const ctx::Context& ctx, const std::string& dir,
                                             const std::string& git_dir) const {
  gitx::Operation op = ReadOperation(git_dir);
  // With nothing in progress git is not run, and conflicts stays false.
  if (op.kind.empty()) return op;
  errs::Result<std::string> out = git_->Run(ctx, dir, kTimeLimit, {"ls-files", "--unmerged", "-z"});
  if (!out.ok()) return out.error();
  op.conflicts = !out->empty();
  return op;
}

}  // namespace corvane::gitx
