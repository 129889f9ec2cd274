/*
 * Builds the form that starts an agent session from a prompt, an agent choice and optional
 * attachments. User edits go one way into the SessionCreationModel, and its change signals come
 * back to Refresh, which derives the visible state from the model again; FillAgents rebuilds the
 * agent list first when agents change. The constructor wires this up, the first show triggers the
 * model's Load, and Start runs the model's Create and reports a new session through the caller's
 * actions. Picking a new workspace instead hands the draft to the caller and closes the sheet.
 */
#include "app/Corvane/Sheets/new_session_sheet.h"

#include <QActionGroup>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

using vitrel::VisibleText;
using Destination = SessionCreationModel::Destination;

const QString NewSessionSheet::kAttachHint = QStringLiteral("Ctrl+V or drag to add files");

namespace {

const QString kThisWorkspace = QStringLiteral("This workspace");
const QString kNewWorkspace = QStringLiteral("New workspace");

// Calls done on the context's thread of control once the future finishes. The watcher is a child
// of context, so destroying context first also drops the callback.
template <typename T, typename F>
void OnFinished(QObject* context, QFuture<T> future, F done) {
  auto* watcher = new QFutureWatcher<T>(context);
  // Connected before setFuture, so a future that has already finished is still reported.
  QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
    // Deletion is deferred because the watcher is still emitting its signal here and its future is
    // read on the next line.
    watcher->deleteLater();
    done(watcher->future());
  });
  watcher->setFuture(future);
}

}  // namespace

// The title is escaped before display; a workspace titled "Alpha" gives "In Alpha".
QString NewSessionSheet::Subtitle(const corvane::v1::Workspace& workspace) {
  return QStringLiteral("In ") + QString::fromStdString(VisibleText::Escape(state::WorkspaceTitle(workspace)));
}

// The model and commands are kept as plain pointers and not deleted here, so they must stay valid
// while the sheet uses them. attachments_ is null when the model's attachments are not
// PromptAttachments, hence the null checks wherever it is used.
NewSessionSheet::NewSessionSheet(SessionCreationModel* model, state::CreationCommands* commands, Actions actions,
                                 QWidget* parent)
    : QWidget(parent),
      model_(model),
      commands_(commands),
      actions_(std::move(actions)),
      attachments_(std::dynamic_pointer_cast<PromptAttachments>(model->attachments())) {
  setFixedWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(16);

  if (model_->offers_new_workspace()) {
    where_ = new QToolButton;
    where_->setText(kThisWorkspace);
    where_->setAccessibleName(QStringLiteral("Where"));
    where_->setAutoRaise(true);
    where_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(where_);
    auto* group = new QActionGroup(menu);
    QAction* here = menu->addAction(kThisWorkspace);
    QAction* elsewhere = menu->addAction(kNewWorkspace);
    for (QAction* a : {here, elsewhere}) {
      a->setCheckable(true);
      group->addAction(a);
    }
    here->setChecked(true);
    // triggered fires on a user's pick but not on the setChecked call above, so building the menu
    // does not touch the model.
    connect(here, &QAction::triggered, this, [this] { model_->SetDestination(Destination::kThisWorkspace); });
    connect(elsewhere, &QAction::triggered, this, [this] { model_->SetDestination(Destination::kNewWorkspace); });
    where_->setMenu(menu);
  }
  header_ = new SheetHeader(QStringLiteral("New Agent Session"), {}, where_);
  column->addWidget(header_);

  prompt_group_ = new QWidget;
  auto* prompt_column = new QVBoxLayout(prompt_group_);
  prompt_column->setContentsMargins(0, 0, 0, 0);
  prompt_column->setSpacing(4);
  prompt_column->addWidget(new FieldLabel(QStringLiteral("Prompt")));
  composer_ = new PromptComposer(PromptComposer::kPlaceholder, nullptr);
  agent_ = new QComboBox;
  agent_->setAccessibleName(QStringLiteral("Agent"));
  agent_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  hint_ = new QLabel(kAttachHint);
  settings::StyleFootnote(hint_);
  typed_note_ = new QLabel(QStringLiteral("Typed into the agent once it starts"));
  settings::StyleFootnote(typed_note_);
  composer_->bar()->addWidget(agent_);
  composer_->bar()->addWidget(hint_);
  composer_->bar()->addStretch(1);
  composer_->bar()->addWidget(typed_note_);
  prompt_column->addWidget(composer_);
  message_ = new QLabel;
  // Plain text keeps markup in a message from being rendered as rich text.
  message_->setTextFormat(Qt::PlainText);
  settings::StyleFootnote(message_);
  prompt_column->addWidget(message_);
  column->addWidget(prompt_group_);

  // A fixed slot in the column, so Refresh can delete and recreate the problem widget without
  // losing its position between prompt and footer.
  problem_place_ = new QWidget;
  auto* problem_column = new QVBoxLayout(problem_place_);
  problem_column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(problem_place_);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 4, 0, 0);
  footer->setSpacing(8);
  spinner_ = new MiniSpinner;
  // The form's problems can quote names.
  status_ = new QLabel;
  status_->setTextFormat(Qt::PlainText);
  settings::StyleFootnote(status_);
  auto* status_row = new QHBoxLayout;
  status_row->setSpacing(6);
  status_row->addWidget(spinner_);
  status_row->addWidget(status_);
  footer->addLayout(status_row);
  footer->addStretch(1);
  footer->addSpacing(12);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  cancel_->setAutoDefault(false);
  start_ = new QPushButton;
  start_label_ = new PrimaryLabel(QStringLiteral("Start"), shortcuts::NativeChord(shortcuts::ShortcutId::kConfirm), start_);
  start_->setDefault(true);
  start_->setAccessibleName(QStringLiteral("Start"));
  footer->addWidget(cancel_);
  footer->addWidget(start_);
  column->addLayout(footer);

  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (actions_.close) actions_.close();
  });
  connect(start_, &QPushButton::clicked, this, &NewSessionSheet::Start);
  // This route skips the button and its enabled state, so Start repeats the checks itself.
  confirm_ = new SecondShortcut(this, [this] { Start(); });
  // Escape is the sheet's own, so that a start in flight keeps it up.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, cancel_, [this] {
    if (cancel_->isEnabled()) cancel_->click();
  });
  // Text flows only from editor to model after construction. Refresh does not write it back, which
  // would disturb the cursor while typing.
  connect(composer_->editor(), &QPlainTextEdit::textChanged, this, [this] {
    model_->SetPrompt(composer_->editor()->toPlainText().toStdString());
  });
  connect(agent_, &QComboBox::activated, this, [this](int index) {
    if (filling_) return;
    // The "Choose…" row carries no data, so picking it yields an invalid QVariant and leaves the
    // model alone.
    QVariant name = agent_->itemData(index);
    if (name.isValid()) model_->SetAgent(name.toString().toStdString());
  });
  connect(model_, &SessionCreationModel::DestinationChanged, this, [this] {
    if (model_->destination() != Destination::kNewWorkspace) return;
    // The draft is handed over before close, while the sheet and its model pointer are still in
    // use.
    if (actions_.new_workspace) actions_.new_workspace(model_->agent(), model_->prompt(), model_->attachments());
    if (actions_.close) actions_.close();
  });
  // The list depends on both the agents and the choice, since the placeholder row goes away once
  // an agent is chosen. It is refilled before Refresh in either case.
  for (auto signal : {&SessionCreationModel::AgentChanged, &SessionCreationModel::AgentsChanged}) {
    connect(model_, signal, this, [this] {
      FillAgents();
      Refresh();
    });
  }
  for (auto signal : {&SessionCreationModel::LoadedChanged, &SessionCreationModel::CreatingChanged,
                      &SessionCreationModel::ErrorChanged, &SessionCreationModel::PromptChanged}) {
    connect(model_, signal, this, &NewSessionSheet::Refresh);
  }
  if (attachments_) {
    connect(attachments_.get(), &PromptAttachments::ItemsChanged, this, &NewSessionSheet::Refresh);
    connect(attachments_.get(), &PromptAttachments::MessageChanged, this, &NewSessionSheet::Refresh);
    connect(attachments_.get(), &PromptAttachments::SupportedChanged, this, &NewSessionSheet::Refresh);
  }
  // Seeding comes last because the text change already reaches the model through the connection
  // above, and a resulting Refresh needs the widgets to exist.
  composer_->editor()->setPlainText(QString::fromStdString(model_->prompt()));
  FillAgents();
  Refresh();
  setFocusProxy(composer_->editor());
}

void NewSessionSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show takes focus and loads; hiding and showing the sheet again does neither.
  if (loading_started_) return;
  loading_started_ = true;
  composer_->editor()->setFocus();
  model_->Load(commands_);
}

// Rows show the escaped name but keep the raw name as data, and lookups go by the data. With
// agents "a" and "b" and no choice there are three rows, with the placeholder at index 0; once "b"
// is chosen there are two, with "b" at index 1.
void NewSessionSheet::FillAgents() {
  filling_ = true;
  agent_->clear();
  if (!model_->agent()) agent_->addItem(QStringLiteral("Choose\u2026"));
  for (const auto& info : model_->agents())
    agent_->addItem(QString::fromStdString(VisibleText::Escape(info.name())), QString::fromStdString(info.name()));
  if (model_->agent()) {
    int index = agent_->findData(QString::fromStdString(*model_->agent()));
    if (index < 0) {
      // A chosen agent that is not listed still shows as chosen.
      agent_->insertItem(0, QString::fromStdString(VisibleText::Escape(*model_->agent())),
                         QString::fromStdString(*model_->agent()));
      index = 0;
    }
    agent_->setCurrentIndex(index);
  } else {
    agent_->setCurrentIndex(0);
  }
  filling_ = false;
}

// Safe to call repeatedly and in response to different signals, as it reads current state rather
// than what changed.
void NewSessionSheet::Refresh() {
  // The live title while the workspace exists, the one it had once gone.
  header_->SetSubtitle(Subtitle(model_->LiveWorkspace().value_or(model_->workspace())));
  bool creating = model_->creating();
  bool chosen = model_->agent().has_value();
  if (where_) where_->setEnabled(!creating);
  prompt_group_->setEnabled(!creating);
  if (creating) {
    // setGraphicsEffect deletes the effect it replaces, so repeated refreshes during creation do
    // not pile up effects, and passing null removes the dimming.
    auto* dim = new QGraphicsOpacityEffect(prompt_group_);
    dim->setOpacity(0.6);
    prompt_group_->setGraphicsEffect(dim);
  } else {
    prompt_group_->setGraphicsEffect(nullptr);
  }
  // Attachments reach the composer only once an agent is chosen; the hint also needs them to be
  // supported and still empty.
  composer_->SetAttachments(chosen ? attachments_.get() : nullptr);
  hint_->setVisible(chosen && attachments_ && attachments_->supported() && attachments_->items().empty());
  typed_note_->setVisible(model_->PromptTypedIn());
  std::optional<std::string> message = attachments_ ? attachments_->message() : std::nullopt;
  message_->setVisible(message.has_value());
  message_->setText(message ? QString::fromStdString(*message) : QString());

  const auto& error = model_->error();
  QString error_text = error ? QString::fromStdString(*error) : QString();
  // An unchanged error keeps its widget. Going from "x" to "y" replaces it, and a cleared error
  // deletes it and hides the slot.
  if (!problem_ || problem_->message()->text() != error_text || !error) {
    delete problem_;
    problem_ = nullptr;
    if (error) {
      problem_ = new FieldProblem(error_text);
      problem_place_->layout()->addWidget(problem_);
    }
  }
  problem_place_->setVisible(error.has_value());

  // Creating takes precedence in the status line. A validation text is shown only after loading,
  // yet it blocks Start before that too, so the button can be disabled with no reason displayed.
  std::optional<std::string> validation = model_->Validation();
  spinner_->setVisible(creating);
  if (creating) status_->setText(QStringLiteral("Starting\u2026"));
  else if (model_->loaded() && validation) status_->setText(QString::fromStdString(*validation));
  else status_->clear();
  status_->setVisible(!status_->text().isEmpty());
  cancel_->setEnabled(!creating);
  bool can_start = !validation && !creating;
  start_->setEnabled(can_start);
  start_label_->SetBusy(creating);
  // Kept in step with the Start button, so the shortcut and the click are available together.
  confirm_->SetDisabled(!can_start);
}

void NewSessionSheet::Start() {
  // Blocks a second Create while one is running.
  if (model_->Validation() || model_->creating()) return;
  QPointer<NewSessionSheet> self(this);
  OnFinished(this, model_->Create(commands_), [self](QFuture<std::optional<std::string>> done) {
    // result() must not be called on a future without a result, so cancelled and empty ones stop
    // here. An empty optional means no session was made, and the sheet stays open.
    if (!self || done.isCanceled() || done.resultCount() == 0) return;
    std::optional<std::string> session = done.result();
    if (!session) return;
    if (self->actions_.started) self->actions_.started(*session);
    // self is tested again because the started action may have destroyed the sheet.
    if (self && self->actions_.close) self->actions_.close();
  });
}

}  // namespace corvane::sheets
