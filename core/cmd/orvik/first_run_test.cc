// A newcomer's first sessions with the programs where the build puts them
// and no program path given to any of them: orvik starts the orvikd beside
// itself on demand, and orvikd starts the orvik-session beside itself.
#include <gtest/gtest.h>

#include <string>

#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/pty.h"
#include "core/internal/testsupport/wait.h"
#include "test_home.h"

namespace {

using orvik_test::Home;
using orvik_test::Ran;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;

TEST(FirstRun, ProjectAddRunAttachAndExitCodesWithTheBuiltLayout) {
  Home home;
  const std::string repo = testsupport::InitRepo((home.dir / "repo").string());
  proc::Command add = home.Command({"project", "add", "."});
  add.dir = repo;
  Ran added = testsupport::RunProgram(add);
  ASSERT_EQ(added.exit_code, 0) << added.err;

  // On a terminal, orvik run attaches at once, and the command's exit code
  // becomes orvik's.
  testsupport::PtyProgram run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" run -- /bin/sh -c 'echo ready; read line; exit 7'",
                               "sh", repo, ORVIK_BIN},
                              home.Env());
  ASSERT_TRUE(run.ReadUntil("ready")) << run.Output();
  run.Write("go\r");
  EXPECT_EQ(run.Wait(), 7) << run.Output();

  // Detached, then attached by its id.
  proc::Command detached = home.Command({"run", "-d", "--", "/bin/sh", "-c", "echo waiting; read line; exit 3"});
  detached.dir = repo;
  Ran started = testsupport::RunProgram(detached);
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const std::string id = started.out.substr(0, started.out.find('\n'));
  testsupport::PtyProgram attach({ORVIK_BIN, "attach", id}, home.Env());
  ASSERT_TRUE(attach.ReadUntil("waiting")) << attach.Output();
  attach.Write("go\r");
  EXPECT_EQ(attach.Wait(), 3) << attach.Output();

  Ran killed = home.Orvik({"daemon", "kill"});
  EXPECT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_TRUE(testsupport::WaitUntil("the daemon is gone", [&] { return !home.Answers(); }));
}

}  // namespace
