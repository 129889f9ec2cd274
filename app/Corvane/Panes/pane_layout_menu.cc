/*
 * Builds the layout menu from the shortcut table and turns a chosen item back into a command. Each
 * item stores its command's raw value as a string; a trigger reads that string, looks up the
 * command and passes it to the caller's function. Show adds the pop-up behaviour to a menu made by
 * Build.
 */
#include "app/Corvane/Panes/pane_layout_menu.h"

#include <QCursor>
#include <QString>

#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::panes {

using corvane::shortcuts::ShortcutId;

const std::vector<std::vector<ShortcutId>>& PaneLayoutMenu::Groups() {
  static const std::vector<std::vector<ShortcutId>> groups = {
      {ShortcutId::kSplitRight, ShortcutId::kSplitDown, ShortcutId::kSplitLeft, ShortcutId::kSplitUp},
      {ShortcutId::kEqualize, ShortcutId::kToggleZoom},
  };
  return groups;
}

QMenu* PaneLayoutMenu::Build(Perform perform, QWidget* parent) {
  auto* menu = new QMenu(parent);
  bool first = true;
  for (const auto& group : Groups()) {
    if (!first) menu->addSeparator();
    first = false;
    for (ShortcutId id : group) {
      const corvane::shortcuts::Shortcut& entry = corvane::shortcuts::Get(id);
      QString text = QString::fromStdString(entry.title);
      // The key is a hint after the tab, not a binding: the application's
      // menu owns the chords, and a disabled entry shows none.
      if (entry.enabled) {
        const QString chord = corvane::shortcuts::NativeChord(id);
        if (!chord.isEmpty()) text += QLatin1Char('\t') + chord;
      }
      QAction* item = menu->addAction(text);
      const std::string_view raw = corvane::shortcuts::RawValue(id);
      item->setData(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
      // With the menu as context the connection ends when the menu does. Each item holds its own
      // copy of perform, which so outlives the call to Build.
      QObject::connect(item, &QAction::triggered, menu, [item, perform] { Pick(*item, perform); });
    }
  }
  return menu;
}

void PaneLayoutMenu::Show(Perform perform) {
  QMenu* menu = Build(std::move(perform));
  // popup returns at once, so nobody is left here to delete the menu; closing it must do so.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(QCursor::pos());
}

void PaneLayoutMenu::Pick(const QAction& item, const Perform& perform) {
  const QVariant data = item.data();
  // Checked first because toString would turn a number such as 42 into text.
  if (data.typeId() != QMetaType::QString) return;
  const std::optional<ShortcutId> id = corvane::shortcuts::IdFromRawValue(data.toString().toStdString());
  if (!id) return;
  perform(*id);
}

}  // namespace corvane::panes
