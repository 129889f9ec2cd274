// The Linux chords: what they show, what they take from the terminal, and
// that the final table keeps clear of one another, of the terminal's
// control bytes and of the desktop's own keys.
#include "app/Corvane/Shortcuts/linux_keys.h"

#include <QTest>
#include <set>

using namespace corvane::shortcuts;

// Lets QTest carry a ShortcutId in a data column, from addColumn to QFETCH.
Q_DECLARE_METATYPE(ShortcutId)

namespace {

// Gives the triggers the type of the expected column, so that QCOMPARE can compare the lists and
// report where they differ.
QStringList Q(const std::vector<std::string>& v) {
  QStringList out;
  for (const std::string& s : v) out << QString::fromStdString(s);
  return out;
}

// Every chord the application shows or binds, with a label for messages.
std::vector<std::pair<QString, QKeyCombination>> FinalChords() {
  std::vector<std::pair<QString, QKeyCombination>> out;
  for (ShortcutId id : AllIds()) {
    QKeySequence keys = KeySequence(id);
    // Disabled entries with a chord stay in, since they are still shown. Empty ones must go: they
    // would all have the same first key and look like commands sharing a chord.
    if (!keys.isEmpty()) out.emplace_back(QString::fromLatin1(RawValue(id).data()), keys[0]);
  }
  for (const MenuChord& m : StandardMenuChords()) {
    out.emplace_back(QString::fromLatin1(m.title.data(), static_cast<qsizetype>(m.title.size())), m.keys[0]);
  }
  return out;
}

}  // namespace

// QTest runs the private slots as tests, and ShownAndUnbound once for each row of
// ShownAndUnbound_data. The first tests compare single entries with expected values; the later
// ones go over the whole table, so a chord added there is checked without a new row.
class LinuxKeysTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives an entry, the text shown for it and its terminal triggers in order, the
  // character form before the physical one. An empty trigger list also says that the entry must
  // not bind.
  void ShownAndUnbound_data() {
    QTest::addColumn<ShortcutId>("id");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("triggers");
    QTest::newRow("plain command key") << ShortcutId::kSwitchWorkspace << "Ctrl+Shift+P"
                                       << QStringList{"ctrl+shift+p", "ctrl+shift+key_p"};
    QTest::newRow("moved on a clash") << ShortcutId::kCommandPalette << "Ctrl+Alt+Shift+P"
                                      << QStringList{"ctrl+alt+shift+p", "ctrl+alt+shift+key_p"};
    QTest::newRow("bracket, both forms") << ShortcutId::kToggleSidebar << "Ctrl+Shift+["
                                         << QStringList{"ctrl+shift+[", "ctrl+shift+bracket_left"};
    QTest::newRow("comma, both forms") << ShortcutId::kSettings << "Ctrl+Shift+,"
                                       << QStringList{"ctrl+shift+,", "ctrl+shift+comma"};
    QTest::newRow("shifted digit") << ShortcutId::kShowMainWindow << "Ctrl+Shift+0"
                                   << QStringList{"ctrl+shift+0", "ctrl+shift+digit_0"};
    // Return has no character form, so there is one trigger, and the terminal calls the key
    // "enter".
    QTest::newRow("sheet key") << ShortcutId::kConfirm << "Ctrl+Return" << QStringList{"ctrl+enter"};
    QTest::newRow("zoom") << ShortcutId::kToggleZoom << "Ctrl+Shift+Return" << QStringList{"ctrl+shift+enter"};
    QTest::newRow("pane focus") << ShortcutId::kFocusLeft << "Alt+Left" << QStringList{"alt+arrow_left"};
    QTest::newRow("workspace arrow") << ShortcutId::kNextWorkspace << "Ctrl+Shift+Down"
                                     << QStringList{"ctrl+shift+arrow_down"};
    // The last slot of the run: index 8 of WorkspaceSlots, with digit 9.
    QTest::newRow("workspace number") << ShortcutId::kSelectWorkspace9 << "Ctrl+9"
                                      << QStringList{"ctrl+9", "ctrl+digit_9"};
    QTest::newRow("tab number") << ShortcutId::kSelectTab1 << "Alt+1" << QStringList{"alt+1", "alt+digit_1"};
    QTest::newRow("next tab") << ShortcutId::kNextTab << "Ctrl+Tab" << QStringList{"ctrl+tab"};
    QTest::newRow("new key J") << ShortcutId::kNextNeedingAttention << "Ctrl+Shift+J"
                               << QStringList{"ctrl+shift+j", "ctrl+shift+key_j"};
    QTest::newRow("new key H") << ShortcutId::kFindPrevious << "Ctrl+Shift+H"
                               << QStringList{"ctrl+shift+h", "ctrl+shift+key_h"};
    // Has a chord to show, but is disabled, so Binds is false and the terminal keeps the key.
    QTest::newRow("disabled, shown only") << ShortcutId::kEqualize << "Ctrl+Shift+=" << QStringList{};
    QTest::newRow("disabled, no chord") << ShortcutId::kSplitLeft << "" << QStringList{};
    QTest::newRow("disabled, no chord either") << ShortcutId::kSplitUp << "" << QStringList{};
    QTest::newRow("no key") << ShortcutId::kProjectSettings << "" << QStringList{};
  }
  void ShownAndUnbound() {
    QFETCH(ShortcutId, id);
    QFETCH(QString, shown);
    QFETCH(QStringList, triggers);
    QCOMPARE(NativeChord(id), shown);
    QCOMPARE(Q(LinuxTerminalTriggers(id)), triggers);
    // The triggers already equal the expected ones here, so this also fails for a row whose entry
    // binds a key that KeyNames does not know.
    QCOMPARE(Binds(id), !triggers.isEmpty());
  }

  // Where the Linux chord keeps the original key, the terminal names are the
  // table's own for that key.
  void TriggersUseTheTablesKeyNames() {
    for (ShortcutId id : AllIds()) {
      const Shortcut& s = Get(id);
      // These two are on J and H on Linux instead of the table's own key, so their names cannot
      // match it.
      if (!Binds(id) || id == ShortcutId::kNextNeedingAttention || id == ShortcutId::kFindPrevious) continue;
      std::vector<std::string> triggers = LinuxTerminalTriggers(id);
      // at() throws for a key that the table of names lacks, which fails the test instead of
      // passing over the entry.
      const std::vector<std::string>& names = TerminalKeyNames().at(s.key);
      QCOMPARE(triggers.size(), names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        // Only the key is compared, since the modifiers differ on Linux. The "+" makes the whole
        // name match: "ctrl+shift+arrow_left" ends with "left" but not with "+left". The order of
        // the names counts as well.
        QVERIFY2(triggers[i].ends_with("+" + names[i]), triggers[i].c_str());
      }
    }
  }

  // Every entry with a key has a Linux chord but the two disabled splits;
  // an entry without a key has none.
  void EveryKeyedEntryHasAChord() {
    for (const Shortcut& s : All()) {
      // An entry left out of kChords by mistake has an empty sequence while none is false, and
      // fails here by name. Enabling one of the splits with a chord means taking it out of this
      // condition.
      bool none = s.key.empty() || s.id == ShortcutId::kSplitLeft || s.id == ShortcutId::kSplitUp;
      QVERIFY2(KeySequence(s.id).isEmpty() == none, RawValue(s.id).data());
      // LinuxTerminalTriggers and FinalChords read only the first chord of a sequence, so a second
      // one would go unnoticed by both.
      QVERIFY2(KeySequence(s.id).count() <= 1, RawValue(s.id).data());
    }
  }

  void UnbindList() {
    std::vector<std::string> all = LinuxUnbindTriggers();
    // The list follows table order with two names for each letter key, so the first two entries,
    // Switch Workspace and Command Palette, fill the first four places.
    QCOMPARE(Q({all.begin(), all.begin() + 4}),
             (QStringList{"ctrl+shift+p", "ctrl+shift+key_p", "ctrl+alt+shift+p", "ctrl+alt+shift+key_p"}));
    // A set drops repeats, so a smaller size means that two entries gave the same trigger.
    QCOMPARE(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    for (const std::string& t : all) QVERIFY2(!t.starts_with("super+"), t.c_str());
  }

  void NoTwoCommandsShareAChord() {
    std::map<int, QString> seen;
    for (const auto& [label, chord] : FinalChords()) {
      // toCombined puts modifiers and key into one number, so Ctrl+1 and Alt+1 stay apart. emplace
      // leaves an existing element alone, so on a clash it->second is the label of the earlier
      // command and the message names both.
      auto [it, fresh] = seen.emplace(chord.toCombined(), label);
      QVERIFY2(fresh, qPrintable(label + " and " + it->second + " share " + QKeySequence(chord).toString()));
    }
  }

  // Ctrl with one of these keys sends a control byte that programs in the
  // terminal read; Shift held makes it ours.
  void NoTerminalControlByte() {
    // Terminals keep the low five bits of such a character: Ctrl+[ turns 0x5b into 0x1b, which is
    // Escape. Letters work the same way and are tested as a range below.
    const std::set<Qt::Key> control_keys = {Qt::Key_BracketLeft, Qt::Key_BracketRight, Qt::Key_Backslash,
                                            Qt::Key_Slash,       Qt::Key_At,           Qt::Key_AsciiCircum,
                                            Qt::Key_Underscore,  Qt::Key_Space};
    for (const auto& [label, chord] : FinalChords()) {
      // Compares for Ctrl alone. Ctrl+Shift+[ is passed over, while Ctrl+9, Ctrl+Tab and
      // Ctrl+Return are looked at and allowed, as their keys are not in the set.
      if (chord.keyboardModifiers() != Qt::ControlModifier) continue;
      Qt::Key key = chord.key();
      QVERIFY2(!(key >= Qt::Key_A && key <= Qt::Key_Z) && !control_keys.count(key), qPrintable(label));
    }
  }

  void NoDesktopKey() {
    const Qt::KeyboardModifiers ctrl_alt = Qt::ControlModifier | Qt::AltModifier;
    // Matched as whole chords, modifiers included: Ctrl+Alt+T is refused, but Ctrl+Alt+Shift+T,
    // which New Agent Session uses, is a different number and passes.
    const std::set<int> desktop = {
        (ctrl_alt | Qt::Key_T).toCombined(),
        (ctrl_alt | Qt::Key_Delete).toCombined(),
        (Qt::AltModifier | Qt::Key_F4).toCombined(),
        (Qt::AltModifier | Qt::Key_Tab).toCombined(),
        (Qt::AltModifier | Qt::ShiftModifier | Qt::Key_Tab).toCombined(),
        (ctrl_alt | Qt::ShiftModifier | Qt::Key_R).toCombined(),
        (Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_U).toCombined(),
    };
    // Refused only together with both Ctrl and Alt, so the pane keys (Alt+Left) and the workspace
    // keys (Ctrl+Shift+Down) pass.
    const std::set<Qt::Key> arrows = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
    for (const auto& [label, chord] : FinalChords()) {
      Qt::KeyboardModifiers mods = chord.keyboardModifiers();
      // Qt reports the Super key as MetaModifier on Linux; no chord may use it, whatever the other
      // keys are.
      QVERIFY2(!(mods & Qt::MetaModifier), qPrintable(label));
      QVERIFY2(!desktop.count(chord.toCombined()), qPrintable(label));
      // Ctrl+Alt+arrows, with or without Shift, move between workspaces.
      QVERIFY2(!((mods & ctrl_alt) == ctrl_alt && arrows.count(chord.key())), qPrintable(label));
      // Alt+Shift alone switches the keyboard layout.
      QVERIFY2(mods != (Qt::AltModifier | Qt::ShiftModifier), qPrintable(label));
    }
  }
};

QTEST_MAIN(LinuxKeysTest)
#include "linux_keys_test.moc"
