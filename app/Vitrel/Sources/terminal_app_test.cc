// The application object over real configuration files in a temporary
// home, and the desktop portal stood in for on the test's own session bus.
#include "app/Vitrel/Sources/terminal_app.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/Vitrel/Sources/fake_portal.h"
#include "app/Vitrel/Sources/window_colour.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::errs::Result;
using corvane::vitrel::BindingAction;
using corvane::vitrel::ClipboardAccess;
using corvane::vitrel::ColorScheme;
using corvane::vitrel::ConfigPlaces;
using corvane::vitrel::FakePortal;
using corvane::vitrel::SetWindowColour;
using corvane::vitrel::LayoutAction;
using corvane::vitrel::LoadedConfig;
using corvane::vitrel::LoadOptions;
using corvane::vitrel::SplitSide;
using corvane::vitrel::TabTarget;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::Trigger;

Q_DECLARE_METATYPE(std::optional<corvane::vitrel::LayoutAction>)

namespace {

const QColor kUserBackground(0x10, 0x20, 0x30);
const QColor kLightThemeBackground(0xfa, 0xf8, 0xf3);
const QColor kDarkThemeBackground(0x1b, 0x1e, 0x24);

// A home with the user's terminal file and our overlay in it.
struct Home {
  Home() {
    dir.Write(".config/ghostty/config", "background = #102030\nfont-size = 15\n");
    dir.Write(".config/corvane/terminal.config", "font-size = 17\n");
    places.home = dir.path();
    places.config_home = dir.path() + "/.config";
  }
  corvane::testsupport::TempDir dir;
  ConfigPlaces places;
};

// The real loader, counted, and made to fail on demand.
struct Loader {
  int calls = 0;
  bool fail = false;
  TerminalApp::Loader Function() {
    return [this](const LoadOptions& o) -> Result<LoadedConfig> {
      ++calls;
      if (fail) return corvane::errs::New("out of memory");
      return corvane::vitrel::LoadTerminalConfig(o);
    };
  }
};

TerminalApp::Options AppOptions(const Home& home, Loader* loader, bool theme_enabled) {
  TerminalApp::Options o;
  o.places = home.places;
  o.overlay = home.places.DefaultOverlay();
  o.unbind = {"ctrl+shift+f"};
  o.theme_enabled = theme_enabled;
  o.bus = QDBusConnection(QStringLiteral("none"));
  if (loader != nullptr) o.load = loader->Function();
  return o;
}

}  // namespace

class TerminalAppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetWindowColour(QColor(0xef, 0xef, 0xef)); }

  // Every layer reaches the configuration: the user's file, the theme
  // over it, the overlay over both, the unbind list and the clipboard
  // setting last.
  void buildsTheLayers() {
    Home home;
    TerminalApp themed(AppOptions(home, nullptr, /*theme_enabled=*/true));
    QVERIFY(themed.config());
    QCOMPARE(themed.config()->font_size, 17.0);
    QCOMPARE(themed.chromeBackground(), kLightThemeBackground);
    QCOMPARE(themed.config()->keymap.Lookup(*Trigger::Parse("ctrl+shift+f")), nullptr);
    QVERIFY(themed.config()->keymap.Lookup(*Trigger::Parse("ctrl+shift+c")) != nullptr);
    QCOMPARE(themed.config()->clipboard_write, ClipboardAccess::kAllow);

    TerminalApp plain(AppOptions(home, nullptr, /*theme_enabled=*/false));
    QCOMPARE(plain.chromeBackground(), kUserBackground);
  }

  // Reload rebuilds only on a change, tells a new background once and
  // none that stayed; a failed rebuild keeps the last good configuration
  // and puts both settings back.
  void reload() {
    Home home;
    Loader loader;
    TerminalApp app(AppOptions(home, &loader, /*theme_enabled=*/true));
    QCOMPARE(loader.calls, 1);
    QSignalSpy chrome(&app, &TerminalApp::chromeBackgroundChanged);
    QSignalSpy changed(&app, &TerminalApp::configChanged);

    app.Reload(true, false);
    QCOMPARE(loader.calls, 1);

    app.Reload(true, true);  // same background
    QCOMPARE(loader.calls, 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(chrome.count(), 0);
    QCOMPARE(app.config()->clipboard_write, ClipboardAccess::kAsk);

    app.Reload(false, true);
    QCOMPARE(chrome.count(), 1);
    QCOMPARE(chrome.at(0).at(0).value<QColor>(), kUserBackground);

    loader.fail = true;
    app.Reload(true, false);
    QCOMPARE(loader.calls, 4);
    QCOMPARE(app.themeEnabled(), false);
    QCOMPARE(app.confirmClipboardWrite(), true);
    QCOMPARE(app.config()->clipboard_write, ClipboardAccess::kAsk);
    QCOMPARE(app.chromeBackground(), kUserBackground);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!app.ReloadConfig());

    // The files changed on disk: a full reload reads them again.
    loader.fail = false;
    home.dir.Write(".config/ghostty/config", "background = #405060\n");
    QVERIFY(app.ReloadConfig());
    QCOMPARE(app.chromeBackground(), QColor(0x40, 0x50, 0x60));
  }

  // A first build that fails leaves no configuration, the window's colour
  // and every reload refused.
  void creationFailure() {
    Home home;
    Loader loader;
    loader.fail = true;
    TerminalApp app(AppOptions(home, &loader, true));
    QVERIFY(!app.config());
    QCOMPARE(app.chromeBackground(), QGuiApplication::palette().color(QPalette::Window));
    loader.fail = false;
    QVERIFY(!app.ReloadConfig());
    app.Reload(false, true);
    QCOMPARE(app.themeEnabled(), true);
    QCOMPARE(app.confirmClipboardWrite(), false);
    QCOMPARE(loader.calls, 1);
  }

  // Tab and split actions of a view's keymap go to the application; what
  // it answers is the answer.
  void layoutActions_data() {
    using K = LayoutAction::Kind;
    using T = TabTarget::Kind;
    QTest::addColumn<QString>("action");
    QTest::addColumn<std::optional<LayoutAction>>("want");
    auto add = [](const char* text, std::optional<LayoutAction> want) {
      QTest::newRow(text) << QString::fromLatin1(text) << want;
    };
    add("new_tab", LayoutAction{K::kNewTab, {}, {}});
    add("close_tab", LayoutAction{K::kCloseTab, {}, {}});
    add("close_tab:other", std::nullopt);
    add("new_split:down", LayoutAction{K::kNewSplit, SplitSide::kDown, {}});
    add("new_split:auto", std::nullopt);
    add("goto_split:left", LayoutAction{K::kGotoSplit, SplitSide::kLeft, {}});
    add("goto_split:next", std::nullopt);
    add("goto_tab:3", LayoutAction{K::kGotoTab, {}, {T::kIndex, 3}});
    add("previous_tab", LayoutAction{K::kGotoTab, {}, {T::kPrevious, 0}});
    add("last_tab", LayoutAction{K::kGotoTab, {}, {T::kLast, 0}});
    add("toggle_split_zoom", LayoutAction{K::kToggleZoom, {}, {}});
    add("equalize_splits", LayoutAction{K::kEqualize, {}, {}});
    add("copy_to_clipboard", std::nullopt);
  }
  void layoutActions() {
    QFETCH(QString, action);
    QFETCH(std::optional<LayoutAction>, want);
    Home home;
    TerminalApp app(AppOptions(home, nullptr, true));
    QObject view;
    BindingAction parsed = *BindingAction::Parse(action.toStdString());

    // Without the callback nothing is carried out.
    QVERIFY(!app.PerformLayoutAction(&view, parsed));

    std::vector<std::pair<QObject*, LayoutAction>> got;
    bool answer = true;
    app.on_layout_action = [&](QObject* v, const LayoutAction& a) {
      got.emplace_back(v, a);
      return answer;
    };
    QVERIFY(!app.PerformLayoutAction(nullptr, parsed));
    QCOMPARE(app.PerformLayoutAction(&view, parsed), want.has_value());
    answer = false;
    QVERIFY(!app.PerformLayoutAction(&view, parsed));
    if (!want) {
      QVERIFY(got.empty());
      return;
    }
    QCOMPARE(got.size(), size_t{2});
    QCOMPARE(got[0].first, &view);
    QVERIFY(got[0].second == *want);
  }

  // Late work for a view that was closed in the meantime does nothing.
  void laterSkipsAGoneView() {
    auto gone = std::make_unique<QObject>();
    QObject kept;
    QStringList ran;
    TerminalApp::Later(gone.get(), [&] { ran << "gone"; });
    TerminalApp::Later(&kept, [&] { ran << "kept"; });
    gone.reset();
    QEventLoop loop;
    TerminalApp::Later(&kept, [&] { loop.quit(); });
    loop.exec();
    QCOMPARE(ran, QStringList{"kept"});
  }

  // The portal's scheme picks the theme: a change rebuilds, recolours the
  // window and tells the application once; a repeat does nothing.
  void followsTheDesktopScheme() {
    FakePortal portal({.value = 2});
    QVERIFY(portal.registered());
    Home home;
    TerminalApp::Options o = AppOptions(home, nullptr, true);
    o.bus = QDBusConnection::sessionBus();
    TerminalApp app(std::move(o));
    // What the application sees when told: the reload already done.
    QList<QColor> applied;
    app.on_appearance_applied = [&] { applied << app.chromeBackground(); };
    QSignalSpy chrome(&app, &TerminalApp::chromeBackgroundChanged);
    QCOMPARE(app.colorScheme(), ColorScheme::kLight);

    portal.Change(1);
    QVERIFY(chrome.wait(5000));
    QCOMPARE(app.colorScheme(), ColorScheme::kDark);
    QCOMPARE(chrome.at(0).at(0).value<QColor>(), kDarkThemeBackground);
    QCOMPARE(applied, QList<QColor>{kDarkThemeBackground});

    portal.Change(1);
    portal.Change(2);
    QVERIFY(chrome.wait(5000));
    QCOMPARE(chrome.count(), 2);
    QCOMPARE(app.chromeBackground(), kLightThemeBackground);
    QCOMPARE(applied, (QList<QColor>{kDarkThemeBackground, kLightThemeBackground}));
  }
};

QTEST_MAIN(TerminalAppTest)
#include "terminal_app_test.moc"
