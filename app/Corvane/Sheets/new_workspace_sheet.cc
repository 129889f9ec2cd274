/*
 * Builds a form for creating a workspace, or for starting an agent on a pull request or in the
 * project checkout, and keeps it in step with a CreationModel. Widgets are made once; user edits
 * go to the model, whose signals lead back to one Refresh that rewrites the widgets from it. Edits
 * that change the form version also restart a short pause before the preview is fetched again.
 * Create asks the model to start, at once or queued, and when the model reports running the sheet
 * hands it to the background callback and closes. Switching project replaces the model and binds
 * its signals again.
 */
#include "app/Corvane/Sheets/new_workspace_sheet.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace {

using vitrel::VisibleText;
using Where = CreationModel::Where;
using Mode = CreationModel::BranchMode;
namespace v1 = corvane::v1;

// Makes control characters visible in text that comes from projects, branches or the daemon. It is
// for display: item data, ids and values sent to the model keep the raw string, or comparing and
// looking them up would fail.
QString Escaped(const std::string& text) { return QString::fromStdString(VisibleText::Escape(text)); }

// Makes a widget with a margin-free vertical layout and returns both, the layout through the out
// parameter. Zero margins keep nested columns flush with the fields around them.
QWidget* Column(QWidget* parent, QVBoxLayout** layout, int spacing) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  *layout = l;
  return w;
}

// Two or more checkable buttons side by side, one of them on.
QWidget* Segmented(const QStringList& titles, QButtonGroup** group) {
  // Each button's id is its position in titles. The click handlers and the calls to button(0) and
  // button(1) depend on that order, so reordering the titles would swap their meaning.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  *group = new QButtonGroup(row);
  (*group)->setExclusive(true);
  for (int i = 0; i < titles.size(); ++i) {
    auto* b = new QPushButton(titles[i]);
    b->setCheckable(true);
    // Without this a push button in a dialog may take over Return from the Create button.
    b->setAutoDefault(false);
    (*group)->addButton(b, i);
    layout->addWidget(b);
  }
  layout->addStretch(1);
  return row;
}

// Empties a layout, including the widgets in it. A click on a problem's own button can lead here
// through Perform, the model's signal and Refresh, so the widget is deleted later, not while its
// handler is still running. It is hidden first because it would otherwise stay on screen until the
// event loop deletes it. takeAt passes ownership of the item, hence the delete.
void Clear(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// Titles the button beside a problem. The base title includes the suggested ref, so a suggestion
// of "main" reads "Use main".
QString ActionTitle(const v1::WorkspaceProblem& problem, const CreationModel::ProblemAction& action) {
  switch (action.kind) {
    case CreationModel::ProblemAction::Kind::kUseExistingBranch: return QStringLiteral("Use it");
    case CreationModel::ProblemAction::Kind::kOpen: return QStringLiteral("Open");
    case CreationModel::ProblemAction::Kind::kUseBase: return QStringLiteral("Use ") + Escaped(problem.suggestion());
  }
  return {};
}

}  // namespace

// Describes the project's setup script for the footer. Source values above 1 also read as coming
// from the repo, even where the enum has no name for the number. A final newline ends the last
// line instead of opening another: "npm i\nmake\n" has two newlines, counts 3, then drops to 2;
// "make" counts 1.
QString NewWorkspaceSheet::SetupSummary(const v1::Project& project) {
  if (project.config_source() == v1::CONFIG_SOURCE_REPO || static_cast<int>(project.config_source()) > 1)
    return QStringLiteral("Setup: from repo");
  const std::string& script = project.config().setup();
  if (script.empty()) return QStringLiteral("Setup: none");
  qsizetype lines = std::count(script.begin(), script.end(), '\n') + 1;
  if (script.back() == '\n') --lines;
  return lines == 1 ? QStringLiteral("Setup: 1 line") : QStringLiteral("Setup: %1 lines").arg(lines);
}

// Picks the text for the ref button. An empty ref means two things: in existing-branch mode
// nothing is chosen yet, while in new-branch mode the default base applies, shown by name once the
// preview has resolved it.
QString NewWorkspaceSheet::RefLabel(const CreationModel& model) {
  const Mode& mode = model.mode();
  if (mode.kind == Mode::Kind::kExisting) return mode.ref.empty() ? QStringLiteral("Choose\u2026") : Escaped(mode.ref);
  if (!mode.ref.empty()) return Escaped(mode.ref);
  if (model.preview() && !model.preview()->base().empty()) return Escaped(model.preview()->base());
  return QStringLiteral("Project default");
}

// The pull request is tested first, so it decides the title whatever the destination is.
QString NewWorkspaceSheet::CreateTitle(const CreationModel& model) {
  if (model.pull_request()) return QStringLiteral("Create and Start");
  if (model.destination() == Where::kCheckout) return QStringLiteral("Start");
  return QStringLiteral("Create");
}

// Uses the caller's clock when one is given, else one the sheet owns. Build must come before Bind,
// which writes into the name field and the editor, and Refresh comes last because it reads both
// the widgets and the bound model.
NewWorkspaceSheet::NewWorkspaceSheet(std::shared_ptr<CreationModel> model, Inputs inputs, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), in_(std::move(inputs)) {
  if (in_.clock == nullptr) own_clock_ = std::make_unique<orvikclient::QtPauseClock>();
  clock_ = in_.clock ? in_.clock : own_clock_.get();
  // Null when the model's attachment source is of another type, so later uses check it first.
  attachments_ = std::dynamic_pointer_cast<PromptAttachments>(model_->attachments());
  Build();
  Bind();
  Refresh();
}

// Stops the pending check and cuts the signals before touching the model, so nothing
// DropQueuedCreate emits can call Refresh on a sheet being torn down. The model is shared and may
// live on elsewhere.
NewWorkspaceSheet::~NewWorkspaceSheet() {
  check_.reset();
  for (auto& c : bound_) disconnect(c);
  if (model_) model_->DropQueuedCreate();
  // The popup's destroyed handler writes our fields: it must run while this
  // is still a NewWorkspaceSheet, not from ~QWidget.
  delete picker_popup_;
}

// Creates the widgets and their connections, once per sheet. Whether this is a pull request is
// settled here and fixes the layout; the project menu, the one way to swap models, is not built in
// that case. Text and visibility that depend on the model are left to Refresh.
void NewWorkspaceSheet::Build() {
  setFixedWidth(560);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(16);

  // Header.
  const bool pr = model_->pull_request().has_value();
  // With fewer than two projects there is nothing to switch to; the name is then shown as the
  // header's subtitle.
  if (!pr && in_.projects.size() >= 2) {
    project_menu_ = new QToolButton;
    project_menu_->setAccessibleName(QStringLiteral("Project"));
    project_menu_->setPopupMode(QToolButton::InstantPopup);
    project_menu_->setAutoRaise(true);
    auto* menu = new QMenu(project_menu_);
    auto* group = new QActionGroup(menu);
    for (const auto& p : in_.projects) {
      QAction* a = menu->addAction(Escaped(p.name()));
      a->setCheckable(true);
      // The raw id is kept as data because Refresh compares it with the model's project to set the
      // check mark; the escaped name would not do.
      a->setData(QString::fromStdString(p.id()));
      group->addAction(a);
      std::string id = p.id();
      connect(a, &QAction::triggered, this, [this, id] { ChooseProject(id); });
    }
    project_menu_->setMenu(menu);
  }
  QString title = pr ? QStringLiteral("Review #%1 with an agent").arg(*model_->pull_request())
                     : QStringLiteral("New Workspace");
  header_ = new SheetHeader(title, {}, project_menu_);
  column->addWidget(header_);

  QVBoxLayout* form;
  form_ = Column(this, &form, 16);
  column->addWidget(form_);

  // Name.
  QVBoxLayout* name_column;
  name_block_ = Column(form_, &name_column, 4);
  name_label_ = new FieldLabel(pr ? QStringLiteral("Workspace") : QStringLiteral("Name"));
  name_column->addWidget(name_label_);
  name_ = new QLineEdit;
  name_->setAccessibleName(name_label_->text());
  // A child of the line edit and in no layout, so it is drawn over the field and Refresh has to
  // position it.
  name_spinner_ = new MiniSpinner(name_);
  name_column->addWidget(name_);
  // Labels that show names, branches and the daemon's words show them as
  // text: git allows "<" and ">" in a branch name.
  name_helper_ = new QLabel;
  name_helper_->setTextFormat(Qt::PlainText);
  name_helper_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  settings::StyleFootnote(name_helper_);
  // Takes its size from the label, so it has to come after StyleFootnote; otherwise the helper
  // would keep the ordinary text size.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(name_helper_->font().pointSizeF());
  name_helper_->setFont(mono);
  name_column->addWidget(name_helper_);
  name_column->addWidget(ProblemList(&name_problems_));
  form->addWidget(name_block_);

  // The pull request's branch line.
  QVBoxLayout* pr_column;
  pr_block_ = Column(form_, &pr_column, 4);
  pr_column->addWidget(new FieldLabel(QStringLiteral("Branch")));
  pr_branch_ = new QLabel;
  pr_branch_->setTextFormat(Qt::PlainText);
  pr_branch_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pr_column->addWidget(pr_branch_);
  pr_note_ = new QLabel;
  pr_note_->setTextFormat(Qt::PlainText);
  settings::StyleFootnote(pr_note_);
  pr_column->addWidget(pr_note_);
  pr_column->addWidget(ProblemList(&pr_problems_));

  // Prompt.
  QVBoxLayout* prompt_column;
  QWidget* prompt_block = Column(form_, &prompt_column, 4);
  prompt_label_ = new FieldLabel(QStringLiteral("Prompt"));
  prompt_column->addWidget(prompt_label_);
  composer_ = new PromptComposer(PromptComposer::kPlaceholder, nullptr);
  agent_ = new QComboBox;
  agent_->setAccessibleName(QStringLiteral("Agent"));
  agent_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  hint_ = new QLabel(QStringLiteral("Ctrl+V or drag to add files"));
  settings::StyleFootnote(hint_);
  typed_note_ = new QLabel(QStringLiteral("Typed into the agent once it starts"));
  settings::StyleFootnote(typed_note_);
  composer_->bar()->addWidget(agent_);
  composer_->bar()->addWidget(hint_);
  composer_->bar()->addStretch(1);
  composer_->bar()->addWidget(typed_note_);
  prompt_column->addWidget(composer_);
  instruction_note_ = new QLabel(QStringLiteral("Add what the agent should look at."));
  settings::StyleFootnote(instruction_note_);
  prompt_column->addWidget(instruction_note_);
  attachment_message_ = new QLabel;
  attachment_message_->setTextFormat(Qt::PlainText);
  settings::StyleFootnote(attachment_message_);
  prompt_column->addWidget(attachment_message_);
  prompt_column->addWidget(ProblemList(&attachment_problem_));

  // Options.
  options_box_ = new QFrame(form_);
  options_box_->setObjectName(QStringLiteral("options"));
  // The #options selector limits the background to this frame; a bare rule would be inherited by
  // the controls inside it.
  options_box_->setStyleSheet(QStringLiteral("QFrame#options { background: rgba(128,128,128,30); border-radius: 8px; }"));
  auto* box = new QVBoxLayout(options_box_);
  box->setContentsMargins(12, 8, 12, 8);
  box->setSpacing(6);
  auto* disclosure = new QHBoxLayout;
  disclosure->setSpacing(8);
  options_button_ = new QToolButton;
  options_button_->setText(QStringLiteral("Options"));
  options_button_->setCheckable(true);
  options_button_->setAutoRaise(true);
  options_button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  options_button_->setArrowType(Qt::RightArrow);
  disclosure->addWidget(options_button_);
  summary_ = new QLabel;
  summary_->setTextFormat(Qt::PlainText);
  summary_->setForegroundRole(QPalette::PlaceholderText);
  // An Ignored width lets a long branch summary be cut off instead of asking the fixed-width sheet
  // for more room.
  summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  disclosure->addWidget(summary_, 1);
  box->addLayout(disclosure);
  options_content_ = new QWidget(options_box_);
  auto* rows = new QFormLayout(options_content_);
  rows->setContentsMargins(0, 10, 0, 0);
  rows->setLabelAlignment(Qt::AlignRight);
  QVBoxLayout* location_column;
  QWidget* location_cell = Column(options_content_, &location_column, 4);
  location_column->addWidget(Segmented({QStringLiteral("New worktree"), QStringLiteral("Project checkout")}, &location_));
  location_column->addWidget(ProblemList(&location_problems_));
  rows->addRow(QStringLiteral("Location"), location_cell);
  kind_row_ = Segmented({QStringLiteral("New branch"), QStringLiteral("Existing branch")}, &kind_);
  rows->addRow(QStringLiteral("Branch"), kind_row_);
  QVBoxLayout* ref_column;
  ref_row_ = Column(options_content_, &ref_column, 4);
  ref_button_ = new QPushButton;
  ref_button_->setAutoDefault(false);
  auto* ref_line = new QHBoxLayout;
  ref_line->addWidget(ref_button_);
  ref_line->addStretch(1);
  ref_column->addLayout(ref_line);
  branch_missing_ = new QLabel;
  branch_missing_->setTextFormat(Qt::PlainText);
  settings::StyleFootnote(branch_missing_);
  ref_column->addWidget(branch_missing_);
  ref_column->addWidget(ProblemList(&ref_problems_));
  ref_row_label_ = new QLabel(QStringLiteral("Base"));
  rows->addRow(ref_row_label_, ref_row_);
  QVBoxLayout* start_column;
  start_row_ = Column(options_content_, &start_column, 4);
  // The titles stay empty until Refresh has a base choice to name, such as "origin/main" and
  // "local main"; the row is hidden until then.
  start_column->addWidget(Segmented({QString(), QString()}, &start_from_));
  start_note_ = new QLabel;
  start_note_->setTextFormat(Qt::PlainText);
  start_note_->setWordWrap(true);
  settings::StyleFootnote(start_note_);
  start_column->addWidget(start_note_);
  rows->addRow(QStringLiteral("Start from"), start_row_);
  QVBoxLayout* branch_name_column;
  branch_name_row_ = Column(options_content_, &branch_name_column, 4);
  branch_name_ = new QLineEdit;
  branch_name_->setAccessibleName(QStringLiteral("Branch name"));
  branch_name_column->addWidget(branch_name_);
  branch_name_column->addWidget(ProblemList(&branch_name_problems_));
  rows->addRow(QStringLiteral("Branch name"), branch_name_row_);
  fetch_ = new QCheckBox;
  rows->addRow(QString(), fetch_);
  options_content_->setVisible(false);
  box->addWidget(options_content_);
  // Sits outside options_content_, so problems in the folded fields can still be seen while
  // Options is closed.
  box->addWidget(ProblemList(&closed_problems_));

  // Both variants' widgets exist whichever is shown, because Refresh and RefreshProblems write to
  // them without asking. The unused block is hidden explicitly: pr_block_ is a child of form_ but
  // in no layout here, so it would otherwise be drawn at the form's corner.
  if (pr) {
    form->addWidget(pr_block_);
    form->addWidget(prompt_block);
    options_box_->hide();
  } else {
    form->addWidget(prompt_block);
    form->addWidget(options_box_);
    pr_block_->hide();
  }

  // Status.
  status_place_ = new QWidget(this);
  auto* status_column = new QVBoxLayout(status_place_);
  status_column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(status_place_);
  if (pr) {
    pr_footnote_ = new QLabel(QStringLiteral(
        "The agent works only in the new worktree. Your checkout and its uncommitted changes stay as they are."));
    pr_footnote_->setWordWrap(true);
    settings::StyleFootnote(pr_footnote_);
    column->addWidget(pr_footnote_);
  }

  // Footer.
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 4, 0, 0);
  footer->setSpacing(8);
  auto* status_row = new QHBoxLayout;
  status_row->setSpacing(6);
  footer_spinner_ = new MiniSpinner;
  status_row->addWidget(footer_spinner_);
  footer_status_ = new QLabel;
  footer_status_->setTextFormat(Qt::PlainText);
  settings::StyleFootnote(footer_status_);
  status_row->addWidget(footer_status_);
  edit_setup_ = new QPushButton(QStringLiteral("Edit\u2026"));
  edit_setup_->setFlat(true);
  edit_setup_->setAutoDefault(false);
  edit_setup_->setCursor(Qt::PointingHandCursor);
  edit_setup_->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
  QFont small = edit_setup_->font();
  // Scales with the button's own font: 13 points become 11.
  small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
  edit_setup_->setFont(small);
  status_row->addWidget(edit_setup_);
  footer->addLayout(status_row);
  footer->addStretch(1);
  footer->addSpacing(12);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  cancel_->setAutoDefault(false);
  footer->addWidget(cancel_);
  create_ = new QPushButton;
  create_->setDefault(true);
  create_label_ = new PrimaryLabel(CreateTitle(*model_), shortcuts::NativeChord(shortcuts::ShortcutId::kConfirm), create_);
  footer->addWidget(create_);
  column->addLayout(footer);

  // Controls towards the model (the model is read on every call, so they
  // follow a project switch).
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->SetName(t.toStdString()); });
  // textEdited fires for typing but not for setText, so the values Bind and Refresh write into the
  // line edits do not come back as user edits.
  connect(branch_name_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->SetNewBranch(t.toStdString()); });
  // idClicked, like clicked on the checkbox below, reports the user's clicks; the setChecked calls
  // in Refresh do not trigger it.
  connect(location_, &QButtonGroup::idClicked, this, [this](int id) {
    model_->SetDestination(id == 0 ? Where::kWorktree : Where::kCheckout);
  });
  // A click on the kind already in use returns early, because SetMode with an empty ref would
  // throw away the branch or base chosen before.
  connect(kind_, &QButtonGroup::idClicked, this, [this](int id) {
    bool existing = id == 1;
    if (existing == (model_->mode().kind == Mode::Kind::kExisting)) return;
    model_->SetMode(existing ? Mode::Existing("") : Mode::NewBranch(""));
  });
  // Asks for the choice again at click time, since the preview may have changed since the labels
  // were written. Id 1 makes the local branch the base; id 0 goes back to an empty ref, the
  // default base.
  connect(start_from_, &QButtonGroup::idClicked, this, [this](int id) {
    auto choice = model_->BaseChoiceNow();
    if (!choice) return;
    model_->SetMode(id == 1 ? Mode::NewBranch(choice->local) : Mode::NewBranch(""));
  });
  connect(fetch_, &QCheckBox::clicked, this, [this](bool on) { model_->SetFetchOverride(on); });
  connect(options_button_, &QToolButton::toggled, this, &NewWorkspaceSheet::SetOptionsExpanded);
  connect(ref_button_, &QPushButton::clicked, this, [this] { OpenPicker(); });
  // Unlike textEdited, textChanged also fires for setPlainText. filling_ marks those writes so
  // that loading the prompt does not count as typing it.
  connect(composer_->editor(), &QPlainTextEdit::textChanged, this, [this] {
    if (!filling_) model_->SetPrompt(composer_->editor()->toPlainText().toStdString());
  });
  // "Shell only" carries no item data, so its invalid QVariant becomes an empty agent.
  connect(agent_, &QComboBox::activated, this, [this](int index) {
    if (filling_) return;
    QVariant v = agent_->itemData(index);
    model_->SetAgent(v.isValid() ? std::optional<std::string>(v.toString().toStdString()) : std::nullopt);
  });
  // Hands the model over before closing, so what was typed can outlive the sheet.
  connect(edit_setup_, &QPushButton::clicked, this, [this] {
    auto model = model_;
    if (in_.edit_setup) in_.edit_setup(model);
    if (in_.close) in_.close();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (in_.close) in_.close();
  });
  connect(create_, &QPushButton::clicked, this, &NewWorkspaceSheet::Create);
  confirm_ = new SecondShortcut(this, [this] { Create(); });
  // Makes setFocus() on the sheet land in the name field; Refresh relies on this when the editor
  // goes away.
  setFocusProxy(name_);
}

// Makes an empty column for FieldProblem lines and gives back its layout, so the lines can be
// cleared and refilled without disturbing the form around them. The caller has to place the widget
// in a layout.
QWidget* NewWorkspaceSheet::ProblemList(QVBoxLayout** layout) {
  QWidget* w = Column(this, layout, 2);
  return w;
}

// Connects the current model and attachments to the sheet, then copies name, prompt and agents
// into the widgets. It runs again after a project switch, so it first drops the old connections;
// an earlier model that someone still holds would otherwise keep refreshing this sheet.
void NewWorkspaceSheet::Bind() {
  for (auto& c : bound_) disconnect(c);
  bound_.clear();
  CreationModel* m = model_.get();
  // The braced list needs entries of one type, so a signal with different parameters has to be
  // connected separately.
  for (auto signal :
       {&CreationModel::NameChanged, &CreationModel::DestinationChanged, &CreationModel::ModeChanged,
        &CreationModel::NewBranchChanged, &CreationModel::FetchOverrideChanged, &CreationModel::AgentChanged,
        &CreationModel::PromptChanged, &CreationModel::AgentsChanged, &CreationModel::TouchedChanged,
        &CreationModel::PreviewChanged, &CreationModel::SuggestedBranchChanged, &CreationModel::PreviewErrorChanged,
        &CreationModel::LoadingChanged, &CreationModel::LoadedChanged, &CreationModel::CreatingChanged,
        &CreationModel::CreatedChanged, &CreationModel::ErrorChanged, &CreationModel::AnsweredVersionChanged,
        &CreationModel::PreviewVersionChanged, &CreationModel::BranchesChanged}) {
    bound_.push_back(connect(m, signal, this, &NewWorkspaceSheet::Refresh));
  }
  // Changes to the form itself also restart the check. The signals above only redraw; if the
  // preview's own signals restarted it, each answer would ask for the next.
  bound_.push_back(connect(m, &CreationModel::FormVersionChanged, this, [this] {
    Check();
    Refresh();
  }));
  // awaiting_start_ ties the running state to a request made through Create; without it the sheet
  // just redraws.
  bound_.push_back(connect(m, &CreationModel::RunningChanged, this, [this] {
    if (model_->running() && awaiting_start_) StartCreation();
    Refresh();
  }));
  if (attachments_) {
    for (auto signal :
         {&PromptAttachments::ItemsChanged, &PromptAttachments::MessageChanged, &PromptAttachments::SupportedChanged})
      bound_.push_back(connect(attachments_.get(), signal, this, &NewWorkspaceSheet::Refresh));
  }
  // Keeps setPlainText from writing the prompt back into the model it was just read from.
  filling_ = true;
  name_->setText(QString::fromStdString(m->name()));
  composer_->editor()->setPlainText(QString::fromStdString(m->prompt()));
  filling_ = false;
  FillAgents();
}

// The first show loads the form, if asked to, and starts the first check; later shows change
// nothing. The cursor goes to the name unless a pull request already has its agent, in which case
// the prompt gets it.
void NewWorkspaceSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  if (in_.loads_form) model_->Load(in_.commands);
  Check();
  if (!PlaceCursorAfterFacts()) name_->setFocus();
}

// Puts the cursor at the end of the prompt for a pull request, once the sheet has been shown and
// an agent is known. The agent may arrive after the show, so Refresh tries again each time. It
// succeeds at most once, so later updates do not pull focus from where the user is typing, and it
// returns true only on that call.
bool NewWorkspaceSheet::PlaceCursorAfterFacts() {
  if (cursor_placed_ || !shown_once_ || !model_->agent() || !model_->pull_request()) return false;
  cursor_placed_ = true;
  QPlainTextEdit* editor = composer_->editor();
  editor->setFocus(Qt::OtherFocusReason);
  editor->moveCursor(QTextCursor::End);
  return true;
}

// A create still waiting for the check is dropped, so a hidden sheet cannot start something later
// on.
void NewWorkspaceSheet::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->DropQueuedCreate();
  awaiting_start_ = false;
}

// Fetches a new preview after kCheckPause without further form changes.
void NewWorkspaceSheet::Check() {
  // A new pause replaces the one running: the check follows the last edit.
  std::weak_ptr<CreationModel> model = model_;
  auto* commands = in_.commands;
  // The callback holds the model weakly and copies the commands pointer, so it never touches the
  // sheet and does nothing if the model is gone by then.
  check_ = clock_->Start(kCheckPause, [model, commands] {
    if (auto m = model.lock()) m->RefreshPreview(commands);
  });
}

// Moves the form to another project. The new model is made from the old one while that is still in
// place, then the old one loses its queued create, which belonged to the previous project. An
// unknown id, or the current one, leaves everything as it was.
void NewWorkspaceSheet::ChooseProject(const std::string& project_id) {
  if (project_id == model_->project().id()) return;
  auto it = std::find_if(in_.projects.begin(), in_.projects.end(),
                         [&](const v1::Project& p) { return p.id() == project_id; });
  if (it == in_.projects.end()) return;
  std::vector<v1::Workspace> workspaces = in_.workspaces ? in_.workspaces(project_id) : std::vector<v1::Workspace>{};
  std::shared_ptr<CreationModel> next(model_->MovedTo(*it, std::move(workspaces)).release());
  model_->DropQueuedCreate();
  awaiting_start_ = false;
  model_ = std::move(next);
  attachments_ = std::dynamic_pointer_cast<PromptAttachments>(model_->attachments());
  // The search text was typed against the other project's branches.
  query_.clear();
  // Bind comes before Load so that no signal from loading is missed. Load runs here whatever
  // loads_form says, since the new model stands for a different project.
  Bind();
  model_->Load(in_.commands);
  Check();
  Refresh();
}

// Rebuilds the agent box: the agents, a separator if there are any, then "Shell only". With two
// agents the rows are 0 and 1, the separator 2 and "Shell only" 3, which is the default selection.
// A chosen agent that is not in the list is inserted at the top, so the box does not show a choice
// the model does not hold.
void NewWorkspaceSheet::FillAgents() {
  filling_ = true;
  agent_->clear();
  for (const auto& info : model_->agents()) agent_->addItem(Escaped(info.name()), QString::fromStdString(info.name()));
  if (!model_->agents().empty()) agent_->insertSeparator(agent_->count());
  agent_->addItem(QStringLiteral("Shell only"));
  int index = agent_->count() - 1;
  if (model_->agent()) {
    index = agent_->findData(QString::fromStdString(*model_->agent()));
    if (index < 0) {
      agent_->insertItem(0, Escaped(*model_->agent()), QString::fromStdString(*model_->agent()));
      index = 0;
    }
  }
  agent_->setCurrentIndex(index);
  filling_ = false;
}

// Works for both the button and direct callers. setChecked emits toggled and so enters this method
// once more, but by then the state matches and it goes no deeper.
void NewWorkspaceSheet::SetOptionsExpanded(bool expanded) {
  if (options_button_->isChecked() != expanded) options_button_->setChecked(expanded);
  options_button_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  options_content_->setVisible(expanded);
  // Forces a rebuild, as the problems move between the folded list and the rows they belong to.
  problems_key_.clear();
  Refresh();
}

// Opens the branch list under the ref button, or returns the one already open. Any ref will do as
// the base of a new branch; in existing-branch mode any_ref is false. The search text lives in
// query_, so closing without a pick keeps it for the next opening.
BranchPicker* NewWorkspaceSheet::OpenPicker() {
  if (picker_) return picker_;
  bool any_ref = model_->mode().kind == Mode::Kind::kNewBranch;
  picker_popup_ = new QFrame(this, Qt::Popup);
  auto* layout = new QVBoxLayout(picker_popup_);
  layout->setContentsMargins(0, 0, 0, 0);
  picker_ = new BranchPicker(
      model_.get(), &query_, any_ref,
      [this](const std::string& ref) {
        // The ref is applied before the popup closes. Closing only schedules its deletion, so the
        // picker that is calling this stays alive until the callback returns.
        Pick(ref);
        query_.clear();
        picker_popup_->close();
      },
      [this](const std::string& workspace) {
        picker_popup_->close();
        if (in_.reveal) in_.reveal(workspace);
        if (in_.close) in_.close();
      },
      picker_popup_);
  layout->addWidget(picker_);
  // Closing deletes the popup and the picker inside it. The destroyed handler then clears both
  // pointers, which is what allows OpenPicker to build a new one.
  picker_popup_->setAttribute(Qt::WA_DeleteOnClose);
  connect(picker_popup_, &QObject::destroyed, this, [this] {
    picker_ = nullptr;
    picker_popup_ = nullptr;
  });
  picker_popup_->adjustSize();
  // Below the button, or above it where the screen ends first; never past
  // a side.
  QRect frame(ref_button_->mapToGlobal(QPoint(0, ref_button_->height())), picker_popup_->size());
  if (const QScreen* screen = ref_button_->screen()) {
    const QRect room = screen->availableGeometry();
    // With a screen ending at y 1079, a button at 1000 that is 30 high and a popup of 300, the
    // frame would run from 1030 to 1329. Its bottom moves to 999, just above the button, and its
    // top to 700.
    if (frame.bottom() > room.bottom()) frame.moveBottom(ref_button_->mapToGlobal(QPoint(0, 0)).y() - 1);
    // The largest left edge that fits is 1520 for a popup of 400 on a screen from 0 to 1919. The
    // inner max covers a popup wider than the screen, where std::clamp would otherwise get a lower
    // bound above its upper one.
    frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() - frame.width() + 1)));
    if (frame.top() < room.top()) frame.moveTop(room.top());
  }
  picker_popup_->move(frame.topLeft());
  picker_popup_->show();
  picker_->setFocus();
  return picker_;
}

// The same picker serves both modes: the ref becomes either the branch to use or the base of a new
// one.
void NewWorkspaceSheet::Pick(const std::string& ref) {
  if (model_->mode().kind == Mode::Kind::kExisting) model_->PickExisting(ref);
  else model_->SetMode(Mode::NewBranch(ref));
}

// Carries out the button beside a problem. Opening a workspace leaves this sheet; the other two
// change the model, whose signals then redraw the form and may replace the very line that was
// clicked.
void NewWorkspaceSheet::Perform(const CreationModel::ProblemAction& action) {
  switch (action.kind) {
    case CreationModel::ProblemAction::Kind::kOpen:
      if (in_.reveal) in_.reveal(action.value);
      if (in_.close) in_.close();
      return;
    case CreationModel::ProblemAction::Kind::kUseBase: model_->SetMode(Mode::NewBranch(action.value)); return;
    case CreationModel::ProblemAction::Kind::kUseExistingBranch: model_->UseExistingBranch(); return;
  }
}

// Shared by the Create button and the Confirm chord, and checks CanSubmit itself so that neither
// route depends on its control being up to date.
void NewWorkspaceSheet::Create() {
  if (!model_->CanSubmit()) return;
  // Set before the request, because the model may report running from inside RequestCreate and the
  // RunningChanged handler would then ignore the start. It is taken back if nothing was started or
  // queued.
  awaiting_start_ = true;
  CreationModel::Submit submit = model_->RequestCreate(in_.commands);
  if (submit == CreationModel::Submit::kNothing) awaiting_start_ = false;
  // A start, now or once queued, is picked up through RunningChanged.
  Refresh();
}

// The flag is cleared first so that another running signal cannot hand the same creation over
// twice. The local shared pointer keeps the model alive while the callbacks run, even if closing
// destroys the sheet.
void NewWorkspaceSheet::StartCreation() {
  awaiting_start_ = false;
  auto model = model_;
  if (in_.background) in_.background(model);
  if (in_.close) in_.close();
}

// Collects the field problems now shown, in a fixed order of places. Cleared lines left their
// layout at once, so those still waiting to be deleted are not returned. Attachment and status
// problems are not part of this list.
std::vector<FieldProblem*> NewWorkspaceSheet::problems() const {
  std::vector<FieldProblem*> out;
  for (QVBoxLayout* l : {name_problems_, pr_problems_, location_problems_, ref_problems_, branch_name_problems_,
                         closed_problems_}) {
    for (int i = 0; i < l->count(); ++i)
      if (auto* p = qobject_cast<FieldProblem*>(l->itemAt(i)->widget())) out.push_back(p);
  }
  return out;
}

QAbstractButton* NewWorkspaceSheet::location_button(Where where) const {
  return location_->button(where == Where::kWorktree ? 0 : 1);
}
QAbstractButton* NewWorkspaceSheet::kind_button(bool existing) const { return kind_->button(existing ? 1 : 0); }

// Adds a line per problem for the given fields, in the order the fields are listed.
void NewWorkspaceSheet::AddProblems(QVBoxLayout* place, const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    for (const v1::WorkspaceProblem& problem : model_->Problems(field)) {
      auto action = CreationModel::Action(problem);
      FieldProblem* line;
      if (action) {
        // Copied into the button's callback, because the action found here goes out of scope
        // before anyone clicks.
        CreationModel::ProblemAction a = *action;
        line = new FieldProblem(Escaped(problem.message()), ActionTitle(problem, a), [this, a] { Perform(a); });
      } else {
        line = new FieldProblem(Escaped(problem.message()));
      }
      place->addWidget(line);
    }
  }
}

// Places each problem next to a field that can be seen. The lines are rebuilt only when the key
// changes; Refresh runs on every keystroke in the form, and new widgets each time would take a
// button away from under the pointer or the focus.
void NewWorkspaceSheet::RefreshProblems() {
  const bool worktree = model_->destination() == Where::kWorktree;
  const bool existing = model_->mode().kind == Mode::Kind::kExisting;
  // The content is not visible before the sheet itself is shown, so the button's state counts as
  // well.
  const bool open = options_content_->isVisible() || options_button_->isChecked();
  // Holds what decides the lines and where they go; a new worktree with a new branch and Options
  // closed starts with "100". The model's address tells two projects apart whose previews are
  // equal.
  std::string key = std::to_string(worktree) + std::to_string(existing) + std::to_string(open) +
                    std::to_string(model_->touched()) + std::to_string(reinterpret_cast<uintptr_t>(model_.get())) +
                    (model_->preview() ? model_->preview()->SerializeAsString() : std::string("-"));
  if (key == problems_key_) return;
  problems_key_ = key;
  for (QVBoxLayout* l :
       {name_problems_, pr_problems_, location_problems_, ref_problems_, branch_name_problems_, closed_problems_})
    Clear(l);
  AddProblems(name_problems_, {"name"});
  // Options is hidden for a pull request, so its problems go under the branch line instead.
  if (model_->pull_request()) {
    AddProblems(pr_problems_, {"branch", "base", "location"});
    return;
  }
  // With Options open, a branch problem belongs to the picked ref in existing-branch mode and to
  // the name field otherwise. For the project checkout those rows are hidden along with their
  // problems, which is why the folded case below lists just the location.
  if (open) {
    AddProblems(location_problems_, {"location"});
    AddProblems(ref_problems_, existing ? std::vector<std::string>{"base", "branch"} : std::vector<std::string>{"base"});
    if (!existing) AddProblems(branch_name_problems_, {"branch"});
  } else if (worktree) {
    AddProblems(closed_problems_, {"base", "branch", "location"});
  } else {
    AddProblems(closed_problems_, {"location"});
  }
}

// Rewrites the widgets from the model and can be called at any time, in any number. Text fields
// are set only where they differ, and the writes below either emit no user signal or are covered
// by filling_, so a refresh does not feed back into the model.
void NewWorkspaceSheet::Refresh() {
  CreationModel& m = *model_;
  const bool pr = m.pull_request().has_value();
  const bool worktree = m.destination() == Where::kWorktree;
  const bool existing = m.mode().kind == Mode::Kind::kExisting;
  const bool has_agent = m.agent().has_value();
  const bool queued = m.has_queued_create();

  // Header.
  QString project_name = Escaped(m.project().name());
  if (project_menu_) {
    project_menu_->setText(project_name);
    project_menu_->setEnabled(!m.creating() && !m.created());
    for (QAction* a : project_menu_->menu()->actions())
      a->setChecked(a->data().toString().toStdString() == m.project().id());
  } else {
    header_->SetSubtitle(project_name);
  }

  // The form group.
  form_->setEnabled(!m.creating() && !m.created() && !queued);
  // Dims the form only while queued, and installs the effect once. setGraphicsEffect(nullptr)
  // deletes the old effect.
  if (queued && !form_->graphicsEffect()) {
    auto* dim = new QGraphicsOpacityEffect(form_);
    dim->setOpacity(0.6);
    form_->setGraphicsEffect(dim);
  } else if (!queued && form_->graphicsEffect()) {
    form_->setGraphicsEffect(nullptr);
  }

  // Name.
  name_block_->setVisible(pr || worktree);
  // Setting equal text would still move the cursor to the end while the user types in the middle.
  if (name_->text().toStdString() != m.name()) name_->setText(QString::fromStdString(m.name()));
  name_spinner_->setVisible(m.loading());
  // Worked out from the current sizes: in a field 300 wide, a spinner of 16 sits at x 278, leaving
  // 6 on the right.
  name_spinner_->move(name_->width() - name_spinner_->width() - 6, (name_->height() - name_spinner_->height()) / 2);
  auto helper = m.NameHelper();
  // A helper equal to the missing-field text is left out, as the footer can show that same
  // sentence.
  bool show_helper = helper && helper != m.Missing();
  name_helper_->setVisible(show_helper);
  if (show_helper) name_helper_->setText(QString::fromStdString(*helper));

  // Prompt.
  if (!filling_ && composer_->editor()->toPlainText().toStdString() != m.prompt()) {
    filling_ = true;
    composer_->editor()->setPlainText(QString::fromStdString(m.prompt()));
    filling_ = false;
  }
  prompt_label_->setText(has_agent ? QStringLiteral("Prompt") : QStringLiteral("Agent"));
  composer_->SetShowsEditor(has_agent);
  composer_->SetAttachments(has_agent ? attachments_.get() : nullptr);
  // Without an agent the editor is not shown, so focus still in it moves on to the name field
  // through the proxy.
  if (!has_agent && composer_->editor()->hasFocus()) setFocus();
  PlaceCursorAfterFacts();
  // The expected row count is the agents plus a separator and "Shell only", or "Shell only" alone:
  // two agents give 4 and none give 1. A different count or a different selected agent means the
  // box has to be refilled.
  if (agent_->count() != static_cast<int>(m.agents().size()) + (m.agents().empty() ? 1 : 2) ||
      agent_->currentData().toString().toStdString() != m.agent().value_or(""))
    FillAgents();
  hint_->setVisible(has_agent && attachments_ && attachments_->supported() && attachments_->items().empty());
  typed_note_->setVisible(m.PromptTypedIn());
  instruction_note_->setVisible(m.NeedsInstruction());
  std::optional<std::string> message = attachments_ ? attachments_->message() : std::nullopt;
  attachment_message_->setVisible(has_agent && message.has_value());
  if (message) attachment_message_->setText(QString::fromStdString(*message));
  Clear(attachment_problem_);
  if (auto problem = m.AttachmentProblem()) attachment_problem_->addWidget(new FieldProblem(QString::fromStdString(*problem)));

  // Options.
  summary_->setText(QString::fromStdString(m.BranchSummary()));
  location_button(m.destination())->setChecked(true);
  // The parent is the whole segmented row, so both buttons are disabled together for a project
  // without git.
  location_->button(1)->parentWidget()->setEnabled(m.project().is_git());
  kind_row_->setVisible(worktree);
  // QFormLayout does not hide a row's label when its field is hidden, so each label is switched
  // separately here and below.
  if (auto* kind_label = qobject_cast<QFormLayout*>(options_content_->layout())->labelForField(kind_row_))
    kind_label->setVisible(worktree);
  kind_button(existing)->setChecked(true);
  ref_row_->setVisible(worktree);
  ref_row_label_->setVisible(worktree);
  ref_row_label_->setText(existing ? QStringLiteral("Existing") : QStringLiteral("Base"));
  ref_button_->setText(RefLabel(m) + QStringLiteral("  \u2195"));
  auto missing_branch = m.BranchMissing();
  // Before loading finishes a branch may seem missing simply because the list has not arrived.
  branch_missing_->setVisible(m.loaded() && missing_branch.has_value());
  if (missing_branch) branch_missing_->setText(QString::fromStdString(*missing_branch));
  auto choice = m.BaseChoiceNow();
  auto* form_rows = qobject_cast<QFormLayout*>(options_content_->layout());
  bool show_start = worktree && choice.has_value();
  start_row_->setVisible(show_start);
  if (QWidget* l = form_rows->labelForField(start_row_)) l->setVisible(show_start);
  if (choice) {
    start_from_->button(0)->setText(QStringLiteral("origin/") + Escaped(choice->local));
    start_from_->button(1)->setText(QStringLiteral("local ") + Escaped(choice->local));
    start_from_->button(choice->on_local ? 1 : 0)->setChecked(true);
    start_note_->setText(QString::fromStdString(choice->note));
  }
  bool show_branch_name = worktree && !existing;
  branch_name_row_->setVisible(show_branch_name);
  if (QWidget* l = form_rows->labelForField(branch_name_row_)) l->setVisible(show_branch_name);
  branch_name_->setPlaceholderText(Escaped(m.suggested_branch()));
  if (branch_name_->text().toStdString() != m.new_branch()) branch_name_->setText(QString::fromStdString(m.new_branch()));
  // Offers the fetch only for a base the preview found on origin.
  bool show_fetch = worktree && m.preview() && m.preview()->base_on_origin();
  fetch_->setVisible(show_fetch);
  if (show_fetch) {
    fetch_->setText(QStringLiteral("Fetch ") + Escaped(m.preview()->base()) + QStringLiteral(" first"));
    // The user's choice wins even when it is off: value_or falls back to the preview's default
    // only when no choice was made.
    fetch_->setChecked(m.fetch_override().value_or(m.preview()->fetch_default()));
  }

  // The pull request's branch.
  if (pr) {
    // Until the preview names the branch, the number stands in for it, greyed, as "#42".
    if (m.preview() && !m.preview()->branch().empty()) {
      pr_branch_->setText(Escaped(m.preview()->branch()));
      pr_branch_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      pr_branch_->setForegroundRole(QPalette::WindowText);
    } else {
      pr_branch_->setText(QStringLiteral("#%1").arg(*m.pull_request()));
      pr_branch_->setForegroundRole(QPalette::PlaceholderText);
    }
    auto note = m.PullRequestBranchNote();
    pr_note_->setVisible(note.has_value());
    if (note) pr_note_->setText(QString::fromStdString(*note));
  }

  RefreshProblems();

  // Status line.
  std::optional<std::string> status = m.error();
  // The create's own error comes first. Once something was created, a preview error no longer
  // matters and is not shown.
  if (!status && !m.created()) status = m.preview_error();
  QString status_text = status ? QString::fromStdString(*status) : QString();
  // The line is replaced only when its text changes, so repeated refreshes keep the same widget.
  if (!status_problem_ || status_problem_->message()->text() != status_text) {
    if (status_problem_) {
      status_problem_->hide();
      status_problem_->deleteLater();
      status_problem_ = nullptr;
    }
    if (status) {
      status_problem_ = new FieldProblem(status_text);
      status_place_->layout()->addWidget(status_problem_);
    }
  }
  status_place_->setVisible(status.has_value());

  // Footer.
  footer_spinner_->setVisible(queued);
  bool show_setup = false;
  // The order sets the priority: a queued create, then a missing field once loading is done, then
  // nothing for the checkout, and the setup summary last.
  if (queued) {
    footer_status_->setText(QStringLiteral("Checking the form\u2026"));
  } else if (auto missing = m.Missing(); m.loaded() && missing) {
    footer_status_->setText(QString::fromStdString(*missing));
  } else if (!worktree && !pr) {
    footer_status_->clear();
  } else {
    // Asks for the project as it is now, since its setup may have been edited after the model took
    // its copy; that copy is the fallback.
    std::optional<v1::Project> live = in_.live_project ? in_.live_project(m.project().id()) : std::nullopt;
    footer_status_->setText(SetupSummary(live.value_or(m.project())));
    show_setup = true;
  }
  footer_status_->setVisible(!footer_status_->text().isEmpty());
  edit_setup_->setVisible(show_setup);
  edit_setup_->setEnabled(!m.creating() && !m.created());
  create_label_->SetTitle(CreateTitle(m));
  create_label_->SetBusy(queued);
  create_->setAccessibleName(CreateTitle(m));
  // The button and the chord follow the same condition, so one cannot submit while the other is
  // off.
  create_->setEnabled(m.CanSubmit());
  confirm_->SetDisabled(!m.CanSubmit());
}

}  // namespace corvane::sheets
