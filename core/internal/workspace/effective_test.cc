/*
 * Checks the settings codec on plain strings, and the settings in force on real files in a
 * temporary folder. The codec tests cover accepted text, refused text and a round trip. The
 * fixture builds a project row pointing at its folder, and each test writes the configuration and
 * scripts there before asking the manager for the result. Since the folder lasts for a whole test,
 * later steps see the files of earlier ones unless these are overwritten or removed.
 */
#include "core/internal/workspace/effective.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/internal/config/repo_file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {
namespace {

// Whole structs are compared, so a key landing in the wrong field fails as surely as a missing
// one. The last text also has blanks around the object, which must not count as trailing text.
TEST(DecodeSettingsTest, Table) {
  struct Case {
    std::string text;
    Settings want;
  };
  const Case cases[] = {
      {"", {}},
      {"{}", {}},
      {"null", {}},
      {R"({"copy_files":[".env","config/local.env"],"setup":"make\n","teardown":"t","agent":"claude",)"
       R"("quick_create":true,"approved_setup_sha256":"ab","approved_teardown_sha256":"cd"})",
       {.CopyFiles = {".env", "config/local.env"},
        .Setup = "make\n",
        .Teardown = "t",
        .Agent = "claude",
        .QuickCreate = true,
        .ApprovedSetup = "ab",
        .ApprovedTeardown = "cd"}},
      // Unknown keys of any shape are ignored; null leaves a field empty.
      {R"( {"other":{"a":[1,2,{"b":null}]},"agent":null,"copy_files":null,"setup":"s"} )", {.Setup = "s"}},
  };
  for (const Case& c : cases) {
    auto got = DecodeSettings(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The texts fail at different points: not an object, an object cut off before its first key, three
// values of the wrong type, text after the closing brace, a comma with no key after it, and a
// broken null. Only the common prefix is checked, as the cause differs.
TEST(DecodeSettingsTest, Errors) {
  for (std::string text : {"[]", "{", "{\"setup\":1}", "{\"copy_files\":[1]}", "{\"quick_create\":\"yes\"}",
                           "{} x", "{\"a\":1,}", "nul"}) {
    auto got = DecodeSettings(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_TRUE(got.error().message().starts_with("decode project settings: ")) << got.error();
  }
}

// The exact text pins the key order as well as the escaping; a quote and a newline in the values
// show that both survive the way back.
TEST(EncodeSettingsTest, LeavesEmptyKeysOutAndRoundTrips) {
  EXPECT_EQ(EncodeSettings({}), "{}");
  EXPECT_EQ(EncodeSettings({.Agent = "codex"}), R"({"agent":"codex"})");
  Settings full{.CopyFiles = {".env", "a\"b"},
                .Setup = "echo \"hi\"\n",
                .Teardown = "t",
                .Agent = "claude",
                .QuickCreate = true,
                .ApprovedSetup = "ab",
                .ApprovedTeardown = "cd"};
  std::string text = EncodeSettings(full);
  EXPECT_EQ(text,
            R"({"copy_files":[".env","a\"b"],"setup":"echo \"hi\"\n","teardown":"t","agent":"claude",)"
            R"("quick_create":true,"approved_setup_sha256":"ab","approved_teardown_sha256":"cd"})");
  auto back = DecodeSettings(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full);
}


// The manager gets an empty Config: working out the effective settings needs only the row passed
// in and the files under its path, so no store or event bus is set up.
class EffectiveTest : public ::testing::Test {
 protected:
  store::Project Project(const std::string& source, const std::string& settings, bool git = true) {
    store::Project p;
    p.ID = "p1";
    p.Name = "shop";
    p.Path = dir_.path();
    // An empty base branch is how Effective recognises a plain folder; git=false therefore needs
    // no other change to the row.
    p.BaseBranch = git ? "main" : "";
    p.WorkspaceDefault = "worktree";
    p.ConfigSource = source;
    p.Settings = settings;
    return p;
  }
  errs::Result<Effective> Run(const store::Project& p) { return manager_.projects().Effective(ctx::Background(), p); }

  testsupport::TempDir dir_;
  Manager manager_{Config{}};
};

// Stored values that differ from the repository's make it visible which side won: the files to
// copy and the agent come from the repository, while quick_create still comes from the row.
TEST_F(EffectiveTest, RepoSource) {
  dir_.Write(".orvik/config.toml",
             "base_branch = \"dev\"\nworkspace_default = \"checkout\"\ncopy_files = [\".env\"]\nagent = \"claude\"\n");
  dir_.Write(".orvik/setup.sh", "echo setup\n");
  std::string stored = R"({"copy_files":["stored"],"agent":"codex","quick_create":true})";

  auto e = Run(Project("repo", stored));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->BaseBranch, "dev");
  EXPECT_TRUE(e->BaseFromRepo);
  EXPECT_EQ(e->WorkspaceDefault, "checkout");
  EXPECT_TRUE(e->WorkspaceDefaultFromRepo);
  EXPECT_EQ(e->CopyFiles, std::vector<std::string>{".env"});
  EXPECT_EQ(e->Agent, "claude");
  EXPECT_TRUE(e->QuickCreate);
  EXPECT_EQ(e->Setup, ".orvik/setup.sh");
  EXPECT_EQ(e->SetupBody, "echo setup\n");
  EXPECT_EQ(e->SetupHash.size(), 64u);
  EXPECT_EQ(e->Teardown, "");
  EXPECT_EQ(e->TeardownBody, "");
  EXPECT_EQ(e->TeardownHash, "");
  EXPECT_FALSE(e->Approved);  // never approved

  // Approving the hash makes it run; one changed byte takes that back.
  std::string hash = e->SetupHash;
  // The teardown approval can stay out: with no teardown script its hash is empty too, and the two
  // compare equal.
  e = Run(Project("repo", R"({"approved_setup_sha256":")" + hash + "\"}"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(e->Approved);
  dir_.Write(".orvik/setup.sh", "echo setup!\n");
  e = Run(Project("repo", R"({"approved_setup_sha256":")" + hash + "\"}"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_FALSE(e->Approved);

  // A folder that is not a git repository keeps its own base and kind.
  e = Run(Project("repo", "{}", /*git=*/false));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->BaseBranch, "");
  EXPECT_FALSE(e->BaseFromRepo);
  EXPECT_EQ(e->WorkspaceDefault, "worktree");
  EXPECT_FALSE(e->WorkspaceDefaultFromRepo);
}

// Each case compares the whole result, so fields left out of want must be empty or false. The
// local case has a base branch in the repository file and a bogus stored approval to show that
// both are ignored there.
TEST_F(EffectiveTest, Table) {
  // SHA-256 of "abc".
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string name;
    std::string source;
    std::string settings;
    bool git;
    std::string config;  // .orvik/config.toml; empty: none
    std::string setup;   // .orvik/setup.sh; empty: none
    Effective want;
  };
  const Case cases[] = {
      {"local",
       "local",
       R"({"copy_files":["a"],"setup":"s","teardown":"t","agent":"codex","approved_setup_sha256":"x"})",
       true,
       "base_branch = \"dev\"\n",
       "abc",
       {.BaseBranch = "main", .WorkspaceDefault = "worktree", .CopyFiles = {"a"}, .Setup = "s", .Teardown = "t",
        .SetupBody = "s", .TeardownBody = "t", .Agent = "codex", .Approved = true}},
      {"repo without file or scripts",
       "repo",
       R"({"copy_files":["a"],"agent":"codex","quick_create":true})",
       true,
       "",
       "",
       {.BaseBranch = "main", .WorkspaceDefault = "worktree", .QuickCreate = true, .Approved = true}},
      {"repo file over the row",
       "repo",
       "",
       true,
       "base_branch = \"dev\"\nworkspace_default = \"checkout\"\ncopy_files = [\".env\"]\nagent = \"claude\"\n",
       "",
       {.BaseBranch = "dev", .BaseFromRepo = true, .WorkspaceDefault = "checkout", .WorkspaceDefaultFromRepo = true,
        .CopyFiles = {".env"}, .Agent = "claude", .Approved = true}},
      {"plain folder ignores base and kind",
       "repo",
       "",
       false,
       "base_branch = \"dev\"\nworkspace_default = \"checkout\"\n",
       "",
       {.WorkspaceDefault = "worktree", .Approved = true}},
      {"unapproved script",
       "repo",
       "",
       true,
       "",
       "abc",
       {.BaseBranch = "main", .WorkspaceDefault = "worktree", .Setup = ".orvik/setup.sh", .SetupBody = "abc",
        .SetupHash = abc, .Approved = false}},
      {"approved script",
       "repo",
       R"({"approved_setup_sha256":")" + abc + "\"}",
       true,
       "",
       "abc",
       {.BaseBranch = "main", .WorkspaceDefault = "worktree", .Setup = ".orvik/setup.sh", .SetupBody = "abc",
        .SetupHash = abc, .Approved = true}},
      {"approval of a deleted script",
       "repo",
       R"({"approved_setup_sha256":")" + abc + "\"}",
       true,
       "",
       "",
       {.BaseBranch = "main", .WorkspaceDefault = "worktree", .Approved = false}},
  };
  for (const Case& c : cases) {
    // Cases share one folder, so the files of the case before must go first; otherwise "approval
    // of a deleted script" would find the script of the case above it and come out approved.
    std::filesystem::remove_all(dir_ / ".orvik");
    if (!c.config.empty()) dir_.Write(".orvik/config.toml", c.config);
    if (!c.setup.empty()) dir_.Write(".orvik/setup.sh", c.setup);
    auto e = Run(Project(c.source, c.settings, c.git));
    ASSERT_TRUE(e.ok()) << c.name << ": " << e.error();
    EXPECT_EQ(*e, c.want) << c.name;
  }
}

// One file serves as both scripts, the second time spelled "./s.sh". The hashes agree because they
// cover the content alone, while the path is handed back as configured, not cleaned.
TEST_F(EffectiveTest, ScriptHashIsSha256OfTheBytes) {
  dir_.Write("s.sh", "abc");
  dir_.Write(".orvik/config.toml", "setup = \"s.sh\"\nteardown = \"./s.sh\"\n");
  auto e = Run(Project("repo", ""));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->SetupHash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(e->Teardown, "./s.sh");
  EXPECT_EQ(e->TeardownHash, e->SetupHash);
}

// The first three cases are refused by the path text alone, before any file is opened. The others
// have harmless names and fail only when the file is read: a link leading outside, a named pipe
// and a file that is too large.
TEST_F(EffectiveTest, RefusesScriptsOutsideTheRepository) {
  testsupport::TempDir outside;
  std::string secret = outside.Write("secret", "x");
  struct Case {
    std::string config;
    std::string want;
  };
  const Case cases[] = {
      {"setup = \"../x.sh\"\n", "workspace: invalid request: script \"../x.sh\" must be a relative path inside the project"},
      {"setup = \"a/../../x.sh\"\n",
       "workspace: invalid request: script \"a/../../x.sh\" must be a relative path inside the project"},
      {"teardown = \"/etc/passwd\"\n",
       "workspace: invalid request: script \"/etc/passwd\" must be a relative path inside the project"},
      {"setup = \"link.sh\"\n", "workspace: invalid request: unsafe repository file: link.sh: path escapes from parent"},
      {"setup = \"fifo\"\n", "workspace: invalid request: unsafe repository file: fifo is not a regular file"},
      {"setup = \"big.sh\"\n", "workspace: invalid request: unsafe repository file: big.sh exceeds 1048576 bytes"},
  };
  ASSERT_EQ(symlink(secret.c_str(), (dir_ / "link.sh").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // One byte over the limit of 1048576 named in the message, so the test sits right on the
  // boundary.
  dir_.Write("big.sh", std::string(1048577, '#'));
  for (const Case& c : cases) {
    dir_.Write(".orvik/config.toml", c.config);
    auto e = Run(Project("repo", ""));
    ASSERT_FALSE(e.ok()) << c.config;
    // The sentinel is checked as well as the text, because callers tell errors apart by identity
    // and not by message.
    EXPECT_TRUE(errs::Is(e.error(), ErrInvalid)) << e.error();
    EXPECT_EQ(e.error().message(), c.want);
  }
}

// Covers the failures that are not about a script: bad stored text, a repository file that does
// not load, a configuration folder that leads outside, and a cancelled call. These keep their own
// error instead of turning into ErrInvalid.
TEST_F(EffectiveTest, OtherErrors) {
  auto e = Run(Project("local", "{broken"));
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().message().starts_with("decode project settings: ")) << e.error();

  dir_.Write(".orvik/config.toml", "unknown_key = 1\n");
  e = Run(Project("repo", ""));
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().message().starts_with("load repo config: ")) << e.error();

  // A .orvik that leads out of the repository is not read.
  std::filesystem::remove_all(dir_ / ".orvik");
  testsupport::TempDir outside;
  outside.Write(".orvik/config.toml", "base_branch = \"stolen\"\n");
  // The target holds a valid file, so the failure can only come from following the link and not
  // from a parse error.
  ASSERT_EQ(symlink((outside / ".orvik").c_str(), (dir_ / ".orvik").c_str()), 0);
  e = Run(Project("repo", ""));
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(errs::Is(e.error(), config::ErrRepoFile)) << e.error();
  EXPECT_TRUE(e.error().message().starts_with("load repo config: ")) << e.error();

  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // The settings are empty and decode without error, so the call gets as far as the context check.
  // The source is local, which shows that the check comes before the sources part ways.
  e = manager_.projects().Effective(call, Project("local", ""));
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(errs::Is(e.error(), ctx::ErrCanceled));
}

}  // namespace
}  // namespace corvane::workspace
