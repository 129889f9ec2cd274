// The table as the original platform writes it: its glyphs, triggers and key
// codes, case by case.
#include "app/Corvane/Shortcuts/shortcut_table.h"

#include <QTest>

using namespace corvane::shortcuts;

namespace {

// Converts to a QStringList because QCOMPARE on two of those reports the first element that
// differs.
QStringList Q(const std::vector<std::string>& v) {
  QStringList out;
  for (const std::string& s : v) out << QString::fromStdString(s);
  return out;
}

}  // namespace

// Lets the data columns below carry a ShortcutId through Qt's meta-type system to QFETCH. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ShortcutId)

class ShortcutTableTest : public QObject {
  Q_OBJECT

 private slots:
  // Ties the enum, AllIds, the joined table and the raw names to one order. The size comes first,
  // since a failed QCOMPARE leaves the function before All()[i] could run past the end.
  void EveryIdHasItsPlace() {
    QCOMPARE(All().size(), kShortcutCount);
    for (size_t i = 0; i < kShortcutCount; ++i) {
      ShortcutId id = AllIds()[i];
      QCOMPARE(static_cast<size_t>(id), i);
      QCOMPARE(All()[i].id, id);
      QCOMPARE(Get(id).id, id);
      // The round trip also shows that names are unique: for a duplicate, the search would return
      // the earlier id.
      QCOMPARE(IdFromRawValue(RawValue(id)), std::optional<ShortcutId>(id));
    }
    QCOMPARE(RawValue(ShortcutId::kSwitchWorkspace), std::string_view("switchWorkspace"));
    QCOMPARE(RawValue(ShortcutId::kSettings), std::string_view("settings"));
    QCOMPARE(IdFromRawValue("SwitchWorkspace"), std::nullopt);
    QCOMPARE(IdFromRawValue("switchworkspace"), std::nullopt);
    QCOMPARE(IdFromRawValue(""), std::nullopt);
  }

  // Checks the two generated runs, which share their digits and differ in title and modifier, and
  // then the scope of every entry.
  void NumberedRunsAndScopes() {
    for (int n = 1; n <= 9; ++n) {
      const Shortcut& w = Get(WorkspaceSlots()[n - 1]);
      const Shortcut& t = Get(TabSlots()[n - 1]);
      QCOMPARE(QString::fromStdString(w.title), QString("Select Workspace %1").arg(n));
      QCOMPARE(QString::fromStdString(t.title), QString("Select Tab %1").arg(n));
      QCOMPARE(w.key, std::to_string(n));
      QCOMPARE(t.key, std::to_string(n));
      // The braces turn the enumerator into uint32_t, as QCOMPARE wants both sides to have the
      // same type.
      QCOMPARE(w.modifiers, uint32_t{kControlFlag});
      QCOMPARE(t.modifiers, uint32_t{kCommandFlag});
    }
    QCOMPARE(Get(ShortcutId::kSplitUp).title, std::string("Split Up"));
    QCOMPARE(Get(ShortcutId::kRenameTab).title, std::string("Rename Tab\u2026"));
    for (const Shortcut& s : All()) {
      // Comparing the two conditions catches both mistakes: kConfirm without the sheet scope, and
      // another entry with it.
      QCOMPARE(s.scope == Scope::kSheet, s.id == ShortcutId::kConfirm);
    }
  }

  // Qt Test pairs this with ChordAndTriggers by the _data suffix: it builds the rows first, then
  // runs the test once for each row.
  void ChordAndTriggers_data() {
    QTest::addColumn<ShortcutId>("id");
    QTest::addColumn<QString>("chord");
    QTest::addColumn<QStringList>("triggers");
    QTest::newRow("switchWorkspace") << ShortcutId::kSwitchWorkspace << "⌘P" << QStringList{"super+p", "super+key_p"};
    QTest::newRow("commandPalette") << ShortcutId::kCommandPalette << "⇧⌘P"
                                    << QStringList{"super+shift+p", "super+shift+key_p"};
    // Keys without a character have a single terminal name, so rows like this expect one trigger
    // where letters, digits and signs expect two.
    QTest::newRow("nextWorkspace") << ShortcutId::kNextWorkspace << "⌃⌘↓" << QStringList{"super+ctrl+arrow_down"};
    QTest::newRow("previousTab") << ShortcutId::kPreviousTab << "⌃⇧⇥" << QStringList{"ctrl+shift+tab"};
    QTest::newRow("nextTab") << ShortcutId::kNextTab << "⌃⇥" << QStringList{"ctrl+tab"};
    QTest::newRow("selectWorkspace1") << ShortcutId::kSelectWorkspace1 << "⌃1" << QStringList{"ctrl+1", "ctrl+digit_1"};
    QTest::newRow("selectTab9") << ShortcutId::kSelectTab9 << "⌘9" << QStringList{"super+9", "super+digit_9"};
    QTest::newRow("settings") << ShortcutId::kSettings << "⌘," << QStringList{"super+,", "super+comma"};
    QTest::newRow("focusLeft") << ShortcutId::kFocusLeft << "⌥⌘←" << QStringList{"super+alt+arrow_left"};
    QTest::newRow("expandAll") << ShortcutId::kExpandAll << "⌃⌘]"
                               << QStringList{"super+ctrl+]", "super+ctrl+bracket_right"};
    QTest::newRow("confirm, a sheet's key, still unbound") << ShortcutId::kConfirm << "⌘↩" << QStringList{"super+enter"};
    QTest::newRow("toggleZoom") << ShortcutId::kToggleZoom << "⇧⌘↩" << QStringList{"super+shift+enter"};
    QTest::newRow("renameTab") << ShortcutId::kRenameTab << "⌃⇧R" << QStringList{"ctrl+shift+r", "ctrl+shift+key_r"};
    // Disabled: the chord stays, nothing binds.
    QTest::newRow("splitLeft") << ShortcutId::kSplitLeft << "⌥⌘D" << QStringList{};
    QTest::newRow("splitUp") << ShortcutId::kSplitUp << "⌥⇧⌘D" << QStringList{};
    // Also shows that upper-casing leaves a sign such as "=" as it is.
    QTest::newRow("equalize") << ShortcutId::kEqualize << "⇧⌘=" << QStringList{};
    // No key at all.
    for (ShortcutId id : {ShortcutId::kShowUsage, ShortcutId::kArchiveWorkspace, ShortcutId::kDeleteWorkspace,
                          ShortcutId::kCleanup, ShortcutId::kProjectSettings}) {
      // newRow takes a C string; data() serves because a raw value views a whole literal,
      // including its terminating null.
      QTest::newRow(RawValue(id).data()) << id << "" << QStringList{};
    }
  }
  void ChordAndTriggers() {
    QFETCH(ShortcutId, id);
    QFETCH(QString, chord);
    QFETCH(QStringList, triggers);
    QCOMPARE(QString::fromStdString(Chord(Get(id))), chord);
    QCOMPARE(Q(TerminalTriggers(Get(id))), triggers);
  }

  // Covers the joined list and the completeness of the maps, which the rows above can't show for
  // keys they don't use.
  void UnbindListAndUnusedKeys() {
    std::vector<std::string> all = UnbindTriggers();
    // Guards the begin() + 4 that follows. The first two entries have two names each, which makes
    // the four expected triggers.
    QVERIFY(all.size() > 4);
    QCOMPARE(Q({all.begin(), all.begin() + 4}),
             (QStringList{"super+p", "super+key_p", "super+shift+p", "super+shift+key_p"}));
    QVERIFY(std::find(all.begin(), all.end(), "super+enter") != all.end());
    // This would be Split Left's trigger; it is missing because that entry is disabled.
    QVERIFY(std::find(all.begin(), all.end(), "super+alt+key_d") == all.end());

    // Backspace is used by no entry, yet has a code, a name and a glyph.
    std::string bs(kBackspace);
    QCOMPARE(UsKeyCodes().at(bs), 51);
    QCOMPARE(TerminalKeyNames().at(bs), std::vector<std::string>{"backspace"});
    QCOMPARE(KeyGlyphs().at(bs), std::string("⌫"));
    // 14 letters, 10 digits, 4 signs and 7 keys without a printable character make 35.
    QCOMPARE(UsKeyCodes().size(), size_t{35});
    QCOMPARE(KeyGlyphs().size(), size_t{7});
    // Every key an entry uses has a code and terminal names.
    for (const Shortcut& s : All()) {
      if (s.key.empty()) continue;
      // The raw name is the failure message, so a missing key points to its entry.
      QVERIFY2(UsKeyCodes().count(s.key) == 1, RawValue(s.id).data());
      QVERIFY2(TerminalKeyNames().count(s.key) == 1, RawValue(s.id).data());
    }
  }

  void KeyCodeMatch_data() {
    QTest::addColumn<ShortcutId>("id");
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<bool>("matches");
    // 35 is the code of "p", the key of kSwitchWorkspace; the rows below vary the flags or the
    // code around this match.
    QTest::newRow("exact") << ShortcutId::kSwitchWorkspace << 35 << uint{kCommandFlag} << true;
    QTest::newRow("caps lock and keypad ignored")
        << ShortcutId::kSwitchWorkspace << 35 << uint{kCommandFlag | 0x10000 | 0x200000 | 0x800000} << true;
    QTest::newRow("extra shift") << ShortcutId::kSwitchWorkspace << 35 << uint{kCommandFlag | kShiftFlag} << false;
    QTest::newRow("other key") << ShortcutId::kSwitchWorkspace << 2 << uint{kCommandFlag} << false;
    QTest::newRow("arrow") << ShortcutId::kNextWorkspace << 125 << uint{kCommandFlag | kControlFlag} << true;
    // Code 0 belongs to "a" and the flags equal the entry's 0, so only the failed key lookup keeps
    // this from matching.
    QTest::newRow("no key matches nothing") << ShortcutId::kShowUsage << 0 << uint{0} << false;
  }
  void KeyCodeMatch() {
    QFETCH(ShortcutId, id);
    QFETCH(int, code);
    QFETCH(uint, flags);
    QFETCH(bool, matches);
    QCOMPARE(MatchesKeyCode(Get(id), code, flags), matches);
  }
};

// Runs without a GUI application, so no display is needed. The moc include must follow because the
// test class is declared in this source file.
QTEST_GUILESS_MAIN(ShortcutTableTest)
#include "shortcut_table_test.moc"
