/*
 * Shows three switches kept in SettingsModel and two buttons that open configuration files. A
 * flipped switch writes to the model, and Refresh sets the switches from the model again whenever
 * it reports a change. The user's file is looked for at construction, on each show and when the
 * application becomes active, and user_config_ keeps the result for its button. The overlay is
 * created only when its button is pressed.
 */
#include "app/Corvane/Settings/terminal_pane.h"

#include <QGuiApplication>

#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Settings/terminal_files.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace {

struct Toggle {
  const char* key;
  bool fallback;
};
constexpr Toggle kShell{"shell_integration", true};
constexpr Toggle kTheme{"terminal_theme", true};
constexpr Toggle kClipboard{"confirm_clipboard_write", false};

QLabel* Footnote(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  StyleFootnote(label);
  return label;
}

}  // namespace

TerminalPane::TerminalPane(SettingsModel* model, vitrel::ConfigPlaces places, Open open, QWidget* parent)
    : QWidget(parent), model_(model), places_(std::move(places)), open_(std::move(open)) {
  QFormLayout* form = NewSettingsForm(this);
  // Runs only inside the constructor, so it may capture locals by reference; the handler it
  // connects lives on and takes its own copy of the key.
  auto add_toggle = [&](const QString& label, const QString& title, const Toggle& t, const QString& note) {
    QVBoxLayout* row = AddSettingsRow(form, label);
    auto* sw = new SettingsSwitch(title, this);
    row->addWidget(sw);
    row->addWidget(new SettingNote(model_, t.key, note, this));
    std::string key = t.key;
    connect(sw, &SettingsSwitch::Flipped, this, [this, key](bool on) { model_->Set(key, on ? "true" : "false"); });
    return sw;
  };
  shell_ = add_toggle(QStringLiteral("Shell:"), QStringLiteral("Shell integration"), kShell,
                      QStringLiteral("Applies to new sessions."));
  theme_ = add_toggle(QStringLiteral("Colours:"), QStringLiteral("Use Corvane colours"), kTheme,
                      QStringLiteral("Off, panes use the colours from your Ghostty config. The Corvane overlay wins "
                                     "either way."));
  clipboard_ = add_toggle(QStringLiteral("Clipboard:"), QStringLiteral("Ask before programs copy to the clipboard"),
                          kClipboard,
                          QStringLiteral("Off, an agent's copy goes straight to the clipboard, as text only. Reading "
                                         "the clipboard always asks."));

  QVBoxLayout* row = AddSettingsRow(form, QStringLiteral("Ghostty config:"), kRowWidth, /*group=*/true);
  user_button_ = new QPushButton(QStringLiteral("Open Ghostty Config"), this);
  row->addWidget(user_button_, 0, Qt::AlignLeft);
  user_line_ = Footnote(this);
  row->addWidget(user_line_);

  row = AddSettingsRow(form, QStringLiteral("Corvane overlay:"));
  overlay_button_ = new QPushButton(QStringLiteral("Open Corvane Overlay"), this);
  row->addWidget(overlay_button_, 0, Qt::AlignLeft);
  overlay_line_ = Footnote(this);
  overlay_line_->setText(Shown(places_.DefaultOverlay()) +
                         QStringLiteral(" is read after your Ghostty config and applies to Corvane only."));
  row->addWidget(overlay_line_);
  overlay_error_ = new QLabel(this);
  overlay_error_->setWordWrap(true);
  overlay_error_->setTextFormat(Qt::PlainText);
  StyleFootnoteError(overlay_error_);
  overlay_error_->hide();
  row->addWidget(overlay_error_);

  connect(user_button_, &QPushButton::clicked, this, [this] {
    if (user_config_) open_(*user_config_);
  });
  connect(overlay_button_, &QPushButton::clicked, this, &TerminalPane::OpenOverlay);
  connect(model_, &SettingsModel::Changed, this, &TerminalPane::Refresh);
  // The file may have been added or removed in another application meanwhile, so coming back to
  // this one searches again.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) FindUserConfig();
  });
  // Both calls write to widgets made above, so they come last; they fill in the first values
  // without waiting for a signal.
  Refresh();
  FindUserConfig();
}

SettingsSwitch* TerminalPane::toggle(const std::string& key) const {
  // Comparing std::string with the key compares the text, not the pointers. An unknown key gives
  // null.
  if (key == kShell.key) return shell_;
  if (key == kTheme.key) return theme_;
  if (key == kClipboard.key) return clipboard_;
  return nullptr;
}

void TerminalPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FindUserConfig();
}

// Replaces the last result, so a file deleted since then disables the button again. The at(1)
// below needs at least two candidates and throws std::out_of_range with fewer.
void TerminalPane::FindUserConfig() {
  user_config_ = TerminalFiles::FindUserConfig(places_);
  user_button_->setEnabled(user_config_.has_value());
  if (user_config_) {
    user_line_->setText(Shown(*user_config_));
  } else {
    // The second candidate: the name the kit itself documents.
    user_line_->setText(QStringLiteral("No Ghostty config found. Ghostty reads ") +
                        Shown(places_.UserFileCandidates().at(1)) + QStringLiteral("."));
  }
}

void TerminalPane::Refresh() {
  for (const Toggle* t : {&kShell, &kTheme, &kClipboard}) {
    // toggle cannot return null here, since the loop uses the same three keys it knows.
    SettingsSwitch* sw = toggle(t->key);
    sw->SetOn(model_->Bool(t->key, t->fallback));
    // A pinned key shows its value but cannot be flipped.
    sw->setEnabled(!model_->Pinned(t->key));
  }
}

void TerminalPane::OpenOverlay() {
  std::string path = places_.DefaultOverlay();
  // On failure nothing is opened, and the message stays until a later press succeeds.
  if (errs::Error err = TerminalFiles::EnsureOverlay(path)) {
    overlay_error_->setText(QStringLiteral("Could not create ") + Shown(path) + QStringLiteral("."));
    overlay_error_->show();
    return;
  }
  overlay_error_->clear();
  overlay_error_->hide();
  open_(path);
}

// For display only: the buttons pass on the unescaped path. Abbreviate comes first because it must
// compare the raw path with home.
QString TerminalPane::Shown(const std::string& path) const {
  return QString::fromStdString(vitrel::VisibleText::Escape(TerminalFiles::Abbreviate(path, places_.home)));
}

}  // namespace corvane::settings
