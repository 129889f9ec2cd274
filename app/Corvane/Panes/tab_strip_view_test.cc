// The tab strip offscreen, over a real mirror: what each tab shows and
// says, and which callback every click, key and drop ends in.
#include "app/Corvane/Panes/tab_strip_view.h"

#include <QAccessible>
#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/Panes/pane_layout_menu.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
using corvane::panes::TabItemView;
using corvane::panes::TabStripView;
using corvane::shortcuts::ShortcutId;
using corvane::state::DaemonState;
using corvane::state::TabStripModel;
using corvane::state::TrailingSlot;
namespace v1 = corvane::v1;

namespace {

// Without a title of its own the tab shows one derived from its session, such as "shell" for "sh".
v1::TabItem Tab(const std::string& id, const std::string& session, const std::string& title = "") {
  v1::TabItem t;
  t.set_id(id);
  t.set_session_id(session);
  t.set_title(title);
  return t;
}

// Sessions: "claude" idle, "codex" working, "sh" a shell waiting; two
// unread notifications of "sh" and one of a session the mirror lacks.
v1::Snapshot World() {
  v1::Snapshot snap;
  auto session = [&](const std::string& id, const std::string& kind, v1::SessionRole role, v1::SessionStatus status) {
    v1::Session* s = snap.add_sessions();
    s->set_id(id);
    s->set_agent_kind(kind);
    s->set_role(role);
    s->set_status(status);
  };
  session("claude", "claude", v1::SESSION_ROLE_AGENT, v1::SESSION_STATUS_IDLE);
  session("codex", "codex", v1::SESSION_ROLE_AGENT, v1::SESSION_STATUS_WORKING);
  session("sh", "", v1::SESSION_ROLE_SHELL, v1::SESSION_STATUS_WAITING);
  int n = 0;
  for (const char* of : {"sh", "sh", "gone"}) {
    v1::SessionNotification* note = snap.add_notifications();
    // Gives n1, n2 and n3, so the two notifications of "sh" stay distinct.
    note->set_id("n" + std::to_string(++n));
    note->set_session_id(of);
  }
  return snap;
}

// The model's callbacks, one line per call.
struct Calls {
  std::vector<std::string> lines;
  // The callbacks capture this object's address, so it must stay in place while the model can call
  // them.
  void Attach(TabStripModel& m) {
    m.on_select = [this](const std::string& id) { lines.push_back("select " + id); };
    m.on_close = [this](const std::string& id) { lines.push_back("close " + id); };
    m.on_move = [this](const std::string& id, int to) { lines.push_back("move " + id + " " + std::to_string(to)); };
    m.on_rename = [this](const std::string& id, const std::string& t) {
      lines.push_back("rename " + id + " '" + t + "'");
    };
    m.on_new_tab = [this] { lines.push_back("new tab"); };
    m.on_layout = [this](ShortcutId id) { lines.push_back("layout " + std::string(corvane::shortcuts::RawValue(id))); };
    m.on_editing_done = [this] { lines.push_back("editing done"); };
  }
  // Empties the log as it reads it, so each check sees only the calls made since the last one.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

// Members are destroyed in reverse order: the window takes the strip with it first, and only then
// go the model, state and clock that the strip points into.
struct Fixture {
  FakePauseClock clock;
  DaemonState state{std::chrono::system_clock::now()};
  TabStripModel model{&clock};
  Calls calls;
  QWidget window;
  TabStripView* strip;

  Fixture() {
    state.Apply(StreamUpdate::Snapshot(World()));
    calls.Attach(model);
    // Tabs and selection are set before the strip exists, so its constructor has to draw them
    // without any signal. The four tabs stand for an idle agent, a working one with a custom
    // title, a waiting shell and a missing session.
    model.SetTabs({Tab("a", "claude"), Tab("b", "codex", "build"), Tab("c", "sh"), Tab("d", "gone")});
    model.SetSelected("a");
    strip = new TabStripView(&model, &state, &window);
    // The window has no layout, so the strip does not follow its size and is resized separately.
    window.resize(1100, TabStripView::kHeight);
    strip->resize(1100, TabStripView::kHeight);
    window.show();
    window.activateWindow();
  }
  // Focus, and with it the rename field's behaviour, depends on the window being active, which may
  // take a while.
  bool Active() { return QTest::qWaitForWindowActive(&window); }
  TabItemView* T(const std::string& id) { return strip->Tab(id); }
};

// As the window system delivers one: the second press arrives as the
// double click.
void DoubleClick(QWidget* w, QPoint at) {
  auto send = [&](QEvent::Type type) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    send(type);
  }
}

QString Name(QWidget* w) { return w->accessibleName(); }

void DropText(QWidget* target, const QString& text, bool* accepted) {
  QMimeData data;
  data.setText(text);
  const QPointF at(10, 10);
  // Qt hands a drop to the widget that accepted the drag enter, so the enter has to be sent first.
  QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  *accepted = drop.isAccepted();
}

}  // namespace

// Each slot runs as a test of its own and builds its own model, state and strip, so nothing
// carries over between them.
class TabStripViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void TabsShowTheirParts() {
    Fixture f;
    QVERIFY(f.Active());
    struct Want {
      std::string id;
      QString glyph, title, spoken;
      bool dot;
      TrailingSlot slot;
    };
    // An idle session adds neither a word nor a dot to its tab, while working and waiting add
    // both. A missing session adds words but no dot. The selected tab gets the close button, and
    // an unselected one its unread count if it has any.
    const std::vector<Want> wants = {
        {"a", "sparkle", "claude", "claude", false, TrailingSlot::kClose},  // selected
        {"b", "circle.hexagongrid", "build", "build, Working", true, TrailingSlot::kNothing},
        {"c", "terminal", "shell", "shell, Waiting", true, TrailingSlot::kUnread},
        {"d", "terminal", "session", "session, No running session", false, TrailingSlot::kUnread},
    };
    for (const Want& w : wants) {
      TabItemView* tab = f.T(w.id);
      QVERIFY(tab);
      QCOMPARE(tab->GlyphName(), w.glyph);
      QCOMPARE(tab->TitleText(), w.title);
      QCOMPARE(Name(tab), w.spoken);
      QCOMPARE(tab->DotShown(), w.dot);
      QCOMPARE(int(tab->trailing()), int(w.slot));
    }
    QCOMPARE(f.T("c")->TrailingLabel()->text(), QStringLiteral("2"));
    QCOMPARE(Name(f.T("c")->TrailingLabel()), QStringLiteral("2 unread"));
    // The count goes by session id in the notifications, so it is 1 even though the mirror has no
    // session "gone".
    QCOMPARE(f.T("d")->TrailingLabel()->text(), QStringLiteral("1"));
    QVERIFY(f.T("a")->CloseButton()->isVisible());
    QVERIFY(!f.T("b")->CloseButton()->isVisible());

    // Selection in the accessibility tree.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.T("a"));
    QAccessibleInterface* b = QAccessible::queryAccessibleInterface(f.T("b"));
    QVERIFY(a && b);
    QCOMPARE(a->role(), QAccessible::PageTab);
    // Assistive tools read the selection from this state flag, as the spoken name does not mention
    // it.
    QVERIFY(a->state().selected);
    QVERIFY(!b->state().selected);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("claude"));

    // Hovering an unselected tab with unread notifications shows the close
    // button in place of the count.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(f.T("c"), &enter);
    QCOMPARE(int(f.T("c")->trailing()), int(TrailingSlot::kClose));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.T("c"), &leave);
    QCOMPARE(int(f.T("c")->trailing()), int(TrailingSlot::kUnread));

    // Disconnected: the status words change, the dots go.
    f.state.Apply(StreamUpdate::Disconnected());
    QCOMPARE(Name(f.T("a")), QStringLiteral("claude, Not connected"));
    // The lost connection takes precedence over the missing session, whose words were "No running
    // session" before.
    QCOMPARE(Name(f.T("d")), QStringLiteral("session, Not connected"));
    QVERIFY(!f.T("b")->DotShown());
  }

  void NumbersWhileHeld() {
    Fixture f;
    f.model.SetShowNumbers(true);  // the pane is not focused: no numbers yet
    QCOMPARE(int(f.T("a")->trailing()), int(TrailingSlot::kClose));
    QCOMPARE(int(f.T("c")->trailing()), int(TrailingSlot::kUnread));
    // Numbers need both the show flag and a focused pane; this supplies the second.
    f.model.SetFocused(true);
    QStringList numbers;
    for (const char* id : {"a", "b", "c", "d"}) {
      // The number also displaces the unread count on "c" and "d".
      QCOMPARE(int(f.T(id)->trailing()), int(TrailingSlot::kNumber));  // even on the selected tab
      numbers << f.T(id)->TrailingLabel()->text();
    }
    QCOMPARE(numbers, (QStringList{"Alt+1", "Alt+2", "Alt+3", "Alt+4"}));
    f.model.BeginRename("b");
    // Editing one tab takes the numbers off the others too, since Refresh passes on whether any
    // edit is open. The selected "a" falls back to its close button.
    QCOMPARE(int(f.T("a")->trailing()), int(TrailingSlot::kClose));
  }

  void WidthsAndScrolling() {
    Fixture f;
    const int visible = f.strip->Scroller()->viewport()->width();
    QVERIFY(visible > 0 && visible < f.strip->width());  // the buttons take the rest
    // With four tabs in this much room the model's width applies as it is; the limit of the
    // visible width less 8 does not cut in.
    QCOMPARE(f.T("a")->width(), corvane::state::TabWidth(visible, 4));
    QCOMPARE(f.T("a")->x(), 4);
    // Tabs start 4 pixels in and stand 2 apart.
    QCOMPARE(f.T("b")->x(), 4 + f.T("a")->width() + 2);
    QCOMPARE(f.T("a")->height(), TabStripView::kHeight);

    std::vector<v1::TabItem> many;
    for (int i = 0; i < 10; ++i) many.push_back(Tab("t" + std::to_string(i), "sh"));
    f.model.SetTabs(many);
    // Ten tabs at this width need more than the 1100 pixels of the strip, so the area scrolls
    // rather than the tabs shrinking further.
    QCOMPARE(f.T("t0")->width(), 120);
    // Two margins of 4, ten tabs and the nine gaps between them: 8 + 1200 + 18 = 1226.
    QCOMPARE(f.strip->TabArea()->width(), 8 + 10 * 120 + 9 * 2);
    // Lookup forgets a dropped tab at once, even while its view still awaits deletion.
    QVERIFY(!f.T("a"));
  }

  // A pane narrower than a tab: the tab shrinks to the area, so its title
  // elides and its close button stays in view, not cut under "+".
  void NarrowPaneKeepsTabsWhole() {
    Fixture f;
    f.model.SetTabs({Tab("a", "claude", "a rather long title of a tab"), Tab("b", "codex")});
    f.model.SetSelected("b");
    // The buttons take 4 + 22 + 2 + 16 + 4 = 48 of the 150 pixels, which leaves 102 for the
    // viewport and at most 94 for a tab.
    f.window.resize(150, TabStripView::kHeight);
    f.strip->resize(150, TabStripView::kHeight);
    QCoreApplication::processEvents();
    QWidget* viewport = f.strip->Scroller()->viewport();
    const QRect visible = viewport->rect();
    // Makes sure the pane really is narrower than a tab of 120, or the checks below would prove
    // nothing.
    QVERIFY(visible.width() < 120);
    for (const char* id : {"a", "b"}) QVERIFY(f.T(id)->width() <= visible.width() - 8);
    // The selected tab is scrolled into view with its close button.
    const QRect tab(f.T("b")->mapTo(viewport, QPoint(0, 0)), f.T("b")->size());
    // Mapping to the viewport includes the scroll offset, so this fails if the selected tab was
    // left scrolled partly out. On failure it prints the tab's x and width and the visible width.
    QVERIFY2(visible.contains(tab), qPrintable(QString("%1,%2 %3").arg(tab.x()).arg(tab.width()).arg(visible.width())));
    QCOMPARE(int(f.T("b")->trailing()), int(TrailingSlot::kClose));
    QToolButton* close = f.T("b")->CloseButton();
    QVERIFY(close->isVisible());
    // A widget counts as visible even when its parent clips it, so the button's rectangle is
    // checked as well.
    QVERIFY(visible.contains(QRect(close->mapTo(viewport, QPoint(0, 0)), close->size())));
  }

  // Sibling sessions of one title read as the sidebar numbers them, in
  // creation order; a custom title is its own.
  void SiblingTitlesNumberedAsInTheSidebar() {
    FakePauseClock clock;
    DaemonState state{std::chrono::system_clock::now()};
    v1::Snapshot snap;
    // The sessions arrive out of order, so numbering by arrival would give other titles than
    // numbering by creation.
    for (const char* id : {"s3", "s1", "s2", "s4"}) {
      v1::Session* s = snap.add_sessions();
      s->set_id(id);
      s->set_workspace_id("w");
      s->set_role(v1::SESSION_ROLE_SHELL);
      s->set_display_title("~/src/demo");
      // The digit's character code sets the order: '1' is 49, so s1 gets 149, s2 150, s3 151 and
      // s4 152.
      s->mutable_created_at()->set_seconds(100 + id[1]);
    }
    v1::Session* other = snap.add_sessions();  // another workspace's shell
    // It has the same title and no creation time, so it could take the first number if workspaces
    // were counted together.
    other->set_id("s0");
    other->set_workspace_id("x");
    other->set_display_title("~/src/demo");
    state.Apply(StreamUpdate::Snapshot(snap));
    TabStripModel model{&clock};
    // The tab order differs from the creation order too: "c" comes first in the strip yet must
    // read as the third.
    model.SetTabs({Tab("c", "s3"), Tab("a", "s1"), Tab("b", "s2"), Tab("d", "s4", "logs")});
    QWidget window;
    // Declared after the window, so it is destroyed first and leaves its parent before the window
    // goes.
    TabStripView strip(&model, &state, &window);
    QCOMPARE(strip.Tab("a")->TitleText(), QString("~/src/demo"));
    QCOMPARE(strip.Tab("b")->TitleText(), QString("~/src/demo 2"));
    QCOMPARE(strip.Tab("c")->TitleText(), QString("~/src/demo 3"));
    // Session s4 shares the siblings' title, but the tab's own title replaces it, without a
    // number.
    QCOMPARE(strip.Tab("d")->TitleText(), QString("logs"));
    QVERIFY(strip.Tab("c")->accessibleName().startsWith("~/src/demo 3, "));
  }

  // The 1-pixel line along the bottom runs under the tabs, selected or not.
  void BottomLineShowsThrough() {
    Fixture f;
    // Renders the strip together with its children, so a tab or scroll area that filled its
    // background would cover the line.
    const QImage image = f.strip->grab().toImage();
    const QColor line = f.strip->palette().color(QPalette::Mid);
    const int bottom = image.height() - 1;
    for (const char* id : {"a", "b"}) {
      // Nothing is scrolled here and the area starts at the strip's left edge, so the tab's x
      // serves as the image's x.
      const int x = f.T(id)->x() + 30;
      QCOMPARE(image.pixelColor(x, bottom).rgb(), line.rgb());
      // Two pixels higher the colour must differ, or a tab painted all over in the line's colour
      // would pass.
      QVERIFY(image.pixelColor(x, bottom - 2).rgb() != line.rgb());
    }
  }

  void ViewsOfKeptTabsStay() {
    Fixture f;
    // Guarded pointers turn null when their view is deleted, which lets the test tell a kept view
    // from a dropped one.
    QPointer<TabItemView> a = f.T("a"), b = f.T("b"), c = f.T("c");
    // One change that reorders, renames and drops tabs, to show that views follow the id and not
    // the position.
    f.model.SetTabs({Tab("c", "sh"), Tab("a", "claude", "renamed")});
    QCOMPARE(f.T("a"), a.data());
    QCOMPARE(f.T("c"), c.data());
    QCOMPARE(a->TitleText(), QStringLiteral("renamed"));
    // The kept view has moved: "a" now stands after "c".
    QVERIFY(a->x() > c->x());
    QVERIFY(!f.T("b") && b);  // dropped from the strip, deleted once back in the loop
    // Waiting runs the event loop, which carries out the deferred deletion.
    QTRY_VERIFY(b.isNull());
  }

  void Clicks() {
    Fixture f;
    QVERIFY(f.Active());
    QTest::mouseClick(f.T("b"), Qt::LeftButton, {}, QPoint(40, 15));
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"select b"}));

    QTest::mouseClick(f.T("a")->CloseButton(), Qt::LeftButton);
    // The button takes the click for itself; the tab beneath reports no selection.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"close a"}));

    // Middle button: released inside closes; released outside does not.
    QTest::mousePress(f.T("c"), Qt::MiddleButton, {}, QPoint(40, 15));
    // The release may be at another point than the press, as long as it is within the tab.
    QTest::mouseRelease(f.T("c"), Qt::MiddleButton, {}, QPoint(45, 12));
    QTest::mousePress(f.T("b"), Qt::MiddleButton, {}, QPoint(40, 15));
    // The tab is 30 pixels high, so y = 45 lies below it.
    QTest::mouseRelease(f.T("b"), Qt::MiddleButton, {}, QPoint(40, 45));
    QTest::mouseRelease(f.T("b"), Qt::MiddleButton, {}, QPoint(40, 15));  // no press before it
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"close c"}));

    // The empty strip after the last tab and the buttons.
    QWidget* area = f.strip->TabArea();
    // Checks for free space after the last tab, so that the point chosen next hits the area and
    // not a tab.
    QVERIFY(area->width() > f.T("d")->x() + f.T("d")->width() + 20);
    const QPoint empty(area->width() - 10, 15);
    DoubleClick(area, empty);
    QTest::mouseClick(f.strip->NewTabButton(), Qt::LeftButton);
    // One call comes from the double click, the other from the button.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"new tab", "new tab"}));

    f.state.Apply(StreamUpdate::Disconnected());
    QVERIFY(!f.strip->NewTabButton()->isEnabled());
    QVERIFY(!f.strip->LayoutButton()->isEnabled());
    // The area itself stays enabled when disconnected; it is the event filter that checks the
    // connection before asking for a tab.
    DoubleClick(area, empty);
    QTest::mouseClick(f.strip->NewTabButton(), Qt::LeftButton);
    QTest::mouseClick(f.strip->LayoutButton(), Qt::LeftButton);
    QVERIFY(!QApplication::activePopupWidget());
    // Tabs stay usable.
    QTest::mouseClick(f.T("c"), Qt::LeftButton, {}, QPoint(40, 15));
    // The log was last emptied before the disconnect, so this single line also shows that the
    // double click and both buttons sent nothing.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"select c"}));
  }

  void ButtonsSayWhatTheyDo() {
    Fixture f;
    QCOMPARE(Name(f.strip->NewTabButton()), QStringLiteral("New Shell Tab"));
    // The tooltip carries the key chord, while the accessible name stays the bare title.
    QCOMPARE(f.strip->NewTabButton()->toolTip(), QStringLiteral("New Shell Tab (Ctrl+Shift+T)"));
    QCOMPARE(Name(f.strip->LayoutButton()), QStringLiteral("Splits and Zoom"));
    QCOMPARE(f.strip->LayoutButton()->toolTip(), QStringLiteral("Splits and Zoom"));
    QCOMPARE(Name(f.T("a")->CloseButton()), QStringLiteral("Close Tab"));
    QCOMPARE(f.T("a")->CloseButton()->toolTip(), QStringLiteral("Close Tab"));
  }

  void LayoutMenuFromChevron() {
    Fixture f;
    QVERIFY(f.Active());
    QTest::mouseClick(f.strip->LayoutButton(), Qt::LeftButton);
    QTRY_VERIFY(QApplication::activePopupWidget());
    // Guarded, so the test can see the menu delete itself after a choice.
    QPointer<QWidget> menu = QApplication::activePopupWidget();
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(menu.isNull());
    // Two steps down and Return pick the split downwards; the choice travels through the menu's
    // callback to the model.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"layout splitDown"}));
  }

  void RenameByReturnEscapeAndFocusLoss() {
    Fixture f;
    QVERIFY(f.Active());
    // A double click selects, then opens the editor on the shown title.
    DoubleClick(f.T("b"), QPoint(40, 15));
    // The double click only changes the model. The strip's Refresh then tells the tab that it is
    // being edited, and the field appears before this line runs.
    QCOMPARE(f.model.editing(), std::optional<std::string>("b"));
    QLineEdit* field = f.T("b")->RenameField();
    QVERIFY(field);
    QCOMPARE(Name(field), QStringLiteral("Tab Title"));
    QCOMPARE(field->text(), QStringLiteral("build"));
    // The whole title is selected, so the first key typed replaces it.
    QCOMPARE(field->selectedText(), QStringLiteral("build"));
    // The placeholder is the title the tab would have without its custom one.
    QCOMPARE(field->placeholderText(), QStringLiteral("codex"));
    QTRY_VERIFY(field->hasFocus());
    // The title label keeps its text behind the field, and only the edited tab has a field.
    QVERIFY(!f.T("b")->TitleText().isEmpty() && f.T("a")->RenameField() == nullptr);
    // The focus check finds the field focused and leaves the edit open.
    QVERIFY(f.clock.Fire(TabStripModel::kFocusCheck));
    QCOMPARE(f.model.editing(), std::optional<std::string>("b"));
    QTest::keyClicks(field, "  ci  ");
    // The draft holds the text exactly as typed; the spaces are trimmed at commit, which sends
    // 'ci'.
    QCOMPARE(f.model.draft(), std::string("  ci  "));
    QTest::keyClick(field, Qt::Key_Return);
    // The double click selects twice before the editor's own calls. The rename is reported ahead
    // of the end of editing.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"select b", "select b", "rename b 'ci'", "editing done"}));
    QVERIFY(!f.model.editing());
    QVERIFY(!f.T("b")->RenameField());

    // Escape cancels; nothing is sent.
    f.model.BeginRename("c");
    field = f.T("c")->RenameField();
    QVERIFY(field);
    // This tab has no title of its own, so the field starts from the shown one.
    QCOMPARE(field->text(), QStringLiteral("shell"));
    QTest::keyClicks(field, "x");
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"editing done"}));
    QVERIFY(!f.model.editing());

    // Losing the keyboard commits, without reporting the end of editing.
    f.model.BeginRename("a");
    field = f.T("a")->RenameField();
    QVERIFY(field);
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, "notes");
    f.strip->NewTabButton()->setFocusPolicy(Qt::StrongFocus);
    // Moving the focus to another widget takes it from the field, which commits the draft.
    f.strip->NewTabButton()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"rename a 'notes'"}));
    QVERIFY(!f.model.editing());

    // Return on an unchanged field sends nothing but still ends the editing.
    f.model.BeginRename("d");
    field = f.T("d")->RenameField();
    QVERIFY(field);
    QTest::keyClick(field, Qt::Key_Return);
    // The field had opened on the derived title "session"; sending that back would have turned it
    // into a custom title.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"editing done"}));
  }

  void EscapeInAStaleField() {
    Fixture f;
    QVERIFY(f.Active());
    f.model.BeginRename("a");
    // The field may be deleted once the event loop runs, so it is held through a guarded pointer.
    QPointer<QLineEdit> field = f.T("a")->RenameField();
    QVERIFY(field);
    f.model.CancelRename();  // the pane ended the edit under the field
    // The tab lets go of the field at once, though the object can live on for a moment and still
    // receive keys.
    QVERIFY(!f.T("a")->RenameField());
    if (field) QTest::keyClick(field, Qt::Key_Escape);
    // Neither the cancel nor the late Escape reports anything, so the end of one edit is not
    // announced for an edit already closed.
    QVERIFY(f.calls.Take().empty());
    QTRY_VERIFY(field.isNull());
  }

  void DragAndDrop() {
    Fixture f;
    // The caller owns the returned data.
    std::unique_ptr<QMimeData> carried(f.T("c")->DragData());
    QCOMPARE(carried->text(), QStringLiteral("c"));

    bool accepted = true;
    DropText(f.T("a"), QStringLiteral("c"), &accepted);
    QVERIFY(accepted);
    // Refused, as the tab would not move.
    DropText(f.T("b"), QStringLiteral("b"), &accepted);  // on itself
    QVERIFY(!accepted);
    DropText(f.T("b"), QStringLiteral("/home/u/notes.txt"), &accepted);  // from elsewhere
    QVERIFY(!accepted);
    DropText(f.T("b"), QStringLiteral("tab-of-another-pane"), &accepted);
    QVERIFY(!accepted);
    DropText(f.T("d"), QStringLiteral("a"), &accepted);
    QVERIFY(accepted);
    // The index is that of the tab dropped on, counted in the list before the move: "a" is at 0
    // and "d" at 3. The three refused drops leave no line.
    QCOMPARE(f.calls.Take(), (std::vector<std::string>{"move c 0", "move a 3"}));
  }
};

// Supplies a main function with the QApplication that widgets need, and runs the slots in turn.
QTEST_MAIN(TabStripViewTest)
#include "tab_strip_view_test.moc"
