/*
 * Checks how Integrate rewrites a shell's command line and environment. The scripts are really
 * installed into a temporary folder first, because Integrate looks for them on disk. One table
 * holds the inputs with the exact argv and entries expected; the order of entries counts, since a
 * variable that is set goes to the end of the list. Further tests take a script away, or give no
 * folder or no command, and expect the shell to be left as it was. DetectShell works on the name
 * alone, so its test needs no fixture.
 */
#include "core/internal/shellenv/integrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/internal/shellenv/install.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::shellenv {
namespace {

using ::testing::ElementsAreArray;

class IntegrateTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a broken install is not mistaken for
  // a fault in Integrate.
  void SetUp() override {
    dir_ = root_ + "/si";
    ASSERT_TRUE(InstallScripts(dir_).ok());
  }

  testsupport::TempDir tmp_;
  // Initialised from tmp_, which therefore has to be declared before it.
  std::string root_ = tmp_.path();
  std::string dir_;
};

// One row of the table. A row with applied false leaves both wanted values empty, and the result
// is compared with the row's own input instead.
struct Case {
  const char* name;
  std::vector<std::string> argv;
  Env env;
  std::string features;
  // Expected when applied; unused otherwise.
  bool applied;
  std::vector<std::string> want_argv;
  Env want_env;  // with "@" standing for the shell-integration folder
};

Env Expand(const Env& env, const std::string& dir) {
  Env out;
  for (std::string e : env) {
    // The folder is known only at run time, hence the placeholder. Each search starts again from
    // the beginning, so dir itself must not hold an "@" or the loop would never end.
    for (size_t at; (at = e.find('@')) != std::string::npos;) e.replace(at, 1, dir);
    out.push_back(e);
  }
  return out;
}

TEST_F(IntegrateTest, Cases) {
  const Env home = {"HOME=/home/u"};
  // The wanted entries follow the order in which the variables are set, so swapping two SetEnv
  // calls in a setup breaks rows here. Some rows differ in one detail only: "HOME=" is set but
  // empty and so gives no HISTFILE, and --norc after "--" stays in argv and out of
  // ORVIK_BASH_INJECT.
  const Case cases[] = {
      {"zsh without ZDOTDIR", {"/usr/bin/zsh", "-l"}, {"A=1"}, "cursor:blink,title", true,
       {"/usr/bin/zsh", "-l"}, {"A=1", "ZDOTDIR=@/zsh", "ORVIK_SHELL_FEATURES=cursor:blink,title"}},
      {"zsh keeps its ZDOTDIR", {"zsh"}, {"ZDOTDIR=/home/u/.config/zsh", "B=2"}, "", true,
       {"zsh"}, {"B=2", "ORVIK_ZSH_ZDOTDIR=/home/u/.config/zsh", "ZDOTDIR=@/zsh"}},
      {"/bin/bash is integrated too", {"/bin/bash"}, home, "title", true,
       {"/bin/bash", "--posix"},
       {"HOME=/home/u", "ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1",
        "HISTFILE=/home/u/.bash_history", "ORVIK_BASH_UNEXPORT_HISTFILE=1", "ORVIK_SHELL_FEATURES=title"}},
      {"bash -l --norc", {"/usr/local/bin/bash", "-l", "--norc"}, {"HOME=/h", "HISTFILE=/h/hist"}, "", true,
       {"/usr/local/bin/bash", "--posix", "-l"},
       {"HOME=/h", "HISTFILE=/h/hist", "ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1 --norc"}},
      {"bash --noprofile --norc", {"bash", "--noprofile", "--norc"}, {}, "", true,
       {"bash", "--posix"}, {"ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1 --noprofile --norc"}},
      {"bash --rcfile FILE -i, user's ENV kept", {"bash", "--rcfile", "/etc/my.rc", "-i"},
       {"ENV=/home/u/.shinit", "HOME="}, "", true,
       {"bash", "--posix", "-i"},
       {"HOME=", "ORVIK_BASH_ENV=/home/u/.shinit", "ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1",
        "ORVIK_BASH_RCFILE=/etc/my.rc"}},
      {"bash: the last rc file counts", {"bash", "--init-file", "a", "--rcfile", "b"}, {}, "", true,
       {"bash", "--posix"}, {"ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1", "ORVIK_BASH_RCFILE=b"}},
      {"bash: --rcfile without its file is dropped", {"bash", "-i", "--rcfile"}, {}, "", true,
       {"bash", "--posix", "-i"}, {"ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1"}},
      {"bash -- -c stays as it is", {"bash", "--", "-c", "--norc"}, {}, "", true,
       {"bash", "--posix", "--", "-c", "--norc"}, {"ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1"}},
      {"bash - stays as it is", {"bash", "-", "x"}, {}, "", true,
       {"bash", "--posix", "-", "x"}, {"ENV=@/bash/corvane.bash", "ORVIK_BASH_INJECT=1"}},
      {"bash -c", {"bash", "-c", "echo hi"}, {}, "", false, {}, {}},
      {"bash -ic", {"bash", "-ic", "echo hi"}, {}, "", false, {}, {}},
      {"bash --posix", {"bash", "--posix"}, {}, "", false, {}, {}},
      {"fish without XDG_DATA_DIRS", {"/usr/bin/fish", "-l"}, {}, "cursor", true,
       {"/usr/bin/fish", "-l"},
       {"ORVIK_SHELL_XDG_DIR=@", "XDG_DATA_DIRS=@:/usr/local/share:/usr/share", "ORVIK_SHELL_FEATURES=cursor"}},
      {"fish with XDG_DATA_DIRS", {"fish"}, {"XDG_DATA_DIRS=/opt/share"}, "", true,
       {"fish"}, {"ORVIK_SHELL_XDG_DIR=@", "XDG_DATA_DIRS=@:/opt/share"}},
      {"fish with an empty XDG_DATA_DIRS", {"fish"}, {"XDG_DATA_DIRS="}, "", true,
       {"fish"}, {"ORVIK_SHELL_XDG_DIR=@", "XDG_DATA_DIRS=@"}},
      {"nu", {"nu"}, {}, "", true,
       {"nu"}, {"ORVIK_SHELL_XDG_DIR=@", "XDG_DATA_DIRS=@:/usr/local/share:/usr/share"}},
      {"nu --login", {"/opt/bin/nu", "--login"}, {}, "", true,
       {"/opt/bin/nu", "--login"}, {"ORVIK_SHELL_XDG_DIR=@", "XDG_DATA_DIRS=@:/usr/local/share:/usr/share"}},
      {"nu -- -c", {"nu", "--", "-c"}, {}, "", true,
       {"nu", "--", "-c"}, {"ORVIK_SHELL_XDG_DIR=@", "XDG_DATA_DIRS=@:/usr/local/share:/usr/share"}},
      {"nu --commands", {"nu", "--commands", "ls"}, {}, "", false, {}, {}},
      {"nu -c", {"nu", "-c", "ls"}, {}, "", false, {}, {}},
      {"nu -lc", {"nu", "-lc", "ls"}, {}, "", false, {}, {}},
      {"nu --lsp", {"nu", "--lsp"}, {}, "", false, {}, {}},
      {"another program", {"/usr/bin/python3"}, {}, "title", false, {}, {}},
      {"a shell name inside a folder name", {"/opt/zsh/bin/ksh"}, {}, "", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept to show that the call did not change the list it was given.
    const Env env_before = c.env;
    Integration got = Integrate(c.argv, c.env, dir_, c.features);
    EXPECT_EQ(c.env, env_before);
    EXPECT_EQ(got.applied, c.applied);
    if (c.applied) {
      EXPECT_THAT(got.argv, ElementsAreArray(c.want_argv));
      // Expand fills in the folder at this point, as the table is written without knowing it.
      EXPECT_THAT(got.env, ElementsAreArray(Expand(c.want_env, dir_)));
    } else {
      // Nothing may be half done: a bash that is turned down must not keep an added --posix or
      // ENV.
      EXPECT_EQ(got.argv, c.argv);
      EXPECT_EQ(got.env, c.env);
    }
  }
}

TEST_F(IntegrateTest, NothingWithoutFolderOrCommand) {
  // The zsh script is installed, so the empty folder name is the only reason for zsh to be left
  // alone here.
  EXPECT_FALSE(Integrate({"zsh"}, {}, "", "title").applied);
  // With no words there is no argv[0] to name a shell, so this has to be caught before the shell
  // is detected.
  EXPECT_FALSE(Integrate({}, {}, dir_, "title").applied);
}

TEST_F(IntegrateTest, MissingScriptTurnsOnlyItsShellOff) {
  // .zshenv is the one file that the zsh setup looks for, so removing it is enough. The bash
  // script is still in place, and bash goes on being integrated.
  ASSERT_EQ(unlink((dir_ + "/zsh/.zshenv").c_str()), 0);
  Integration zsh = Integrate({"zsh"}, {"A=1"}, dir_, "title");
  EXPECT_FALSE(zsh.applied);
  // The features asked for are not set either.
  EXPECT_EQ(zsh.env, Env{"A=1"});
  EXPECT_TRUE(Integrate({"bash"}, {}, dir_, "").applied);

  // A link to the script counts; a folder in its place does not.
  std::filesystem::rename(dir_ + "/bash/corvane.bash", root_ + "/real.bash");
  // The script now lies outside the folder and only a link bears its name; the check follows the
  // link and finds a regular file.
  std::filesystem::create_symlink(root_ + "/real.bash", dir_ + "/bash/corvane.bash");
  EXPECT_TRUE(Integrate({"bash"}, {}, dir_, "").applied);
  // Takes away the link, not real.bash, and so frees the name for a folder. That folder exists but
  // is not a regular file, which is what the last expectation rests on.
  std::filesystem::remove(dir_ + "/bash/corvane.bash");
  std::filesystem::create_directory(dir_ + "/bash/corvane.bash");
  EXPECT_FALSE(Integrate({"bash"}, {}, dir_, "").applied);
}

TEST(DetectShellTest, LastPathElement) {
  EXPECT_EQ(DetectShell("/bin/bash"), Shell::kBash);
  EXPECT_EQ(DetectShell("zsh"), Shell::kZsh);
  EXPECT_EQ(DetectShell("/usr/local/bin/fish"), Shell::kFish);
  EXPECT_EQ(DetectShell("/home/u/.cargo/bin/nu"), Shell::kNushell);
  // A leading dash, which login shells are often given in argv[0], is not stripped, so the name
  // matches none of the four. /bin/sh is no match either, whatever shell stands behind it.
  EXPECT_EQ(DetectShell("-zsh"), Shell::kNone);
  EXPECT_EQ(DetectShell("/bin/sh"), Shell::kNone);
  EXPECT_EQ(DetectShell(""), Shell::kNone);
}

}  // namespace
}  // namespace corvane::shellenv
