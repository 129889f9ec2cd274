// The new workspace sheet: the 560-pixel form over one CreationModel in
// which the user picks the project, names the workspace, chooses the agent
// and its first prompt, the branch and its base, sees the daemon's problems
// with their fixes, and creates.
//
//   NewWorkspaceSheet::Inputs in{.projects = ..., .commands = &commands, .background = follow, .close = close};
//   auto* sheet = new NewWorkspaceSheet(model, std::move(in));
//
// Two tasks keep the form current: a load (the suggested name, branches and
// agents) for each model shown when loads_form is set, and a check that
// asks the daemon for a preview 0.15 s after the sheet appears and after
// every change of the form's version; typing within the pause starts it
// again, and a check already sent is not recalled (the model drops its
// late answer). The pause runs on the injected clock.
//
// Create starts the creation (then background and close) or queues it
// until the answer for the current form comes; a project switch replaces
// the model, keeping the prompt and the attachments. Main thread only; the
// commands and the clock outlive the sheet.
#ifndef CORVANE_SHEETS_NEW_WORKSPACE_SHEET_H_
#define CORVANE_SHEETS_NEW_WORKSPACE_SHEET_H_

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/branch_picker.h"
#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/prompt_composer.h"
#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/State/creation_commands.h"
#include "app/OrvikClient/Sources/pause_clock.h"

class QButtonGroup;
class QVBoxLayout;

namespace corvane::sheets {

class NewWorkspaceSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCheckPause{150};

  struct Inputs {
    std::vector<corvane::v1::Project> projects;
    std::function<std::vector<corvane::v1::Workspace>(const std::string& project)> workspaces;
    std::function<std::optional<corvane::v1::Project>(const std::string& project)> live_project;
    state::CreationCommands* commands = nullptr;
    std::function<void(const std::string& workspace)> reveal;
    // Takes the model whose creation has started; the presenter follows it.
    std::function<void(std::shared_ptr<CreationModel>)> background;
    std::function<void(std::shared_ptr<CreationModel>)> edit_setup;
    std::function<void()> close;
    bool loads_form = true;
    // Null: the real clock.
    orvikclient::PauseClock* clock = nullptr;
  };

  NewWorkspaceSheet(std::shared_ptr<CreationModel> model, Inputs inputs, QWidget* parent = nullptr);
  ~NewWorkspaceSheet() override;

  // "Setup: from repo", "Setup: none", "Setup: 1 line", "Setup: N lines".
  static QString SetupSummary(const corvane::v1::Project& project);
  // The title of the branch button.
  static QString RefLabel(const CreationModel& model);
  // "Create and Start", "Start" or "Create".
  static QString CreateTitle(const CreationModel& model);

  const std::shared_ptr<CreationModel>& model() const { return model_; }
  // Switches the form to another project; nothing for the current one or
  // an unknown one.
  void ChooseProject(const std::string& project_id);
  // The create button's action.
  void Create();
  // Applies a ref chosen in the branch picker.
  void Pick(const std::string& ref);
  void Perform(const CreationModel::ProblemAction& action);
  void SetOptionsExpanded(bool expanded);
  // Opens the branch picker under its button; null while closed.
  BranchPicker* OpenPicker();
  BranchPicker* picker() const { return picker_; }
  const QString& query() const { return query_; }

  SheetHeader* header() const { return header_; }
  QToolButton* project_menu() const { return project_menu_; }
  QLineEdit* name_field() const { return name_; }
  QLabel* name_helper() const { return name_helper_; }
  PromptComposer* composer() const { return composer_; }
  QComboBox* agent_picker() const { return agent_; }
  QLabel* prompt_label() const { return prompt_label_; }
  QPushButton* ref_button() const { return ref_button_; }
  QToolButton* options_button() const { return options_button_; }
  QLabel* summary() const { return summary_; }
  QCheckBox* fetch_toggle() const { return fetch_; }
  QLineEdit* branch_name_field() const { return branch_name_; }
  QLabel* footer_status() const { return footer_status_; }
  QPushButton* edit_setup_button() const { return edit_setup_; }
  QPushButton* create_button() const { return create_; }
  QPushButton* cancel_button() const { return cancel_; }
  // The problem lines shown now, in order, with their fix buttons.
  std::vector<FieldProblem*> problems() const;
  FieldProblem* status_problem() const { return status_problem_; }
  QWidget* form_group() const { return form_; }
  QWidget* options_box() const { return options_content_; }
  QAbstractButton* location_button(CreationModel::Where where) const;
  QAbstractButton* kind_button(bool existing) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Build();
  void Bind();
  void Refresh();
  void RefreshProblems();
  void FillAgents();
  void Check();
  // Once per sheet, when an agent reviews a pull request: the prompt
  // editor takes the focus, with the caret after the review text. False
  // when it did nothing.
  bool PlaceCursorAfterFacts();
  void StartCreation();
  void AddProblems(QVBoxLayout* place, const std::vector<std::string>& fields);
  QWidget* ProblemList(QVBoxLayout** layout);

  std::shared_ptr<CreationModel> model_;
  Inputs in_;
  std::unique_ptr<orvikclient::PauseClock> own_clock_;
  orvikclient::PauseClock* clock_;
  std::unique_ptr<orvikclient::Pause> check_;
  std::shared_ptr<PromptAttachments> attachments_;
  std::vector<QMetaObject::Connection> bound_;
  QString query_;
  bool shown_once_ = false;
  bool cursor_placed_ = false;
  bool awaiting_start_ = false;
  bool filling_ = false;
  std::string problems_key_;

  SheetHeader* header_ = nullptr;
  QToolButton* project_menu_ = nullptr;
  QWidget* form_ = nullptr;
  QWidget* name_block_ = nullptr;
  QLabel* name_label_ = nullptr;
  QLineEdit* name_ = nullptr;
  MiniSpinner* name_spinner_ = nullptr;
  QLabel* name_helper_ = nullptr;
  QVBoxLayout* name_problems_ = nullptr;
  QLabel* prompt_label_ = nullptr;
  PromptComposer* composer_ = nullptr;
  QComboBox* agent_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* typed_note_ = nullptr;
  QLabel* instruction_note_ = nullptr;
  QLabel* attachment_message_ = nullptr;
  QVBoxLayout* attachment_problem_ = nullptr;
  QWidget* options_box_ = nullptr;
  QToolButton* options_button_ = nullptr;
  QLabel* summary_ = nullptr;
  QWidget* options_content_ = nullptr;
  QButtonGroup* location_ = nullptr;
  QVBoxLayout* location_problems_ = nullptr;
  QWidget* kind_row_ = nullptr;
  QButtonGroup* kind_ = nullptr;
  QWidget* ref_row_ = nullptr;
  QLabel* ref_row_label_ = nullptr;
  QPushButton* ref_button_ = nullptr;
  QLabel* branch_missing_ = nullptr;
  QVBoxLayout* ref_problems_ = nullptr;
  QWidget* start_row_ = nullptr;
  QButtonGroup* start_from_ = nullptr;
  QLabel* start_note_ = nullptr;
  QWidget* branch_name_row_ = nullptr;
  QLineEdit* branch_name_ = nullptr;
  QVBoxLayout* branch_name_problems_ = nullptr;
  QCheckBox* fetch_ = nullptr;
  QVBoxLayout* closed_problems_ = nullptr;
  QWidget* pr_block_ = nullptr;
  QLabel* pr_branch_ = nullptr;
  QLabel* pr_note_ = nullptr;
  QVBoxLayout* pr_problems_ = nullptr;
  QWidget* status_place_ = nullptr;
  FieldProblem* status_problem_ = nullptr;
  QLabel* pr_footnote_ = nullptr;
  MiniSpinner* footer_spinner_ = nullptr;
  QLabel* footer_status_ = nullptr;
  QPushButton* edit_setup_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* create_ = nullptr;
  PrimaryLabel* create_label_ = nullptr;
  SecondShortcut* confirm_ = nullptr;
  QWidget* picker_popup_ = nullptr;
  BranchPicker* picker_ = nullptr;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_NEW_WORKSPACE_SHEET_H_
