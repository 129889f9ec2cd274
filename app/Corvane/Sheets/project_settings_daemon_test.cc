// The project settings model against the real orvikd on a repository with
// a bare origin: a save read back with orvik project config, the switch to
// the repository's scripts with the digests sha256sum gives, their
// approval, and the refusal of a script edited after it was shown.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "app/Corvane/Sheets/creation_daemon_rig.h"
#include "app/Corvane/Sheets/project_settings_model.h"

using corvane::sheets::ProjectSettingsModel;
using corvane::sheets::testing::CreationRig;
using corvane::sheets::testing::kDaemonWaitMs;
namespace v1 = corvane::v1;

namespace {

void Write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

std::string Sha256sum(const QString& path) {
  QProcess p;
  p.start("sha256sum", {path});
  p.waitForFinished();
  return p.readAllStandardOutput().split(' ').value(0).toStdString();
}

template <typename F>
bool Done(const F& f) {
  return QTest::qWaitFor([&] { return f.isFinished(); }, kDaemonWaitMs);
}

}  // namespace

class ProjectSettingsDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void SaveSwitchApproveAndRefuse() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    const QString repo = rig.live.home.Path() + "/repo";
    auto& commands = rig.live.commands;

    ProjectSettingsModel model(project);
    QVERIFY(Done(model.Load(&commands)));
    QVERIFY(model.loaded());
    QVERIFY(!model.HasChanges());
    model.SetCopyFiles(" .env \n\nconfig/local.toml");
    model.SetAllowForkPullRequests(true);
    QFuture<bool> saved = model.Save(&commands);
    QVERIFY(Done(saved));
    QVERIFY2(saved.result(), model.error().value_or("").c_str());
    QVERIFY(!model.HasChanges());
    auto shown = rig.live.home.Orvik({"--json", "project", "config", QString::fromStdString(project.id())});
    QVERIFY2(shown.code == 0, shown.err.constData());
    QVERIFY2(shown.out.contains(".env") && shown.out.contains("config/local.toml"), shown.out.constData());
    QVERIFY2(shown.out.contains("\"main\""), shown.out.constData());  // the base branch untouched

    // The repository's scripts, with the digests of the files.
    Write(repo + "/.orvik/setup.sh", "echo hi\n");
    QVERIFY(Done(model.SwitchSource(v1::CONFIG_SOURCE_REPO, &commands)));
    QCOMPARE(model.config_source(), v1::CONFIG_SOURCE_REPO);
    QVERIFY(model.repo_scripts().has_value());
    QCOMPARE(model.setup(), "echo hi\n");
    QCOMPARE(model.repo_scripts()->setup_sha256(), Sha256sum(repo + "/.orvik/setup.sh"));
    QVERIFY(!model.repo_scripts()->approved());
    QVERIFY(Done(model.Approve(&commands)));
    QVERIFY2(!model.error(), model.error().value_or("").c_str());
    QVERIFY(model.repo_scripts()->approved());

    // Shown, then edited in the repository: the approval is refused.
    Write(repo + "/.orvik/setup.sh", "echo changed\n");
    ProjectSettingsModel again(project);
    QVERIFY(Done(again.Load(&commands)));
    QCOMPARE(again.setup(), "echo changed\n");
    Write(repo + "/.orvik/setup.sh", "rm -rf ~\n");
    QVERIFY(Done(again.Approve(&commands)));
    QCOMPARE(again.error(), std::optional<std::string>(ProjectSettingsModel::kScriptsRefused));
    QCOMPARE(again.setup(), "echo changed\n");  // the shown scripts stay
    rig.live.stream.Stop();
  }
};

QTEST_MAIN(ProjectSettingsDaemonTest)
#include "project_settings_daemon_test.moc"
