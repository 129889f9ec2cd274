/*
 * Owns the shared configuration and rebuilds it whole whenever a setting or the colour scheme
 * changes. Each rebuild goes through Build, which reads the current members, so a caller stores
 * new values first and then calls ReloadConfig. A failed build leaves the last configuration in
 * place, and views learn of a new one by signal.
 */
#include "app/Vitrel/Sources/terminal_app.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include "app/Vitrel/Sources/color_scheme_watcher.h"
#include "app/Vitrel/Sources/terminal_log.h"

namespace corvane::vitrel {

QColor ToQColor(const vt::Rgb& rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

TerminalApp::TerminalApp(Options options, QObject* parent)
    : QObject(parent),
      overlay_(std::move(options.overlay)),
      unbind_(std::move(options.unbind)),
      theme_enabled_(options.theme_enabled),
      confirm_clipboard_write_(options.confirm_clipboard_write),
      places_(options.places ? std::move(*options.places) : ConfigPlaces::FromEnvironment()),
      load_(std::move(options.load)),
      chrome_background_(QGuiApplication::palette().color(QPalette::Window)),
      scheme_(ColorSchemeWatcher::FromPalette(QGuiApplication::palette())) {
  if (!load_) load_ = [](const LoadOptions& o) -> errs::Result<LoadedConfig> { return LoadTerminalConfig(o); };
  errs::Result<LoadedConfig> loaded = Build();
  if (!loaded.ok()) {
    qCCritical(TerminalLog, "terminal config failed: %s", loaded.error().message().c_str());
    // Without a watcher no scheme change arrives either, and the chrome colour stays the palette's
    // window colour.
    return;
  }
  config_ = std::move(loaded.value().config);
  // Nothing can be connected to the signal yet, so a window must read chromeBackground() once by
  // itself.
  SetChromeBackground(ToQColor(config_->colors.background));

  watcher_ = new ColorSchemeWatcher(std::move(options.bus), this);
  connect(watcher_, &ColorSchemeWatcher::changed, this, &TerminalApp::OnSchemeChanged);
}

TerminalApp::~TerminalApp() = default;

errs::Result<LoadedConfig> TerminalApp::Build() const {
  LoadOptions o;
  o.places = places_;
  o.scheme = scheme_;
  o.theme = ThemeLines(theme_enabled_);
  o.overlay = overlay_;
  o.unbind = unbind_;
  o.confirm_clipboard_write = confirm_clipboard_write_;
  return load_(o);
}

bool TerminalApp::ReloadConfig() {
  if (!config_) return false;
  errs::Result<LoadedConfig> loaded = Build();
  if (!loaded.ok()) {
    qCWarning(TerminalLog, "terminal config reload failed: %s", loaded.error().message().c_str());
    return false;
  }
  // Stored before the signal, so that slots reading config() find the new values. The chrome
  // colour follows only after configChanged.
  config_ = std::move(loaded.value().config);
  emit configChanged();
  SetChromeBackground(ToQColor(config_->colors.background));
  return true;
}

void TerminalApp::Reload(bool theme_enabled, bool confirm_clipboard_write) {
  if (theme_enabled == theme_enabled_ && confirm_clipboard_write == confirm_clipboard_write_) return;
  bool old_theme = theme_enabled_;
  bool old_confirm = confirm_clipboard_write_;
  theme_enabled_ = theme_enabled;
  confirm_clipboard_write_ = confirm_clipboard_write;
  // Putting the old values back also lets the same request be tried again: if turning the theme
  // off fails, theme_enabled_ is true again and a second Reload(false, ...) is not taken for
  // unchanged.
  if (!ReloadConfig()) {
    theme_enabled_ = old_theme;
    confirm_clipboard_write_ = old_confirm;
  }
}

bool TerminalApp::PerformLayoutAction(QObject* view, const BindingAction& action) {
  std::optional<LayoutAction> layout = ToLayoutAction(action);
  if (!layout || view == nullptr || !on_layout_action) return false;
  return on_layout_action(view, *layout);
}

void TerminalApp::Later(QObject* view, std::function<void()> work) {
  if (view == nullptr) return;
  QPointer<QObject> weak(view);
  // Queued on view itself, so Qt drops the call if view is deleted first. Being queued, work never
  // runs inside the caller's own stack.
  QMetaObject::invokeMethod(
      view,
      [weak, work = std::move(work)] {
        if (weak) work();
      },
      Qt::QueuedConnection);
}

void TerminalApp::SetChromeBackground(const QColor& color) {
  if (color == chrome_background_) return;
  // Stored before the signal, so a slot that asks chromeBackground() gets the same colour it was
  // sent.
  chrome_background_ = color;
  emit chromeBackgroundChanged(chrome_background_);
}

void TerminalApp::OnSchemeChanged(ColorScheme scheme) {
  if (scheme == scheme_) return;
  // Unlike the settings in Reload, the scheme is kept when the rebuild fails: it is the desktop's
  // state, and the next successful build picks it up.
  scheme_ = scheme;
  ReloadConfig();
  if (on_appearance_applied) on_appearance_applied();
}

}  // namespace corvane::vitrel
