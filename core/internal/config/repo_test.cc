/*
 * Checks LoadRepo from the file on disk to the finished Repo: defaults, every key, refused values
 * and a link out of the repository. The texts of decoding errors are compared whole, so a change
 * of wording in the Decoder shows up here too.
 */
#include "core/internal/config/repo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/internal/config/repo_file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::config {
namespace {

class RepoTest : public ::testing::Test {
 protected:
  // Uses the temporary folder as the repository root, so a test needs to give only the TOML text.
  errs::Result<LoadedRepo> Load(const std::string& toml) {
    dir_.Write(".orvik/config.toml", toml);
    return LoadRepo(dir_.path());
  }
  std::string File() const { return dir_ / ".orvik/config.toml"; }

  testsupport::TempDir dir_;
};

TEST_F(RepoTest, NoFileGivesTheDefaults) {
  // The first root exists but has no configuration file, the second does not exist at all; both
  // must look the same to the caller.
  for (const std::string& root : {dir_.path(), dir_ / "missing"}) {
    auto r = LoadRepo(root);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->Exists);
    EXPECT_EQ(r->Repo, Repo{});
    EXPECT_EQ(r->Repo.Setup, ".orvik/setup.sh");
    EXPECT_EQ(r->Repo.Teardown, ".orvik/teardown.sh");
  }
}

TEST_F(RepoTest, EveryKeyDecoded) {
  auto r = Load(R"(
base_branch = "develop"
copy_files = [".env", "config/local.yml"]
ports = ["web", "api"]
setup = "scripts/setup"
agent = "codex"
workspace_default = "worktree"
)");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->Exists);
  EXPECT_EQ(r->Repo.BaseBranch, "develop");
  EXPECT_EQ(r->Repo.CopyFiles, (std::vector<std::string>{".env", "config/local.yml"}));
  EXPECT_EQ(r->Repo.Ports, (std::vector<std::string>{"web", "api"}));
  EXPECT_EQ(r->Repo.Setup, "scripts/setup");
  EXPECT_EQ(r->Repo.Teardown, ".orvik/teardown.sh");  // left out: the default stays
  EXPECT_EQ(r->Repo.Agent, "codex");
  EXPECT_EQ(r->Repo.WorkspaceDefault, "worktree");

  // An empty file is still a file: the values are the defaults, but Exists is true.
  r = Load("");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->Exists);
  EXPECT_EQ(r->Repo, Repo{});
}

// In the second row only "base" and "scripts" are reported. The setup key inside [scripts] is not
// listed, as the walk does not enter a table nobody claimed.
TEST_F(RepoTest, Refused) {
  const struct {
    const char* toml;
    const char* err;  // after "<root>/.orvik/config.toml: "
  } cases[] = {
      {"workspace_default = \"both\"",
       "workspace_default \"both\": want \"checkout\" or \"worktree\""},
      {"base = \"main\"\n[scripts]\nsetup = \"x\"", "unknown key base, scripts"},
      {"ports = \"web\"", "ports: want an array of strings, got a string"},
      {"setup = [\"a\"]", "setup: want a string, got an array"},
  };
  for (const auto& c : cases) {
    auto r = Load(c.toml);
    ASSERT_FALSE(r.ok()) << c.toml;
    EXPECT_EQ(r.error().message(), File() + ": " + c.err);
  }

  // Syntax errors have a "parse " prefix that decoding errors lack. Only the start is compared,
  // since the column and the rest of the text come from the TOML library.
  auto r = Load("agent = ");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("parse " + File() + ": line 1, column "))
      << r.error();
}

TEST_F(RepoTest, UnsafeFileIsRefused) {
  testsupport::TempDir outside;
  outside.Write("config.toml", "agent = \"claude\"");
  // Here the .orvik folder itself is the link, and its target holds a valid file. LoadRepo must
  // pass on the error from ReadRepoFile with its ErrRepoFile mark intact.
  std::filesystem::create_directory_symlink(outside.path(), dir_ / ".orvik");
  auto r = LoadRepo(dir_.path());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errs::Is(r.error(), ErrRepoFile)) << r.error();
}

}  // namespace
}  // namespace corvane::config
