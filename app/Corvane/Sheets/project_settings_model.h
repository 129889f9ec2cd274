// ProjectSettingsModel: the editable copy of one project's settings behind
// the project settings sheet, the repository's scripts as they were shown,
// and the state of the sheet's daemon calls. Save sends only what the user
// changed; approval sends the digests of the scripts shown, never fresh ones,
// so it cannot approve scripts the user has not seen.
//
//   ProjectSettingsModel model(project, [&] { return Lookup(state, id); });
//   model.Load(&commands);
//   model.SetBaseBranch("develop");
//   model.Save(&commands).then([](bool saved) { if (saved) close(); });
//
// Main thread only. Setters notify (Changed) only on a real change. While
// the mirror no longer holds the project (Removed), Save, SwitchSource and
// Approve do nothing.
#ifndef CORVANE_SHEETS_PROJECT_SETTINGS_MODEL_H_
#define CORVANE_SHEETS_PROJECT_SETTINGS_MODEL_H_

#include <QFuture>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/project_settings_commands.h"
#include "corvane/v1/project.pb.h"

namespace corvane::sheets {

class ProjectSettingsModel : public QObject {
  Q_OBJECT

 public:
  // The project's current copy in the mirror, or nothing once it is gone.
  using Live = std::function<std::optional<corvane::v1::Project>()>;

  static constexpr char kScriptsChanged[] =
      "The repository's scripts changed. Close and reopen Project Settings to review them.";
  static constexpr char kScriptsRefused[] =
      "The repository's scripts changed since they were shown. Close and reopen Project Settings to review them.";

  // The form as the project gives it, with the scripts of its config
  // whatever the source; no daemon call.
  explicit ProjectSettingsModel(const corvane::v1::Project& project, Live live = nullptr, QObject* parent = nullptr);

  // The editable fields.
  const std::string& base_branch() const { return base_branch_; }
  corvane::v1::WorkspaceKind workspace_default() const { return workspace_default_; }
  const std::string& agent() const { return agent_; }
  bool quick_create() const { return quick_create_; }
  bool pr_polling() const { return pr_polling_; }
  bool allow_fork_pull_requests() const { return allow_fork_pull_requests_; }
  corvane::v1::FinishedReviews finished_reviews() const { return finished_reviews_; }
  const std::string& copy_files() const { return copy_files_; }
  const std::string& setup() const { return setup_; }
  const std::string& teardown() const { return teardown_; }
  void SetBaseBranch(std::string value);
  void SetWorkspaceDefault(corvane::v1::WorkspaceKind value);
  void SetAgent(std::string value);
  void SetQuickCreate(bool value);
  void SetPrPolling(bool value);
  void SetAllowForkPullRequests(bool value);
  void SetFinishedReviews(corvane::v1::FinishedReviews value);
  void SetCopyFiles(std::string value);
  void SetSetup(std::string value);
  void SetTeardown(std::string value);

  // Written by the model only.
  corvane::v1::ConfigSource config_source() const { return config_source_; }
  const std::vector<std::string>& agents() const { return agents_; }
  const std::optional<corvane::v1::RepoScripts>& repo_scripts() const { return repo_scripts_; }
  bool base_from_repo() const { return base_from_repo_; }
  bool workspace_default_from_repo() const { return workspace_default_from_repo_; }
  bool loaded() const { return loaded_; }
  bool saving() const { return saving_; }
  const std::optional<std::string>& error() const { return error_; }
  const corvane::v1::Project& baseline() const { return baseline_; }

  // The mirror no longer holds the project.
  bool Removed() const;
  // The saved base branch and the listed ones, without duplicates or empty
  // names, in code-point order.
  std::vector<std::string> Branches() const;
  bool HasChanges() const { return UpdateRequest().has_value(); }
  // The smallest request that carries the edits: never the name or the
  // source, never a field the repository pins, the whole config only under
  // the local source and only when part of it changed. None without edits.
  std::optional<corvane::v1::UpdateProjectRequest> UpdateRequest() const;

  // The project, then agents and branches together (no branch listing for a
  // folder that is no git repository). Never fails.
  QFuture<void> Load(state::ProjectSettingsCommands* commands);
  // True when the daemon accepted a change; false, with no call, when there
  // is nothing to send, the model is busy, not loaded or the project gone.
  QFuture<bool> Save(state::ProjectSettingsCommands* commands);
  // Refused while edits are unsaved; the repository's scripts are read
  // afresh after a switch.
  QFuture<void> SwitchSource(corvane::v1::ConfigSource source, state::ProjectSettingsCommands* commands);
  QFuture<void> Approve(state::ProjectSettingsCommands* commands);

  // "Setup: from repo", "Setup: none", "Setup: 1 line", "Setup: 3 lines".
  static std::string SetupSummary(const corvane::v1::Project& project);
  // One entry per non-blank line, trimmed of spaces and tabs, in order.
  static std::vector<std::string> NormalisedCopyFiles(const std::string& text);

 Q_SIGNALS:
  void Changed();

 private:
  void Fill(const corvane::v1::Project& project, std::optional<corvane::v1::RepoScripts> scripts);
  void SetError(std::optional<std::string> error);
  void SetSaving(bool saving);
  void Show(const errs::Error& error);

  std::string base_branch_;
  corvane::v1::WorkspaceKind workspace_default_ = corvane::v1::WORKSPACE_KIND_UNSPECIFIED;
  std::string agent_;
  bool quick_create_ = false;
  bool pr_polling_ = false;
  bool allow_fork_pull_requests_ = false;
  corvane::v1::FinishedReviews finished_reviews_ = corvane::v1::FINISHED_REVIEWS_REMOVE;
  corvane::v1::ConfigSource config_source_ = corvane::v1::CONFIG_SOURCE_UNSPECIFIED;
  std::string copy_files_;
  std::string setup_;
  std::string teardown_;
  std::vector<std::string> agents_;
  std::optional<corvane::v1::RepoScripts> repo_scripts_;
  bool base_from_repo_ = false;
  bool workspace_default_from_repo_ = false;
  bool loaded_ = false;
  bool saving_ = false;
  std::optional<std::string> error_;
  corvane::v1::Project baseline_;
  std::vector<std::string> listed_branches_;
  Live live_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_PROJECT_SETTINGS_MODEL_H_
