/*
 * Turns a workspace's diff statistics into three short display texts, or nothing when there is no
 * change.
 */
#include "app/Corvane/Window/diff_summary.h"

namespace corvane::window {

std::optional<DiffSummary> DiffSummaryOf(const corvane::v1::Workspace& workspace) {
  if (!workspace.has_diff()) return std::nullopt;
  const corvane::v1::DiffStats& diff = workspace.diff();
  // One file with no counted lines still gives a summary: "+0", "−0", "· 1 file".
  if (diff.files() == 0 && diff.added() == 0 && diff.removed() == 0) return std::nullopt;
  DiffSummary out;
  out.added = "+" + std::to_string(diff.added());
  out.removed = "−" + std::to_string(diff.removed());
  out.files = diff.files() == 1 ? "· 1 file" : "· " + std::to_string(diff.files()) + " files";
  return out;
}

}  // namespace corvane::window
