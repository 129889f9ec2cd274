// CreationModel's branch and base texts: computed on each read from the
// form and its last preview; nothing here is stored or asks the daemon.
#include <QDir>
#include <QString>
#include <algorithm>

#include "app/Corvane/Sheets/creation_model.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;

namespace {

// Called just before a name enters a sentence. Comparisons and the ref in BaseChoice keep the raw
// text, so a name with a control character still matches what the daemon sent.
std::string Visible(std::string_view text) { return vitrel::VisibleText::Escape(text); }

QString Lower(const std::string& text) { return QString::fromStdString(text).toLower(); }

// One list in its two tiers: prefix matches (of the name, or of the name
// without "origin/"), then names that merely contain q; each newest first
// by whole seconds, then by name as received.
std::vector<v1::Branch> Rank(const google::protobuf::RepeatedPtrField<v1::Branch>& list, const QString& q) {
  // q must already be lower case, because it is compared with lowered names.
  std::vector<v1::Branch> first, second;
  for (const v1::Branch& b : list) {
    QString n = Lower(b.name());
    // "origin/main" also counts as "main" here, so the query "main" puts it in the first tier. The
    // full name is still tested, which lets "origin/d" match too.
    QString s = n.startsWith(QStringLiteral("origin/")) ? n.mid(7) : n;
    if (q.isEmpty() || n.startsWith(q) || s.startsWith(q)) {
      first.push_back(b);
    } else if (n.contains(q)) {
      second.push_back(b);
    }
  }
  auto newer = [](const v1::Branch& a, const v1::Branch& b) {
    // A branch without a commit time counts as second 0 and so sorts behind those with later
    // times.
    int64_t sa = a.has_committed_at() ? a.committed_at().seconds() : 0;
    int64_t sb = b.has_committed_at() ? b.committed_at().seconds() : 0;
    if (sa != sb) return sa > sb;
    return a.name() < b.name();
  };
  // The tiers are sorted apart and joined afterwards, so a newer match inside a name cannot pass
  // an older prefix match.
  std::stable_sort(first.begin(), first.end(), newer);
  std::stable_sort(second.begin(), second.end(), newer);
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string Commits(uint32_t n) { return n == 1 ? "1 commit" : std::to_string(n) + " commits"; }

// path with a leading home folder written as "~".
std::string Tilde(const std::string& path) {
  const std::string home = QDir::homePath().toStdString();
  // With an empty home, every absolute path would match the prefix below and "/srv" would become
  // "~/srv".
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  // The slash in the prefix keeps siblings apart: with home "/home/a", "/home/a/x" becomes "~/x"
  // but "/home/ab/x" stays whole.
  if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
  return path;
}

}  // namespace

// Local and remote branches are ranked separately, so a weak local match still comes before a
// strong remote one.
std::vector<v1::Branch> CreationModel::FilteredBranches(const std::string& query) const {
  if (!branches_) return {};
  QString q = Lower(query);
  std::vector<v1::Branch> out = Rank(branches_->local(), q);
  std::vector<v1::Branch> remote = Rank(branches_->remote(), q);
  out.insert(out.end(), remote.begin(), remote.end());
  return out;
}

std::string CreationModel::BranchSummary() const {
  if (destination_ == Where::kCheckout) return "Project checkout";
  std::string summary;
  if (mode_.kind == BranchMode::Kind::kExisting) {
    summary = mode_.ref.empty() ? "Existing branch" : "Existing branch " + Visible(mode_.ref);
  } else {
    std::string base = mode_.ref;
    // A ref set in the mode wins; the preview's base only fills in when that ref is empty.
    if (base.empty() && preview_) base = preview_->base();
    summary = base.empty() ? "New branch from the project default" : "New branch from " + Visible(base);
  }
  // A set override beats the preview's default in both directions, but neither adds the suffix
  // unless the base is on origin.
  if (preview_ && preview_->base_on_origin() && fetch_override_.value_or(preview_->fetch_default())) {
    summary += " \u00b7 fetch first";
  }
  return summary;
}

std::optional<CreationModel::BaseChoice> CreationModel::BaseChoiceNow() const {
  if (destination_ != Where::kWorktree || pull_request_ || mode_.kind != BranchMode::Kind::kNewBranch || !preview_) {
    return std::nullopt;
  }
  return BaseChoiceOf(*preview_);
}

std::optional<CreationModel::BaseChoice> CreationModel::BaseChoiceOf(const v1::PreviewWorkspaceResponse& p) {
  if (p.local_base().empty()) return std::nullopt;
  const std::string e = Visible(p.local_base());
  const uint32_t a = p.local_base_ahead();
  const uint32_t b = p.local_base_behind();
  // Already starting from the local branch: a choice is returned even with nothing ahead or
  // behind, and each nonzero count adds its own sentence.
  if (p.base() == p.local_base()) {
    std::string note;
    if (a > 0) note = "Starting from local " + e + ", with " + Commits(a) + " not on origin. ";
    if (b > 0) note += "origin/" + e + " has " + Commits(b) + " local " + e + " lacks. ";
    note += "The branch is still compared with origin/" + e + ", so a rebase onto it works as usual.";
    return BaseChoice{p.local_base(), true, note};
  }
  // Starting elsewhere matters only if local commits would be left out. With 0 ahead and 4 behind
  // nothing is lost, so no choice is offered.
  if (a > 0) {
    return BaseChoice{p.local_base(), false,
                      "Local " + e + " has " + Commits(a) + " not pushed to origin. Starting from origin/" + e +
                          " leaves them out."};
  }
  return std::nullopt;
}

std::optional<std::string> CreationModel::NameHelper() const {
  // Both parts are needed, and such a preview takes precedence over the missing-input text below.
  if (preview_ && !preview_->branch().empty() && !preview_->path().empty()) {
    return "Branch " + Visible(preview_->branch()) + " \u00b7 Folder " + Visible(Tilde(preview_->path()));
  }
  if (loaded_ && name_.empty()) return Missing();
  return std::nullopt;
}

}  // namespace corvane::sheets
