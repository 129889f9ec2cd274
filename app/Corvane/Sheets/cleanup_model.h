// CleanupModel: the workspaces whose pull request was merged or closed, as
// the clean-up sheet lists them, and the run that archives or removes the
// ticked ones one after another. Candidates whose action succeeded leave the
// list; a failure stays on its row; a removal that kept the branch leaves a
// note.
//
//   CleanupModel model(std::nullopt, &state);   // every project
//   model.Load(&forge);                          // ListCleanupCandidates, refresh
//   model.SetTicked(false, "w2");
//   model.Archive(&cleanup).then([](auto failures) { ... });
//
// Main thread only. Changed is emitted only on a real change.
#ifndef CORVANE_SHEETS_CLEANUP_MODEL_H_
#define CORVANE_SHEETS_CLEANUP_MODEL_H_

#include <QDateTime>
#include <QFuture>
#include <QLocale>
#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/cleanup_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/forge_commands.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::sheets {

class CleanupModel : public QObject {
  Q_OBJECT

 public:
  static constexpr char kBranchKept[] = "Branch kept: has unpushed commits";

  struct Candidate {
    std::string workspace_id;
    std::string title;    // escaped
    std::string project;  // escaped; empty when the mirror lacks the project
    uint64_t number = 0;
    corvane::v1::CleanupAction action = corvane::v1::CLEANUP_ACTION_ARCHIVE;
    bool review = false;
    bool closed = false;     // closed without being merged
    QDateTime finished_at;   // closed_at when closed, else merged_at; the epoch when absent
    bool ticked = true;
    std::optional<std::string> failure;
    std::optional<std::string> note;
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };
  // Workspace id to failure text.
  using Failures = std::map<std::string, std::string>;

  // project: none lists every project's candidates. state must outlive the
  // model; only its workspaces and projects are read.
  CleanupModel(std::optional<std::string> project, const state::DaemonState* state, QObject* parent = nullptr);

  const std::vector<Candidate>& candidates() const { return candidates_; }
  bool loading() const { return loading_; }
  bool archiving() const { return archiving_; }
  bool loaded() const { return loaded_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& project() const { return project_; }

  bool CanArchive() const;
  bool HasNotes() const;

  // Asks with a fresh look at the forge; workspaces the mirror does not
  // know are dropped. Never fails.
  QFuture<void> Load(state::ForgeCommands* commands);
  // None, with no call, unless CanArchive; otherwise the failures of the
  // ticked candidates (empty when all succeeded).
  QFuture<std::optional<Failures>> Archive(state::CleanupCommands* commands);
  void SetTicked(bool ticked, const std::string& workspace);

  // "merged 3 days ago", "closed 2 hours ago", in the locale's words.
  static std::string AgeText(const QDateTime& date, bool closed, const QDateTime& now,
                             const QLocale& locale = QLocale());

 Q_SIGNALS:
  void Changed();

 private:
  std::optional<Candidate> Made(const corvane::v1::CleanupCandidate& wire) const;
  void SetCandidates(std::vector<Candidate> candidates);

  std::vector<Candidate> candidates_;
  bool loading_ = false;
  bool archiving_ = false;
  bool loaded_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> project_;
  const state::DaemonState* state_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_CLEANUP_MODEL_H_
