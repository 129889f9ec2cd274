// The new-workspace form's branch texts: the ranked branch list, the branch
// summary, the base choice and the line under the name.
#include <google/protobuf/text_format.h>

#include <QDir>
#include <QTest>

#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::sheets::CreationModel;
using corvane::sheets::PromptAttachments;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;
using Mode = CreationModel::BranchMode;
using Where = CreationModel::Where;

namespace {

template <typename M>
M Parse(const std::string& text) {
  M m;
  // A typo in a test's text proto aborts the run here instead of letting a half-filled message
  // reach the checks.
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

std::vector<std::string> Names(const std::vector<v1::Branch>& list) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b.name());
  return out;
}

// A model wired to a recorder, so that each test plays the daemon by answering recorded calls by
// index.
struct Form {
  RecordingCommands fake;
  CreationModel model{Parse<v1::Project>(R"(id: "p1" is_git: true)"), {}, std::make_shared<PromptAttachments>(nullptr)};

  void Load(const std::string& branches) {
    model.Load(&fake);
    // The indexes are fixed, so Load must come before anything else that records a call on this
    // form. The order is also that of the calls model.Load makes: the branch list is the second.
    fake.Answer(0, std::string());
    fake.Answer(1, Parse<v1::ListBranchesResponse>(branches));
    fake.Answer(2, v1::ListAgentsResponse());
  }
  void Answer(const std::string& preview) {
    model.RefreshPreview(&fake);
    // Answers the newest call, so this works with or without an earlier Load and can be repeated.
    fake.Answer(fake.calls().size() - 1, Parse<v1::PreviewWorkspaceResponse>(preview));
  }
};

}  // namespace

// Each slot builds its own form, so no answers or settings carry over from one test to the next.
class BranchChoiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void FilteredBranchesRankLocalFirstInTwoTiers() {
    // Nothing was loaded into this form, so even the query that matches everything gives an empty
    // list.
    Form empty;
    QVERIFY(empty.model.FilteredBranches("").empty());

    Form f;
    // The data covers a tie on whole seconds (99), a branch without a time, upper case, and a
    // remote branch (70) newer than a local one (50).
    f.Load(R"(
      local { name: "domain-fix" committed_at { seconds: 50 } }
      local { name: "Main" committed_at { seconds: 10 } }
      local { name: "b-main" committed_at { seconds: 99 } }
      local { name: "a-main" committed_at { seconds: 99 nanos: 5 } }
      local { name: "mainline" }
      remote { name: "origin/domain" committed_at { seconds: 70 } }
      remote { name: "origin/main" committed_at { seconds: 20 } }
      remote { name: "origin/old" committed_at { seconds: 5 } })");
    // The two at 99 are ordered by name, and "mainline" comes last of the local ones because its
    // missing time counts as 0. "origin/domain" stays behind all local branches despite its later
    // time.
    QCOMPARE(Names(f.model.FilteredBranches("")),
             (std::vector<std::string>{"a-main", "b-main", "domain-fix", "Main", "mainline", "origin/domain",
                                       "origin/main", "origin/old"}));
    // Prefix matches first (also of the name without origin/), newest
    // first, equal seconds by name; then the names that contain it.
    QCOMPARE(Names(f.model.FilteredBranches("MAIN")),
             (std::vector<std::string>{"Main", "mainline", "a-main", "b-main", "domain-fix", "origin/main",
                                       "origin/domain"}));
    // A typed "origin/" is matched against the full name, so it leaves out the local "domain-fix".
    QCOMPARE(Names(f.model.FilteredBranches("origin/d")), (std::vector<std::string>{"origin/domain"}));
    QVERIFY(f.model.FilteredBranches("zzz").empty());
  }

  void BranchSummary() {
    Form f;
    f.model.SetName("x");
    QCOMPARE(f.model.BranchSummary(), "New branch from the project default");
    // The raw string leaves \x1b for the text proto parser, which turns it into an escape
    // character. The summary must show it as the visible symbol U+241B.
    f.Answer(R"(base: "origin/main\x1b" base_on_origin: true fetch_default: true)");
    QCOMPARE(f.model.BranchSummary(), "New branch from origin/main\u241b \u00b7 fetch first");
    f.model.SetFetchOverride(false);
    QCOMPARE(f.model.BranchSummary(), "New branch from origin/main\u241b");
    // The override is still false here, so no suffix is expected.
    f.model.SetMode(Mode::NewBranch("dev"));
    QCOMPARE(f.model.BranchSummary(), "New branch from dev");
    f.model.SetMode(Mode::Existing(""));
    QCOMPARE(f.model.BranchSummary(), "Existing branch");
    f.model.SetMode(Mode::Existing("origin/feat"));
    // No new preview has been answered, so the expected suffix also shows that the first preview
    // survives the changes of mode.
    f.model.SetFetchOverride(true);
    QCOMPARE(f.model.BranchSummary(), "Existing branch origin/feat \u00b7 fetch first");
    // The mode and the fetch override are still set; the checkout destination must hide both.
    f.model.SetDestination(Where::kCheckout);
    QCOMPARE(f.model.BranchSummary(), "Project checkout");
  }

  void BaseChoiceOfAPreview() {
    struct Case {
      const char* preview;
      std::optional<CreationModel::BaseChoice> choice;
    };
    // In order: ahead only with a singular count, behind only with a plural one, neither, local
    // commits left out with a name to escape, behind only from another base, and no local base at
    // all. The fourth expects the raw name in the ref but the escaped one in the note.
    const Case cases[] = {
        {R"(base: "main" local_base: "main" local_base_ahead: 1)",
         CreationModel::BaseChoice{"main", true,
                                   "Starting from local main, with 1 commit not on origin. The branch is still "
                                   "compared with origin/main, so a rebase onto it works as usual."}},
        {R"(base: "main" local_base: "main" local_base_behind: 3)",
         CreationModel::BaseChoice{"main", true,
                                   "origin/main has 3 commits local main lacks. The branch is still compared with "
                                   "origin/main, so a rebase onto it works as usual."}},
        {R"(base: "main" local_base: "main")",
         CreationModel::BaseChoice{"main", true,
                                   "The branch is still compared with origin/main, so a rebase onto it works as usual."}},
        {R"(base: "origin/main" local_base: "main\x1b" local_base_ahead: 2)",
         CreationModel::BaseChoice{"main\x1b", false,
                                   "Local main\u241b has 2 commits not pushed to origin. Starting from origin/main\u241b "
                                   "leaves them out."}},
        {R"(base: "origin/main" local_base: "main" local_base_behind: 4)", std::nullopt},
        {R"(base: "origin/main")", std::nullopt},
    };
    for (const Case& c : cases) {
      QCOMPARE(CreationModel::BaseChoiceOf(Parse<v1::PreviewWorkspaceResponse>(c.preview)), c.choice);
    }

    // From here each condition of BaseChoiceNow is broken on its own, starting with the lack of a
    // preview.
    Form f;
    f.model.SetName("x");
    QCOMPARE(f.model.BaseChoiceNow(), std::nullopt);
    f.Answer(R"(base: "main" local_base: "main")");
    QVERIFY(f.model.BaseChoiceNow());
    f.model.SetMode(Mode::Existing("feat"));
    QCOMPARE(f.model.BaseChoiceNow(), std::nullopt);
    // Back to a new branch, so that the pull request alone explains the missing choice; it is
    // cleared again before the destination is tested.
    f.model.SetMode(Mode::NewBranch(""));
    f.model.SetPullRequest(5);
    QCOMPARE(f.model.BaseChoiceNow(), std::nullopt);
    f.model.SetPullRequest(std::nullopt);
    f.model.SetDestination(Where::kCheckout);
    QCOMPARE(f.model.BaseChoiceNow(), std::nullopt);
  }

  void NameHelper() {
    Form f;
    // The name is empty, but before loading the form must not ask for one.
    QCOMPARE(f.model.NameHelper(), std::nullopt);
    // An empty text parses to a response without branches, which is enough for the form to count
    // as loaded.
    f.Load("");
    QCOMPARE(f.model.NameHelper(), std::optional<std::string>("Enter a name"));
    f.model.SetName("fox");
    // The name is no longer missing and no preview has come yet, so there is nothing to say.
    QCOMPARE(f.model.NameHelper(), std::nullopt);
    const std::string home = QDir::homePath().toStdString();
    // The path is built from the home folder of whoever runs the test, so the "~" is checked on
    // any account.
    f.Answer(R"(branch: "me/fox" path: ")" + home + R"(/trees/repo/fox")");
    QCOMPARE(f.model.NameHelper(), std::optional<std::string>("Branch me/fox \u00b7 Folder ~/trees/repo/fox"));
    f.Answer(R"(branch: "me/fox" path: "/srv/trees/fox")");
    QCOMPARE(f.model.NameHelper(), std::optional<std::string>("Branch me/fox \u00b7 Folder /srv/trees/fox"));
  }
};

// These tests make no widgets, so they run with a core application and need no display.
QTEST_GUILESS_MAIN(BranchChoiceTest)
#include "branch_choice_test.moc"
