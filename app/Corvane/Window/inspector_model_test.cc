// The inspector's model over a real mirror and sidebar controller, with the
// recording fake for its refresh; and its pure texts as tables.
#include "app/Corvane/Window/inspector_model.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Window/inspector_texts.h"

using corvane::sidebar::SidebarController;
using corvane::sidebar::testing::Fixture;
using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
using corvane::window::InspectorModel;
using corvane::window::InspectorTexts;
using corvane::window::ProjectList;
namespace v1 = corvane::v1;
using Opt = std::optional<std::string>;

namespace {

// An upper limit for the QTRY waits, which end as soon as the future has finished; only a failing
// test takes this long.
constexpr int kWaitMs = 5000;

// Project p ("app", polling on) with w1 (sessions a, b) and w2 on forge host
// github.com, whose account is fine; the mirror connected.
struct Rig {
  // Members are destroyed in reverse order, and the order here relies on it: the model goes before
  // the sidebar and the fixture's state it refers to, and the settings go before the directory
  // that holds their file.
  QTemporaryDir dir;
  QSettings defaults{dir.path() + "/corvane.conf", QSettings::IniFormat};
  Fixture f;
  std::unique_ptr<SidebarController> sidebar;
  std::unique_ptr<InspectorModel> model;

  Rig() {
    // The snapshot is filled before the sidebar and the model are built, so both start from a
    // mirror that already has these entries. The order of the calls also fixes the indexes used
    // later: w1 is workspace 0 and w2 is 1, a is session 0 and b is 1.
    f.Project("p", "app").set_pr_polling(true);
    f.Workspace("w1", "p", 1).set_forge_host("github.com");
    f.Session("a", "w1", 1);
    f.Session("b", "w1", 2);
    f.Workspace("w2", "p", 2).set_forge_host("github.com");
    v1::ForgeHost* host = f.snapshot().add_forge_hosts();
    host->set_host("github.com");
    host->set_state(v1::FORGE_HOST_STATE_OK);
    sidebar = std::make_unique<SidebarController>(f.State(), defaults);
    model = std::make_unique<InspectorModel>(*sidebar, f.State());
  }
  // Gives a reference into the snapshot, not into the mirror, so an edit needs Apply() before the
  // model can be expected to see it. Don't keep the reference over an erase from the list. An
  // unknown id ends the program through qFatal, which is why no return follows.
  v1::Workspace& Ws(const std::string& id) {
    for (v1::Workspace& w : *f.snapshot().mutable_workspaces()) {
      if (w.id() == id) return w;
    }
    qFatal("no workspace %s", id.c_str());
  }
  // Called for its effect, with the result dropped: it carries the edits made to the snapshot over
  // to the state the model reads.
  void Apply() { f.State(); }
  void Select(const std::string& id) { sidebar->Select(id, true); }
  // "-" stands for no workspace here, and in the tables below for an empty optional.
  std::string Shown() {
    const v1::Workspace* w = model->Workspace();
    return w ? w->id() : "-";
  }
};

v1::StackLayer Layer(const std::string& branch, uint64_t number) {
  v1::StackLayer l;
  l.set_branch(branch);
  l.set_number(number);
  return l;
}

}  // namespace

// Each slot builds its own Rig where it needs one, so no selection or failure carries over from
// one test to the next. A slot whose name ends in _data fills the table for the slot of the same
// name, which Qt Test then runs once per row.
class InspectorModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void WorkspaceFollowsTheSelectedRow() {
    Rig r;
    QCOMPARE(r.Shown(), "-");
    r.Select("w1/b");  // a session row: its workspace
    QCOMPARE(r.Shown(), "w1");
    r.Select("w2");
    QCOMPARE(r.Shown(), "w2");

    // The mirror's latest copy is what is read.
    QSignalSpy inputs(r.model.get(), &InspectorModel::InputsChanged);
    // The spy was made after the last Select, so what it counts comes from this edit and not from
    // the selection.
    r.Ws("w2").set_branch("moved");
    r.Apply();
    QVERIFY(!inputs.isEmpty());
    QCOMPARE(r.model->Workspace()->branch(), "moved");

    // Other workspaces' changes, and sessions under a workspace row, are not
    // the inspector's business; sessions under a session row are.
    inputs.clear();
    // Both edits travel in one Apply while "w2" is selected. The workspace edit is stopped by
    // NoteSelectedEntry, as w2's entry is equal to the kept one, and the session edit by the
    // missing "/" in the selection. The count must therefore be exactly 0.
    r.Ws("w1").set_branch("elsewhere");
    r.f.snapshot().mutable_sessions(0)->set_title("renamed");
    r.Apply();
    QCOMPARE(inputs.count(), 0);
    r.Select("w1/a");
    // Select has itself just emitted InputsChanged, so the spy is emptied again before the edit
    // that is to be counted.
    inputs.clear();
    // Session 1 is b while the selected row is a: with a session row selected, a change to any
    // session counts, not only to the selected one.
    r.f.snapshot().mutable_sessions(1)->set_title("again");
    r.Apply();
    QCOMPARE(inputs.count(), 1);
    r.Select("w2");

    // A workspace that left the mirror: nothing, before the sidebar drops
    // the stale selection.
    auto* list = r.f.snapshot().mutable_workspaces();
    // Index 1 is w2, the selected workspace.
    list->erase(list->begin() + 1);
    r.Apply();
    // The selection still names w2, but the lookup gives null, and each answer below is what its
    // function returns for a null workspace.
    QCOMPARE(r.sidebar->selection(), Opt("w2"));
    QCOMPARE(r.Shown(), "-");
    QVERIFY(!r.model->Stack());
    QCOMPARE(r.model->Host(), "");
    QVERIFY(r.model->ProjectPullRequests() == ProjectList());
  }

  void StackNeedsALayer() {
    Rig r;
    r.Select("w1");
    // mutable_stack() creates the message, so has_stack() is true from here on. StackOf must still
    // give null until a layer is added, and the project's list stays visible for just as long.
    r.Ws("w1").mutable_stack()->set_base_branch("main");  // a stack message without layers
    r.Apply();
    QVERIFY(!r.model->Stack());
    QVERIFY(r.model->ProjectPullRequestsShown());
    *r.Ws("w1").mutable_stack()->add_layers() = Layer("a", 1);
    r.Apply();
    QVERIFY(r.model->Stack());
    QCOMPARE(r.model->Stack()->layers_size(), 1);
    QVERIFY(!r.model->ProjectPullRequestsShown());
  }

  // Each row describes workspace w2 and one account entry for github.com, followed by the four
  // expected answers. In pr_host, "-" means no pull request at all, while an empty text means a
  // pull request whose host is empty.
  void HostsAndTheProjectList_data() {
    QTest::addColumn<QString>("forge_host");  // of the workspace
    QTest::addColumn<QString>("pr_host");     // of its pull request; "-" for none
    QTest::addColumn<int>("account");         // the mirror's state of github.com; -1 for no entry
    QTest::addColumn<bool>("polling");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("not_set_up");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("shown");
    auto row = [](const char* name, const char* forge, const char* pr, int account, bool polling, const char* host,
                  const char* nsu, const char* list, bool shown) {
      // The values must come in the order in which the columns were added, with matching types;
      // account is a plain int because its column is one.
      QTest::newRow(name) << QString(forge) << QString(pr) << account << polling << QString(host)
                          << QString(nsu) << QString(list) << shown;
    };
    row("account fine, polling on", "github.com", "-", v1::FORGE_HOST_STATE_OK, true, "github.com", "-",
        "list p app", true);
    // Signed out and rate limited both take the default branch of NotSetUpHostOf, so the list is
    // still offered.
    row("signed out still lists", "github.com", "-", v1::FORGE_HOST_STATE_SIGNED_OUT, true, "github.com", "-",
        "list p app", true);
    row("rate limited still lists", "github.com", "-", v1::FORGE_HOST_STATE_RATE_LIMITED, true, "github.com",
        "-", "list p app", true);
    row("not set up", "github.com", "-", v1::FORGE_HOST_STATE_NOT_SET_UP, true, "github.com", "github.com",
        "notSetUp github.com", false);
    row("unspecified counts as not set up", "github.com", "-", v1::FORGE_HOST_STATE_UNSPECIFIED, true,
        "github.com", "github.com", "notSetUp github.com", false);
    // With -1 the mirror gets no entry for github.com, which must read the same as an entry that
    // is not set up.
    row("a host the mirror lacks", "github.com", "-", -1, true, "github.com", "github.com",
        "notSetUp github.com", false);
    row("polling off", "github.com", "-", v1::FORGE_HOST_STATE_OK, false, "github.com", "-", "off", false);
    // Host() takes "h" from the pull request, but the project's list starts from the workspace's
    // forge host, which is empty, so its kind is none.
    row("no forge host but a pull request's", "", "h", v1::FORGE_HOST_STATE_OK, true, "h", "-", "none", false);
    // Two hosts are in play: links must point to the pull request's host, while the list is still
    // worked out from github.com. It is available but not shown, because a pull request takes its
    // place.
    row("the pull request's host wins", "github.com", "ghe.example.com", v1::FORGE_HOST_STATE_OK, true,
        "ghe.example.com", "-", "list p app", false);
    // The host falls back to github.com, yet the list stays hidden: having a pull request is what
    // hides it, whatever its host says.
    row("a pull request with an empty host", "github.com", "", v1::FORGE_HOST_STATE_OK, true, "github.com",
        "-", "list p app", false);
  }
  void HostsAndTheProjectList() {
    QFETCH(QString, forge_host);
    QFETCH(QString, pr_host);
    QFETCH(int, account);
    QFETCH(bool, polling);
    Rig r;
    v1::Workspace& w = r.Ws("w2");
    w.set_forge_host(forge_host.toStdString());
    if (pr_host != "-") w.mutable_change_request()->set_host(pr_host.toStdString());
    r.f.snapshot().mutable_projects(0)->set_pr_polling(polling);
    // Removes the entry the Rig added, so that the account column alone decides what the mirror
    // knows about github.com.
    r.f.snapshot().clear_forge_hosts();
    if (account >= 0) {
      v1::ForgeHost* h = r.f.snapshot().add_forge_hosts();
      h->set_host("github.com");
      h->set_state(static_cast<v1::ForgeHostState>(account));
    }
    r.Apply();
    r.Select("w2");
    QCOMPARE(r.Shown(), "w2");

    // QTEST compares with the named column of the current row, so the expected columns need no
    // QFETCH.
    QTEST(QString::fromStdString(r.model->Host()), "host");
    QTEST(QString::fromStdString(r.model->NotSetUpHost().value_or("-")), "not_set_up");
    ProjectList list = r.model->ProjectPullRequests();
    QString text;
    // Flattens the kind and the fields that go with it into one text, so that a single column can
    // state the whole expected result, such as "list p app".
    switch (list.kind) {
      case ProjectList::Case::kNone: text = "none"; break;
      case ProjectList::Case::kOff: text = "off"; break;
      case ProjectList::Case::kNotSetUp: text = "notSetUp " + QString::fromStdString(list.host); break;
      case ProjectList::Case::kList:
        text = "list " + QString::fromStdString(list.project + " " + list.name);
        break;
    }
    QTEST(text, "list");
    QTEST(r.model->ProjectPullRequestsShown(), "shown");
  }

  // Each refused row aims at one way in which a link can mention the host without pointing to it,
  // or point to it without being an https link.
  void OpenableUrl_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("openable");
    auto row = [](const char* name, const char* link, const char* host, bool ok) {
      QTest::newRow(name) << QString::fromUtf8(link) << QString::fromUtf8(host) << ok;
    };
    row("https on the host", "https://github.com/o/r/pull/1", "github.com", true);
    row("letter case differs", "https://GitHub.COM/o/r/pull/1", "github.com", true);
    row("scheme in capitals", "HTTPS://github.com/o/r", "GITHUB.com", true);
    row("http", "http://github.com/o/r/pull/1", "github.com", false);
    row("a CI provider's page", "https://ci.example.com/build/7", "github.com", false);
    row("empty host", "https://github.com/o/r", "", false);
    row("not a URL", "github.com/o/r", "github.com", false);
    row("empty link", "", "github.com", false);
    row("no host name", "https:///o/r", "github.com", false);
    // What stands before the "@" is user info, so the host of this URL is evil.example. The next
    // two rows put github.com at the front of a longer name and into the query; comparing the
    // whole parsed host refuses all three.
    row("user info before another host", "https://github.com@evil.example/x", "github.com", false);
    row("the host as a suffix", "https://github.com.evil.example/x", "github.com", false);
    row("the host only in the query", "https://evil.example/?u=github.com", "github.com", false);
    row("percent-encoded host", "https://git%68ub.com/o/r", "github.com", false);
    // The two sides differ in letter case and use a non-ASCII letter. Both become
    // xn--bcher-kva.example in the ASCII form, and so they match.
    row("an international host name", "https://b\u00fccher.example/x", "B\u00dcCHER.example", true);
    row("javascript", "javascript:alert(1)//github.com", "github.com", false);
    // The host name is the right one here, so only the scheme check refuses the link.
    row("file", "file://github.com/etc/passwd", "github.com", false);
    // The hex escape ends before the "r", which is no hex digit, so the link holds the single
    // character U+0001 followed by "r".
    row("a control character in the link", "https://github.com/o\x01r", "github.com", false);
    // QUrl::host() leaves the port out, so it takes no part in the comparison.
    row("a port is fine", "https://github.com:443/o/r", "github.com", true);
  }
  void OpenableUrl() {
    QFETCH(QString, link);
    QFETCH(QString, host);
    std::optional<QUrl> url = InspectorModel::OpenableUrl(link.toStdString(), host.toStdString());
    QTEST(url.has_value(), "openable");
    if (url) QCOMPARE(url->scheme().toLower(), "https");
  }

  void Drift_data() {
    QTest::addColumn<int>("ahead");
    QTest::addColumn<int>("behind");
    QTest::addColumn<QString>("text");
    QTest::newRow("one ahead") << 1 << 0 << "1 local commit not pushed";
    QTest::newRow("both") << 3 << 2 << "3 local commits not pushed \u00b7 Remote has newer commits";
    QTest::newRow("behind only, no count") << 0 << 5 << "Remote has newer commits";
    QTest::newRow("level") << 0 << 0 << "-";
    // The columns are int, and the cast to uint32_t in the test turns -1 into 4294967295. The
    // expected text shows that the count is printed as unsigned.
    QTest::newRow("largest counts") << -1 << -1
                                    << "4294967295 local commits not pushed \u00b7 Remote has newer commits";
  }
  void Drift() {
    QFETCH(int, ahead);
    QFETCH(int, behind);
    v1::GitStatus git;
    git.set_ahead_upstream(static_cast<uint32_t>(ahead));
    git.set_behind_upstream(static_cast<uint32_t>(behind));
    QTEST(QString::fromStdString(InspectorModel::Drift(&git).value_or("-")), "text");
    QVERIFY(!InspectorModel::Drift(nullptr));
  }

  void ChecksSummary_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("pending");
    // The number of single checks added to the message, apart from the counters. The summary must
    // not depend on it.
    QTest::addColumn<int>("checks");
    QTest::addColumn<QString>("text");
    QTest::newRow("all three parts") << 5 << 3 << 1 << 1 << 0 << "3/5 passed \u00b7 1 failing \u00b7 1 pending";
    QTest::newRow("passed alone") << 2 << 2 << 0 << 0 << 0 << "2/2 passed";
    // Three checks are listed but total is 0, so there is no summary: the counters decide, not the
    // list.
    QTest::newRow("total 0 with checks") << 0 << 0 << 0 << 0 << 3 << "-";
    QTest::newRow("sixty checks") << 60 << 57 << 2 << 1 << 60 << "57/60 passed \u00b7 2 failing \u00b7 1 pending";
    QTest::newRow("pending only") << 4 << 0 << 0 << 4 << 4 << "0/4 passed \u00b7 4 pending";
  }
  void ChecksSummary() {
    QFETCH(int, total);
    QFETCH(int, passed);
    QFETCH(int, failed);
    QFETCH(int, pending);
    QFETCH(int, checks);
    v1::CISummary ci;
    ci.set_total(static_cast<uint32_t>(total));
    ci.set_passed(static_cast<uint32_t>(passed));
    ci.set_failed(static_cast<uint32_t>(failed));
    ci.set_pending(static_cast<uint32_t>(pending));
    for (int i = 0; i < checks; ++i) ci.add_checks()->set_name("c" + std::to_string(i));
    QTEST(QString::fromStdString(InspectorModel::ChecksSummary(ci).value_or("-")), "text");
    const std::string header = InspectorTexts::ChecksHeader(ci);
    // The header is the word "Checks" followed by the same summary, or the word alone when total
    // is 0, so both texts are held to the same rule.
    QCOMPARE(header, total == 0 ? "Checks" : "Checks \u00b7 " + InspectorModel::ChecksSummary(ci).value_or(""));
  }

  void AFailureStaysWithItsWorkspace() {
    Rig r;
    RecordingCommands fake;
    r.Select("w1");
    QFuture<void> done = r.model->Refresh(fake);
    // The recorded call stays open until the test answers or fails it by its index, which lets the
    // test look at the model in the middle of a refresh.
    QVERIFY(r.model->IsRefreshing());
    QCOMPARE(fake.CallLines(), (std::vector<std::vector<std::string>>{{"RefreshChangeRequests", "w1", "<none>"}}));
    // The selection moves while the call runs: the failure is still w1's.
    r.Select("w2");
    // IsRefreshing() asks about the selected workspace, so it is false for w2 although w1's call
    // is still running.
    QVERIFY(!r.model->IsRefreshing());
    QVERIFY(fake.Fail(0, DaemonError{DaemonError::Kind::kFailed, "gh: \x1b[31mboom\nagain"}.ToError()));
    // Runs the event loop until the future from Refresh has finished. That future belongs to the
    // last continuation, so refreshing is already clear when the next line reads it.
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), kWaitMs);
    QVERIFY(!r.model->refreshing());
    QCOMPARE(r.model->refresh_error()->workspace, "w1");
    QCOMPARE(r.model->RefreshMessage(), std::nullopt);  // w2 is shown
    // A session row resolves to its workspace, so w1's failure shows here too. The escape
    // character and the line break of the message come back as the visible signs U+241B and
    // U+240A.
    r.Select("w1/a");
    QCOMPARE(r.model->RefreshMessage(), Opt("gh: \u241b[31mboom\u240aagain"));
    // Leaving w1 and coming back must not lose the message: the selection only hides it.
    r.Select("w2");
    r.Select("w1");
    QVERIFY(r.model->RefreshMessage());

    // Any refresh that starts clears it, whichever workspace it is for.
    r.Select("w2");
    QFuture<void> next = r.model->Refresh(fake);
    QVERIFY(!r.model->refresh_error());
    // Index 1, because the failed call of w1 was recorded as 0.
    QVERIFY(fake.Answer(1));
    QTRY_VERIFY_WITH_TIMEOUT(next.isFinished(), kWaitMs);
    r.Select("w1");
    QVERIFY(!r.model->RefreshMessage());
    QVERIFY(!r.model->refreshing());
  }

  void OneRefreshInFlight() {
    Rig r;
    RecordingCommands fake;
    // Made before the first Refresh, so that the final count covers the dropped calls as well as
    // the one that ran.
    QSignalSpy marks(r.model.get(), &InspectorModel::RefreshingChanged);
    QVERIFY(r.model->Refresh(fake).isFinished());  // nothing selected: no call
    QCOMPARE(fake.calls().size(), size_t(0));
    r.Select("w1");
    QFuture<void> first = r.model->Refresh(fake);
    QVERIFY(r.model->Refresh(fake).isFinished());  // dropped
    r.Select("w2");
    QVERIFY(r.model->Refresh(fake).isFinished());  // another workspace's: dropped too
    QCOMPARE(fake.calls().size(), size_t(1));
    QCOMPARE(r.model->refreshing(), Opt("w1"));
    QVERIFY(fake.Answer(0));
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), kWaitMs);
    QVERIFY(!r.model->refreshing());
    QVERIFY(!r.model->refresh_error());
    // Only the accepted call reaches SetRefreshing, once to set w1 and once to clear it. A higher
    // count would mean that a dropped call had touched the mark.
    QCOMPARE(marks.count(), 2);  // on, then off
  }
};

// The texts the panel shows, each a table.
class InspectorTextsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Words() {
    // A number outside the named values, as a newer daemon could send. It must give no text and
    // the secondary tint instead of a wrong word.
    const auto unknown_state = static_cast<v1::ChangeState>(99);
    QCOMPARE(InspectorTexts::StateText(v1::CHANGE_STATE_OPEN), Opt("Open"));
    QCOMPARE(InspectorTexts::StateText(v1::CHANGE_STATE_DRAFT), Opt("Draft"));
    QCOMPARE(InspectorTexts::StateText(v1::CHANGE_STATE_MERGED), Opt("Merged"));
    QCOMPARE(InspectorTexts::StateText(v1::CHANGE_STATE_CLOSED), Opt("Closed"));
    QCOMPARE(InspectorTexts::StateText(v1::CHANGE_STATE_UNSPECIFIED), std::nullopt);
    QCOMPARE(InspectorTexts::StateText(unknown_state), std::nullopt);
    QVERIFY(InspectorTexts::StateTint(v1::CHANGE_STATE_MERGED) == corvane::window::Tint::kPurple);
    QVERIFY(InspectorTexts::StateTint(v1::CHANGE_STATE_DRAFT) == corvane::window::Tint::kSecondary);
    QVERIFY(InspectorTexts::StateTint(unknown_state) == corvane::window::Tint::kSecondary);
    QCOMPARE(InspectorTexts::ReviewText(v1::REVIEW_STATE_NONE), std::nullopt);
    QCOMPARE(InspectorTexts::ReviewText(v1::REVIEW_STATE_REQUIRED), Opt("Review required"));
    QCOMPARE(InspectorTexts::ReviewText(v1::REVIEW_STATE_CHANGES_REQUESTED), Opt("Changes requested"));
    QCOMPARE(InspectorTexts::MergeableText(v1::MERGEABLE_UNKNOWN), std::nullopt);
    QCOMPARE(InspectorTexts::MergeableText(v1::MERGEABLE_CONFLICTS), Opt("Has conflicts"));
    QCOMPARE(InspectorTexts::MergeableText(v1::MERGEABLE_BLOCKED), Opt("Blocked"));
    QCOMPARE(InspectorTexts::CiGlyph(v1::CI_STATE_NONE), std::nullopt);
    QCOMPARE(InspectorTexts::CiGlyph(static_cast<v1::CIState>(42)), std::nullopt);
    QCOMPARE(InspectorTexts::CiGlyph(v1::CI_STATE_PENDING)->text, "\u25cf");
    QCOMPARE(InspectorTexts::CiGlyph(v1::CI_STATE_PASSING)->text, "\u2713");
    QCOMPARE(InspectorTexts::CiGlyph(v1::CI_STATE_FAILING)->text, "\u2717");
  }

  void LayersAndPullRequests() {
    // Number 0 stands for a layer without a pull request and reads "not pushed"; with no state or
    // review set either, there is no detail line.
    v1::StackLayer layer = Layer("feat", 0);
    QCOMPARE(InspectorTexts::LayerNumber(layer), "not pushed");
    QCOMPARE(InspectorTexts::LayerDetail(layer), std::nullopt);
    layer.set_number(12);
    layer.set_state(v1::CHANGE_STATE_OPEN);
    layer.set_review(v1::REVIEW_STATE_APPROVED);
    QCOMPARE(InspectorTexts::LayerNumber(layer), "#12");
    QCOMPARE(InspectorTexts::LayerDetail(layer), Opt("Open \u00b7 Approved"));
    // With the state gone, "Approved" must stand alone, without a leading separator.
    layer.set_state(v1::CHANGE_STATE_UNSPECIFIED);
    QCOMPARE(InspectorTexts::LayerDetail(layer), Opt("Approved"));

    v1::ChangeRequest pr;
    QCOMPARE(InspectorTexts::PullRequestHeader(pr), "Pull Request");
    QCOMPARE(InspectorTexts::PullRequestFacts(pr), std::nullopt);
    // The largest 64-bit number must be printed in full; a signed conversion would give -1.
    pr.set_number(std::numeric_limits<uint64_t>::max());
    QCOMPARE(InspectorTexts::PullRequestHeader(pr), "Pull Request #18446744073709551615");
    pr.set_base_branch("main");
    // The literal is split because "b" is a hex digit: in one piece, "\x07b" would be read as a
    // single character. In the result the bidi override becomes U+FFFD and the bell its visible
    // sign U+2407.
    pr.set_head_branch("evil\u202e\x07" "branch");  // a bidi override and a bell
    QCOMPARE(InspectorTexts::Branches(pr), "main \u2190 evil\ufffd\u2407branch");
    pr.set_state(v1::CHANGE_STATE_OPEN);
    pr.set_mergeable(v1::MERGEABLE_YES);
    QCOMPARE(InspectorTexts::PullRequestFacts(pr), Opt("Open \u00b7 Mergeable"));
  }

  void LastUpdated_data() {
    QTest::addColumn<bool>("stale");
    QTest::addColumn<qint64>("seconds");  // since now; or an absolute value, below
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<int>("nanos");
    QTest::addColumn<QString>("text");
    QTest::newRow("two hours") << true << qint64(-7200) << false << 0 << "Last updated 2 hours ago";
    QTest::newRow("yesterday") << true << qint64(-86400) << false << 0 << "Last updated yesterday";
    QTest::newRow("fresh data says nothing") << false << qint64(-7200) << false << 0 << "-";
    // These rows have to be absolute: adding the current time to the largest value would overflow
    // in the test itself.
    QTest::newRow("largest seconds") << true << std::numeric_limits<qint64>::max() << true << 0 << "-";
    QTest::newRow("smallest seconds") << true << std::numeric_limits<qint64>::min() << true << 0 << "-";
    // The last second of year 9999. The expected number is above the 7,973 calendar years in
    // between because it fits years of 365 days: about 2,912,091 days / 365 = 7,978. The next row
    // works the same way from the first second of year 1.
    QTest::newRow("year 9999") << true << qint64(253402300799) << true << 0 << "Last updated in 7,978 years";
    QTest::newRow("year 1") << true << qint64(-62135596800) << true << 0 << "Last updated 2,027 years ago";
    // A protobuf Timestamp allows nanos from 0 to 999,999,999 only, so -1 makes the time invalid
    // and no text is given, although the seconds are fine.
    QTest::newRow("negative nanos") << true << qint64(-60) << false << -1 << "-";
  }
  void LastUpdated() {
    QFETCH(bool, stale);
    QFETCH(qint64, seconds);
    QFETCH(bool, absolute);
    QFETCH(int, nanos);
    // A fixed time keeps the expected texts the same on any day the test runs, and the fixed
    // locale below does so for the commas in the large numbers.
    const QDateTime now = QDateTime(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC);
    v1::ChangeRequest pr;
    pr.set_stale(stale);
    pr.mutable_fetched_at()->set_seconds(absolute ? seconds : now.toSecsSinceEpoch() + seconds);
    pr.mutable_fetched_at()->set_nanos(nanos);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    QTEST(QString::fromStdString(InspectorTexts::LastUpdated(pr, now, en).value_or("-")), "text");
  }

  // One GitStatus is changed step by step, so each check depends on the fields set before it;
  // moving a line changes what the later ones test.
  void Branch() {
    v1::GitStatus git;
    QVERIFY(!InspectorTexts::ShowsBaseRow(git, "feat"));
    git.set_upstream("origin/feat");
    git.set_base("origin/main");
    QVERIFY(InspectorTexts::ShowsBaseRow(git, "feat"));
    git.set_base("origin/feat");
    QVERIFY(!InspectorTexts::ShowsBaseRow(git, "feat"));  // the upstream
    // Without an upstream the base "origin/feat" can no longer match it, so it has to be
    // recognised from the branch name alone.
    git.set_upstream("");
    QVERIFY(!InspectorTexts::ShowsBaseRow(git, "feat"));  // origin/ and the branch
    git.set_base("feat");
    QVERIFY(!InspectorTexts::ShowsBaseRow(git, "feat"));
    // The base is still "feat", but an empty branch name matches nothing, so the same status now
    // shows the row.
    QVERIFY(InspectorTexts::ShowsBaseRow(git, ""));  // detached HEAD
    QCOMPARE(InspectorTexts::Counts(0, 0), "\u21910 \u21930");
    QCOMPARE(InspectorTexts::Counts(3, 12), "\u21913 \u219312");
    QCOMPARE(InspectorTexts::CountsSpoken("origin/\x1bmain", 1, 2), "origin/\u241bmain: 1 ahead, 2 behind");

    v1::CICheck check;
    check.set_url("https://ci.example.com/7");
    // The link is a working https address on another host than the one asked for, so the help
    // names the expected host instead of offering to open the page. Further down, the same check
    // with a github.com address gets the other text.
    QCOMPARE(InspectorTexts::CheckHelp(check, "github.com"), "No page on github.com");
    QCOMPARE(InspectorTexts::CheckHelp(check, "bad\nhost"), "No page on bad\u240ahost");
    check.set_url("https://github.com/o/r/runs/7");
    QCOMPARE(InspectorTexts::CheckHelp(check, "github.com"), "Open the check's page");
  }
};

// Each test class needs its own qExec. The results are joined with "|=", so the second class runs
// even when the first has failures, and the exit status is nonzero if either reports one.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  int status = 0;
  {
    InspectorModelTest t;
    status |= QTest::qExec(&t, argc, argv);
  }
  {
    InspectorTextsTest t;
    status |= QTest::qExec(&t, argc, argv);
  }
  return status;
}

#include "inspector_model_test.moc"
