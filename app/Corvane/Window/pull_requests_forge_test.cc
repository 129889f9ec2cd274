// The pull-request list through the real orvikd, a real repository and a
// fake GitHub on 127.0.0.1 reached through a fake gh, which also serves
// origin over HTTPS: the segments and rows the list shows for a project
// with open pull requests, "Check Out Here" switching the checkout, a
// merged pull request's workspace offered for clean-up and archived, and a
// merged review's workspace offered by the clean-up sheet and removed.
#include <QCheckBox>
#include <QDBusConnection>
#include <QDir>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <mutex>

#include "app/Corvane/Sheets/cleanup_model.h"
#include "app/Corvane/Sheets/cleanup_sheet.h"
#include "app/Corvane/Sheets/creation_daemon_rig.h"
#include "app/Corvane/Window/creation_flows.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/Window/pull_request_actions.h"
#include "app/Corvane/Window/pull_request_parts.h"
#include "app/Corvane/Window/pull_request_row.h"
#include "app/Corvane/Window/pull_requests_view.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "core/internal/github/fake_github.h"

using corvane::sheets::CleanupModel;
using corvane::sheets::CleanupSheet;
using corvane::sheets::testing::CreationRig;
using corvane::sheets::testing::kDaemonWaitMs;
using corvane::window::CreationFlows;
using corvane::window::MainWindowController;
using corvane::window::PullRequestActions;
using corvane::window::PullRequestLists;
using corvane::window::PullRequestRow;
using corvane::window::PullRequestSegments;
using corvane::window::PullRequestsModel;
using corvane::window::PullRequestsView;
namespace github = corvane::github;
namespace v1 = corvane::v1;

namespace {

// octo/tool: #1..#4 open, in the order the forge sends them; #2 and #4 by
// the viewer, #1 asks for its review.
// The heads the served origin carries, by number; "c…c" for the others.
std::mutex heads_mutex;
// Runs the pull-request list, the check-out action and the clean-up code against a real orvikd
// whose forge is the fake server in this process. FakeGitHub calls Answer for its replies, which
// are built from heads, merged_branch and merged_number, so a test changes what the forge reports
// by writing these under heads_mutex. ForgeRig prepares the fake gh, the daemon, the repository
// and the project in that order, and leaves project empty when a step it depends on fails, which
// is why the tests check it first. These globals outlive a test, so one that reports a merge has
// to take it back.
std::map<int, std::string> heads;
// The branch whose pull request, #9, has been merged.
std::string merged_branch;
// An open pull request the forge now reports as merged; 0 for none.
int merged_number = 0;

// Node compares the number with its own under the same lock. Numbers start at 1, so 0 makes the
// listed pull requests open again.
void SetMerged(int number) {
  std::lock_guard lock(heads_mutex);
  merged_number = number;
}

// Builds the merged #9, which is outside the numbers 1 to 4 that Lists and the lookup by number
// know. It can therefore be found by its head branch alone. It takes no lock itself, as its caller
// already holds heads_mutex.
QJsonObject Merged(const std::string& branch, const std::string& head) {
  return QJsonObject{{"number", 9},
                     {"url", "https://github.com/octo/tool/pull/9"},
                     {"title", "Finished change"},
                     {"state", "MERGED"},
                     {"isDraft", false},
                     {"mergeable", "UNKNOWN"},
                     {"baseRefName", "main"},
                     {"headRefName", QString::fromStdString(branch)},
                     {"headRefOid", QString::fromStdString(head)},
                     {"headRepositoryOwner", QJsonObject{{"login", "octo"}}},
                     {"author", QJsonObject{{"login", "octo"}}},
                     {"isCrossRepository", false},
                     {"additions", 1},
                     {"deletions", 0},
                     {"createdAt", "2026-01-01T00:00:00Z"},
                     {"mergedAt", "2026-01-02T00:00:00Z"},
                     {"closedAt", "2026-01-02T00:00:00Z"}};
}

// Builds one of the open pull requests from its number. Takes heads_mutex, so it must not be
// called with that lock held: std::mutex is not recursive.
QJsonObject Node(int n) {
  const QString number = QString::number(n);
  // Forty characters, the length of a SHA-1 commit id, stand in for a head that the served origin
  // does not carry.
  std::string head(40, 'c');
  bool merged = false;
  {
    std::lock_guard lock(heads_mutex);
    // contains comes first because operator[] would insert an empty head for a missing number and
    // replace the default.
    if (heads.contains(n)) head = heads[n];
    merged = n == merged_number;
  }
  // Even numbers are by octo, the login that Answer gives for the viewer, which agrees with the
  // Mine list. The number is also the last digit of the creation day, so it must stay between 1
  // and 9 for a valid date.
  return QJsonObject{{"number", n},
                     {"url", "https://github.com/octo/tool/pull/" + number},
                     {"title", "Change number " + number},
                     {"state", merged ? "MERGED" : "OPEN"},
                     {"isDraft", false},
                     {"mergeable", "MERGEABLE"},
                     {"baseRefName", "main"},
                     {"headRefName", "topic-" + number},
                     {"headRefOid", QString::fromStdString(head)},
                     {"headRepositoryOwner", QJsonObject{{"login", "octo"}}},
                     {"author", QJsonObject{{"login", n % 2 == 0 ? "octo" : "mona"}}},
                     {"isCrossRepository", false},
                     {"additions", n * 3},
                     {"deletions", n},
                     {"createdAt", "2026-01-0" + number + "T00:00:00Z"},
                     {"mergedAt", merged ? QJsonValue("2026-01-09T00:00:00Z") : QJsonValue(QJsonValue::Null)},
                     {"closedAt", merged ? QJsonValue("2026-01-09T00:00:00Z") : QJsonValue(QJsonValue::Null)}};
}

// Builds the reply to the list query. For 1 to 4 this gives review requests {1}, mine {2, 4} and
// the whole list in ascending order, which the row names in ListShowsSegmentsAndRows are compared
// with.
std::string Lists() {
  QJsonArray all, mine, review;
  for (int n = 1; n <= 4; n++) {
    all.append(Node(n));
    if (n % 2 == 0) mine.append(Node(n));
    if (n == 1) review.append(Node(n));
  }
  // The count is taken from the nodes, so the segment labels 1, 2 and 4 follow from the loop
  // above.
  auto list = [](const QJsonArray& nodes) { return QJsonObject{{"issueCount", nodes.size()}, {"nodes", nodes}}; };
  QJsonObject data{{"rateLimit", QJsonObject{{"remaining", 4900}, {"resetAt", "2099-01-01T00:00:00Z"}}},
                   {"repository", QJsonObject{{"defaultBranchRef", QJsonObject{{"name", "main"}}}}},
                   {"rr", list(review)},
                   {"mine", list(mine)},
                   {"all", list(all)}};
  return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact).toStdString();
}

// Serves both the runs of the fake gh and the GraphQL requests. Version, status, viewer and list
// requests return early; what is left may ask for pull requests by number and by branch in one
// query, so both kinds of result are gathered in one repository object.
github::FakeReply Answer(const github::FakeRequest& r) {
  if (!r.gh_args.empty() && r.gh_args[0] == "--version") return {200, {}, "gh version 2.40.1 (2023-12-13)\n"};
  if (r.target != "/graphql") return {200, {}, ""};  // gh auth status
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
  // This login decides who the viewer is, and has to match the author that Node gives even
  // numbers.
  if (body.value("query").toString().contains("viewer")) return {200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
  // The list query is known by its variable "qa"; the lookups below do not carry it.
  if (body.value("variables").toObject().contains("qa")) return {200, {}, Lists()};
  // Single pull requests by number: "nI: pullRequest(number: N)".
  QJsonObject repository{{"defaultBranchRef", QJsonObject{{"name", "main"}, {"target", QJsonObject{{"oid", ""}}}}}};
  // The alias becomes the key of the reply: "n0: pullRequest(number: 4)" puts Node(4) under "n0".
  // Static, so the pattern is built once.
  static const QRegularExpression by_number(R"((n\d+): pullRequest\(number: (\d+)\))");
  for (const auto& m : by_number.globalMatch(body.value("query").toString())) {
    const int n = m.captured(2).toInt();
    // A number outside 1 to 4 gets null, which is how GraphQL answers for a field without a value,
    // instead of failing the whole reply.
    repository[m.captured(1)] = n >= 1 && n <= 4 ? QJsonValue(Node(n)) : QJsonValue::Null;
  }
  // Pull requests by head branch: "$bI" variables.
  const QJsonObject variables = body.value("variables").toObject();
  for (auto it = variables.begin(); it != variables.end(); ++it) {
    // Variables with other first letters are not branches and get no entry in the reply.
    if (!it.key().startsWith('b')) continue;
    QJsonArray nodes;
    // Held to the end of this pass, as both merged_branch and heads[9] are read. Calling Node from
    // here would lock the mutex a second time.
    std::lock_guard lock(heads_mutex);
    if (!merged_branch.empty() && it.value().toString().toStdString() == merged_branch) {
      nodes.append(Merged(merged_branch, heads[9]));
    }
    // A branch without a merged pull request still gets an entry with an empty list, so each
    // branch asked for finds its alias in the reply.
    repository[it.key()] = QJsonObject{{"nodes", nodes}};
  }
  QJsonObject data{{"rateLimit", QJsonObject{{"remaining", 4900}, {"resetAt", "2099-01-01T00:00:00Z"}}},
                   {"repository", repository}};
  return {200, {}, QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact).toStdString()};
}

// Asks git for the commit a ref points to. It works in a checkout and in the bare origin alike,
// and the trimming drops git's newline so that two results can be compared.
QString Head(const QString& repo, const QString& ref) {
  QProcess git;
  git.setWorkingDirectory(repo);
  git.start("git", {"rev-parse", ref});
  git.waitForFinished(60000);
  return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

// A daemon whose login shell puts the fake gh first, and a project whose
// origin is on the fake's host.
struct ForgeRig {
  // The members are ready before this body runs: fake_dir is declared before fake because the fake
  // is given its path.
  ForgeRig() : fake(fake_dir.path().toStdString(), Answer) {
    github::WriteFakeGh(fake_dir.path().toStdString());
    // The profile has to be in place before rig.Start(), since the daemon finds the fake gh
    // through its login shell's PATH.
    QFile profile(rig.live.home.Path() + "/.profile");
    profile.open(QIODevice::WriteOnly);
    // The three values go in through one arg call, which replaces the markers in a single pass; a
    // "%2" within a path would not be taken for a marker. The first is used twice, for PATH and
    // for the log.
    profile.write(QStringLiteral("export PATH=\"%1:$PATH\"\nexport FAKE_GH_URL=\"%2\" FAKE_GH_CA=\"%3\" "
                                 "FAKE_GH_LOG=\"%1/gh.log\"\n")
                      .arg(fake_dir.path(), QString::fromStdString(fake.url()),
                           QString::fromStdString(fake.ca_file()))
                      .toUtf8());
    profile.close();
    rig.Start();
    const QString host = QString::fromStdString(fake.url()).mid(QStringLiteral("https://").size());
    // Told before the project is added, so the daemon already knows the host as a forge when it
    // first meets the project's origin.
    auto set = rig.live.home.Orvik({"forge", "set", host, "--method", "gh"});
    if (set.code != 0) qWarning("forge set: %s", set.err.constData());
    // origin, served by the fake, carries main and #4's head as topic-4
    // and refs/pull/4/head; the checkout trusts the fake's certificate.
    const QString home = rig.live.home.Path();
    const QString bare = fake_dir.path() + "/served/octo/tool.git";
    repo = home + "/tool";
    QDir().mkpath(bare);
    // The first failing step ends the chain. HEAD is pointed at main because the clone of an empty
    // repository may start on another branch. Commits are pushed while origin is still a local
    // path, and the URL is switched to the fake afterwards. The local topic-4 is deleted so that
    // checking out #4 has to create the branch again.
    if (!CreationRig::Git(bare, {"init", "-q", "--bare", "-b", "main"}) ||
        !CreationRig::Git(home, {"clone", "-q", bare, repo}) ||
        !CreationRig::Git(repo, {"symbolic-ref", "HEAD", "refs/heads/main"}) ||
        !CreationRig::Git(repo, {"commit", "-q", "--allow-empty", "-m", "init"}) ||
        !CreationRig::Git(repo, {"push", "-q", "origin", "main"}) ||
        !CreationRig::Git(repo, {"checkout", "-q", "-b", "topic-4"}) ||
        !CreationRig::Git(repo, {"commit", "-q", "--allow-empty", "-m", "four"}) ||
        !CreationRig::Git(repo, {"push", "-q", "origin", "topic-4", "topic-4:refs/pull/4/head"}) ||
        !CreationRig::Git(repo, {"checkout", "-q", "main"}) || !CreationRig::Git(repo, {"branch", "-q", "-D", "topic-4"}) ||
        !CreationRig::Git(repo, {"remote", "set-url", "origin", QString::fromStdString(fake.url()) + "/octo/tool.git"}) ||
        !CreationRig::Git(repo, {"config", "http.sslCAInfo", QString::fromStdString(fake.ca_file())})) {
      return;
    }
    {
      // The head is read from the bare repository, so the commit that Node(4) reports is the one a
      // fetch delivers.
      std::lock_guard lock(heads_mutex);
      heads[4] = Head(bare, "topic-4").toStdString();
    }
    fake.ServeRepositories((fake_dir.path() + "/served").toStdString());
    auto added = rig.live.home.Orvik({"project", "add", repo});
    if (added.code != 0) qWarning("project add: %s", added.err.constData());
    // The command returning does not mean the project has reached this process: it arrives in the
    // state through the stream. On a timeout project stays empty.
    if (!QTest::qWaitFor([&] { return !rig.live.state.projects().empty(); }, kDaemonWaitMs)) return;
    // The rig adds a single project, so the loop merely picks up its id.
    for (const auto& [id, p] : rig.live.state.projects()) project = id;
  }
  // The stream is stopped before any member is destroyed, so it does not deliver into a rig that
  // is coming apart.
  ~ForgeRig() { rig.live.stream.Stop(); }

  CreationRig rig;
  QTemporaryDir fake_dir;
  github::FakeGitHub fake;
  std::string project;
  QString repo;
};

// Joins the rows' accessible names into one string, so a single comparison covers their number,
// order and titles, and a failure prints the whole list.
QString RowNames(const PullRequestsView& view) {
  QStringList names;
  for (PullRequestRow* row : view.rows()) names << row->accessibleName();
  return names.join(", ");
}

}  // namespace

class PullRequestsForgeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ListShowsSegmentsAndRows() {
    ForgeRig f;
    QVERIFY(!f.project.empty());
    PullRequestLists lists;
    PullRequestsView view(PullRequestsView::Inputs{&lists, f.project, "tool", &f.rig.live.state,
                                                   &f.rig.live.commands, true, "", nullptr},
                          {});
    view.resize(320, 600);
    view.show();
    PullRequestsModel* model = lists.ModelFor(f.project);
    // Waits for either outcome: a failed load ends the wait at once, and the next line reports its
    // text instead of a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(model->response().has_value() || model->failure().has_value(), kDaemonWaitMs);
    QVERIFY2(!model->failure(), model->failure().value_or("").c_str());

    // The view rebuilds its parts after a change: look the picker up anew.
    auto button = [&](PullRequestsModel::Segment s) -> QPushButton* {
      auto* picker = view.findChild<PullRequestSegments*>();
      return picker != nullptr ? picker->button(s) : nullptr;
    };
    // Gives an empty string while no picker exists, so QTRY_COMPARE tries again rather than
    // following a null pointer.
    auto label = [&](PullRequestsModel::Segment s) { return button(s) != nullptr ? button(s)->text() : QString(); };
    QTRY_COMPARE(label(PullRequestsModel::Segment::kReviewRequested), "To review 1");
    QCOMPARE(label(PullRequestsModel::Segment::kMine), "Mine 2");
    QCOMPARE(label(PullRequestsModel::Segment::kAllOpen), "All open 4");

    struct Case {
      PullRequestsModel::Segment segment;
      QString rows;
    };
    const std::vector<Case> cases = {
        {PullRequestsModel::Segment::kReviewRequested, "#1 Change number 1"},
        {PullRequestsModel::Segment::kMine, "#2 Change number 2, #4 Change number 4"},
        {PullRequestsModel::Segment::kAllOpen,
         "#1 Change number 1, #2 Change number 2, #3 Change number 3, #4 Change number 4"},
    };
    for (const Case& c : cases) {
      // A previous click may have led to a rebuild, so the button is awaited and fetched again
      // instead of being kept across passes.
      QTRY_VERIFY(button(c.segment) != nullptr);
      button(c.segment)->click();
      QTRY_COMPARE(RowNames(view), c.rows);
    }
  }

  void CheckOutHereSwitchesAfterTheQuestion() {
    ForgeRig f;
    QVERIFY(!f.project.empty());
    QTemporaryDir dir;
    // The settings live in a temporary file, so the run neither reads nor changes the user's own,
    // and the welcome is marked as seen beforehand.
    QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
    settings.setValue(MainWindowController::kWelcomeSeenKey, true);
    corvane::vitrel::TerminalApp::Options t;
    // No connection of this name was opened, so the terminal gets an unconnected bus and stays off
    // the desktop's session bus.
    t.bus = QDBusConnection(QStringLiteral("none"));
    corvane::vitrel::TerminalApp terminal(std::move(t));
    MainWindowController::Options o;
    // The options hold plain pointers. The settings, the terminal and the rig are declared before
    // the window, so they outlive it.
    o.state = &f.rig.live.state;
    o.commands = &f.rig.live.commands;
    o.terminal = &terminal;
    o.launcher = corvane::state::PaneLauncher{ORVIK_BIN};
    o.settings = &settings;
    o.beep = [] {};
    auto window = std::make_unique<MainWindowController>(std::move(o));
    auto* flows = new CreationFlows(window.get(), &f.rig.live.state, &f.rig.live.commands);
    auto* actions = new PullRequestActions(window.get(), flows, &f.rig.live.state, &f.rig.live.commands);
    actions->Install();
    window->ShowInFront();

    // Uses the window's own lists, so the model is the one the window shows for this project.
    PullRequestsModel* model = window->pull_requests().ModelFor(f.project);
    model->Load(f.project, false, &f.rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(model->response().has_value() || model->failure().has_value(), kDaemonWaitMs);
    QVERIFY2(!model->failure(), model->failure().value_or("").c_str());
    // Kept as a copy, since the model's response may be replaced while the check-out runs.
    std::optional<v1::ProjectPullRequest> four;
    for (const v1::ProjectPullRequest& pr : model->response()->all_open().items())
      if (pr.change_request().number() == 4) four = pr;
    QVERIFY(four.has_value());
    // The daemon may name a local branch for the pull request; if it does not, the head branch's
    // name is expected.
    const QString branch = QString::fromStdString(four->local_branch().empty() ? "topic-4" : four->local_branch());

    actions->CheckOut(*four, f.project);
    // CheckOut asks before it switches, so nothing has changed yet at this point. The question
    // names the current branch and the one to come.
    QTRY_VERIFY(actions->question() != nullptr);
    QCOMPARE(actions->question()->text(), "Switch tool from main to " + branch + "?");
    for (QAbstractButton* b : actions->question()->buttons())
      if (b->text() == "Switch") b->click();
    // Reads the checkout's branch from the streamed state, so it changes once the daemon has
    // reported the switch. Empty if the project has no checkout there.
    auto checkout_branch = [&] {
      for (const v1::Workspace& w : f.rig.live.state.WorkspacesIn(f.project))
        if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) return QString::fromStdString(w.branch());
      return QString();
    };
    // An alert ends the wait too, so a failed switch is reported with the alert's own text.
    QTRY_VERIFY_WITH_TIMEOUT(checkout_branch() == branch || flows->alert() != nullptr, kDaemonWaitMs);
    QVERIFY2(flows->alert() == nullptr, qPrintable(flows->alert() ? flows->alert()->informativeText() : ""));
    // Compares commits and not just names: a branch called topic-4 at another commit would pass
    // the wait above but not this.
    QCOMPARE(Head(f.repo, "HEAD"), Head(f.fake_dir.path() + "/served/octo/tool.git", "topic-4"));
    window.reset();
  }
  void MergedWorkspaceIsOfferedAndArchived() {
    ForgeRig f;
    QVERIFY(!f.project.empty());
    auto made = f.rig.live.home.Orvik({"ws", "new", "finished", "--project", "tool"});
    QVERIFY2(made.code == 0, made.err.constData());
    std::optional<v1::Workspace> finished;
    // The search runs again on each try until the stream has brought the workspace. Anything that
    // is not the checkout must be the one just made.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               for (const v1::Workspace& w : f.rig.live.state.WorkspacesIn(f.project))
                                 if (w.kind() != v1::WORKSPACE_KIND_CHECKOUT) finished = w;
                               return finished.has_value();
                             }()),
                             kDaemonWaitMs);
    // The forge reports the workspace's own HEAD as the merged head, so the workspace holds no
    // commit beyond what was merged.
    const QString head = Head(QString::fromStdString(finished->path()), "HEAD");
    {
      std::lock_guard lock(heads_mutex);
      merged_branch = finished->branch();
      heads[9] = head.toStdString();
    }

    CleanupModel model(f.project, &f.rig.live.state);
    QFutureWatcher<void> loaded;
    // The future is watched and polled while the event loop runs. Blocking on it would stop this
    // thread from handling events the load may need.
    loaded.setFuture(model.Load(&f.rig.live.commands));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.isFinished(), kDaemonWaitMs);
    QVERIFY2(!model.error(), model.error().value_or("").c_str());
    QCOMPARE(model.candidates().size(), 1u);
    QCOMPARE(model.candidates()[0].workspace_id, finished->id());
    // 9 can only have come from the lookup by branch, as Answer gives null for it by number.
    QCOMPARE(model.candidates()[0].number, 9u);
    QVERIFY(model.candidates()[0].ticked);
    // A workspace of the user's own is archived, not removed.
    QCOMPARE(model.candidates()[0].action, v1::CLEANUP_ACTION_ARCHIVE);

    QFutureWatcher<std::optional<CleanupModel::Failures>> archived;
    archived.setFuture(model.Archive(&f.rig.live.commands));
    QTRY_VERIFY_WITH_TIMEOUT(archived.isFinished(), kDaemonWaitMs);
    // The expected value is a present but empty set of failures, which differs from an optional
    // without a value.
    QCOMPARE(archived.result(), std::optional<CleanupModel::Failures>(CleanupModel::Failures{}));
    // Accepts both ways the state can show the result: the workspace is still there with an
    // archive time, or it is no longer listed.
    auto gone = [&] {
      for (const v1::Workspace& w : f.rig.live.state.WorkspacesIn(f.project))
        if (w.id() == finished->id()) return w.has_archived_at();
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(gone(), kDaemonWaitMs);
    QVERIFY(model.candidates().empty());
    // Takes the merge back for the tests that follow. heads[9] may stay, because Answer does not
    // read it while merged_branch is empty.
    std::lock_guard lock(heads_mutex);
    merged_branch.clear();
  }

  void MergedReviewIsOfferedBySheetAndRemoved() {
    ForgeRig f;
    QVERIFY(!f.project.empty());
    // The project removes finished reviews unless told to archive them.
    auto made = f.rig.live.home.Orvik({"ws", "new", "--pr", "4", "--project", "tool"});
    QVERIFY2(made.code == 0, made.err.constData());
    std::optional<v1::Workspace> review;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               for (const v1::Workspace& w : f.rig.live.state.WorkspacesIn(f.project))
                                 if (w.kind() != v1::WORKSPACE_KIND_CHECKOUT) review = w;
                               return review.has_value();
                             }()),
                             kDaemonWaitMs);
    // Noted now because the workspace is to disappear, and its directory is checked at the end.
    const QString path = QString::fromStdString(review->path());
    QVERIFY(QDir(path).exists());
    SetMerged(4);
    // QVERIFY and QCOMPARE return from the test when they fail, so a reset on the last line could
    // be skipped. The destructor runs on each way out.
    struct Reopened {
      ~Reopened() { SetMerged(0); }
    } reopened;

    auto model = std::make_shared<CleanupModel>(f.project, &f.rig.live.state);
    // Declared before the sheet, whose callback writes to it by reference.
    bool closed = false;
    CleanupSheet sheet(model, &f.rig.live.commands, &f.rig.live.commands, [&] { closed = true; });
    sheet.show();
    QTRY_VERIFY_WITH_TIMEOUT(model->loaded() && !model->loading(), kDaemonWaitMs);
    QVERIFY2(!model->error(), model->error().value_or("").c_str());
    QCOMPARE(model->candidates().size(), 1u);
    // A copy, because a successful clean-up empties the list it comes from.
    const CleanupModel::Candidate offered = model->candidates()[0];
    QCOMPARE(offered.workspace_id, review->id());
    QVERIFY(offered.review);
    // Contrast with MergedWorkspaceIsOfferedAndArchived: a workspace made from a pull request is
    // removed, one of the user's own is archived.
    QCOMPARE(offered.action, v1::CLEANUP_ACTION_REMOVE);
    QTRY_COMPARE(sheet.boxes().size(), 1u);
    QVERIFY(sheet.boxes()[0]->isChecked());
    QStringList lines;
    for (QLabel* l : sheet.findChildren<QLabel*>()) lines << l->text();
    // \x{b7} is the middle dot, so the label starts like "Remove · tool · #4 · merged ". The
    // pattern is left open at the end, and exactly one label may match it.
    QVERIFY2(lines.filter(QRegularExpression("^Remove \\x{b7} tool \\x{b7} #4 \\x{b7} merged ")).size() == 1,
             qPrintable(lines.join(" | ")));

    QVERIFY(sheet.clean_up_button()->isEnabled());
    sheet.clean_up_button()->click();
    // The sheet closes itself only after a clean run with no note.
    QTRY_VERIFY_WITH_TIMEOUT(closed || (!model->archiving() && !model->candidates().empty()), kDaemonWaitMs);
    // If the sheet stayed open, the message is the candidate's failure, or else its note, so the
    // log says why.
    QVERIFY2(closed, model->candidates().empty() ? ""
                                                 : model->candidates()[0].failure.value_or(
                                                       model->candidates()[0].note.value_or("")).c_str());
    QVERIFY(model->candidates().empty());
    // The state drops the workspace when the daemon's event arrives. The directory is then checked
    // without a wait, so it has to be gone by that time.
    QTRY_VERIFY_WITH_TIMEOUT(!f.rig.live.state.workspaces().contains(review->id()), kDaemonWaitMs);
    QVERIFY(!QDir(path).exists());
  }
};

QTEST_MAIN(PullRequestsForgeTest)
#include "pull_requests_forge_test.moc"
