// The sheet "New Agent Session": start an agent in an existing workspace
// with an optional prompt and attachments, or, for a git project, switch to
// a new workspace and hand what was typed to the new-workspace sheet.
//
//   auto* sheet = new NewSessionSheet(&model, &commands, {.started = show, .new_workspace = carry, .close = close});
//
// The agent list is loaded when the sheet is first shown. Start (Return,
// and the Confirm chord) is disabled while the form cannot start or a start
// is in flight; Cancel (Escape) while a start is in flight. Main thread
// only; model and commands outlive the sheet.
#ifndef CORVANE_SHEETS_NEW_SESSION_SHEET_H_
#define CORVANE_SHEETS_NEW_SESSION_SHEET_H_

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/prompt_composer.h"
#include "app/Corvane/Sheets/session_creation_model.h"
#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/State/creation_commands.h"

namespace corvane::sheets {

class NewSessionSheet : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const std::string& session)> started;
    std::function<void(std::optional<std::string> agent, std::string prompt,
                       std::shared_ptr<AttachmentSource> attachments)>
        new_workspace;
    std::function<void()> close;
  };

  static const QString kAttachHint;  // "Ctrl+V or drag to add files"

  NewSessionSheet(SessionCreationModel* model, state::CreationCommands* commands, Actions actions,
                  QWidget* parent = nullptr);

  // "In " and the workspace's display title, made visible.
  static QString Subtitle(const corvane::v1::Workspace& workspace);

  SheetHeader* header() const { return header_; }
  QToolButton* where() const { return where_; }
  QComboBox* agent_picker() const { return agent_; }
  PromptComposer* composer() const { return composer_; }
  QLabel* hint() const { return hint_; }
  QLabel* status() const { return status_; }
  QLabel* attachment_message() const { return message_; }
  FieldProblem* problem() const { return problem_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* start_button() const { return start_; }
  void Start();
  // Reads the model again; the presenter calls it when the mirror changes.
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillAgents();

  SessionCreationModel* model_;
  state::CreationCommands* commands_;
  Actions actions_;
  std::shared_ptr<PromptAttachments> attachments_;
  SheetHeader* header_;
  QToolButton* where_ = nullptr;
  QWidget* prompt_group_;
  PromptComposer* composer_;
  QComboBox* agent_;
  QLabel* hint_;
  QLabel* typed_note_;
  QLabel* message_;
  QWidget* problem_place_;
  FieldProblem* problem_ = nullptr;
  QLabel* status_;
  MiniSpinner* spinner_;
  QPushButton* cancel_;
  QPushButton* start_;
  PrimaryLabel* start_label_;
  SecondShortcut* confirm_;
  bool loading_started_ = false;
  bool filling_ = false;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_NEW_SESSION_SHEET_H_
