// The unread list: grouping and order, the ids Mark All Read sends, ages,
// names and footers, as tables.
#include "app/Corvane/Window/unread_list.h"

#include <QTest>
#include <limits>

#include "app/Corvane/Sidebar/sidebar_fixture.h"

namespace v1 = corvane::v1;
using corvane::sidebar::testing::Fixture;
using corvane::window::AllIds;
using corvane::window::Footer;
using corvane::window::SourceOf;
using corvane::window::TitleLine;
using corvane::window::UnreadAge;
using corvane::window::UnreadRow;
using corvane::window::UnreadRows;

namespace {

// Builds a notification with readable defaults: Note("A1", "a", 36000) is titled "title A1" and
// sits in workspace "w-a". An empty title argument also takes the default, so a case that needs an
// empty title has to clear it afterwards.
v1::SessionNotification Note(const std::string& id, const std::string& session, int64_t at,
                             const std::string& title = "", const std::string& workspace = "") {
  v1::SessionNotification n;
  n.set_id(id);
  n.set_session_id(session);
  n.set_workspace_id(workspace.empty() ? "w-" + session : workspace);
  n.set_title(title.empty() ? "title " + id : title);
  n.mutable_at()->set_seconds(at);
  return n;
}

// "newest:id,id" per row.
std::string Describe(const std::vector<UnreadRow>& rows) {
  std::string out;
  for (const UnreadRow& row : rows) {
    if (!out.empty()) out += " ";
    out += row.newest.id() + ":";
    for (size_t i = 0; i < row.ids.size(); ++i) out += (i ? "," : "") + row.ids[i];
  }
  return out;
}

std::string Join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

}  // namespace

class UnreadListTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The table passes its input oldest first, straight to UnreadRows. In the first case A2 arrives
  // after B1, so session a's row moves behind b's; the ids then follow row order, B1,A1,A2, and
  // not arrival order A1,B1,A2.
  void Grouping() {
    struct Case {
      const char* name;
      std::vector<v1::SessionNotification> in;
      std::string rows;
      std::string mark_all;
    };
    const Case cases[] = {
        {"a session's row moves to the end with its newest",
         {Note("A1", "a", 36000), Note("B1", "b", 36060), Note("A2", "a", 36120)}, "B1:B1 A2:A1,A2", "B1,A1,A2"},
        {"no session: a row of its own each",
         {Note("X", "", 1, "", "w-a"), Note("A1", "a", 2), Note("Y", "", 3, "", "w-a")}, "X:X A1:A1 Y:Y", "X,A1,Y"},
        {"nothing", {}, "", ""},
    };
    for (const Case& c : cases) {
      // AllIds reads the very rows just described, so both expectations concern one grouping.
      auto rows = UnreadRows(c.in);
      QCOMPARE(Describe(rows), c.rows);
      QCOMPARE(Join(AllIds(rows)), c.mark_all);
    }

    // Equal times: the mirror sorts by id, so the greater id is newest.
    Fixture f;
    *f.snapshot().add_notifications() = Note("n2", "a", 5);
    *f.snapshot().add_notifications() = Note("n1", "a", 5);
    *f.snapshot().add_notifications() = Note("n0", "b", 0);
    // Index 2 is n0, the last one added. Without any time it is still expected ahead of the two at
    // second 5.
    f.snapshot().mutable_notifications(2)->clear_at();
    QCOMPARE(Describe(UnreadRows(f.State().UnreadOldestFirst())), std::string("n0:n0 n2:n1,n2"));
  }

  // The clock is a constant, 1000000 s after the epoch, so each age is exact and no case depends
  // on when the test runs.
  void Ages() {
    const auto epoch = std::chrono::system_clock::time_point{};
    const auto now = epoch + std::chrono::seconds(1000000);
    struct Case {
      int64_t ago;
      const char* want;
    };
    // Pairs sit on either side of a change of unit: 4 and 5, 59 and 60, 3599 and 3600, 86399 and
    // 86400. Units are cut, not rounded: 169200 s is 47 hours and still "1d". A time 10 s ahead of
    // the clock reads "now".
    const Case cases[] = {
        {4, "now"},    {5, "5s"},     {59, "59s"},   {60, "1m"},   {119, "1m"},  {3599, "59m"},
        {3600, "1h"},  {86399, "23h"}, {86400, "1d"}, {169200, "1d"}, {-10, "now"},
    };
    for (const Case& c : cases) {
      google::protobuf::Timestamp at;
      at.set_seconds(1000000 - c.ago);
      QCOMPARE(UnreadAge(at, now), std::string(c.want));
    }
    // Fractions truncate toward zero: 4.9 s is still "now".
    google::protobuf::Timestamp frac;
    // Five seconds back plus 0.1 s forward.
    frac.set_seconds(1000000 - 5);
    frac.set_nanos(100000000);
    QCOMPARE(UnreadAge(frac, now), std::string("now"));
    // An absent time is the epoch; times beyond 64-bit seconds do not crash.
    QCOMPARE(UnreadAge(google::protobuf::Timestamp{}, now), std::string("11d"));
    google::protobuf::Timestamp far;
    far.set_seconds(std::numeric_limits<int64_t>::min());
    // The true difference, 1000000 plus 2^63, does not fit in 64 bits. The expected age is the one
    // at the largest value, 9223372036854775807 / 86400 = 106751991167300 days.
    QCOMPARE(UnreadAge(far, now), std::to_string(std::numeric_limits<int64_t>::max() / 86400) + "d");
    far.set_seconds(std::numeric_limits<int64_t>::max());
    QCOMPARE(UnreadAge(far, now), std::string("now"));
  }

  // Checks the two texts together because they depend on each other: with a known workspace the
  // title belongs in the footer, without one it becomes the heading and the footer must not repeat
  // it.
  void NamesAndFooters() {
    Fixture f;
    f.Project("p", "app");
    // A project that exists but has no name; the row is expected to show no project at all.
    f.Project("q", "");
    auto& main = f.Workspace("w-main", "p");
    main.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    main.set_name("checkout");
    main.set_branch("main");
    auto& bare = f.Workspace("w-bare", "q");
    bare.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    bare.set_name("checkout");
    auto& tree = f.Workspace("w-tree", "nowhere");
    tree.set_branch("feature");
    auto& titled = f.Workspace("w-titled", "p");
    // Holds an escape and a bell character, which must come out as visible symbols.
    titled.set_title("Fix\x1b]0;pwned\x07");
    const auto& state = f.State();

    struct Case {
      const char* name;
      std::vector<v1::SessionNotification> group;
      std::string place;  // "workspace · project", or the title line
      std::string footer;
    };
    v1::SessionNotification hostile = Note("h", "s", 1, "Done\u202E\r\nrm -rf", "w-titled");
    v1::SessionNotification untitled = Note("u", "s", 1, "", "w-unknown");
    // Note filled in "title u"; removing it leads to the fallback heading "Notification".
    untitled.clear_title();
    const Case cases[] = {
        {"checkout by branch, with project", {Note("1", "s", 1, "Waiting", "w-main")}, "main · app", "Waiting"},
        {"checkout without branch by name, unnamed project", {Note("1", "s", 1, "T", "w-bare")}, "checkout", "T"},
        {"worktree by name though it has a branch, unknown project", {Note("1", "s", 1, "T", "w-tree")}, "w-tree",
         "T"},
        {"two in the group", {Note("1", "s", 1, "old", "w-main"), Note("2", "s", 2, "new", "w-main")}, "main · app",
         "new · +1 more"},
        {"hostile title and name escaped", {hostile}, "Fix\u241b]0;pwned\u2407 · app",
         "Done\uFFFD\u240D\u240Arm -rf"},
        {"unknown workspace, empty title, one id: no footer", {untitled}, "Notification", ""},
        {"unknown workspace, three ids", {Note("1", "s", 1, "a", "w-x"), Note("2", "s", 2, "b", "w-x"),
                                         Note("3", "s", 3, "c", "w-x")}, "c", "+2 more"},
    };
    for (const Case& c : cases) {
      auto rows = UnreadRows(c.group);
      // Every case is one group. QCOMPARE leaves the function on a mismatch, so rows[0] below is
      // not read from an empty list.
      QCOMPARE(rows.size(), size_t(1));
      auto source = SourceOf(rows[0].newest, state);
      std::string place = source ? source->workspace + (source->project ? " · " + *source->project : "")
                                 : TitleLine(rows[0].newest);
      QCOMPARE(place, c.place);
      QCOMPARE(Footer(rows[0], source), c.footer);
    }
  }
};

// No widgets are created, so a core application without a display is enough. The test class is
// declared in this .cc, which is why its moc output is included here.
QTEST_GUILESS_MAIN(UnreadListTest)
#include "unread_list_test.moc"
