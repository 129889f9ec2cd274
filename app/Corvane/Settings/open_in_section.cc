/*
 * Edits two comma-joined id lists held by the settings model: built-ins hidden from the menu, and
 * applications added to it. Rebuild draws the rows from those lists and a newly made DesktopApps.
 * The row handlers and Chosen read the list from the model again, change it and hand it to Save,
 * the one place that writes. They leave the rows alone: the model's Changed signal queues a
 * Rebuild, which draws the new state.
 */
#include "app/Corvane/Settings/open_in_section.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QPointer>
#include <set>

#include "app/Corvane/OpenIn/desktop_apps.h"
#include "app/Corvane/OpenIn/open_in.h"
#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/settings_form.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace {

using openin::DesktopApps;
using openin::InstalledApp;
using openin::OpenIn;

const std::string kHidden = "open_in_hidden";
const std::string kApps = "open_in_apps";
constexpr int kIconSide = 16;

// Ids and desktop file names can hold control characters; escaping makes them visible, so the byte
// 0x1b in a name appears as the symbol U+241B.
QString Visible(const std::string& text) { return QString::fromStdString(vitrel::VisibleText::Escape(text)); }

// Returns while the dialog is still open: open() does not block, and the answer comes from the
// finished handler, which covers both accepting and cancelling. The dialog deletes itself once
// closed.
void DefaultPick(QWidget* parent, std::function<void(std::optional<QString>)> chosen) {
  QString start = QStringLiteral("/usr/share/applications");
  auto* dialog = new QFileDialog(parent, QStringLiteral("Add App to Open In"), start,
                                 QStringLiteral("Applications (*.desktop)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
  dialog->setWindowModality(Qt::WindowModal);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
    QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) {
      chosen(std::nullopt);
    } else {
      chosen(files.front());
    }
  });
  dialog->open();
}

}  // namespace

OpenInSection::OpenInSection(SettingsModel* model, std::vector<std::string> folders, Pick pick, QWidget* parent)
    : QWidget(parent),
      model_(model),
      folders_(folders.empty() ? DesktopApps::FromEnvironment() : std::move(folders)),
      pick_(pick ? std::move(pick) : Pick(DefaultPick)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // The changing rows get a widget and layout of their own, so Rebuild can empty rows_ completely
  // without touching the button, the error line or the notes.
  list_ = new QWidget(this);
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  column->addWidget(list_);
  auto* add_row = new QHBoxLayout();
  add_ = new QPushButton(QStringLiteral("Add App\u2026"), this);
  add_row->addWidget(add_);
  add_row->addStretch();
  column->addLayout(add_row);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("pickError"));
  // The chosen file's name.
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  StyleFootnoteError(error_);
  error_->hide();
  column->addWidget(error_);
  column->addWidget(new SettingNote(model_, kHidden, std::nullopt, this));
  column->addWidget(new SettingNote(
      model_, kApps, QStringLiteral("Opens the workspace folder in the app. Apps that are not installed are left out of the menu."),
      this));

  connect(add_, &QPushButton::clicked, this, [this] {
    // The answer may come long after the click, when the section is already gone; the guard then
    // drops it. A cancelled pick is dropped here too, so it leaves an earlier error line standing.
    QPointer<OpenInSection> self(this);
    pick_(window(), [self](std::optional<QString> path) {
      if (self && path) self->Chosen(*path);
    });
  });
  // Rebuilt on the next turn: a click's own handler must not delete its
  // switch under it.
  connect(model_, &SettingsModel::Changed, this, &OpenInSection::Rebuild, Qt::QueuedConnection);
  Rebuild();
}

void OpenInSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Rebuild();
}

// Never runs inside a row's own handler (see the queued connection), so
// the rows can go at once.
void OpenInSection::Rebuild() {
  // takeAt gives up the item but not the widget it points to. A switch is a direct item, while an
  // added application is a nested layout whose labels and button belong to list_. Deleting that
  // layout alone would leave them on screen, so its items are emptied first.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item;
  }
  DesktopApps installed(folders_);
  auto lookup = [&](const std::string& id) { return installed.Find(id); };
  const std::vector<std::string> hidden = OpenIn::Ids(model_->Shown(kHidden));
  const bool hidden_pinned = model_->Pinned(kHidden);
  const bool apps_pinned = model_->Pinned(kApps);
  // The hidden list is not passed here but only decides the check mark below, so a hidden built-in
  // keeps its row and can be switched on again.
  for (const openin::OpenInApp& app : OpenIn::Apps({}, {}, lookup)) {
    auto* toggle = new QCheckBox(QString::fromStdString(app.name), list_);
    toggle->setObjectName(QString::fromStdString("toggle:" + app.id));
    toggle->setIcon(OpenIn::Icon(app.app));
    toggle->setIconSize(QSize(kIconSide, kIconSide));
    toggle->setChecked(std::find(hidden.begin(), hidden.end(), app.id) == hidden.end());
    toggle->setEnabled(!hidden_pinned);
    std::string id = app.id;
    // Checked means shown, hence the negation. The lambda copies id because app ends with the
    // loop.
    connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) { SetHidden(id, !on); });
    rows_->addWidget(toggle);
  }
  std::set<std::string> listed;
  for (const std::string& id : OpenIn::Ids(model_->Shown(kApps))) {
    // With "my.editor.desktop,gone.desktop,code.desktop" two rows follow: code.desktop is a
    // built-in and has its switch above. The set drops repeats, so object names stay unique.
    if (OpenIn::IsBuiltIn(id) || !listed.insert(id).second) continue;
    auto* row = new QHBoxLayout();
    std::optional<InstalledApp> app = installed.Find(id);
    auto* label = new QLabel(list_);
    label->setObjectName(QString::fromStdString("added:" + id));
    // The desktop file's own name.
    label->setTextFormat(Qt::PlainText);
    if (app) {
      QIcon icon = OpenIn::Icon(*app);
      if (!icon.isNull()) {
        auto* picture = new QLabel(list_);
        picture->setPixmap(icon.pixmap(kIconSide, kIconSide));
        row->addWidget(picture);
      }
      label->setText(Visible(app->entry.name));
    } else {
      // An application that is gone keeps its row, named by its id, so that it can still be
      // removed.
      label->setText(Visible(id) + QStringLiteral(" (not installed)"));
      label->setForegroundRole(QPalette::PlaceholderText);
    }
    row->addWidget(label);
    row->addStretch();
    auto* remove = new QPushButton(QStringLiteral("Remove"), list_);
    remove->setObjectName(QString::fromStdString("remove:" + id));
    remove->setEnabled(!apps_pinned);
    connect(remove, &QPushButton::clicked, this, [this, id] { Remove(id); });
    row->addWidget(remove);
    rows_->addLayout(row);
  }
  add_->setEnabled(!apps_pinned);
}

void OpenInSection::SetHidden(const std::string& id, bool hidden) {
  std::vector<std::string> ids = OpenIn::Ids(model_->Shown(kHidden));
  // Erasing first means a hidden id ends up in the list once, at the end, whatever was there
  // before. Switching dev.zed.Zed.desktop on in "dev.zed.Zed.desktop,code.desktop" leaves
  // "code.desktop".
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  if (hidden) ids.push_back(id);
  Save(kHidden, ids);
}

void OpenInSection::Remove(const std::string& id) {
  std::vector<std::string> ids = OpenIn::Ids(model_->Shown(kApps));
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  Save(kApps, ids);
}

void OpenInSection::Chosen(const QString& path) {
  DesktopApps installed(folders_);
  // Two different failures end below. A file outside the application folders gets no id; one that
  // has an id but is not an application, such as a Type=Link entry, is not found.
  std::optional<std::string> id = installed.IdOf(path.toStdString());
  std::optional<InstalledApp> app = id ? installed.Find(*id) : std::nullopt;
  if (!app) {
    // completeBaseName cuts only the last suffix, so dev.zed.Zed.desktop is named dev.zed.Zed.
    QString name = Visible(QFileInfo(path).completeBaseName().toStdString());
    error_->setText(name + (id ? QStringLiteral(" is not an application.") : QStringLiteral(" has no desktop file id.")));
    error_->show();
    return;
  }
  error_->clear();
  error_->hide();
  const std::vector<std::string> added = OpenIn::Ids(model_->Shown(kApps));
  auto [new_added, new_hidden] = OpenIn::Adding(*id, added, OpenIn::Ids(model_->Shown(kHidden)));
  // Each list is written only if it differs. Choosing a hidden built-in changes just the hidden
  // list, and choosing an application already added writes nothing.
  if (new_hidden != OpenIn::Ids(model_->Shown(kHidden))) Save(kHidden, new_hidden);
  if (new_added != added) Save(kApps, new_added);
}

// The result of Set is dropped because the SettingNote made for each key in the constructor
// reports on that setting.
void OpenInSection::Save(const std::string& key, const std::vector<std::string>& ids) {
  (void)model_->Set(key, OpenIn::Joined(ids));
}

// The empty folder list and null pick select the environment's application folders and the real
// file dialog. The form's parent widget owns the returned section.
OpenInSection* AddOpenInSection(QFormLayout* form, SettingsModel* model) {
  QVBoxLayout* row = AddSettingsRow(form, QStringLiteral("Open In:"), kRowWidth, /*group=*/true);
  auto* section = new OpenInSection(model, {}, nullptr, form->parentWidget());
  row->addWidget(section);
  return section;
}

}  // namespace corvane::settings
