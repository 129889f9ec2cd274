// The pull-request list through the real orvikd, a real repository and a
// fake GitHub on 127.0.0.1 reached through a fake gh: the segments and rows
// the list shows for a project with open pull requests.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Sheets/creation_daemon_rig.h"
#include "app/Corvane/Window/pull_request_parts.h"
#include "app/Corvane/Window/pull_request_row.h"
#include "app/Corvane/Window/pull_requests_view.h"
#include "core/internal/github/fake_github.h"

using corvane::sheets::testing::CreationRig;
using corvane::sheets::testing::kDaemonWaitMs;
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
QJsonObject Node(int n) {
  const QString number = QString::number(n);
  return QJsonObject{{"number", n},
                     {"url", "https://github.com/octo/tool/pull/" + number},
                     {"title", "Change number " + number},
                     {"state", "OPEN"},
                     {"isDraft", false},
                     {"mergeable", "MERGEABLE"},
                     {"baseRefName", "main"},
                     {"headRefName", "topic-" + number},
                     {"headRefOid", QString(40, 'c')},
                     {"headRepositoryOwner", QJsonObject{{"login", "octo"}}},
                     {"author", QJsonObject{{"login", n % 2 == 0 ? "octo" : "mona"}}},
                     {"isCrossRepository", false},
                     {"additions", n * 3},
                     {"deletions", n},
                     {"createdAt", "2026-01-0" + number + "T00:00:00Z"},
                     {"mergedAt", QJsonValue::Null},
                     {"closedAt", QJsonValue::Null}};
}

std::string Lists() {
  QJsonArray all, mine, review;
  for (int n = 1; n <= 4; n++) {
    all.append(Node(n));
    if (n % 2 == 0) mine.append(Node(n));
    if (n == 1) review.append(Node(n));
  }
  auto list = [](const QJsonArray& nodes) { return QJsonObject{{"issueCount", nodes.size()}, {"nodes", nodes}}; };
  QJsonObject data{{"rateLimit", QJsonObject{{"remaining", 4900}, {"resetAt", "2099-01-01T00:00:00Z"}}},
                   {"repository", QJsonObject{{"defaultBranchRef", QJsonObject{{"name", "main"}}}}},
                   {"rr", list(review)},
                   {"mine", list(mine)},
                   {"all", list(all)}};
  return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact).toStdString();
}

github::FakeReply Answer(const github::FakeRequest& r) {
  if (!r.gh_args.empty() && r.gh_args[0] == "--version") return {200, {}, "gh version 2.40.1 (2023-12-13)\n"};
  if (r.target != "/graphql") return {200, {}, ""};  // gh auth status
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
  if (body.value("query").toString().contains("viewer")) return {200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
  if (body.value("variables").toObject().contains("qa")) return {200, {}, Lists()};
  return {200, {}, R"({"data":{}})"};
}

// A daemon whose login shell puts the fake gh first, and a project whose
// origin is on the fake's host.
struct ForgeRig {
  ForgeRig() : fake(fake_dir.path().toStdString(), Answer) {
    github::WriteFakeGh(fake_dir.path().toStdString());
    QFile profile(rig.live.home.Path() + "/.profile");
    profile.open(QIODevice::WriteOnly);
    profile.write(QStringLiteral("export PATH=\"%1:$PATH\"\nexport FAKE_GH_URL=\"%2\" FAKE_GH_CA=\"%3\" "
                                 "FAKE_GH_LOG=\"%1/gh.log\"\n")
                      .arg(fake_dir.path(), QString::fromStdString(fake.url()),
                           QString::fromStdString(fake.ca_file()))
                      .toUtf8());
    profile.close();
    rig.Start();
    const QString host = QString::fromStdString(fake.url()).mid(QStringLiteral("https://").size());
    auto set = rig.live.home.Orvik({"forge", "set", host, "--method", "gh"});
    if (set.code != 0) qWarning("forge set: %s", set.err.constData());
    const QString repo = rig.live.home.Path() + "/tool";
    QDir().mkpath(repo);
    if (!CreationRig::Git(repo, {"init", "-q", "-b", "main"}) ||
        !CreationRig::Git(repo, {"commit", "-q", "--allow-empty", "-m", "init"}) ||
        !CreationRig::Git(repo, {"remote", "add", "origin", QString::fromStdString(fake.url()) + "/octo/tool.git"})) {
      return;
    }
    auto added = rig.live.home.Orvik({"project", "add", repo});
    if (added.code != 0) qWarning("project add: %s", added.err.constData());
    if (!QTest::qWaitFor([&] { return !rig.live.state.projects().empty(); }, kDaemonWaitMs)) return;
    for (const auto& [id, p] : rig.live.state.projects()) project = id;
  }
  ~ForgeRig() { rig.live.stream.Stop(); }

  CreationRig rig;
  QTemporaryDir fake_dir;
  github::FakeGitHub fake;
  std::string project;
};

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
    QTRY_VERIFY_WITH_TIMEOUT(model->response().has_value() || model->failure().has_value(), kDaemonWaitMs);
    QVERIFY2(!model->failure(), model->failure().value_or("").c_str());

    // The view rebuilds its parts after a change: look the picker up anew.
    auto button = [&](PullRequestsModel::Segment s) -> QPushButton* {
      auto* picker = view.findChild<PullRequestSegments*>();
      return picker != nullptr ? picker->button(s) : nullptr;
    };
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
      QTRY_VERIFY(button(c.segment) != nullptr);
      button(c.segment)->click();
      QTRY_COMPARE(RowNames(view), c.rows);
    }
  }
};

QTEST_MAIN(PullRequestsForgeTest)
#include "pull_requests_forge_test.moc"
