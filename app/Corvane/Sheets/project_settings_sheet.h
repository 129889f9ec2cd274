// ProjectSettingsSheet: "Project Settings for <name>": the base branch, the
// kind of new workspaces, the default agent, quick create, the pull-request
// options, where the scripts come from, the files copied into new
// worktrees and the setup and teardown scripts; the repository's scripts
// read-only with their approval. Every rule of what may change lives in the
// model; the sheet enables, disables and lays out.
//
//   host.Present(done, [&](SheetHost::Close close) {
//     return new ProjectSettingsSheet(model, &commands, MaxFormHeight(window), close);
//   });
//
// Main thread only. Texts name the local host "This Computer".
#ifndef CORVANE_SHEETS_PROJECT_SETTINGS_SHEET_H_
#define CORVANE_SHEETS_PROJECT_SETTINGS_SHEET_H_

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/Corvane/Sheets/project_settings_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QPlainTextEdit;

namespace corvane::sheets {

class ScriptEditor;
class SecondShortcut;

class ProjectSettingsSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr char kSetupPlaceholder[] =
      "# Runs in each new worktree. Example: reuse build caches from the main checkout.\n"
      "# cp -cR \"$ORVIK_PROJECT_PATH/build/cache\" build/";
  static constexpr char kSetupFootnote[] =
      "Runs in each new worktree with /bin/sh, unless it starts with #!, for up to 10 minutes. It gets "
      "ORVIK_PROJECT_PATH, ORVIK_WORKSPACE_PATH and ORVIK_BRANCH.";

  ProjectSettingsSheet(std::shared_ptr<ProjectSettingsModel> model, state::ProjectSettingsCommands* commands,
                       int max_form_height, std::function<void()> close, QWidget* parent = nullptr);

  // n x 15 + 12 for n lines, held to [low, high].
  static int EditorHeight(const std::string& text, int low, int high);
  // The window's content height less 170, at least 240.
  static int MaxFormHeight(int content_height);

  void Save();

  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* approve_button() const { return approve_; }
  QPushButton* source_button(corvane::v1::ConfigSource source) const;
  QComboBox* agent_picker() const { return agent_; }
  ScriptEditor* setup_editor() const { return setup_; }
  QLabel* setup_placeholder() const { return placeholder_; }
  // The labels of the rows shown now, in order.
  std::vector<std::string> RowLabels() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Sync();
  QWidget* Row(const QString& label, QWidget* content, bool git_only);

  std::shared_ptr<ProjectSettingsModel> model_;
  state::ProjectSettingsCommands* commands_;
  std::function<void()> close_;
  bool syncing_ = false;
  bool loading_started_ = false;

  QWidget* form_ = nullptr;
  std::vector<std::pair<QWidget*, QLabel*>> rows_;
  QComboBox* base_ = nullptr;
  QLabel* base_mark_ = nullptr;
  QPushButton* worktree_ = nullptr;
  QPushButton* checkout_ = nullptr;
  QLabel* kind_mark_ = nullptr;
  QComboBox* agent_ = nullptr;
  QCheckBox* quick_ = nullptr;
  QLabel* quick_note_ = nullptr;
  QCheckBox* polling_ = nullptr;
  QCheckBox* forks_ = nullptr;
  QComboBox* finished_ = nullptr;
  QPushButton* local_ = nullptr;
  QPushButton* repo_ = nullptr;
  QLabel* source_note_ = nullptr;
  ScriptEditor* copy_ = nullptr;
  QPlainTextEdit* copy_box_ = nullptr;
  ScriptEditor* setup_ = nullptr;
  QLabel* placeholder_ = nullptr;
  ScriptEditor* teardown_ = nullptr;
  QWidget* local_setup_row_ = nullptr;
  QWidget* local_teardown_row_ = nullptr;
  QWidget* repo_setup_row_ = nullptr;
  QWidget* repo_teardown_row_ = nullptr;
  QLabel* repo_setup_path_ = nullptr;
  QPlainTextEdit* repo_setup_box_ = nullptr;
  QLabel* repo_setup_none_ = nullptr;
  QLabel* repo_teardown_path_ = nullptr;
  QPlainTextEdit* repo_teardown_box_ = nullptr;
  QLabel* repo_teardown_none_ = nullptr;
  QWidget* approval_row_ = nullptr;
  QLabel* approved_ = nullptr;
  QLabel* not_approved_ = nullptr;
  QPushButton* approve_ = nullptr;
  QWidget* reopen_row_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* removed_ = nullptr;
  QWidget* spinner_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
  SecondShortcut* confirm_ = nullptr;
  std::vector<std::string> shown_branches_;
  std::vector<std::string> shown_agents_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_PROJECT_SETTINGS_SHEET_H_
