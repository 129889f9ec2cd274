// The project actions' texts and decisions, over mirror states and a real
// folder tree for drops.
#include "app/Corvane/Sidebar/project_actions.h"

#include <QTest>
#include <filesystem>

#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_error.h"
#include "core/internal/ctx/context.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::sidebar::AlertText;
using corvane::sidebar::ProjectActions;
using corvane::sidebar::testing::Fixture;
using corvane::state::DaemonError;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;
using Opt = std::optional<std::string>;

namespace {

// The path is derived from the name, so a project with an empty name gets "/src/".
v1::Project Named(const std::string& id, const std::string& name) {
  v1::Project p;
  p.set_id(id);
  p.set_name(name);
  p.set_path("/src/" + name);
  return p;
}

// One digest is enough to wait for approval, because the approved flag is false until set.
v1::Project Unapproved(const std::string& id, const std::string& name) {
  v1::Project p = Named(id, name);
  p.mutable_repo_scripts()->set_setup_sha256("abc");
  return p;
}

}  // namespace

// Covers the texts and decisions with hand-built messages and fixture states. Only the test for
// dropped folders touches the disk, since links have to be real to be resolved.
class ProjectActionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Messages() {
    using K = DaemonError::Kind;
    // The first three kinds pass their text through, even an empty one, while the next two get a
    // fixed sentence from the kind. The wrapped rows show that "add project" does not leak into
    // the text, and the last row that an unknown error's detail does not either.
    const std::vector<std::pair<errs::Error, std::string>> cases = {
        {DaemonError{K::kRefused, "has uncommitted changes"}.ToError(), "has uncommitted changes"},
        {DaemonError{K::kInvalid, "bad path"}.ToError(), "bad path"},
        {DaemonError{K::kFailed, ""}.ToError(), ""},
        {DaemonError{K::kNotConnected, ""}.ToError(), "not connected to orvikd"},
        {DaemonError{K::kTooOld, ""}.ToError(), "orvikd is older than this app and cannot do this yet"},
        {errs::Wrap(DaemonError{K::kRefused, "inner"}.ToError(), "add project"), "inner"},
        {corvane::ctx::ErrCanceled, "The request was cancelled."},
        {errs::Wrap(corvane::ctx::ErrCanceled, "add project"), "The request was cancelled."},
        {errs::New("socket: secret detail"), "orvikd did not complete the request."},
    };
    for (const auto& [error, want] : cases) QCOMPARE(ProjectActions::Message(error), want);

    // The trailing slash is ignored when the folder name is taken. In the message the CR LF pair
    // ends up as one line break, while the escape and bell bytes become visible pictures.
    QCOMPARE(ProjectActions::AddFailure("/home/me/my\x1bproj/", "no git\r\nsecond\x07"),
             (AlertText{"Could not add my\u241bproj", "no git\nsecond\u2407"}));
    QCOMPARE(ProjectActions::AddFailure("/srv/app", "").title, std::string("Could not add app"));
    // The root has no last component, so the slash itself serves as the name.
    QCOMPARE(ProjectActions::AddFailure("/", "").title, std::string("Could not add /"));
  }

  void Removal() {
    Fixture f;
    v1::Project& p = f.Project("p", "my\u202eapp");
    p.set_path("/src/a\nb");
    auto& checkout = f.Workspace("c", "p");
    checkout.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    // Eight statuses, of which only exited and lost count as ended. The unspecified one and the
    // unknown number 33 are live, so the expected count is 8 - 2 = 6.
    const std::vector<v1::SessionStatus> statuses = {
        v1::SESSION_STATUS_STARTING, v1::SESSION_STATUS_WORKING, v1::SESSION_STATUS_WAITING,
        v1::SESSION_STATUS_IDLE,     v1::SESSION_STATUS_EXITED,  v1::SESSION_STATUS_LOST,
        v1::SESSION_STATUS_UNSPECIFIED, static_cast<v1::SessionStatus>(33)};
    for (size_t i = 0; i < statuses.size(); ++i) {
      f.Session("s" + std::to_string(i), "c", static_cast<int64_t>(i)).set_status(statuses[i]);
    }
    // A second project without workspaces, used at the end to show that sessions of "p" are not
    // counted for it.
    f.Project("q", "other");
    v1::Project only_checkout = p;
    const auto& state = f.State();
    // Only its checkout: removable whatever runs there.
    QCOMPARE(ProjectActions::RemovalBlocked(only_checkout, state), std::nullopt);
    QCOMPARE(ProjectActions::LiveCheckoutSessions("p", state), 6);

    QCOMPARE(ProjectActions::RemovalMessage(only_checkout, 6),
             (AlertText{"Remove project my\ufffdapp?",
                        "Corvane forgets the project. Its checkout at /src/a\u240ab stays on disk. Its 6 running "
                        "sessions in the checkout will be ended."}));
    // One session switches to the singular noun.
    QCOMPARE(ProjectActions::RemovalMessage(only_checkout, 1).info,
             std::string("Corvane forgets the project. Its checkout at /src/a\u240ab stays on disk. Its 1 running "
                         "session in the checkout will be ended."));
    // With no live session the last sentence is left out altogether instead of saying 0.
    QCOMPARE(ProjectActions::RemovalMessage(only_checkout, 0).info,
             std::string("Corvane forgets the project. Its checkout at /src/a\u240ab stays on disk."));

    // Worktrees block it, archived ones too; their sessions never count.
    f.Workspace("w1", "p");
    // A session in a worktree. The live count must stay at 6 after this, because only checkouts
    // are searched for sessions.
    f.Session("ws", "w1");
    const auto& one = f.State();
    QCOMPARE(ProjectActions::RemovalBlocked(only_checkout, one),
             (AlertText{"my\ufffdapp cannot be removed yet",
                        "It still has 1 worktree workspace. Delete them first; the checkout itself stays."}));
    QCOMPARE(ProjectActions::LiveCheckoutSessions("p", one), 6);
    // Touching the timestamp makes it present, and presence alone marks the workspace as archived;
    // the value 4 plays no part.
    f.Workspace("w2", "p").mutable_archived_at()->set_seconds(4);
    // The archived worktree raises the count from 1 to 2 and adds the hint. The key chord is
    // spelled out here but looked up by the code, so a new shortcut for archived workspaces needs
    // a change in this string.
    QCOMPARE(ProjectActions::RemovalBlocked(only_checkout, f.State()),
             (AlertText{"my\ufffdapp cannot be removed yet",
                        "It still has 2 worktree workspaces. Delete them first; the checkout itself stays. Archived "
                        "ones count too: show them with Archived Workspaces (Ctrl+Alt+Shift+A)."}));
    QCOMPARE(ProjectActions::LiveCheckoutSessions("q", f.State()), 0);
  }

  void ShellQuoting() {
    // The doubled backslash is C++ escaping: the shell word expected for it's is 'it'\''s'. Dollar
    // signs and line feeds need nothing beyond the quotes, since a POSIX shell takes everything
    // between single quotes literally.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"repo-1.2_x", "repo-1.2_x"}, {"a b", "'a b'"},         {"na\u00efve", "'na\u00efve'"},
        {"", "''"},                   {"it's", "'it'\\''s'"}, {"$HOME", "'$HOME'"},
        {"a\nb", "'a\nb'"},
    };
    for (const auto& [word, want] : cases) QCOMPARE(ProjectActions::ShellQuoted(word), want);
  }

  void Approval() {
    struct Case {
      const char* name;
      v1::Project project;
      std::vector<v1::Project> others;
      Opt want;
    };
    // Keeps its setup digest, so it is the approved flag alone that silences the hint.
    v1::Project approved = Unapproved("p1", "app");
    approved.mutable_repo_scripts()->set_approved(true);
    v1::Project no_digests = Named("p1", "app");
    // Creates an empty scripts message: it is present, but with both digests empty there is
    // nothing to approve.
    no_digests.mutable_repo_scripts();
    v1::Project teardown_only = Named("p1", "app");
    teardown_only.mutable_repo_scripts()->set_teardown_sha256("def");
    // The rows that expect "p1" each break one condition for using the name: it is shared, equals
    // another project's id, is empty or holds a control character. The last row shows that an id
    // starting with a dash needs the "--" as much as a name does.
    const std::vector<Case> cases = {
        {"no scripts", Named("p1", "app"), {}, {}},
        {"approved", approved, {}, {}},
        {"no digests", no_digests, {}, {}},
        {"by name", Unapproved("p1", "app"), {Named("p2", "web")}, "orvik project approve app"},
        {"teardown only", teardown_only, {}, "orvik project approve app"},
        {"quoted name", Unapproved("p1", "my app"), {}, "orvik project approve 'my app'"},
        {"dash", Unapproved("p1", "-x"), {}, "orvik project approve -- -x"},
        {"same name twice", Unapproved("p1", "app"), {Named("p2", "app")}, "orvik project approve p1"},
        {"named like another id", Unapproved("p1", "p2"), {Named("p2", "web")}, "orvik project approve p1"},
        {"empty name", Unapproved("p1", ""), {}, "orvik project approve p1"},
        {"controls in the name", Unapproved("p1", "a\x1b[31m"), {}, "orvik project approve p1"},
        {"itself in the list", Unapproved("p1", "app"), {Named("p1", "app")}, "orvik project approve app"},
        {"dash id", Unapproved("-p1", ""), {}, "orvik project approve -- -p1"},
    };
    for (const Case& c : cases) {
      std::vector<v1::Project> all = c.others;
      // Puts the project into its own list, as a full project list would have it. In the row
      // "itself in the list" it is there twice under the same id and still must not clash with
      // itself.
      all.push_back(c.project);
      // The row's name on both sides identifies a failure, and "-" stands for no hint.
      QCOMPARE(std::string(c.name) + ": " + ProjectActions::ApprovalHint(c.project, all).value_or("-"),
               std::string(c.name) + ": " + c.want.value_or("-"));
    }
  }

  void DroppedFolders() {
    corvane::testsupport::TempDir dir;
    std::string file = dir.Write("notes.txt", "x");
    std::string folder = dir.Mkdir("repo");
    std::string target = dir.Mkdir("real/target");
    // One link to a folder and one to a file: the first must come out as its target, the second
    // must be dropped because what it resolves to is not a directory.
    std::filesystem::create_symlink(target, dir / "link");
    std::filesystem::create_symlink(file, dir / "file-link");
    auto local = [](const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); };
    // Seven URLs, of which the plain file, the link to it, the missing path and the web address
    // are left out. The repeated folder checks that duplicates survive.
    QList<QUrl> drop = {local(file),          local(folder),        local(dir / "link"),
                        local(dir / "file-link"), local(dir / "missing"), QUrl("https://example.com/repo"),
                        local(folder)};
    // The temp directory's own path may run through a link, so the expected paths are resolved as
    // well; comparing with the unresolved ones could fail on some systems.
    std::string real_folder = std::filesystem::canonical(folder);
    std::string real_target = std::filesystem::canonical(target);
    // 7 - 4 = 3 folders remain, in the order of the drop, with the link replaced by its target.
    QCOMPARE(ProjectActions::Directories(drop),
             (QList<QUrl>{local(real_folder), local(real_target), local(real_folder)}));
    QCOMPARE(ProjectActions::Directories({}), QList<QUrl>{});
  }
};

// No widgets are created, so the main without a GUI application is enough.
QTEST_GUILESS_MAIN(ProjectActionsTest)
#include "project_actions_test.moc"
