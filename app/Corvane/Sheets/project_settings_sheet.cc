/*
 * Builds the project settings form and keeps it matched to a shared model. The constructor creates
 * every row once, in display order, including both the editable and the repository variants of the
 * scripts. User input goes from a widget to a model setter, and the model's Changed signal runs
 * Sync, which copies the whole state back into the widgets and decides what is shown or enabled.
 * Loading starts at the first show, and a successful save closes the sheet through the callback
 * given at construction. Text from the project is escaped for display, while the combo boxes keep
 * the raw value as item data.
 */
#include "app/Corvane/Sheets/project_settings_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Corvane/Sheets/script_editor.h"
#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;
using vitrel::VisibleText;

namespace {

// With the 20-pixel margins the form gets 520 of these 560 pixels; content of 380 and the 8-pixel
// gap leave 132 for the label column.
constexpr int kWidth = 560;
constexpr int kContentWidth = 380;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Small, dimmed label. The size is scaled by 11/13, so a 13-point font becomes 11 points and other
// base sizes keep the same proportion.
QLabel* Footnote(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 11.0 / 13.0);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
  label->setPalette(p);
  return label;
}

QLabel* Red(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(0xe5, 0x48, 0x4d));
  label->setPalette(p);
  return label;
}

// Read-only but selectable, so repository text can be copied out without being edited.
QPlainTextEdit* Box() {
  auto* box = new QPlainTextEdit;
  box->setReadOnly(true);
  box->setFont(ScriptEditor::Font());
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return box;
}

// The text shown, or the empty text dimmed.
void Fill(QPlainTextEdit* box, const std::string& text, const QString& empty) {
  QString shown = text.empty() ? empty : Q(VisibleText::EscapeLines(text));
  // Setting the text again would reset the scroll position and selection, and Sync calls this on
  // every model change, so unchanged text is left alone.
  if (box->toPlainText() != shown) box->setPlainText(shown);
  QPalette p = box->palette();
  // The normal colour comes from a fresh QPalette because the box's own palette may still hold the
  // dimmed colour from an earlier call with empty text.
  p.setColor(QPalette::Text, text.empty() ? p.color(QPalette::PlaceholderText) : QPalette().color(QPalette::Text));
  box->setPalette(p);
}

// Button groups are exclusive by default, so the buttons sharing one behave as a segmented picker:
// checking one unchecks the others.
QPushButton* Segment(const QString& title, QButtonGroup* group) {
  auto* b = new QPushButton(title);
  b->setCheckable(true);
  group->addButton(b);
  return b;
}

// The layout makes the items children of the returned widget, so hiding or deleting that widget
// takes them along. Row relies on this to treat a whole column as one piece of content.
QWidget* Column(std::initializer_list<QWidget*> items) {
  auto* w = new QWidget;
  auto* c = new QVBoxLayout(w);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(4);
  for (QWidget* item : items) c->addWidget(item);
  return w;
}

// The trailing stretch packs the items to the left instead of spreading them over the width.
QWidget* Line(std::initializer_list<QWidget*> items) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  for (QWidget* item : items) l->addWidget(item);
  l->addStretch(1);
  return w;
}

}  // namespace

// Empty text counts as one line, and a trailing newline adds one. With limits 120 and 200, ten
// lines give 162, three give 57 and are raised to 120, and fifteen give 237 and are cut to 200.
// low must not exceed high, as std::clamp requires.
int ProjectSettingsSheet::EditorHeight(const std::string& text, int low, int high) {
  int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  return std::clamp(lines * 15 + 12, low, high);
}

// A height of 600 gives 430; 400 would give 230 and is raised to 240.
int ProjectSettingsSheet::MaxFormHeight(int content_height) { return std::max(240, content_height - 170); }

// The model must already have its baseline here: the title uses its name, and Row reads is_git
// once to decide which rows exist for this project. commands is a plain pointer that the sheet
// keeps but does not own, so it must outlive the sheet.
ProjectSettingsSheet::ProjectSettingsSheet(std::shared_ptr<ProjectSettingsModel> model,
                                           state::ProjectSettingsCommands* commands, int max_form_height,
                                           std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), commands_(commands), close_(std::move(close)) {
  setFixedWidth(kWidth);
  // The lambdas below capture this raw pointer. Their connections have the sheet as context and
  // end with it, and model_ keeps the model alive until then.
  ProjectSettingsModel* m = model_.get();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(new SheetHeader("Project Settings for " + Q(VisibleText::Escape(m->baseline().name())), QString()));

  // The grid must be installed before the first Row call, which fetches it back through
  // form_->layout().
  form_ = new QWidget;
  auto* grid = new QGridLayout(form_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(1, 1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(std::max(240, max_form_height));
  scroll->setWidget(form_);
  column->addWidget(scroll);

  // Shared by the Cancel button and the three script editors, so each of them leaves the sheet the
  // same way.
  auto on_cancel = [this] {
    if (close_) close_();
  };

  base_ = new QComboBox;
  base_->setAccessibleName(QStringLiteral("Base branch"));
  base_->setMaximumWidth(kContentWidth);
  base_mark_ = Footnote(QStringLiteral("from repo"));
  Row("Base branch:", Line({base_, base_mark_}), true);
  // Reads the item data, not the visible text, which is escaped and may differ from the real
  // branch name. activated is not emitted by setCurrentIndex, so Sync cannot write back through
  // it.
  connect(base_, &QComboBox::activated, this, [this, m](int i) { m->SetBaseBranch(base_->itemData(i).toString().toStdString()); });

  auto* kinds = new QButtonGroup(this);
  worktree_ = Segment(QStringLiteral("Worktree"), kinds);
  checkout_ = Segment(QStringLiteral("Checkout"), kinds);
  kind_mark_ = Footnote(QStringLiteral("from repo"));
  Row("New workspaces:", Line({worktree_, checkout_, kind_mark_}), true);
  connect(worktree_, &QPushButton::clicked, this, [m] { m->SetWorkspaceDefault(v1::WORKSPACE_KIND_WORKTREE); });
  connect(checkout_, &QPushButton::clicked, this, [m] { m->SetWorkspaceDefault(v1::WORKSPACE_KIND_CHECKOUT); });

  agent_ = new QComboBox;
  agent_->setAccessibleName(QStringLiteral("Default agent"));
  Row("Default agent:", Line({agent_}), false);
  connect(agent_, &QComboBox::activated, this, [this, m](int i) { m->SetAgent(agent_->itemData(i).toString().toStdString()); });

  quick_ = new QCheckBox;
  quick_->setAccessibleName(QStringLiteral("Quick create"));
  quick_note_ = Footnote(QStringLiteral("Switch Scripts from to This Computer to change"));
  Row("Quick create:",
      Column({quick_,
              Footnote(shortcuts::NativeChord(shortcuts::ShortcutId::kNewWorkspace) +
                       QStringLiteral(" creates at once with defaults, without this sheet.")),
              quick_note_}),
      false);
  // Unlike clicked and activated, toggled also fires when Sync calls setChecked. Without the
  // syncing_ test a refresh would be reported to the model as a user edit.
  connect(quick_, &QCheckBox::toggled, this, [this, m](bool on) {
    if (!syncing_) m->SetQuickCreate(on);
  });

  polling_ = new QCheckBox(QStringLiteral("Check this project's pull requests"));
  Row("Pull requests:", polling_, true);
  connect(polling_, &QCheckBox::toggled, this, [this, m](bool on) {
    if (!syncing_) m->SetPrPolling(on);
  });
  forks_ = new QCheckBox(QStringLiteral("Allow pull requests from forks"));
  Row("", forks_, true);
  connect(forks_, &QCheckBox::toggled, this, [this, m](bool on) {
    if (!syncing_) m->SetAllowForkPullRequests(on);
  });
  finished_ = new QComboBox;
  finished_->setAccessibleName(QStringLiteral("Finished reviews"));
  // The enum is stored as an int so that findData in Sync can match it against the same type.
  finished_->addItem(QStringLiteral("Remove"), static_cast<int>(v1::FINISHED_REVIEWS_REMOVE));
  finished_->addItem(QStringLiteral("Archive"), static_cast<int>(v1::FINISHED_REVIEWS_ARCHIVE));
  Row("Finished reviews:", Line({finished_}), true);
  connect(finished_, &QComboBox::activated, this, [this, m](int i) {
    m->SetFinishedReviews(static_cast<v1::FinishedReviews>(finished_->itemData(i).toInt()));
  });

  auto* sources = new QButtonGroup(this);
  local_ = Segment(QStringLiteral("This Computer"), sources);
  repo_ = Segment(QStringLiteral("Repository (.orvik/)"), sources);
  source_note_ = Footnote(QStringLiteral("Save or cancel your changes first"));
  QWidget* source_row = Row("Scripts from:", Column({Line({local_, repo_}), source_note_}), false);
  source_row->setContentsMargins(0, 10, 0, 0);
  // Gives the label the same extra top margin as its content so the two stay aligned. This has to
  // come straight after the Row call, while the row is still the last in rows_.
  rows_.back().second->setContentsMargins(0, 10, 0, 0);
  QPointer<ProjectSettingsSheet> self(this);
  // A click checks the button before the model has decided anything. The Sync afterwards puts the
  // selection back if the model did not take the new source.
  auto switch_to = [self, m](v1::ConfigSource source) {
    if (!self) return;
    m->SwitchSource(source, self->commands_);
    self->Sync();  // the picker stays where the model is
  };
  connect(local_, &QPushButton::clicked, this, [switch_to] { switch_to(v1::CONFIG_SOURCE_LOCAL); });
  connect(repo_, &QPushButton::clicked, this, [switch_to] { switch_to(v1::CONFIG_SOURCE_REPO); });

  copy_ = new ScriptEditor;
  copy_->on_cancel = on_cancel;
  // The editor and the read-only box share one row; Sync shows the editor for local scripts and
  // the box for repository ones.
  copy_box_ = Box();
  Row("Files to copy:",
      Column({copy_, copy_box_, Footnote(QStringLiteral("Copied from the project into each new worktree. Regular files only."))}),
      false);
  connect(copy_, &ScriptEditor::Edited, this, [m](const std::string& t) { m->SetCopyFiles(t); });

  setup_ = new ScriptEditor;
  setup_->on_cancel = on_cancel;
  // The sample is a label laid over the editor, so it never becomes part of the setup text. Mouse
  // events pass through it to the editor underneath.
  placeholder_ = new QLabel(QString::fromUtf8(kSetupPlaceholder));
  placeholder_->setTextFormat(Qt::PlainText);
  placeholder_->setFont(ScriptEditor::Font());
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Wrapped inside the editor's width rather than cut at its edge.
  placeholder_->setWordWrap(true);
  {
    // Tertiary, as the sidebar's faint marks: the editor's own text colour
    // would read as a script already there.
    QPalette p = placeholder_->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::Text));
    placeholder_->setPalette(p);
    // The layout sits on the viewport, so the label follows the editor's width; the stretch below
    // keeps it at the top.
    auto* over = new QVBoxLayout(setup_->viewport());
    over->setContentsMargins(5, 4, 5, 0);
    over->addWidget(placeholder_);
    over->addStretch(1);
  }
  local_setup_row_ = Row("Setup script:", Column({setup_, Footnote(QString::fromUtf8(kSetupFootnote))}), false);
  connect(setup_, &ScriptEditor::Edited, this, [m](const std::string& t) { m->SetSetup(t); });
  teardown_ = new ScriptEditor;
  teardown_->on_cancel = on_cancel;
  local_teardown_row_ =
      Row("Teardown script:", Column({teardown_, Footnote(QStringLiteral("Runs before a worktree is removed."))}), false);
  connect(teardown_, &ScriptEditor::Edited, this, [m](const std::string& t) { m->SetTeardown(t); });

  // These rows carry the same labels as the local script rows. Sync shows one set or the other,
  // never both.
  repo_setup_path_ = Footnote(QString());
  repo_setup_path_->setFont(ScriptEditor::Font());
  repo_setup_box_ = Box();
  repo_setup_none_ = Footnote(QStringLiteral("None in the repository"));
  repo_setup_row_ = Row("Setup script:", Column({repo_setup_path_, repo_setup_box_, repo_setup_none_}), false);
  repo_teardown_path_ = Footnote(QString());
  repo_teardown_path_->setFont(ScriptEditor::Font());
  repo_teardown_box_ = Box();
  repo_teardown_none_ = Footnote(QStringLiteral("None in the repository"));
  repo_teardown_row_ =
      Row("Teardown script:", Column({repo_teardown_path_, repo_teardown_box_, repo_teardown_none_}), false);
  approved_ = new QLabel(QStringLiteral("Approved"));
  not_approved_ = new QLabel(QStringLiteral("Not approved: new workspaces fail setup until you approve"));
  not_approved_->setWordWrap(true);
  approve_ = new QPushButton(QStringLiteral("Approve"));
  // Line gives the warning and its button a common parent, which Sync reaches through
  // not_approved_->parentWidget() to hide or show them together.
  approval_row_ = Row("Approval:", Column({approved_, Line({not_approved_, approve_})}), false);
  connect(approve_, &QPushButton::clicked, this, [self, m] {
    if (self) m->Approve(self->commands_);
  });
  reopen_row_ =
      Row("Scripts:", Footnote(QStringLiteral("Close and reopen Project Settings to see the repository's scripts.")), false);

  // Both messages lie outside the scroll area, so they stay in view and are not greyed out when
  // the form is disabled.
  error_ = Red(QString());
  removed_ = Red(QStringLiteral("This project was removed."));
  column->addWidget(error_);
  column->addWidget(removed_);

  auto* buttons = new QHBoxLayout;
  spinner_ = new MiniSpinner;
  buttons->addWidget(spinner_);
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  save_ = new QPushButton(QStringLiteral("Save"));
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, on_cancel);
  connect(save_, &QPushButton::clicked, this, &ProjectSettingsSheet::Save);
  // The callback tests the button again, so the shortcut obeys the same conditions as a click on
  // Save.
  confirm_ = new SecondShortcut(this, [this] {
    if (save_->isEnabled()) Save();
  });

  connect(m, &ProjectSettingsModel::Changed, this, &ProjectSettingsSheet::Sync);
  // Fills the widgets with the model's present state, without waiting for a first Changed signal.
  Sync();
}

// Appends a label and its content as a new grid row and records the pair, so that both halves can
// later be hidden together. Git-only rows of a project without git are hidden here for good: Sync
// passes none of them to show_row.
QWidget* ProjectSettingsSheet::Row(const QString& label, QWidget* content, bool git_only) {
  auto* grid = static_cast<QGridLayout*>(form_->layout());
  const int r = grid->rowCount();
  auto* name = new QLabel(label);
  name->setAlignment(Qt::AlignRight | Qt::AlignTop);
  content->setMaximumWidth(kContentWidth);
  grid->addWidget(name, r, 0);
  grid->addWidget(content, r, 1);
  rows_.emplace_back(content, name);
  if (git_only && !model_->baseline().is_git()) {
    name->hide();
    content->hide();
    content->setProperty("never", true);
  }
  return content;
}

QPushButton* ProjectSettingsSheet::source_button(v1::ConfigSource source) const {
  // Any value other than the repository source yields the local button.
  return source == v1::CONFIG_SOURCE_REPO ? repo_ : local_;
}

std::vector<std::string> ProjectSettingsSheet::RowLabels() const {
  std::vector<std::string> labels;
  for (const auto& [content, name] : rows_) {
    // isHidden reports whether the row itself was hidden, not whether it is on screen, so the
    // result also holds before the sheet is shown. The forks row has an empty label and appears as
    // an empty string.
    if (!content->isHidden()) labels.push_back(name->text().toStdString());
  }
  return labels;
}

void ProjectSettingsSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can arrive more than once for the same widget; the flag limits loading to the
  // first.
  if (loading_started_) return;
  loading_started_ = true;
  model_->Load(commands_);
}

void ProjectSettingsSheet::Save() {
  QPointer<ProjectSettingsSheet> self(this);
  // The continuation owns a copy of the callback, so it does not depend on close_ if closing
  // destroys the sheet. When saving fails the sheet stays open.
  std::function<void()> close = close_;
  model_->Save(commands_).then(this, [close](bool saved) {
    if (saved && close) close();
  });
}

// Copies the model into the widgets and may run any number of times. syncing_ stays set until the
// last line; a return added in between would leave it set, and later checkbox edits would be
// ignored.
void ProjectSettingsSheet::Sync() {
  const ProjectSettingsModel& m = *model_;
  syncing_ = true;
  const bool local = m.config_source() == v1::CONFIG_SOURCE_LOCAL;
  const bool removed = m.Removed();
  const bool changes = m.HasChanges();
  // Disabling the form disables everything in it. The setEnabled calls on single widgets below
  // only take effect while the form itself is enabled.
  form_->setEnabled(m.loaded() && !m.saving());

  std::vector<std::string> branches = m.Branches();
  // Rebuilding clears the selection and every item, so it happens only when the list has really
  // changed.
  if (branches != shown_branches_) {
    base_->clear();
    for (const std::string& b : branches) base_->addItem(Q(VisibleText::Escape(b)), Q(b));
    shown_branches_ = branches;
  }
  base_->setCurrentIndex(base_->findData(Q(m.base_branch())));
  base_->setEnabled(!m.base_from_repo());
  base_mark_->setVisible(m.base_from_repo());
  // An exclusive group ignores unchecking its checked button. Moving from Worktree to Checkout
  // therefore works through the second call, which unchecks the first button.
  worktree_->setChecked(m.workspace_default() == v1::WORKSPACE_KIND_WORKTREE);
  checkout_->setChecked(m.workspace_default() == v1::WORKSPACE_KIND_CHECKOUT);
  worktree_->setEnabled(!m.workspace_default_from_repo());
  checkout_->setEnabled(!m.workspace_default_from_repo());
  kind_mark_->setVisible(m.workspace_default_from_repo());

  std::vector<std::string> agents = m.agents();
  // Keeps a configured agent selectable even if the model's list lacks it. With agents a and b and
  // the setting c, the picker holds the default, a separator, a, b and c.
  if (!m.agent().empty() && std::find(agents.begin(), agents.end(), m.agent()) == agents.end()) {
    agents.push_back(m.agent());
  }
  // The count test matters on the first run: an empty agent list equals the initially empty
  // shown_agents_, and the default entry would otherwise never be added.
  if (agents != shown_agents_ || agent_->count() == 0) {
    agent_->clear();
    agent_->addItem(QStringLiteral("Daemon default"), QString());
    if (!agents.empty()) agent_->insertSeparator(1);
    for (const std::string& a : agents) agent_->addItem(Q(VisibleText::Escape(a)), Q(a));
    shown_agents_ = agents;
  }
  agent_->setCurrentIndex(agent_->findData(Q(m.agent())));
  agent_->setEnabled(local);
  quick_->setChecked(m.quick_create());
  quick_->setEnabled(local);
  quick_note_->setVisible(!local);
  polling_->setChecked(m.pr_polling());
  forks_->setChecked(m.allow_fork_pull_requests());
  forks_->setEnabled(m.pr_polling());
  finished_->setCurrentIndex(finished_->findData(static_cast<int>(m.finished_reviews())));
  finished_->setEnabled(m.pr_polling());

  local_->setChecked(m.config_source() == v1::CONFIG_SOURCE_LOCAL);
  repo_->setChecked(m.config_source() == v1::CONFIG_SOURCE_REPO);
  // Switching needs a form without edits and saving needs one with edits, so the two are never
  // enabled together. Only the unsaved-edits case gets an explanatory note.
  const bool can_switch = m.loaded() && !changes && !m.saving() && !removed;
  local_->setEnabled(can_switch);
  repo_->setEnabled(can_switch);
  source_note_->setVisible(changes);

  copy_->setVisible(local);
  copy_box_->setVisible(!local);
  copy_->SetText(m.copy_files());
  Fill(copy_box_, m.copy_files(), QStringLiteral("None"));
  // Both variants are sized from the same text, so the row keeps its height when the source
  // changes.
  copy_->setFixedHeight(EditorHeight(m.copy_files(), 60, 120));
  copy_box_->setFixedHeight(EditorHeight(m.copy_files(), 60, 120));

  auto show_row = [this](QWidget* content, bool shown) {
    for (auto& [c, name] : rows_) {
      if (c == content) {
        c->setVisible(shown);
        name->setVisible(shown);
      }
    }
  };
  show_row(local_setup_row_, local);
  show_row(local_teardown_row_, local);
  setup_->SetText(m.setup());
  setup_->setFixedHeight(EditorHeight(m.setup(), 120, 200));
  placeholder_->setVisible(m.setup().empty());
  teardown_->SetText(m.teardown());
  teardown_->setFixedHeight(EditorHeight(m.teardown(), 120, 200));

  const auto& scripts = m.repo_scripts();
  show_row(repo_setup_row_, !local && scripts.has_value());
  show_row(repo_teardown_row_, !local && scripts.has_value());
  // Approval appears only if at least one script has a hash; with neither there is nothing to
  // approve.
  show_row(approval_row_, !local && scripts && (!scripts->setup_sha256().empty() || !scripts->teardown_sha256().empty()));
  // Repository source, loading finished, but no scripts at hand: the user is asked to reopen the
  // sheet instead of seeing empty rows.
  show_row(reopen_row_, !local && !scripts && m.loaded());
  if (scripts) {
    // The path, not the text, tells whether a script exists. No path shows "None in the
    // repository"; a path with empty text shows the box with a dimmed "Empty".
    auto fill = [](QLabel* path, QPlainTextEdit* box, QLabel* none, const std::string& p, const std::string& text) {
      path->setText(Q(VisibleText::Escape(p)));
      path->setVisible(!p.empty());
      box->setVisible(!p.empty());
      none->setVisible(p.empty());
      Fill(box, text, QStringLiteral("Empty"));
      box->setFixedHeight(EditorHeight(text, 120, 200));
    };
    fill(repo_setup_path_, repo_setup_box_, repo_setup_none_, scripts->setup_path(), scripts->setup());
    fill(repo_teardown_path_, repo_teardown_box_, repo_teardown_none_, scripts->teardown_path(), scripts->teardown());
    approved_->setVisible(scripts->approved());
    not_approved_->parentWidget()->setVisible(!scripts->approved());
    approve_->setEnabled(!removed);
  }

  error_->setVisible(m.error().has_value());
  error_->setText(Q(m.error().value_or("")));
  removed_->setVisible(removed);
  // Spins while loading or saving. A load that ends in an error stops it, although loaded() is
  // still false.
  spinner_->setVisible((!m.loaded() && !m.error()) || m.saving());
  const bool can_save = m.loaded() && changes && !m.saving() && !removed;
  save_->setEnabled(can_save);
  confirm_->SetDisabled(!can_save);
  syncing_ = false;
}

}  // namespace corvane::sheets
