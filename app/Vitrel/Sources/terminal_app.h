// TerminalApp: the one application-wide terminal object of the process. It
// holds the configuration all terminal views share, built in layers by
// LoadTerminalConfig with the application's unbind list (so its own
// shortcut keys reach its menus), follows the desktop's colour scheme,
// hands the keymap's tab and split actions to the application as
// LayoutAction values, and tells the window the colour around the
// terminals (chromeBackground). The application's focus needs no
// counterpart here: a view hears of its window's activation through its
// own focus events.
//
//   TerminalApp app({.overlay = places.DefaultOverlay(), .unbind = shortcut_triggers});
//   app.on_layout_action = [&](QObject* view, const LayoutAction& a) { return panes.Apply(view, a); };
//   QObject::connect(&app, &TerminalApp::chromeBackgroundChanged, window, ...);
//   app.Reload(/*theme_enabled=*/false, /*confirm_clipboard_write=*/true);
//
// A TerminalApp whose first configuration could not be built has no
// config(), shows no terminals and refuses every reload. Views hold it by
// QPointer and find nothing to do once it is gone. Main thread only.
#ifndef CORVANE_VITREL_TERMINAL_APP_H_
#define CORVANE_VITREL_TERMINAL_APP_H_

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/binding_action.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/terminal_config.h"
#include "core/internal/errs/result.h"

namespace corvane::vitrel {

class ColorSchemeWatcher;

class TerminalApp : public QObject {
  Q_OBJECT

 public:
  // Builds one configuration; the usual one is LoadTerminalConfig, which
  // turns every bad line into a diagnostic and so never fails.
  using Loader = std::function<errs::Result<LoadedConfig>(const LoadOptions&)>;

  struct Options {
    std::optional<std::string> overlay;  // the application's overlay file
    std::vector<std::string> unbind;     // triggers the keymap must not bind
    bool theme_enabled = true;
    bool confirm_clipboard_write = false;
    std::optional<ConfigPlaces> places;  // none: ConfigPlaces::FromEnvironment
    // Where the desktop portal is asked for the colour scheme; a
    // disconnected one leaves the palette to decide.
    QDBusConnection bus = QDBusConnection::sessionBus();
    Loader load;  // empty: LoadTerminalConfig
  };

  explicit TerminalApp(Options options, QObject* parent = nullptr);
  ~TerminalApp() override;

  // The configuration shared by all views, none when the first build
  // failed. Replaced by each successful full reload.
  const std::optional<TerminalConfig>& config() const { return config_; }
  // The window background first, then the configuration's background.
  QColor chromeBackground() const { return chrome_background_; }
  ColorScheme colorScheme() const { return scheme_; }
  bool themeEnabled() const { return theme_enabled_; }
  bool confirmClipboardWrite() const { return confirm_clipboard_write_; }

  // Applies new values of the two settings: nothing when both are
  // unchanged; the old values come back when the rebuild fails.
  void Reload(bool theme_enabled, bool confirm_clipboard_write);

  // Rebuilds the whole configuration from the files with the current
  // settings and colour scheme. False, keeping the last good
  // configuration, when the build fails or there never was one.
  bool ReloadConfig();

  // Carries out a tab or split action of view's keymap through
  // on_layout_action. False for any other action, without a view or
  // without the callback.
  bool PerformLayoutAction(QObject* view, const BindingAction& action);

  // Runs work on a later turn of the event loop, only if view still
  // exists then: for what a terminal reports that changes the view
  // (title, exit), which may arrive after the view was closed.
  static void Later(QObject* view, std::function<void()> work);

  // True when the application carried the action out.
  std::function<bool(QObject* view, const LayoutAction& action)> on_layout_action;
  // After each change of the colour scheme, once the full reload was
  // tried; never at creation.
  std::function<void()> on_appearance_applied;

 signals:
  // Only when the colour differs from the one before.
  void chromeBackgroundChanged(const QColor& color);
  // A full reload replaced config(); views take the new values.
  void configChanged();

 private:
  errs::Result<LoadedConfig> Build() const;
  void SetChromeBackground(const QColor& color);
  void OnSchemeChanged(ColorScheme scheme);

  std::optional<std::string> overlay_;
  std::vector<std::string> unbind_;
  bool theme_enabled_;
  bool confirm_clipboard_write_;
  ConfigPlaces places_;
  Loader load_;
  std::optional<TerminalConfig> config_;
  QColor chrome_background_;
  ColorScheme scheme_ = ColorScheme::kLight;
  ColorSchemeWatcher* watcher_ = nullptr;  // a child; none without a config
};

// The colour of an RGB value of the configuration.
QColor ToQColor(const vt::Rgb& rgb);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_TERMINAL_APP_H_
