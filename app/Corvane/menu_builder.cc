/*
 * Builds the menu bar from the shortcut table plus a few hand-made items, and ties both to
 * callbacks the caller passes in. MainMenu assembles the bar; command menus go through
 * CommandMenu, which makes one CommandItem per id and lets FollowValidation refresh their enabled
 * state at each opening. A triggered command item validates again, then calls perform with its id
 * and tag, while Copy, Paste and Select All search for a slot by name from the focused widget
 * upwards. The last focused widget outside the menus is kept in one process-wide pointer.
 * Callbacks are copied into the connections, so the MenuTarget and MenuUpdater need not outlive
 * the call.
 */
#include "app/Corvane/menu_builder.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>
#include <initializer_list>
#include <vector>

#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::app {

namespace {

using shortcuts::ShortcutId;
using Group = std::vector<ShortcutId>;

// CommandItem sets this even when the tag is 0, so its mere presence marks a command item.
constexpr const char* kTagProperty = "corvaneTag";

QString Title(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The chord of a standard item by its title.
QKeySequence StandardChord(std::string_view title) {
  for (const shortcuts::MenuChord& m : shortcuts::StandardMenuChords()) {
    if (m.title == title) return m.keys;
  }
  // An unknown title gives an empty sequence, and StandardItem then sets no shortcut; a misspelt
  // title loses its chord without an error.
  return {};
}

Group Slots(const std::array<ShortcutId, 9>& ids) { return Group(ids.begin(), ids.end()); }

// Validates each command item of menu as it opens. The items keep that
// state when it closes: the target validates again at every change of what
// it depends on (Validate below), since Qt never fires a disabled item's
// chord.
void FollowValidation(QMenu* menu, const MenuTarget& target) {
  if (!target.validate) return;
  auto validate = target.validate;
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, validate] {
    for (QAction* a : menu->actions()) {
      // Standard items and separators carry no command and are passed over. The table's flag is
      // tested first, so a command disabled there stays grey and validate is not asked about it.
      if (std::optional<ShortcutId> id = CommandOf(a)) a->setEnabled(shortcuts::Get(*id).enabled && validate(*id, a));
    }
  });
}

// A titled menu of command groups, a separator between groups.
QMenu* CommandMenu(const QString& title, const MenuTarget& target, std::initializer_list<Group> groups,
                   QWidget* parent) {
  auto* menu = new QMenu(title, parent);
  bool first = true;
  for (const Group& group : groups) {
    if (!first) menu->addSeparator();
    first = false;
    for (ShortcutId id : group) menu->addAction(CommandItem(id, target, menu));
  }
  // The actions are read at each opening, not here, so it does not matter that EditMenu and
  // WindowMenu insert more items afterwards.
  FollowValidation(menu, target);
  return menu;
}

// A standard item: no target, its Linux chord by its title.
QAction* StandardItem(QMenu* menu, const QString& title, std::string_view chord_title, std::function<void()> act) {
  auto* a = new QAction(title, menu);
  QKeySequence keys = StandardChord(chord_title);
  if (!keys.isEmpty()) {
    a->setShortcut(keys);
    a->setShortcutContext(Qt::ApplicationShortcut);
  }
  // act is called without a check, so it must not be empty; AppMenu fills in its default quit for
  // that reason.
  QObject::connect(a, &QAction::triggered, a, [act = std::move(act)] { act(); });
  return a;
}

// The widget that had the keyboard before a menu took it: a menu opened
// from the bar leaves the bar with the focus until after its item has
// run.
QPointer<QWidget>& EditTarget() {
  // Shared by every bar of the process. The QPointer turns null when its widget is deleted, so a
  // field that is gone is not called.
  static QPointer<QWidget> target;
  return target;
}

bool IsMenu(const QWidget* w) { return qobject_cast<const QMenu*>(w) || qobject_cast<const QMenuBar*>(w); }

void FollowFocus(QObject* context) {
  QObject::connect(qApp, &QApplication::focusChanged, context, [](QWidget*, QWidget* now) {
    // A null focus, as when the application loses the keyboard, or a move into a menu leaves the
    // earlier widget recorded.
    if (now != nullptr && !IsMenu(now)) EditTarget() = now;
  });
  // focusChanged tells only of later moves, so the widget focused right now is recorded by hand.
  if (QWidget* w = QApplication::focusWidget(); w != nullptr && !IsMenu(w)) EditTarget() = w;
}

// The focused widget or its nearest ancestor with the slot, as a
// responder chain would find it.
void SendToFocus(const char* slot) {
  // indexOfMethod wants the full signature, "copy()", while invokeMethod below takes the bare name
  // "copy".
  QByteArray signature = QByteArray(slot) + "()";
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || IsMenu(focus)) focus = EditTarget();
  for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
    // The nearest widget with the slot wins and ends the search, so a text field is served before
    // a panel around it. When none has it, the item does nothing.
    if (w->metaObject()->indexOfMethod(signature.constData()) >= 0) {
      QMetaObject::invokeMethod(w, slot);
      return;
    }
  }
}

QMenu* AppMenu(const QString& name, const MenuTarget& target, const MenuUpdater& updater,
               std::function<void()> quit, QWidget* parent) {
  auto* menu = new QMenu(name, parent);
  QAction* about = menu->addAction("About " + name);
  if (target.show_about) QObject::connect(about, &QAction::triggered, about, [f = target.show_about] { f(); });

  QAction* check = menu->addAction(QString::fromUtf8("Check for Updates…"));
  check->setEnabled(updater.can_check && updater.can_check());
  // This is no command item, so FollowValidation skips it and it needs a refresh of its own. A
  // missing can_check counts as false.
  QObject::connect(menu, &QMenu::aboutToShow, check,
                   [check, can = updater.can_check] { check->setEnabled(can && can()); });
  if (updater.check) {
    QObject::connect(check, &QAction::triggered, check, [can = updater.can_check, f = updater.check] {
      if (can && can()) f();
    });
  }

  menu->addSeparator();
  menu->addAction(CommandItem(ShortcutId::kSettings, target, menu));
  menu->addSeparator();
  if (!quit) quit = [] { QCoreApplication::quit(); };
  // The visible title follows the display name, but the chord is looked up under the fixed title,
  // so another display name keeps the chord.
  menu->addAction(StandardItem(menu, "Quit " + name, "Quit Corvane", std::move(quit)));
  FollowValidation(menu, target);
  return menu;
}

QMenu* EditMenu(const MenuTarget& target, QWidget* parent) {
  QMenu* menu = CommandMenu("Edit", target,
                            {{ShortcutId::kFind, ShortcutId::kFindNext, ShortcutId::kFindPrevious,
                              ShortcutId::kUseSelectionForFind},
                             {ShortcutId::kCopyWorkspacePath}},
                            parent);
  // Each insertion goes before this same action, so the items end up in the order of the calls:
  // Copy, Paste, Select All, separator, then Find.
  QAction* first = menu->actions().value(0);
  menu->insertAction(first, StandardItem(menu, "Copy", "Copy", [] { SendToFocus("copy"); }));
  menu->insertAction(first, StandardItem(menu, "Paste", "Paste", [] { SendToFocus("paste"); }));
  menu->insertAction(first, StandardItem(menu, "Select All", "Select All", [] { SendToFocus("selectAll"); }));
  menu->insertSeparator(first);
  return menu;
}

QMenu* WindowMenu(const MenuTarget& target, QWidget* parent) {
  QMenu* menu = CommandMenu("Window", target, {{ShortcutId::kShowMainWindow, ShortcutId::kShowUsage}}, parent);
  QAction* first = menu->actions().value(0);
  menu->insertAction(first, StandardItem(menu, "Minimize", "Minimize", [] {
                       // activeWindow is null while none of the application's windows is active;
                       // then nothing is minimised.
                       if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
                     }));
  menu->insertSeparator(first);
  return menu;
}

// The bar's style: a lone Alt press leaves the keys after it with the
// focused widget (the terminal, or the tab numbers shown while Alt is
// held) rather than moving the keyboard into the menu bar.
class NoAltNavigation : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

QAction* CommandItem(ShortcutId id, const MenuTarget& target, QObject* parent) {
  const shortcuts::Shortcut& s = shortcuts::Get(id);
  auto* a = new QAction(Title(s.title), parent);
  a->setData(Title(shortcuts::RawValue(id)));
  int tag = 0;
  for (size_t n = 0; n < 9; ++n) {
    // The position in either array gives the tag: kSelectTab3 is at index 2 of the tab slots,
    // hence tag 3. An id in neither array keeps 0.
    if (shortcuts::WorkspaceSlots()[n] == id || shortcuts::TabSlots()[n] == id) tag = static_cast<int>(n) + 1;
  }
  a->setProperty(kTagProperty, tag);
  // A command that neither binds nor is disabled falls through both branches and gets an enabled
  // item without a shortcut.
  if (shortcuts::Binds(id)) {
    a->setShortcut(shortcuts::KeySequence(id));
    a->setShortcutContext(Qt::ApplicationShortcut);
  } else if (!s.enabled) {
    // Greyed as in the palette, with the chord the table shows for it
    // (Equalize's); a disabled item binds nothing.
    a->setEnabled(false);
    a->setShortcut(shortcuts::KeySequence(id));
  }
  QObject::connect(a, &QAction::triggered, a, [a, id, tag, perform = target.perform, validate = target.validate] {
    // The enabled state may be out of date when a chord fires, so the target is asked again and
    // false drops the command.
    if (validate && !validate(id, a)) return;
    if (perform) perform(id, tag);
  });
  return a;
}

std::optional<ShortcutId> CommandOf(const QAction* item) {
  // Other actions may hold data of their own, so the property decides whether the data is read as
  // a command.
  if (item == nullptr || !item->property(kTagProperty).isValid()) return std::nullopt;
  return shortcuts::IdFromRawValue(item->data().toString().toStdString());
}

// An action without the property also gives 0, like an unnumbered command; CommandOf tells the two
// apart.
int TagOf(const QAction* item) { return item == nullptr ? 0 : item->property(kTagProperty).toInt(); }

QMenuBar* MainMenu(const MenuTarget& target, const MenuUpdater& updater, std::function<void()> quit,
                   QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  FollowFocus(bar);
  auto* style = new NoAltNavigation;
  // setStyle does not take ownership, so the bar becomes the parent and the style is deleted with
  // it.
  style->setParent(bar);
  bar->setStyle(style);
  const QString name = QGuiApplication::applicationDisplayName();
  bar->addMenu(AppMenu(name, target, updater, std::move(quit), bar));
  bar->addMenu(CommandMenu("File", target,
                           {{ShortcutId::kNewWorkspace, ShortcutId::kNewWorkspaceSheet},
                            {ShortcutId::kAddProject, ShortcutId::kProjectSettings},
                            {ShortcutId::kNewShellTab, ShortcutId::kNewAgentSession},
                            {ShortcutId::kCloseTab}},
                           bar));
  bar->addMenu(EditMenu(target, bar));
  bar->addMenu(CommandMenu("View", target,
                           {{ShortcutId::kToggleSidebar, ShortcutId::kRevealInSidebar, ShortcutId::kExpandAll,
                             ShortcutId::kCollapseAll},
                            {ShortcutId::kToggleInspector},
                            {ShortcutId::kSwitchWorkspace, ShortcutId::kCommandPalette},
                            {ShortcutId::kArchivedWorkspaces},
                            {ShortcutId::kNavigateBack, ShortcutId::kNavigateForward}},
                           bar));
  Group workspaces = Slots(shortcuts::WorkspaceSlots());
  bar->addMenu(CommandMenu("Workspace", target,
                           {{ShortcutId::kNextWorkspace, ShortcutId::kPreviousWorkspace},
                            workspaces,
                            {ShortcutId::kArchiveWorkspace, ShortcutId::kDeleteWorkspace},
                            {ShortcutId::kCleanup},
                            {ShortcutId::kJumpToLatestUnread, ShortcutId::kNextNeedingAttention}},
                           bar));
  // Next and Previous Tab join the nine slots in one group, so no separator falls between them and
  // Select Tab 9.
  Group tabs = Slots(shortcuts::TabSlots());
  tabs.push_back(ShortcutId::kNextTab);
  tabs.push_back(ShortcutId::kPreviousTab);
  bar->addMenu(CommandMenu("Layout", target,
                           {{ShortcutId::kSplitRight, ShortcutId::kSplitDown, ShortcutId::kSplitLeft,
                             ShortcutId::kSplitUp},
                            {ShortcutId::kFocusLeft, ShortcutId::kFocusRight, ShortcutId::kFocusUp,
                             ShortcutId::kFocusDown},
                            {ShortcutId::kToggleZoom, ShortcutId::kEqualize},
                            tabs,
                            {ShortcutId::kRenameTab}},
                           bar));
  bar->addMenu(WindowMenu(target, bar));
  return bar;
}

QString DumpMenu(QMenuBar* menu) {
  QString out;
  for (QAction* top : menu->actions()) {
    QMenu* sub = top->menu();
    if (sub == nullptr) continue;
    // Emitting the signal by hand runs the connected validation without showing a menu. It must
    // come before the items are read, since it may change their titles and enabled state.
    emit sub->aboutToShow();
    for (QAction* a : sub->actions()) {
      if (a->isSeparator()) {
        out += sub->title() + "\t-\n";
        continue;
      }
      out += sub->title() + "\t" + a->text() + "\t" + a->shortcut().toString(QKeySequence::NativeText) + "\t" +
             (a->isEnabled() ? "enabled" : "disabled") + "\n";
    }
    emit sub->aboutToHide();
  }
  return out;
}

}  // namespace corvane::app
