// The palette's rows over a mirror fed by hand: workspace order, titles and
// subtitles, what the query searches; command rows with their exclusions,
// recency and disabled rows; the first selection; the recency record in a
// real settings file.
#include "app/Corvane/Palette/palette_model.h"

#include <QSettings>
#include <QTest>

#include "app/Corvane/Palette/command_recency.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "core/internal/testsupport/temp_dir.h"

using namespace corvane::palette;
using corvane::shortcuts::ShortcutId;
namespace v1 = corvane::v1;
namespace shortcuts = corvane::shortcuts;
using std::chrono::hours;
using std::chrono::seconds;

namespace {

constexpr hours kDay(24);

v1::Workspace Ws(const std::string& id, const std::string& project, v1::WorkspaceKind kind, const std::string& name,
                 const std::string& branch, const std::string& title, int64_t viewed = 0) {
  v1::Workspace w;
  w.set_id(id);
  w.set_project_id(project);
  w.set_kind(kind);
  w.set_name(name);
  w.set_branch(branch);
  w.set_title(title);
  if (viewed) w.mutable_last_viewed_at()->set_seconds(viewed);
  return w;
}

// One project "orvik" and seven workspaces, one of them archived.
void Feed(corvane::state::DaemonState& state) {
  v1::Snapshot s;
  v1::Project* p = s.add_projects();
  p->set_id("p1");
  p->set_name("orvik");
  const auto checkout = v1::WORKSPACE_KIND_CHECKOUT, worktree = v1::WORKSPACE_KIND_WORKTREE;
  *s.add_workspaces() = Ws("w-a", "p1", checkout, "orvik-main", "main", "");
  *s.add_workspaces() = Ws("w-b", "p1", checkout, "orvik", "", "");
  *s.add_workspaces() = Ws("w-c", "p1", worktree, "fix", "hotfix-77", "Fix login", 100);
  *s.add_workspaces() = Ws("w-d", "p1", worktree, "feature", "feat", "", 200);
  v1::Workspace archived = Ws("w-e", "p1", worktree, "old", "old", "", 300);
  archived.mutable_archived_at()->set_seconds(5);
  *s.add_workspaces() = archived;
  *s.add_workspaces() = Ws("w-f", "gone", worktree, "loose", "", "");
  *s.add_workspaces() = Ws("w-0", "p1", worktree, "zeta", "z", "");
  state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(s));
}

QStringList Titles(const std::vector<Item>& rows) {
  QStringList out;
  for (const Item& r : rows) out << r.title;
  return out;
}

}  // namespace

class PaletteModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void WorkspaceRows() {
    corvane::state::DaemonState state(std::chrono::system_clock::now());
    Feed(state);
    const std::vector<std::string> order = {"w-b", "w-a", "w-f", "w-a"};
    std::vector<Item> rows = WorkspaceItems(state, order, "", std::string("w-a"));
    // Current, then viewed (latest first), then sidebar position, then the
    // workspace missing from the sidebar; the archived one never.
    QCOMPARE(Titles(rows), QStringList({"main", "feature", "Fix login", "orvik", "loose", "zeta"}));
    QCOMPARE(rows[0].subtitle, QString::fromUtf8("orvik · checkout"));
    QCOMPARE(rows[1].subtitle, QString::fromUtf8("orvik · feat"));
    QCOMPARE(rows[2].subtitle, QString::fromUtf8("orvik · hotfix-77"));
    QCOMPARE(rows[3].subtitle, QString("orvik"));
    QCOMPARE(rows[4].subtitle, QString());
    QVERIFY(rows[0].target == Target::Workspace("w-a"));
    QVERIFY(rows[0].chord.isEmpty() && rows[0].enabled);
    QCOMPARE(DefaultSelection(rows, Mode::kWorkspaces, " \t"), std::optional<size_t>(1));

    // Without a current workspace the viewed ones lead.
    QCOMPARE(Titles(WorkspaceItems(state, order, "", std::nullopt)).first(), QString("feature"));
  }

  void WorkspaceQuery() {
    corvane::state::DaemonState state(std::chrono::system_clock::now());
    Feed(state);
    // The project name is searched: every workspace of "orvik" matches.
    QCOMPARE(WorkspaceItems(state, {}, "orv", std::nullopt).size(), size_t(5));
    // The title outranks order; the branch is never searched.
    QCOMPARE(Titles(WorkspaceItems(state, {}, "login", std::nullopt)), QStringList({"Fix login"}));
    QVERIFY(WorkspaceItems(state, {}, "hotfix", std::nullopt).empty());
    QVERIFY(WorkspaceItems(state, {}, QString(10000, u'q'), std::nullopt).empty());
    std::vector<Item> one = WorkspaceItems(state, {}, "zeta", std::nullopt);
    QCOMPARE(one.size(), size_t(1));
    QCOMPARE(DefaultSelection(one, Mode::kWorkspaces, ""), std::optional<size_t>(0));
  }

  // Outside texts show escaped (a control, a bidirectional override, a
  // line separator); the query still matches the raw title.
  void RowsShowOutsideTextEscaped() {
    corvane::state::DaemonState state(std::chrono::system_clock::now());
    v1::Snapshot s;
    v1::Project* p = s.add_projects();
    p->set_id("p1");
    p->set_name("app\u202Echeckout");
    *s.add_workspaces() = Ws("w1", "p1", v1::WORKSPACE_KIND_WORKTREE, "n", "topic\u2028two", "fix\x1b[31m\x07it");
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(s));
    std::vector<Item> rows = WorkspaceItems(state, {}, "", std::nullopt);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].title, QString::fromUtf8("fix\u241b[31m\u2407it"));
    QCOMPARE(rows[0].subtitle, QString::fromUtf8("app\uFFFDcheckout \u00B7 topic\u2424two"));
    QCOMPARE(WorkspaceItems(state, {}, "fix\x1b", std::nullopt).size(), size_t(1));
  }

  void CommandRows() {
    const auto now = std::chrono::system_clock::now();
    std::vector<Item> rows = CommandItems(shortcuts::All(), {}, now, "");
    // 64 less the two palette commands, 18 slots and the sheet key.
    QCOMPARE(rows.size(), size_t(43));
    for (const Item& r : rows) {
      QVERIFY(r.target.kind == Target::Kind::kCommand);
      QVERIFY(r.target.command != ShortcutId::kCommandPalette && r.target.command != ShortcutId::kSwitchWorkspace &&
              r.target.command != ShortcutId::kConfirm && r.target.command != ShortcutId::kSelectTab3 &&
              r.target.command != ShortcutId::kSelectWorkspace9);
      QVERIFY(r.subtitle.isEmpty());
    }
    QCOMPARE(rows[0].title, QString("Show Main Window"));
    QCOMPARE(rows[0].chord, shortcuts::NativeChord(ShortcutId::kShowMainWindow));
    // Disabled rows trail, in their own rank order.
    QCOMPARE(Titles({rows.end() - 3, rows.end()}), QStringList({"Split Left", "Split Up", "Equalize"}));
    QVERIFY(!rows.back().enabled);

    // "e": Equalize scores best of all but stays behind every enabled row.
    std::vector<Item> e = CommandItems(shortcuts::All(), {}, now, "e");
    QCOMPARE(Titles({e.end() - 2, e.end()}), QStringList({"Equalize", "Split Left"}));
    QVERIFY(e[e.size() - 3].enabled);

    // A recent run lifts a command over equal scores; an old one does not.
    std::map<ShortcutId, TimePoint> recency = {{ShortcutId::kToggleZoom, now - kDay},
                                               {ShortcutId::kFind, now - 31 * kDay}};
    std::vector<Item> lifted = CommandItems(shortcuts::All(), recency, now, "");
    QCOMPARE(lifted[0].title, QString("Toggle Zoom"));
    QCOMPARE(lifted[1].title, QString("Show Main Window"));
    QCOMPARE(DefaultSelection(lifted, Mode::kCommands, ""), std::optional<size_t>(0));
  }

  void Boost_data() {
    QTest::addColumn<int>("age_hours");
    QTest::addColumn<int>("want");
    QTest::newRow("just now") << 0 << 6;
    QTest::newRow("1 day") << 24 << 5;
    QTest::newRow("7 days") << 7 * 24 << 3;
    QTest::newRow("14 days, half rounds up") << 14 * 24 << 2;
    QTest::newRow("21 days") << 21 * 24 << 1;
    QTest::newRow("26 days") << 26 * 24 << 0;
    QTest::newRow("30 days") << 30 * 24 << 0;
    QTest::newRow("31 days") << 31 * 24 << 0;
    QTest::newRow("in the future") << -48 << 6;
  }
  void Boost() {
    QFETCH(int, age_hours);
    QFETCH(int, want);
    const auto now = std::chrono::system_clock::now();
    QCOMPARE(RecencyBoost(now - hours(age_hours), now), want);
    QCOMPARE(RecencyBoost(std::nullopt, now), 0);
  }

  void Selection() {
    const Item on{Target::Command(ShortcutId::kFind), "Find", "", "", true};
    const Item off{Target::Command(ShortcutId::kEqualize), "Equalize", "", "", false};
    QCOMPARE(DefaultSelection({}, Mode::kCommands, ""), std::nullopt);
    QCOMPARE(DefaultSelection({off, off}, Mode::kCommands, ""), std::nullopt);
    QCOMPARE(DefaultSelection({off, on}, Mode::kCommands, ""), std::optional<size_t>(1));
    QCOMPARE(DefaultSelection({on, on}, Mode::kWorkspaces, "x"), std::optional<size_t>(0));
    QCOMPARE(DefaultSelection({on, on}, Mode::kCommands, ""), std::optional<size_t>(0));
  }

  void Recency() {
    corvane::testsupport::TempDir dir;
    const QString file = QString::fromStdString(dir.path()) + "/corvane.conf";
    const TimePoint now = std::chrono::system_clock::time_point(seconds(1'800'000'000));
    {
      QSettings settings(file, QSettings::IniFormat);
      CommandRecency recency(settings);
      QVERIFY(recency.Entries(now).empty());
      recency.Record(ShortcutId::kSplitRight, now - 40 * kDay);
      recency.Record(ShortcutId::kFind, now - kDay);
      // A key that names no command, as another version might leave it.
      QVariantMap stored = settings.value(kCommandRecencyKey).toMap();
      stored.insert("noSuchCommand", 1.0);
      settings.setValue(kCommandRecencyKey, stored);
    }
    QSettings settings(file, QSettings::IniFormat);
    CommandRecency recency(settings);
    auto entries = recency.Entries(now);
    QCOMPARE(entries.size(), size_t(1));
    QVERIFY(entries.at(ShortcutId::kFind) == now - kDay);
    recency.Record(ShortcutId::kToggleZoom, now);
    QCOMPARE(settings.value(kCommandRecencyKey).toMap().keys(), QStringList({"find", "toggleZoom"}));

    // Values of another shape read as empty and are replaced.
    for (const QVariant& bad : {QVariant("garbage"), QVariant(QVariantMap{{"find", "yesterday"}}),
                                QVariant(QVariantList{1.0, 2.0})}) {
      settings.setValue(kCommandRecencyKey, bad);
      QVERIFY(recency.Entries(now).empty());
      recency.Record(ShortcutId::kFind, now);
      QCOMPARE(recency.Entries(now).size(), size_t(1));
    }
  }
};

QTEST_APPLESS_MAIN(PaletteModelTest)
#include "palette_model_test.moc"
