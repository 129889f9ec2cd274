#include "core/internal/cli/ws_status_text.h"

#include <fmt/format.h>

#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/rpc/timestamp.h"

namespace corvane::cli {

namespace {

std::string Text(const std::string& s) { return Visible(s, true); }

std::string Line(std::string_view label, const std::string& value) { return fmt::format("{:<8} {}", label, value); }

std::string StateWord(v1::ChangeState state) { return EnumWord(v1::ChangeState_Name(state), "CHANGE_STATE_"); }

std::string PullRequestText(const v1::ChangeRequest& cr, clock::Time now) {
  std::vector<std::string> parts;
  parts.push_back(fmt::format("#{} {}", cr.number(), StateWord(cr.state())));
  if (!cr.has_ci() || cr.ci().total() == 0) {
    parts.push_back("no CI");
  } else {
    std::string ci = fmt::format("CI {}/{}", cr.ci().passed(), cr.ci().total());
    if (cr.ci().failed() > 0) ci += fmt::format(", {} failing", cr.ci().failed());
    if (cr.ci().pending() > 0) ci += fmt::format(", {} pending", cr.ci().pending());
    parts.push_back(ci);
  }
  switch (cr.review()) {
    case v1::REVIEW_STATE_REQUIRED: parts.push_back("review required"); break;
    case v1::REVIEW_STATE_APPROVED: parts.push_back("approved"); break;
    case v1::REVIEW_STATE_CHANGES_REQUESTED: parts.push_back("changes requested"); break;
    default: break;
  }
  switch (cr.mergeable()) {
    case v1::MERGEABLE_YES: parts.push_back("mergeable"); break;
    case v1::MERGEABLE_CONFLICTS: parts.push_back("conflicts"); break;
    case v1::MERGEABLE_BLOCKED: parts.push_back("blocked"); break;
    default: break;
  }
  if (cr.has_fetched_at()) {
    parts.push_back(AgeWord(rpc::FromTimestamp(cr.fetched_at()), now) + (cr.stale() ? " (stale)" : ""));
  }
  return fmt::format("{}", fmt::join(parts, " · "));
}

}  // namespace

std::string AgeWord(clock::Time t, clock::Time now) {
  const clock::Duration d = now.Sub(t);
  if (d < std::chrono::minutes(1)) return "just now";
  if (d < std::chrono::hours(1)) return fmt::format("{}m ago", std::chrono::duration_cast<std::chrono::minutes>(d).count());
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  if (hours < 24) return fmt::format("{}h ago", hours);
  return fmt::format("{}d ago", hours / 24);
}

std::string OperationText(const v1::GitOperation& op) {
  std::string out;
  switch (op.kind()) {
    case v1::GIT_OPERATION_KIND_REBASE:
      out = "rebasing";
      if (!op.branch().empty()) out += " " + Text(op.branch());
      if (op.steps() != 0) out += fmt::format(" {}/{}", op.step(), op.steps());
      break;
    case v1::GIT_OPERATION_KIND_MERGE: out = "merging"; break;
    case v1::GIT_OPERATION_KIND_CHERRY_PICK: out = "cherry-picking"; break;
    case v1::GIT_OPERATION_KIND_REVERT: out = "reverting"; break;
    case v1::GIT_OPERATION_KIND_BISECT: out = "bisecting"; break;
    default: out = "operation in progress"; break;
  }
  if (op.conflicts()) out += ", conflicts";
  return out;
}

std::string NotSetUpHost(const v1::Workspace& w, const std::vector<v1::ForgeHost>& hosts) {
  if (w.has_change_request() || w.forge_host().empty()) return "";
  for (const v1::ForgeHost& h : hosts) {
    if (h.host() == w.forge_host()) return h.state() == v1::FORGE_HOST_STATE_NOT_SET_UP ? h.host() : "";
  }
  return "";
}

std::vector<std::string> StatusLines(const v1::Workspace& w, clock::Time now, const std::string& not_set_up) {
  std::vector<std::string> lines;
  std::string branch = Text(w.branch());
  if (w.has_git()) {
    const v1::GitStatus& g = w.git();
    if (g.unpublished()) {
      branch += " (not on origin yet)";
    } else if (!g.upstream().empty()) {
      branch += fmt::format(" ({} ↑{} ↓{})", Text(g.upstream()), g.ahead_upstream(), g.behind_upstream());
    } else {
      branch += " (no upstream)";
    }
  }
  lines.push_back(Line("branch", branch));
  if (w.has_git() && !w.git().base().empty()) {
    lines.push_back(
        Line("base", fmt::format("{} ↑{} ↓{}", Text(w.git().base()), w.git().ahead_base(), w.git().behind_base())));
  }
  if (w.has_git() && w.git().has_operation()) lines.push_back(Line("git", OperationText(w.git().operation())));

  if (!w.has_change_request()) {
    lines.push_back(Line("pr", not_set_up.empty() ? "none" : "not set up for " + Text(not_set_up)));
    return lines;
  }
  const v1::ChangeRequest& cr = w.change_request();
  lines.push_back(Line("pr", PullRequestText(cr, now)));
  for (const v1::CICheck& check : cr.ci().checks()) {
    if (check.state() == v1::CI_STATE_FAILING) lines.push_back(Line("failing", Text(check.name()) + "  " + Text(check.url())));
  }
  if (w.stack().layers_size() >= 2) {
    std::vector<std::string> words;
    for (const v1::StackLayer& layer : w.stack().layers()) {
      std::string word = layer.number() != 0 ? fmt::format("#{} {}", layer.number(), StateWord(layer.state()))
                                             : Text(layer.branch()) + " local";
      if (layer.needs_restack()) word += " (restack)";
      if (layer.current()) word += " ◀";
      words.push_back(word);
    }
    lines.push_back(Line("stack", fmt::format("{}", fmt::join(words, " › "))));
  }
  return lines;
}

}  // namespace corvane::cli
