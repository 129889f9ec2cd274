/*
 * Keeps a label in step with the model: the constructor fills it once, then each Changed signal
 * picks the line, text and style again.
 */
#include "app/Corvane/Settings/setting_note.h"

#include "app/Corvane/Settings/settings_form.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

SettingNote::SettingNote(SettingsModel* model, std::string key, std::optional<QString> note, QWidget* parent)
    : QLabel(parent), model_(model), key_(std::move(key)), note_(std::move(note)) {
  setWordWrap(true);
  // Plain text keeps Qt from reading markup in an error or note as formatting.
  setTextFormat(Qt::PlainText);
  connect(model_, &SettingsModel::Changed, this, &SettingNote::Refresh);
  Refresh();
}

void SettingNote::Refresh() {
  if (std::optional<std::string> error = model_->Error(key_)) {
    kind_ = Kind::kError;
    setText(QString::fromStdString(vitrel::VisibleText::Escape(*error)));
    StyleFootnoteError(this);
  } else if (model_->Pinned(key_)) {
    kind_ = Kind::kPinned;
    setText(QStringLiteral("Set in config.toml"));
    // The error style leaves PlaceholderText alone, so the secondary colour can be restored after
    // red.
    StyleFootnote(this);
  } else if (note_) {
    kind_ = Kind::kNote;
    setText(*note_);
    StyleFootnote(this);
  } else {
    kind_ = Kind::kNone;
    clear();
  }
  setHidden(kind_ == Kind::kNone);
}

}  // namespace corvane::settings
