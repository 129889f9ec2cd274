/*
 * Turns the build's version info and the daemon's reported version into label and value rows, and
 * keeps the daemon's value current. The constructor makes the widgets once from VersionRows and
 * stores each label and value pair in rows_; a change from the watch runs Refresh, which computes
 * the rows again and writes the values back by position. That works because the number and order
 * of rows depend on info_ alone, which stays as constructed.
 */
#include "app/Corvane/Settings/updates_pane.h"

#include "app/Corvane/Settings/settings_form.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace {

QLabel* Value(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text keeps markup-like characters in a version string from being rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setWordWrap(true);
  return label;
}

}  // namespace

UpdatesPane::UpdatesPane(updates::Updater* updater, DaemonVersionWatch* daemon, VersionInfo info, QWidget* parent)
    : QWidget(parent), daemon_(daemon), info_(std::move(info)) {
  form_ = NewSettingsForm(this);
  std::vector<Row> rows = VersionRows(info_, daemon_->version());
  for (size_t i = 0; i < rows.size(); ++i) {
    QVBoxLayout* row = AddSettingsRow(form_, rows[i].first);
    QLabel* value = Value(this);
    row->addWidget(value);
    // The form looks a label up by its field widget, here the parent of the row's layout; Shown
    // later reads the text through this pointer.
    rows_.emplace_back(qobject_cast<QLabel*>(form_->labelForField(row->parentWidget())), value);
    // note_ is set only here, which relies on VersionRows giving at least the current version.
    if (i == 0) {
      note_ = new QLabel(this);
      note_->setWordWrap(true);
      StyleFootnote(note_);
      std::optional<QString> note = Note(updater->availability());
      note_->setText(note.value_or(QString()));
      note_->setHidden(!note);
      row->addWidget(note_);
    }
  }
  connect(daemon_, &DaemonVersionWatch::Changed, this, &UpdatesPane::Refresh);
  Refresh();
}

std::vector<UpdatesPane::Row> UpdatesPane::VersionRows(const VersionInfo& info,
                                                       const std::optional<std::string>& daemon_version) {
  std::vector<Row> rows;
  rows.emplace_back(QStringLiteral("Current version:"), QString::fromStdString(AppVersion::Text(info)));
  if (std::optional<std::string> commit = AppVersion::DistinctCommit(info)) {
    rows.emplace_back(QStringLiteral("Commit:"), QString::fromStdString(*commit));
  }
  // This row is added with or without a version, so connecting or disconnecting never changes the
  // row count.
  rows.emplace_back(QStringLiteral("orvikd:"), daemon_version
                                                  ? QString::fromStdString(vitrel::VisibleText::Escape(*daemon_version))
                                                  : QStringLiteral("not connected"));
  return rows;
}

std::optional<QString> UpdatesPane::Note(updates::Updater::Availability availability) {
  switch (availability) {
    case updates::Updater::Availability::kNotConfigured:
      return QStringLiteral("Updates are not configured in this build.");
    case updates::Updater::Availability::kDevBuild:
      return QStringLiteral("Development builds do not check for updates.");
    case updates::Updater::Availability::kAvailable:
      break;
  }
  return std::nullopt;
}

std::vector<UpdatesPane::Row> UpdatesPane::Shown() const {
  std::vector<Row> shown;
  for (const auto& [label, value] : rows_) shown.emplace_back(label->text(), value->text());
  return shown;
}

void UpdatesPane::Refresh() {
  // The set of rows is fixed for the build; only the daemon's value moves.
  std::vector<Row> rows = VersionRows(info_, daemon_->version());
  for (size_t i = 0; i < rows.size() && i < rows_.size(); ++i) rows_[i].second->setText(rows[i].second);
}

}  // namespace corvane::settings
