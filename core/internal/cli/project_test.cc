// orvik project and the reference resolution against the daemon's real
// services on a real socket, in this process, in a temporary HOME, on
// repositories and folders the tests make.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/refs.h"
#include "core/internal/cli/root.h"
#include "core/internal/cli/test_command.h"
#include "core/internal/daemon/project_service.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/daemon/workspace_service.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/time_zone.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::cli {
namespace {

using testsupport::InitRepo;
using testsupport::WriteFile;

// Each test runs whole command lines through Run, which reach the services registered here over
// the daemon socket, and then checks the rows in t_.store() directly, so what was printed and what
// was stored are tested apart. The resolver tests skip the command line and call the functions of
// refs.h on conn_.
class ProjectCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before paths::Default and before the first command, so the server's
    // socket and the commands agree on the same temporary folders.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("ORVIK_CHANNEL", "dev", 1);
    // A value left over from the shell running the tests would take precedence over the folder
    // when a workspace is resolved, so it is cleared here and again in TearDown.
    unsetenv("ORVIK_WORKSPACE");
    // Several tests change the folder of the whole process, so the starting one is kept for
    // TearDown to restore.
    cwd_ = CurrentDir();
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    // Ensure, like Start and the store's write calls, returns an error that converts to false on
    // success, hence ASSERT_FALSE.
    ASSERT_FALSE(p->Ensure());
    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    // The services are registered before Start, so the first connection already finds all three.
    server_.RegisterService(&system_);
    server_.RegisterService(&projects_);
    server_.RegisterService(&workspaces_);
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));
    auto conn = Dial(ctx::Background(), "0.1.0", *p);
    ASSERT_TRUE(conn.ok()) << conn.error();
    conn_ = *conn;
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when cwd_ may still be empty.
    // Leaving here happens before the destructors of dir_ and home_ run, so the process does not
    // stand in a folder that is going away.
    if (!cwd_.empty()) {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
    unsetenv("ORVIK_WORKSPACE");
    // Stopped while the services are still alive, since they are members destroyed only after
    // TearDown.
    server_.Stop(std::chrono::seconds(0));
  }

  Ran Run(const std::vector<std::string>& args) {
    return RunCommand(args);
  }

  // Registers path and returns the new project's id.
  std::string Add(const std::string& path, const std::string& name = "") {
    // The new row is taken as the last one listed, which holds because a new project goes to the
    // end of the order. The checks are EXPECT and not ASSERT, since ASSERT cannot be used in a
    // function that returns a value; a failure yields an empty id.
    std::vector<std::string> args = {"project", "add", path};
    if (!name.empty()) args.insert(args.end(), {"--name", name});
    Ran r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = t_.store().Projects().Projects(ctx::Background());
    EXPECT_TRUE(rows.ok());
    return rows.ok() && !rows->empty() ? rows->back().ID : "";
  }

  // The project's checkout workspace id.
  std::string Checkout(const std::string& project_id) {
    // Takes the first workspace listed, so tests call this before they add worktrees to the
    // project.
    auto ws = t_.store().Workspaces().Workspaces(ctx::Background(), project_id);
    EXPECT_TRUE(ws.ok() && !ws->empty());
    return ws.ok() && !ws->empty() ? (*ws)[0].ID : "";
  }

  // Writes the row straight into the store, with no git worktree made and no folder needed at
  // path. A failed ASSERT in here ends this helper, not the test that called it.
  void AddWorktree(const std::string& id, const std::string& project_id, const std::string& name,
                   const std::string& path) {
    store::Workspace w = store::testing::NewWorkspace(id, project_id);
    w.Name = name;
    w.Path = path;
    ASSERT_FALSE(t_.store().Workspaces().CreateWorkspace(ctx::Background(), w));
  }

  size_t ProjectCount() {
    auto rows = t_.store().Projects().Projects(ctx::Background());
    return rows.ok() ? rows->size() : 0;
  }

  // Members are destroyed in reverse order: the connection, the server, the services, then the
  // store's owner t_ and last the folders. The services are built from t_.s and the server holds
  // pointers to them, so this order of declaration must stay.
  testsupport::TempDir home_;
  testsupport::TempDir dir_;
  std::string cwd_;
  daemon::TestServer t_;
  daemon::SystemService system_{t_.s};
  daemon::ProjectService projects_{t_.s};
  daemon::WorkspaceService workspaces_{t_.s};
  rpc::Server server_{log::Logger()};
  Conn conn_;
};

// The table line of one project, as ls and add print it.
std::string Columns(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    // Pads to the column's width plus a gap of two: "ID" in a width of 12 gets 12 blanks, so the
    // next cell starts at column 14. The last cell gets no padding and its width is not read. A
    // cell must not be longer than its width, because the subtraction is unsigned and would wrap
    // around.
    if (i + 1 < cells.size()) line += std::string(widths[i] - cells[i].size() + 2, ' ');
  }
  return line + "\n";
}

// Adds a folder below the repository and expects the repository's top level to be stored, along
// with one checkout workspace on its current branch.
TEST_F(ProjectCommandTest, AddRegistersTheTopLevelWithItsCheckout) {
  std::string repo = InitRepo(dir_ / "repo");
  std::filesystem::create_directories(repo + "/sub");
  Ran added = Run({"project", "add", repo + "/sub"});
  ASSERT_EQ(added.status, 0) << added.err;
  auto rows = t_.store().Projects().Projects(ctx::Background());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const store::Project& p = (*rows)[0];
  EXPECT_EQ(p.Path, repo);
  // Each width is the longer of heading and cell: 12 for the id, 8 for "worktree" over "DEFAULT",
  // and the path's own length.
  std::vector<size_t> w = {12, 4, repo.size(), 3, 4, 8, 6};
  EXPECT_EQ(added.out, Columns({"ID", "NAME", "PATH", "GIT", "BASE", "DEFAULT", "CONFIG"}, w) +
                           Columns({p.ID, "repo", repo, "yes", "main", "worktree", "local"}, w));
  auto ws = t_.store().Workspaces().Workspaces(ctx::Background(), p.ID);
  ASSERT_TRUE(ws.ok());
  ASSERT_EQ(ws->size(), 1u);
  EXPECT_EQ((*ws)[0].Kind, "checkout");
  EXPECT_EQ((*ws)[0].Branch, "main");

  // The first add named the sub folder and this one the top level, so the clash shows that the
  // resolved path is compared and not the argument as typed.
  Ran again = Run({"project", "add", repo});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "orvik: store: project path already registered\n");
  EXPECT_EQ(again.out, "");
}

// A folder outside git is accepted too, but it gets the checkout as its default kind, where a
// repository gets worktree, and its checkout has no branch.
TEST_F(ProjectCommandTest, AddWithoutPathTakesTheCurrentFolder) {
  std::string plain = dir_.Mkdir("plain");
  ASSERT_EQ(chdir(plain.c_str()), 0);
  Ran r = Run({"project", "add", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"plain\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"isGit\": false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"workspaceDefault\": \"WORKSPACE_KIND_CHECKOUT\""), std::string::npos) << r.out;
  // Fatal on purpose: at(0) in the next statement needs the row to exist.
  ASSERT_EQ(ProjectCount(), 1u);
  auto ws = t_.store().Workspaces().Workspaces(ctx::Background(), t_.store().Projects().Projects(ctx::Background())->at(0).ID);
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ((*ws)[0].Branch, "");
}

TEST_F(ProjectCommandTest, AddRefusesBadInputAndStoresNothing) {
  std::string file = dir_ / "file";
  WriteFile(file, "x");
  std::string fine = dir_.Mkdir("fine");
  std::string out_link = InitRepo(dir_ / "link");
  // The config file is a link to a file outside the repository, so accepting it would let a
  // repository pull in settings from elsewhere on the disk.
  WriteFile(dir_ / "secret.toml", "agent = \"x\"\n");
  std::filesystem::create_directories(out_link + "/.orvik");
  std::filesystem::create_symlink(dir_ / "secret.toml", out_link + "/.orvik/config.toml");
  std::string fifo = InitRepo(dir_ / "fifo");
  std::filesystem::create_directories(fifo + "/.orvik");
  // Opening a FIFO for reading blocks until a writer comes, and none does here. If the daemon
  // opened it plainly, this test would hang instead of failing.
  ASSERT_EQ(mkfifo((fifo + "/.orvik/config.toml").c_str(), 0600), 0);

  // In the control character case the escape ends before the "n", which is no hex digit, so the
  // name holds the single byte 1. The error is expected to show it as the four visible characters
  // \x01.
  struct {
    std::vector<std::string> args;
    std::string err;  // the whole line, or its start when it ends in "..."
  } cases[] = {
      {{"project", "add", file}, "orvik: workspace: invalid request: " + file + " is not a directory\n"},
      {{"project", "add", fine, "--name", "a/b"},
       "orvik: workspace: invalid request: name \"a/b\" must not contain a slash\n"},
      {{"project", "add", fine, "--name", "bad\x01name"},
       "orvik: workspace: invalid request: name \"bad\\x01name\" must not contain control characters\n"},
      {{"project", "add", out_link},
       "orvik: workspace: invalid request: unsafe repository file: .orvik/config.toml: ..."},
      {{"project", "add", fifo},
       "orvik: workspace: invalid request: unsafe repository file: .orvik/config.toml is not a regular file\n"},
  };
  for (const auto& c : cases) {
    Ran r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    // Cuts the three dots off and compares only the start, leaving the rest of the message open.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Counted once after all cases, so a row left behind by any one of them fails the test.
  EXPECT_EQ(ProjectCount(), 0u);
  Ran ls = Run({"project", "ls"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  // With no rows each column is as wide as its heading, which leaves just the gap of two blanks.
  EXPECT_EQ(ls.out, "ID  NAME  PATH  GIT  BASE  DEFAULT  CONFIG\n");
}

// Lists a repository and a plain folder together, so the widths come from different rows and the
// empty BASE cell must still be padded.
TEST_F(ProjectCommandTest, LsPrintsTheColumnsOrJson) {
  std::string repo = InitRepo(dir_ / "repo");
  std::string id1 = Add(repo, "web");
  std::string plain = dir_.Mkdir("notes");
  std::string id2 = Add(plain);

  for (const char* word : {"ls", "list"}) {
    Ran r = Run({"project", word});
    ASSERT_EQ(r.status, 0) << r.err;
    // NAME is 5 wide because of "notes", and PATH takes the longer of the two paths.
    std::vector<size_t> w = {12, 5, std::max(repo.size(), plain.size()), 3, 4, 8, 6};
    EXPECT_EQ(r.out, Columns({"ID", "NAME", "PATH", "GIT", "BASE", "DEFAULT", "CONFIG"}, w) +
                         Columns({id1, "web", repo, "yes", "main", "worktree", "local"}, w) +
                         Columns({id2, "notes", plain, "no", "", "checkout", "local"}, w));
  }

  // The flag stands before the command here and after it in other tests; both places must work.
  Ran json = Run({"--json", "project", "ls"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"projects\": [\n    {\n      \"id\": \"" + id1 + "\"")) << json.out;
  EXPECT_NE(json.out.find("\"configSource\": \"CONFIG_SOURCE_LOCAL\""), std::string::npos);
  // A field that is false is printed as well, not left out.
  EXPECT_NE(json.out.find("\"quickCreate\": false"), std::string::npos);
}

TEST_F(ProjectCommandTest, RmRefusesWhileWorktreesRemain) {
  std::string repo = InitRepo(dir_ / "repo");
  std::string id = Add(repo);
  // The worktree exists only as a row in the store, which is enough for the refusal below.
  AddWorktree("wt1", id, "fox", dir_ / "worktrees/fox");

  Ran refused = Run({"project", "rm", "repo"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "orvik: workspace: invalid request: project \"repo\" still has worktree workspaces\n");
  EXPECT_EQ(ProjectCount(), 1u);

  // Deleting the row directly lifts the refusal. The project is then removed by id, after the
  // first try by name, so both forms of reference are used.
  ASSERT_FALSE(t_.store().Workspaces().DeleteWorkspace(ctx::Background(), "wt1"));
  Ran removed = Run({"project", "rm", id});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed project repo\n");
  EXPECT_EQ(ProjectCount(), 0u);
  // Removing a project drops its registration and leaves the files on disk alone.
  EXPECT_TRUE(std::filesystem::exists(repo + "/README"));

  // The name no longer resolves, so the error is the resolver's own "no project" and lacks the
  // "workspace: invalid request" prefix of the daemon's refusal.
  Ran missing = Run({"project", "rm", "repo"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "orvik: no project \"repo\"\n");

  Add(dir_.Mkdir("again"));
  Ran json = Run({"project", "rm", "again", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{}\n");
}

TEST_F(ProjectCommandTest, MoveRenumbers) {
  std::string a = Add(dir_.Mkdir("api"));
  Add(dir_.Mkdir("docs"));
  Add(dir_.Mkdir("web"));
  // Gives each project as name@position in listed order, so a check covers both the order and the
  // numbers, which must run from 0 without gaps after a move.
  auto order = [&] {
    std::vector<std::string> names;
    auto rows = t_.store().Projects().Projects(ctx::Background());
    for (const auto& p : *rows) names.push_back(p.Name + "@" + std::to_string(p.Position));
    return names;
  };

  Ran before = Run({"project", "move", "web", "--before", "api"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out, "Moved project web before api\n");
  EXPECT_EQ(order(), (std::vector<std::string>{"web@0", "api@1", "docs@2"}));

  Ran end = Run({"project", "move", "web", "--to-end"});
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.out, "Moved project web to the end\n");
  EXPECT_EQ(order(), (std::vector<std::string>{"api@0", "docs@1", "web@2"}));

  // The order is api, docs, web before this call, so sending api to the end gives docs 0, web 1,
  // api 2. The reply carries the moved project with its new position.
  Ran json = Run({"project", "move", a, "--to-end", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"position\": 2"), std::string::npos) << json.out;

  // The parser refuses both places and none; a bad --before moves nothing.
  EXPECT_EQ(Run({"project", "move", "web", "--to-end", "--before", "api"}).status, 1);
  EXPECT_EQ(Run({"project", "move", "web"}).status, 1);
  Ran unknown = Run({"project", "move", "web", "--before", "nothing"});
  EXPECT_EQ(unknown.err, "orvik: no project \"nothing\"\n");
  EXPECT_EQ(order(), (std::vector<std::string>{"docs@0", "web@1", "api@2"}));
}

TEST_F(ProjectCommandTest, ProjectReferences) {
  std::string one = Add(dir_.Mkdir("one"), "twin");
  // Names are unique to the daemon's checks; a store written otherwise
  // can still hold two.
  std::string two = Add(dir_.Mkdir("two"), "twin2");
  // The second project is added under a free name and then renamed in the store, which gets around
  // the daemon's check.
  auto row = t_.store().Projects().Project(ctx::Background(), two);
  ASSERT_TRUE(row.ok());
  row->Name = "twin";
  ASSERT_FALSE(t_.store().Projects().UpdateProject(ctx::Background(), *row));
  // A project named like another's id: the id wins wherever it stands.
  std::string shadow = Add(dir_.Mkdir("three"), one);
  // Puts the project whose name is the other's id first in the list. A resolver that took the
  // first row matching by id or name would then return the wrong one for that id.
  ASSERT_EQ(Run({"project", "move", shadow, "--before", one}).status, 0);
  std::filesystem::create_directories(dir_ / "one/deep");

  // References are tried as an id, a path and a name. A path must be the project's own folder
  // after cleaning: "." in one/deep finds nothing, while "one/deep/.." does. Names match whole and
  // by case, so "Twin" and "tw" fail.
  struct {
    std::string ref, cwd;
    std::string id;   // the project found, or empty
    std::string err;  // else the error
  } cases[] = {
      {one, "", one, ""},
      {shadow, "", shadow, ""},
      {two, "", two, ""},
      {dir_ / "one", "", one, ""},
      {dir_ / "one/", "", one, ""},
      {dir_ / "one/deep/..", "", one, ""},
      {".", dir_ / "two", two, ""},
      {".", dir_ / "one/deep", "", "no project \".\""},
      {"../two", dir_ / "one", two, ""},
      {"twin", "", "", "project name \"twin\" is ambiguous, use an id: " + one + ", " + two},
      {"Twin", "", "", "no project \"Twin\""},
      {"tw", "", "", "no project \"tw\""},
  };
  for (const auto& c : cases) {
    if (!c.cwd.empty()) {
      ASSERT_EQ(chdir(c.cwd.c_str()), 0);
    }
    // Relative references are resolved against the folder of the process, which is why the cases
    // change it instead of passing one.
    auto p = ResolveProject(ctx::Background(), conn_, c.ref);
    if (c.id.empty()) {
      ASSERT_FALSE(p.ok()) << c.ref;
      EXPECT_EQ(p.error().message(), c.err);
    } else {
      ASSERT_TRUE(p.ok()) << c.ref << ": " << p.error();
      EXPECT_EQ(p->id(), c.id) << c.ref;
    }
    if (!c.cwd.empty()) {
      // Goes back after each case, so one without a folder of its own does not inherit the last.
      ASSERT_EQ(chdir(cwd_.c_str()), 0);
    }
  }
  auto none = ResolveProject(ctx::Background(), conn_, "nothing");
  // Callers can tell a missing project by the error's identity, without comparing text.
  EXPECT_TRUE(errs::Is(none.error(), ErrNoProject));

  // Unlike the reference ".", this walks up from the given folder, so one/deep belongs to the
  // project at one.
  auto from = ProjectFromCwd(ctx::Background(), conn_, dir_ / "one/deep");
  ASSERT_TRUE(from.ok()) << from.error();
  EXPECT_EQ(from->id(), one);
  auto outside = ProjectFromCwd(ctx::Background(), conn_, home_.path());
  EXPECT_EQ(outside.error().message(), home_.path() + " is not inside a project, pass --project");
}

TEST_F(ProjectCommandTest, WorkspaceReferences) {
  std::string repo = InitRepo(dir_ / "repo");
  std::string id = Add(repo);
  std::string checkout = Checkout(id);
  std::filesystem::create_directories(repo + "/inner/src");
  // The worktree lies inside the checkout's folder, so a path below inner is within both
  // workspaces and the deeper one has to be chosen.
  AddWorktree("wt1", id, "inner", repo + "/inner");
  std::filesystem::create_directories(dir_ / "other");
  std::string other = Add(dir_ / "other");
  std::string other_checkout = Checkout(other);
  // By its text this path is outside the repository, so it matches only if links are resolved
  // first.
  std::filesystem::create_symlink(repo + "/inner", dir_ / "shortcut");

  // A name needs its project in front, as in "repo/inner"; alone, "inner" is not found. With no
  // reference, ORVIK_WORKSPACE decides before the folder: the case in repo/inner with that
  // variable set yields the other project's checkout.
  struct {
    std::string ref, dir, env;
    std::string id;
    std::string err;
  } cases[] = {
      {"wt1", "", "", "wt1", ""},
      {checkout, "", "", checkout, ""},
      {"inner", "", "", "", "no workspace \"inner\""},
      {"repo/inner", "", "", "wt1", ""},
      {"repo/checkout", "", "", checkout, ""},
      {"repo/nothing", "", "", "", "no workspace \"nothing\" in project \"repo\""},
      {"nothing/inner", "", "", "", "no project \"nothing\""},
      {"", repo, "", checkout, ""},
      {"", repo + "/inner/src", "", "wt1", ""},  // the innermost wins
      {"", dir_ / "shortcut", "", "wt1", ""},    // through a link
      {"", repo + "/inner", other_checkout, other_checkout, ""},
      {"", home_.path(), "", "", home_.path() + " is not inside a workspace, pass a workspace"},
  };
  for (const auto& c : cases) {
    // Unset for each case without a value, or the last case would still see the variable of the
    // one before it.
    if (c.env.empty()) {
      unsetenv("ORVIK_WORKSPACE");
    } else {
      setenv("ORVIK_WORKSPACE", c.env.c_str(), 1);
    }
    auto w = ResolveWorkspace(ctx::Background(), conn_, c.ref, c.dir);
    if (c.id.empty()) {
      ASSERT_FALSE(w.ok()) << c.ref << " " << c.dir;
      EXPECT_EQ(w.error().message(), c.err);
    } else {
      ASSERT_TRUE(w.ok()) << c.ref << " " << c.dir << ": " << w.error();
      EXPECT_EQ(w->id(), c.id) << c.ref << " " << c.dir;
    }
  }

  // ".", a slash and a name: the workspace of that name in the project here.
  unsetenv("ORVIK_WORKSPACE");
  // The "." in the reference stands for the current folder; the folder argument is passed empty.
  ASSERT_EQ(chdir(repo.c_str()), 0);
  auto here = ResolveWorkspace(ctx::Background(), conn_, "./inner", "");
  ASSERT_TRUE(here.ok()) << here.error();
  EXPECT_EQ(here->id(), "wt1");
}

TEST_F(ProjectCommandTest, BranchesNameTheWorkspaces) {
  // Dates are printed in local time, so the zone is fixed before the command runs.
  testsupport::ScopedTimeZone tz("Asia/Tokyo");  // 2023-11-15 there
  std::string src = InitRepo(dir_ / "src");
  // Cloning gives the repository an origin, which is what makes origin/main the default base
  // instead of the local main.
  testsupport::Git(dir_.path(), {"clone", "-q", src, dir_ / "repo"});
  std::string repo = dir_ / "repo";
  // The branch is created but not checked out, so its WORKSPACE cell stays empty. No commit
  // follows the clone, so all three branches show the same hash.
  testsupport::Git(repo, {"branch", "feature"});
  std::string id = Add(repo);
  std::string head = testsupport::Git(repo, {"rev-parse", "HEAD"}).substr(0, 8);

  Ran r = Run({"project", "branches", "repo"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The widths are those of "origin/main", the 8 characters of the hash, the date, and the
  // headings WORKSPACE and DEFAULT.
  std::vector<size_t> w = {11, 8, 10, 9, 7};
  EXPECT_EQ(r.out, Columns({"BRANCH", "COMMIT", "DATE", "WORKSPACE", "DEFAULT"}, w) +
                       Columns({"feature", head, "2023-11-15", "", ""}, w) +
                       Columns({"main", head, "2023-11-15", "checkout", ""}, w) +
                       Columns({"origin/main", head, "2023-11-15", "", "default"}, w));

  Ran json = Run({"project", "branches", id, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"defaultBase\": \"origin/main\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"hasOrigin\": true"), std::string::npos) << json.out;

  // A plain folder is a valid project but has no branches to list, so the daemon refuses the
  // request.
  Add(dir_.Mkdir("plain"));
  Ran plain = Run({"project", "branches", "plain"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "orvik: workspace: invalid request: " + (dir_ / "plain") + " is not a git repository\n");
}

// Needs no fixture, because MatchSession works on a list already in memory.
TEST(SessionReferences, MatchByIdOrPrefix) {
  std::vector<v1::Session> sessions;
  // The first two ids share exactly "abcd", and "abc" is both a whole id and the start of those
  // two.
  for (const char* id : {"abcdefghijkl", "abcdxxxxxxxx", "zzzz00000000", "abc"}) {
    v1::Session s;
    s.set_id(id);
    sessions.push_back(s);
  }
  sessions[2].set_status(v1::SESSION_STATUS_EXITED);  // ended ones count too
  // A whole id wins before the prefix rules apply: "abc" resolves although it is under 4
  // characters and also begins two other ids. "zzz" fits a single session and is still refused as
  // too short, and "abcd" has the required length but fits two.
  struct {
    std::string ref, id, err;
  } cases[] = {
      {"abcdefghijkl", "abcdefghijkl", ""},
      {"abc", "abc", ""},  // a whole id of any length
      {"abcde", "abcdefghijkl", ""},
      {"zzzz", "zzzz00000000", ""},
      {"abcd", "", "session \"abcd\" is ambiguous: abcdefghijkl, abcdxxxxxxxx"},
      {"abcdq", "", "no session \"abcdq\""},
      {"zzz", "", "session reference \"zzz\" must be an id or at least 4 characters of one"},
      {"", "", "session reference \"\" must be an id or at least 4 characters of one"},
  };
  for (const auto& c : cases) {
    auto s = MatchSession(sessions, c.ref);
    if (c.id.empty()) {
      ASSERT_FALSE(s.ok()) << c.ref;
      EXPECT_EQ(s.error().message(), c.err);
    } else {
      ASSERT_TRUE(s.ok()) << c.ref << ": " << s.error();
      EXPECT_EQ(s->id(), c.id);
    }
  }
}

}  // namespace
}  // namespace corvane::cli
