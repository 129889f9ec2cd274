// The toolbar's widgets over a real mirror and sidebar: items shown and
// enabled as the state says, the history buttons' hold and right click,
// the back and open-in menus, the bell and its popover, and one hostile
// title shown escaped everywhere it appears.
#include "app/Corvane/Window/window_toolbar.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/Corvane/Settings/notification_authorizing.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/Corvane/Window/header_view.h"
#include "app/Corvane/Window/history_button.h"
#include "app/Corvane/Window/unread_popover.h"

namespace v1 = corvane::v1;
using corvane::orvikclient::StreamUpdate;
using corvane::settings::NotificationAuthorizing;
using corvane::settings::NotificationsModel;
using corvane::settings::NotificationStatus;
using corvane::sidebar::SidebarController;
using corvane::window::HistoryButton;
using corvane::window::Navigation;
using corvane::window::OpenInChoice;
using corvane::window::UnreadPopover;
using corvane::window::WindowToolbar;

namespace {

using Clock = std::chrono::system_clock;

// Answers at once with finished futures, so no system prompt takes part. A request is always
// granted and changes status too, so a later status query agrees with the answer given.
class FixedAuthorizer : public NotificationAuthorizing {
 public:
  QFuture<NotificationStatus> AuthorizationStatus() override { return QtFuture::makeReadyFuture(status); }
  QFuture<bool> RequestAuthorization() override {
    ++requests;
    status = NotificationStatus::kAuthorized;
    return QtFuture::makeReadyFuture(true);
  }
  // Authorized from the start, which keeps the popover's permission line hidden unless a test sets
  // another status before opening it.
  NotificationStatus status = NotificationStatus::kAuthorized;
  int requests = 0;
};

// The title that tries everything: an escape sequence, a bidi override, a
// line break, markup and a menu mnemonic.
constexpr char kHostile[] = "<b>pwn</b>\x1b[31m\u202Eevil&co\n";
constexpr char kHostileShown[] = "<b>pwn</b>\u241b[31m\uFFFDevil&co\u240A";

// A window with a splitter (sidebar, page) and the toolbar over a mirror of
// two projects and four workspaces.
struct Rig {
  Rig() {
    f.Project("p", "app");
    // The same text serves as project name, workspace title, diff base and base branch, so each
    // place that shows one of them is put to the test.
    f.Project("q", kHostile);
    // It gets no title, so menus and popover rows are expected to call it by its id, "w-plain".
    auto& plain = f.Workspace("w-plain", "p", 1);
    plain.set_path("/src/plain");
    plain.set_branch("main");
    auto& evil = f.Workspace("w-evil", "q", 2);
    evil.set_title(kHostile);
    evil.set_path("/src/evil");
    evil.mutable_diff()->set_files(2);
    evil.mutable_diff()->set_added(10);
    evil.mutable_diff()->set_removed(3);
    evil.mutable_diff()->set_base(kHostile);
    evil.mutable_change_request()->set_number(42);
    evil.mutable_change_request()->set_base_branch(kHostile);
    evil.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_FAILING);
    // It has no path, which makes it the case of a selection that cannot be opened.
    auto& nopath = f.Workspace("w-nopath", "p", 3);
    nopath.set_title("no folder");
    // These three are what the pill counts as "3 waiting".
    for (const char* id : {"w-wait1", "w-wait2", "w-wait3"}) {
      f.Workspace(id, "p", 4).mutable_activity()->set_severity(v1::SEVERITY_WAITING);
    }
    f.State();
    sidebar = std::make_unique<SidebarController>(f.Mirror(), *defaults);
    split = new QSplitter;
    split->addWidget(new QWidget);
    split->addWidget(new QWidget);
    split->setSizes({240, 700});
    // The window takes the splitter here and the toolbar in addToolBar(), so Rig keeps plain
    // pointers to both and deletes neither.
    window.setCentralWidget(split);
    notifications = std::make_unique<NotificationsModel>(&authorizer);
    // The clock reads the now field on each call, so a test moves the popover's time by assigning
    // to it.
    toolbar = new WindowToolbar(f.Mirror(), *notifications, *sidebar, split, [this] { return now; });
    // The callbacks read Rig's fields, but assigning to a field signals nothing: a test has to
    // call Refresh() afterwards to see the effect in the buttons.
    toolbar->navigation_state = [this] { return navigation; };
    toolbar->sidebar_collapsed = [this] { return sidebar_collapsed; };
    toolbar->inspector_collapsed = [this] { return inspector_collapsed; };
    toolbar->on_back = [this] { ++backs; };
    toolbar->on_forward = [this] { ++forwards; };
    toolbar->on_back_to = [this](const std::string& id) { backed_to.push_back(id); };
    toolbar->on_open = [this](const std::string& s, const std::string& w) { opened.push_back(s + "@" + w); };
    toolbar->on_mark_read = [this](const std::vector<std::string>& ids) { marked.push_back(ids); };
    toolbar->on_toggle_inspector = [this] { ++inspector_toggles; };
    toolbar->beep = [this] { ++beeps; };
    window.addToolBar(toolbar);
    window.resize(1200, 600);
    window.show();
    // Started last, so the refresh it runs at once already sees the callbacks above and a window
    // on screen.
    toolbar->Start();
  }

  // Asks the action and not the widget, so an item counts as visible even if the toolbar has no
  // room to show it.
  bool Visible(const char* item) const { return toolbar->Item(item)->isVisible(); }
  // Puts an unread notification into the mirror; at is in seconds since the epoch, on the same
  // scale as now. The toolbar follows in a queued refresh, so checks on the bell have to wait for
  // it.
  void Notify(const std::string& id, const std::string& session, const std::string& workspace, int64_t at,
              const std::string& title, const std::string& body = "") {
    v1::Event e;
    v1::SessionNotification* n = e.mutable_notification();
    n->set_id(id);
    n->set_session_id(session);
    n->set_workspace_id(workspace);
    n->set_title(title);
    n->set_body(body);
    n->mutable_at()->set_seconds(at);
    f.Mirror().Apply(StreamUpdate::Event(e));
  }
  void ReadAll() {
    // Touching the submessage is enough to choose it as the event's content. It names no ids, and
    // BellAndPopover expects the whole list to be gone after it.
    v1::Event e;
    e.mutable_notifications_read();
    f.Mirror().Apply(StreamUpdate::Event(e));
  }

  // Members are destroyed in reverse order, and the order here relies on it: the settings go
  // before the directory that holds their file, and the window, with the toolbar inside, goes
  // before the notifications model, the sidebar and the mirror that the toolbar refers to.
  QTemporaryDir dir;
  std::unique_ptr<QSettings> defaults = std::make_unique<QSettings>(dir.filePath("d.ini"), QSettings::IniFormat);
  corvane::sidebar::testing::Fixture f;
  std::unique_ptr<SidebarController> sidebar;
  FixedAuthorizer authorizer;
  std::unique_ptr<NotificationsModel> notifications;
  QMainWindow window;
  QSplitter* split = nullptr;
  WindowToolbar* toolbar = nullptr;
  Clock::time_point now = Clock::time_point{} + std::chrono::seconds(1000000);
  Navigation navigation;
  bool sidebar_collapsed = false;
  bool inspector_collapsed = true;
  int backs = 0, forwards = 0, beeps = 0, inspector_toggles = 0;
  std::vector<std::string> backed_to, opened;
  std::vector<std::vector<std::string>> marked;
};

// Looks for the badge in the top right quarter of the normal icon, where BellIcon() draws it: a
// one-digit badge covers x from 7 to 16 and y from 0 to 9. The alpha limit skips blended edges,
// and the green limit rules out the white digits and a light bell.
bool HasRed(const QIcon& icon) {
  const QImage image = icon.pixmap(QSize(16, 16), 1.0).toImage();
  for (int y = 0; y < 8; ++y) {
    for (int x = 8; x < 16; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() > 180 && c.green() < 120) return true;
    }
  }
  return false;
}

// Gives the texts as the actions store them, with doubled ampersands and the tab between columns,
// and "-" for a separator.
QStringList Texts(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

}  // namespace

// Each test builds its own Rig, so no selection, notification or count carries over from one to
// the next.
class WindowToolbarTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ItemsFollowTheState() {
    Rig rig;
    // Sidebar shown: no pill whatever the count; the space keeps the
    // sidebar buttons at the column's end.
    QVERIFY(!rig.Visible(WindowToolbar::kWaitingPill));
    QVERIFY(rig.Visible("leadingSpace"));
    QTRY_VERIFY(rig.toolbar->leading_space()->width() > 0);
    QVERIFY(rig.toolbar->add_project_button()->isEnabled());
    QVERIFY(rig.toolbar->bell_button()->isEnabled());
    QVERIFY(!rig.Visible(WindowToolbar::kConnection));
    // No selection: no diff, nothing to open.
    QVERIFY(!rig.Visible(WindowToolbar::kDiff));
    QVERIFY(!rig.toolbar->open_in_button()->isEnabled());
    QCOMPARE(rig.toolbar->inspector_button()->accessibleName(), QStringLiteral("Show Inspector"));

    rig.sidebar_collapsed = true;
    rig.inspector_collapsed = false;
    // Back is possible, forward is not, and the list is empty: the buttons follow the two flags
    // and not the length of the list.
    rig.navigation = Navigation{true, false, {}};
    rig.toolbar->Refresh();
    QVERIFY(rig.Visible(WindowToolbar::kWaitingPill));
    QCOMPARE(rig.toolbar->waiting_button()->text(), QStringLiteral("3 waiting"));
    QVERIFY(!rig.Visible("leadingSpace"));
    // The label names what a click will do, so a collapsed sidebar reads "Show Sidebar".
    QCOMPARE(rig.toolbar->sidebar_toggle_button()->accessibleName(), QStringLiteral("Show Sidebar"));
    QCOMPARE(rig.toolbar->inspector_button()->accessibleName(), QStringLiteral("Hide Inspector"));
    QVERIFY(rig.toolbar->back_button()->isEnabled());
    QVERIFY(!rig.toolbar->forward_button()->isEnabled());

    // A lost connection follows on its own.
    rig.f.Mirror().Apply(StreamUpdate::Disconnected());
    // The mirror's signal only queues a refresh, so the first check waits. One refresh applies the
    // whole state, so the two checks after it need no waiting.
    QTRY_VERIFY(rig.Visible(WindowToolbar::kConnection));
    QVERIFY(!rig.toolbar->add_project_button()->isEnabled());
    QVERIFY(!rig.toolbar->bell_button()->isEnabled());

    // So does the selection: a workspace without a folder cannot be opened.
    rig.sidebar->Select("w-nopath", true);
    QTRY_COMPARE(rig.toolbar->header()->title_label()->full_text(), QStringLiteral("no folder"));
    QVERIFY(!rig.toolbar->open_in_button()->isEnabled());
    QVERIFY(!rig.Visible(WindowToolbar::kDiff));
    rig.sidebar->Select("w-plain", true);
    // The link is still down at this point: opening a folder asks for a selection with a path, not
    // for a connection.
    QTRY_VERIFY(rig.toolbar->open_in_button()->isEnabled());
    // isVisibleTo() asks whether the label is hidden within the header, whatever room the toolbar
    // gives the header itself.
    QVERIFY(rig.toolbar->header()->branch_label()->isVisibleTo(rig.toolbar->header()));
    QCOMPARE(rig.toolbar->header()->branch_label()->full_text(), QStringLiteral("main"));
  }

  void HostileTitleIsEscapedEverywhere() {
    Rig rig;
    const QString shown = QString::fromUtf8(kHostileShown);
    rig.sidebar->Select("w-evil", true);
    QTRY_COMPARE(rig.toolbar->header()->title_label()->full_text(), shown);
    auto* header = rig.toolbar->header();
    // The text still contains "<b>", so the label must not be left to detect rich text by itself.
    QCOMPARE(header->title_label()->textFormat(), Qt::PlainText);
    // The project equals the title, so it is left out; the crumbs name the
    // hostile base, escaped, and speak it.
    QVERIFY(!header->project_label()->isVisibleTo(header));
    // The cross stands for the failing CI state set in Rig, next to the change request's number.
    QCOMPARE(header->crumb_button()->accessibleName(), QStringLiteral("Stack: ") + shown + QStringLiteral(", #42 ✗"));
    QVERIFY(header->crumb_button()->line().startsWith(shown + QStringLiteral(" › #42")));
    const QString markup = corvane::window::CrumbMarkup(header->title()->crumbs, header->palette());
    // The crumbs are drawn as rich text, so the text needs a second escaping on top of the visible
    // one: "<b>" must arrive as "&lt;b&gt;".
    QVERIFY(markup.contains(shown.toHtmlEscaped()));
    QVERIFY(!markup.contains(QStringLiteral("<b>pwn")));
    // Squeezed, the crumbs give way in the middle, as plain text.
    header->crumb_button()->resize(40, header->crumb_button()->height());
    QCOMPARE(header->crumb_button()->textFormat(), Qt::PlainText);
    QVERIFY(header->crumb_button()->text().contains(QStringLiteral("…")));
    // The crumbs toggle the inspector.
    QTest::mouseClick(header->crumb_button(), Qt::LeftButton);
    QCOMPARE(rig.inspector_toggles, 1);

    // The diff item.
    QVERIFY(rig.Visible(WindowToolbar::kDiff));
    QCOMPARE(rig.toolbar->diff()->added_label()->text(), QStringLiteral("+10"));
    // The removed count is written with the minus sign U+2212, not with a hyphen.
    QCOMPARE(rig.toolbar->diff()->removed_label()->text(), QStringLiteral("\u22123"));
    QCOMPARE(rig.toolbar->diff()->files_label()->text(), QStringLiteral("· 2 files"));
    QCOMPARE(rig.toolbar->diff()->counts()->accessibleName(), QStringLiteral("+10 \u22123 · 2 files"));
    QCOMPARE(corvane::state::TipShown(rig.toolbar->diff()->counts()->toolTip()),
             QStringLiteral("Changes since the merge base with ") + shown + QStringLiteral(", committed and uncommitted"));

    // The back menu: name and project escaped, & kept as a character.
    rig.navigation = Navigation{true, false, {"w-evil", "gone", "w-plain"}};
    // Emitting the signal fills the menu without opening it. No Refresh() is needed, because
    // FillBackMenu() asks navigation_state itself.
    Q_EMIT rig.toolbar->back_menu()->aboutToShow();
    QString menu_shown = shown;
    menu_shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QCOMPARE(Texts(rig.toolbar->back_menu()),
             QStringList({menu_shown + QLatin1Char('\t') + menu_shown, QStringLiteral("w-plain\tapp")}));
    // The id "gone" matches no workspace and gets no row, so w-plain, third in the history, is at
    // index 1. The callback still has to receive the right id.
    rig.toolbar->back_menu()->actions().at(1)->trigger();
    QCOMPARE(rig.backed_to, std::vector<std::string>({"w-plain"}));

    // The popover: workspace and project names, title and body.
    rig.Notify("n1", "s1", "w-evil", 999990, kHostile, kHostile);
    rig.toolbar->ToggleUnread();
    QTRY_COMPARE(rig.toolbar->popover()->row_views().size(), size_t(1));
    auto* row = rig.toolbar->popover()->row_views().front();
    QCOMPARE(row->place_label()->full_text(), shown);
    // The row names the project even though it equals the title here, where the header leaves it
    // out.
    QCOMPARE(row->project_label()->text(), QStringLiteral("· ") + shown);
    QCOMPARE(row->body_label()->text(), shown);
    // The footer holds the notification's title, the body label its body; both were given the same
    // text.
    QCOMPARE(row->footer_label()->full_text(), shown);
    for (QLabel* l : std::initializer_list<QLabel*>{row->place_label(), row->project_label(), row->body_label(), row->footer_label()}) {
      QCOMPARE(l->textFormat(), Qt::PlainText);
    }
  }

  void BackButtonHoldsAndClicks() {
    Rig rig;
    rig.navigation = Navigation{true, true, {"w-plain"}};
    rig.toolbar->Refresh();
    HistoryButton* back = rig.toolbar->back_button();
    QMenu* menu = rig.toolbar->back_menu();
    // Counts how often the menu opens, whether by a hold or by a right click.
    QSignalSpy shown(menu, &QMenu::aboutToShow);

    // A click shorter than the hold goes back one step (the hold made
    // long enough that the test cannot race it).
    back->SetHoldDelay(std::chrono::hours(1));
    // Press and release come far within the hour, so this is a plain click.
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(rig.backs, 1);
    // A release outside the button does nothing.
    QTest::mousePress(back, Qt::LeftButton);
    // The point is 30 pixels past the right edge at half height, clear of the button.
    QTest::mouseMove(back, QPoint(back->width() + 30, back->height() / 2));
    QTest::mouseRelease(back, Qt::LeftButton, {}, QPoint(back->width() + 30, back->height() / 2));
    QCOMPARE(rig.backs, 1);
    QCOMPARE(shown.count(), 0);

    // Held: the menu opens under the button and no click follows.
    back->SetHoldDelay(HistoryButton::kHoldDelay);
    QTest::mousePress(back, Qt::LeftButton);
    QTest::mouseMove(back, QPoint(3, 3));  // a drag does not cancel
    // Waits for the hold timer, which runs in real time.
    QTRY_COMPARE(shown.count(), 1);
    QTRY_VERIFY(menu->isVisible());
    // The menu's top edge is 4 pixels below the button's bottom edge.
    QCOMPARE(menu->pos().y(), back->mapToGlobal(QPoint(0, back->height() + 4)).y());
    QTest::mouseRelease(back, Qt::LeftButton);
    // Still the one step from the first click: the release that ends a hold must not count as
    // another.
    QCOMPARE(rig.backs, 1);
    QCOMPARE(Texts(menu), QStringList({QStringLiteral("w-plain\tapp")}));
    menu->close();

    // A right click opens it at once.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(4, 4), back->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(back, &right);
    // sendEvent() delivers directly, so the second opening is counted without waiting.
    QCOMPARE(shown.count(), 2);
    menu->close();

    // Disabled: neither.
    rig.navigation = Navigation{};
    rig.toolbar->Refresh();
    QVERIFY(!back->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    QApplication::sendEvent(back, &right);
    QCOMPARE(rig.backs, 1);
    QCOMPARE(shown.count(), 2);

    // Forward is never a menu: a held press is a click.
    rig.navigation = Navigation{false, true, {"w-plain"}};
    rig.toolbar->Refresh();
    HistoryButton* forward = rig.toolbar->forward_button();
    // The constructor gives a history menu to the back button alone.
    QVERIFY(forward->history_menu() == nullptr);
    QTest::mouseClick(forward, Qt::LeftButton);
    QCOMPARE(rig.forwards, 1);
  }

  void OpenInMenu() {
    Rig rig;
    QMenu* menu = rig.toolbar->open_in_menu();
    // No applications: Reveal alone, without a separator; nothing
    // selected: it beeps.
    Q_EMIT menu->aboutToShow();
    QCOMPARE(Texts(menu), QStringList({QStringLiteral("Reveal in File Manager")}));
    // The callback for revealing is not set yet, but the missing folder is noticed first, so no
    // file manager is started.
    menu->actions().back()->trigger();
    QCOMPARE(rig.beeps, 1);

    std::vector<std::string> asked, opened, revealed;
    rig.toolbar->open_in_apps = [&](const std::optional<std::string>& added, const std::optional<std::string>& hidden) {
      // Records each value as it was passed, with "-" for an unset setting, which tells unset from
      // empty.
      asked.push_back(added.value_or("-") + "|" + hidden.value_or("-"));
      return std::vector<OpenInChoice>{{"code.desktop", "VS Code", {}}, {"evil.desktop", "E&\x1b", {}}};
    };
    rig.toolbar->open_in = [&](const OpenInChoice& app, const std::string& folder) {
      opened.push_back(app.id + " " + folder);
    };
    rig.toolbar->reveal_in_file_manager = [&](const std::string& folder) { revealed.push_back(folder); };
    v1::Event e;
    v1::Setting* s = e.mutable_settings_changed()->add_settings();
    s->set_key("open_in_hidden");
    s->set_value("zed.desktop");
    // The settings are read when the menu fills, so the next aboutToShow sees this one without a
    // refresh.
    rig.f.Mirror().Apply(StreamUpdate::Event(e));

    Q_EMIT menu->aboutToShow();
    QCOMPARE(Texts(menu), QStringList({QStringLiteral("VS Code"), QStringLiteral("E&&\u241b"), QStringLiteral("-"),
                                       QStringLiteral("Reveal in File Manager")}));
    // The hidden list is passed on as it stands; leaving applications out is the callback's work,
    // not the toolbar's.
    QCOMPARE(asked.back(), std::string("-|zed.desktop"));
    menu->actions().front()->trigger();
    // Still nothing is selected, so choosing an application beeps and open_in is not called.
    QCOMPARE(rig.beeps, 2);
    QVERIFY(opened.empty());

    rig.sidebar->Select("w-plain", true);
    // The menu is not filled again after the selection: the same actions that beeped before now
    // find the folder, because it is looked up when they are triggered.
    menu->actions().front()->trigger();
    menu->actions().back()->trigger();
    QCOMPARE(opened, std::vector<std::string>({"code.desktop /src/plain"}));
    QCOMPARE(revealed, std::vector<std::string>({"/src/plain"}));
    QCOMPARE(rig.beeps, 2);
  }

  void BellAndPopover() {
    Rig rig;
    WindowToolbar* t = rig.toolbar;
    QCOMPARE(t->bell_button()->toolTip(), QStringLiteral("0 unread notifications"));
    QCOMPARE(t->bell_button()->accessibleName(), QStringLiteral("Notifications, 0 unread"));
    QVERIFY(!HasRed(t->bell_button()->icon()));

    rig.Notify("A1", "a", "w-plain", 36000, "first");
    // One notification takes the singular form.
    QTRY_COMPARE(t->bell_button()->toolTip(), QStringLiteral("1 unread notification"));
    QVERIFY(HasRed(t->bell_button()->icon()));
    rig.Notify("B1", "b", "w-nopath", 36060, "second");
    rig.Notify("A2", "a", "w-plain", 36120, "third", "body text");
    QTRY_COMPARE(t->bell_button()->toolTip(), QStringLiteral("3 unread notifications"));

    UnreadPopover* popover = t->popover();
    // Four seconds after the newest notification, A2 at 36120, so its row reads "now".
    rig.now = Clock::time_point{} + std::chrono::seconds(36120 + 4);
    t->ToggleUnread();
    QVERIFY(popover->isVisible());
    // Three notifications make two rows, one per session: A1 and A2 share the row of session a.
    QCOMPARE(popover->row_views().size(), size_t(2));
    auto* b = popover->row_views().at(0);
    // Session a comes second although it holds the newest notification, so the rows are not simply
    // ordered by time.
    auto* a = popover->row_views().at(1);
    QCOMPARE(b->place_label()->full_text(), QStringLiteral("no folder"));
    QCOMPARE(b->footer_label()->full_text(), QStringLiteral("second"));
    QCOMPARE(a->place_label()->full_text(), QStringLiteral("w-plain"));
    QCOMPARE(a->project_label()->text(), QStringLiteral("· app"));
    // The row shows the newest title of its session and counts the rest: A2 is "third", and A1 is
    // the one more.
    QCOMPARE(a->footer_label()->full_text(), QStringLiteral("third · +1 more"));
    QCOMPARE(a->age_label()->text(), QStringLiteral("now"));
    QVERIFY(a->body_label()->isVisibleTo(a));
    QVERIFY(!b->body_label()->isVisibleTo(b));
    QVERIFY(!popover->permission_line()->isVisibleTo(popover));

    // Ages tick on the popover's clock.
    rig.now += std::chrono::seconds(61);
    // The clock now reads 36124 + 61 = 36185. A2 is 65 seconds old and B1, from 36060, is 125,
    // which round down to one and two minutes. The rows update by themselves, hence the wait.
    QTRY_COMPARE(a->age_label()->text(), QStringLiteral("1m"));
    QCOMPARE(b->age_label()->text(), QStringLiteral("2m"));

    // Mark All Read closes the popover and sends every id, row by row.
    QTest::mouseClick(popover->mark_all_button(), Qt::LeftButton);
    QVERIFY(!popover->isVisible());
    // Session b's row comes first, then session a's with the older id leading. The callback only
    // records the ids, so the notifications stay unread in the mirror and the popover has both
    // rows again when it opens next.
    QCOMPARE(rig.marked, std::vector<std::vector<std::string>>({{"B1", "A1", "A2"}}));

    // A click on a row closes it and opens the session.
    t->ToggleUnread();
    QTest::mouseClick(popover->row_views().at(1), Qt::LeftButton);
    QVERIFY(!popover->isVisible());
    QCOMPARE(rig.opened, std::vector<std::string>({"a@w-plain"}));

    // Read elsewhere while open: it says so and stays open.
    t->ToggleUnread();
    QVERIFY(popover->mark_all_button()->isVisibleTo(popover));
    // Unlike the button, this changes the mirror itself, as when another client has read them.
    rig.ReadAll();
    QTRY_VERIFY(popover->empty_label()->isVisibleTo(popover));
    QVERIFY(popover->isVisible());
    QVERIFY(!popover->mark_all_button()->isVisibleTo(popover));
    QVERIFY(!popover->list()->isVisibleTo(popover));
    // The bell follows in the toolbar's own queued refresh, apart from the popover, so it is
    // waited for separately.
    QTRY_VERIFY(!HasRed(t->bell_button()->icon()));
    // With the popover still open, the same call closes it.
    t->ToggleUnread();
    QVERIFY(!popover->isVisible());
  }

  void PermissionLineOnlyBeforeAsking() {
    Rig rig;
    // Set before the popover opens, so that it finds the question not yet asked.
    rig.authorizer.status = NotificationStatus::kNotDetermined;
    rig.toolbar->ToggleUnread();
    UnreadPopover* popover = rig.toolbar->popover();
    QTRY_VERIFY(popover->permission_line()->isVisibleTo(popover));
    QPushButton* enable = nullptr;
    // Finds the button by its type, as the popover has no accessor for it; the check below catches
    // a line without one.
    for (auto* b : popover->permission_line()->findChildren<QPushButton*>()) enable = b;
    QVERIFY(enable);
    QTest::mouseClick(enable, Qt::LeftButton);
    QCOMPARE(rig.authorizer.requests, 1);
    // The request has changed the status to authorized, so the line has nothing left to ask and
    // goes while the popover stays open.
    QTRY_VERIFY(!popover->permission_line()->isVisibleTo(popover));
  }
};

// Provides a main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(WindowToolbarTest)
#include "window_toolbar_test.moc"
