// The two naming rules as tables of the cases that decide between steps.
#include "app/Corvane/State/display_title.h"

#include <QTest>

using corvane::state::SessionTitle;
using corvane::state::WorkspaceTitle;
namespace v1 = corvane::v1;

// Each slot ending in _data fills a table, and Qt Test then runs the slot of the same name without
// that ending once per row. Columns are fetched by name and type, so addColumn and QFETCH must
// agree on both.
class DisplayTitleTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Session_data() {
    QTest::addColumn<QString>("custom");
    // False passes a null session, so the row's display, title, agent and role are then never
    // looked at.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("want");
    // Held as int because a value streamed into a row must have its column's type; an int column
    // also lets rows carry 0 and 42.
    const int agent = v1::SESSION_ROLE_AGENT, shell = v1::SESSION_ROLE_SHELL, server = v1::SESSION_ROLE_SERVER;
    QTest::newRow("custom over display") << "build" << true << "claude" << "t" << "claude" << agent << "build";
    // One blank is not empty, so it wins over "claude"; trimming custom before the test would make
    // this row give "claude".
    QTest::newRow("blank custom wins") << " " << true << "claude" << "" << "" << agent << " ";
    // Fixes the order of the first two steps: with the null check ahead of custom, this would give
    // "session".
    QTest::newRow("custom without session") << "build" << false << "" << "" << "" << 0 << "build";
    QTest::newRow("no session") << "" << false << "" << "" << "" << 0 << "session";
    QTest::newRow("display title") << "" << true << "claude" << "t" << "codex" << agent << "claude";
    QTest::newRow("blank display title") << "" << true << " " << "t" << "" << agent << " ";
    // The agent kind is set as well, so trying SessionName before the title would give "codex".
    QTest::newRow("title") << "" << true << "" << "fix tests" << "codex" << shell << "fix tests";
    // Kind and role disagree here: reading the role first would give "shell".
    QTest::newRow("agent kind whatever role") << "" << true << "" << "" << "codex" << shell << "codex";
    QTest::newRow("agent role") << "" << true << "" << "" << "" << agent << "agent";
    QTest::newRow("shell role") << "" << true << "" << "" << "" << shell << "shell";
    QTest::newRow("server role") << "" << true << "" << "" << "" << server << "server";
    QTest::newRow("unspecified role") << "" << true << "" << "" << "" << 0 << "session";
    QTest::newRow("unknown role") << "" << true << "" << "" << "" << 42 << "session";
  }
  void Session() {
    QFETCH(QString, custom);
    QFETCH(bool, present);
    QFETCH(QString, display);
    QFETCH(QString, title);
    QFETCH(QString, agent);
    QFETCH(int, role);
    QFETCH(QString, want);
    v1::Session s;
    s.set_display_title(display.toStdString());
    s.set_title(title.toStdString());
    s.set_agent_kind(agent.toStdString());
    // The cast lets a number without an enumerator through, so 42 reaches the default branch of
    // SessionName.
    s.set_role(static_cast<v1::SessionRole>(role));
    QCOMPARE(QString::fromStdString(SessionTitle(custom.toStdString(), present ? &s : nullptr)), want);
  }

  void Workspace_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("want");
    const int checkout = v1::WORKSPACE_KIND_CHECKOUT, worktree = v1::WORKSPACE_KIND_WORKTREE;
    QTest::newRow("worktree title") << worktree << "Tidy" << "b" << "n" << "Tidy";
    QTest::newRow("checkout title") << checkout << "Tidy" << "main" << "n" << "Tidy";
    QTest::newRow("blank title") << checkout << " " << "main" << "n" << " ";
    // The branch is filled but the kind is not a checkout, so the name wins; dropping the kind
    // test would give "fix".
    QTest::newRow("worktree name over branch") << worktree << "" << "fix" << "quick-fox" << "quick-fox";
    QTest::newRow("checkout branch") << checkout << "" << "main" << "checkout" << "main";
    QTest::newRow("checkout without branch") << checkout << "" << "" << "checkout" << "checkout";
    // Only the checkout kind opens the branch step, so kind 0 passes over "main" just as a
    // worktree does.
    QTest::newRow("unspecified kind") << 0 << "" << "main" << "n" << "n";
    // Unlike a session, a workspace has no fixed word to fall back on, so the empty name comes out
    // as it is.
    QTest::newRow("all empty") << checkout << "" << "" << "" << "";
  }
  void Workspace() {
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, branch);
    QFETCH(QString, name);
    QFETCH(QString, want);
    v1::Workspace w;
    w.set_kind(static_cast<v1::WorkspaceKind>(kind));
    w.set_title(title.toStdString());
    w.set_branch(branch.toStdString());
    w.set_name(name.toStdString());
    QCOMPARE(QString::fromStdString(WorkspaceTitle(w)), want);
  }
};

// Runs without an application object, which these pure functions do not need. The moc output is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_APPLESS_MAIN(DisplayTitleTest)
#include "display_title_test.moc"
