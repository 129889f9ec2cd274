// ProjectService and the workspace reads of WorkspaceService over the
// daemon's real shared state, on repositories made with git.
#include "core/internal/daemon/project_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/internal/daemon/workspace_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {
namespace {

// Calls the handlers directly with a Call made by hand, so requests skip the gRPC frame. Where a
// test is about the client's view of an error, StatusOf runs it through ToStatus to get the code
// and message.
class ProjectServiceTest : public ::testing::Test {
 protected:
  // An errs::Error is true when it holds a failure, so EXPECT_FALSE here, like ASSERT_FALSE below,
  // means that the call succeeded. A failed add doesn't stop the test; it returns a project with
  // an empty id.
  v1::Project Add(const std::string& path) {
    v1::AddProjectRequest req;
    req.set_path(path);
    v1::AddProjectResponse resp;
    EXPECT_FALSE(projects_.HandleAddProject(call_, req, &resp));
    return resp.project();
  }

  grpc::Status StatusOf(const errs::Error& err) { return ToStatus(call_.ctx, log::Logger(), "/m", err); }

  testsupport::TempDir dir_;
  // Must come before the services: ProjectService keeps a reference to t_.s, so the server has to
  // be built first and destroyed last.
  TestServer t_;
  ProjectService projects_{t_.s};
  WorkspaceService workspaces_{t_.s};
  Call call_{ctx::Background(), 1};
};

TEST_F(ProjectServiceTest, UpdateRequestBecomesTheManagersUpdate) {
  v1::UpdateProjectRequest none;
  workspace::ProjectUpdate u = ProjectService::UpdateOf(none);
  // Each field is an optional, so this fails if even one of them is set for an empty request.
  EXPECT_FALSE(u.Name || u.BaseBranch || u.WorkspaceDefault || u.ConfigSource || u.Config || u.PRPolling ||
               u.AllowForkPRs || u.FinishedReviews);

  v1::UpdateProjectRequest req;
  // Setting a field to its zero value still marks it as present, so the update must carry the
  // empty word instead of leaving the field out.
  req.set_workspace_default(v1::WORKSPACE_KIND_UNSPECIFIED);
  req.set_config_source(static_cast<v1::ConfigSource>(7));
  req.set_finished_reviews(v1::FINISHED_REVIEWS_ARCHIVE);
  // Touching the config is enough to make it present with nothing in it.
  req.mutable_config();
  req.set_pr_polling(false);
  u = ProjectService::UpdateOf(req);
  // Presence is asserted first, since the lines below dereference these optionals.
  ASSERT_TRUE(u.WorkspaceDefault && u.ConfigSource && u.FinishedReviews && u.PRPolling && u.Config);
  EXPECT_EQ(*u.WorkspaceDefault, "");
  EXPECT_EQ(*u.ConfigSource, "");
  EXPECT_EQ(*u.FinishedReviews, "archive");
  EXPECT_FALSE(*u.PRPolling);
  ASSERT_TRUE(u.Config->CopyFiles && u.Config->Setup && u.Config->Teardown && u.Config->Agent);
  EXPECT_TRUE(u.Config->CopyFiles->empty());
  EXPECT_EQ(*u.Config->Agent, "");
  // Of the config's fields only this one stays absent, because it alone has its own presence in
  // the request.
  EXPECT_FALSE(u.Config->QuickCreate);

  req.set_workspace_default(v1::WORKSPACE_KIND_WORKTREE);
  req.set_config_source(v1::CONFIG_SOURCE_REPO);
  req.mutable_config()->set_quick_create(false);
  u = ProjectService::UpdateOf(req);
  EXPECT_EQ(*u.WorkspaceDefault, "worktree");
  EXPECT_EQ(*u.ConfigSource, "repo");
  // Two checks, as the optional must be set and the value in it must be false; testing the
  // optional alone would confuse the two.
  ASSERT_TRUE(u.Config->QuickCreate);
  EXPECT_FALSE(*u.Config->QuickCreate);
}

TEST_F(ProjectServiceTest, ErrorsMapToTheirCodes) {
  std::string plain = dir_.Mkdir("plain");
  // Registers the folder once, so that adding the same path below is a conflict. It also shows
  // that a plain folder without a git repository is accepted.
  Add(plain);

  v1::GetProjectResponse got;
  grpc::Status s = StatusOf(projects_.HandleGetProject(call_, [] {
    v1::GetProjectRequest r;
    r.set_id("nosuchproject");
    return r;
  }(), &got));
  EXPECT_EQ(s.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(s.error_message(), "store: not found");

  v1::AddProjectRequest again;
  again.set_path(plain);
  v1::AddProjectResponse added;
  s = StatusOf(projects_.HandleAddProject(call_, again, &added));
  EXPECT_EQ(s.error_code(), grpc::StatusCode::ALREADY_EXISTS);
  EXPECT_EQ(s.error_message(), "store: project path already registered");

  v1::MoveProjectRequest move;
  move.set_id("nosuchproject");
  v1::MoveProjectResponse moved;
  s = StatusOf(projects_.HandleMoveProject(call_, move, &moved));
  EXPECT_EQ(s.error_code(), grpc::StatusCode::NOT_FOUND);
  // Unlike the bare text from GetProject, this has the handler's prefix and the id, yet the code
  // is the same: the mapping looks through the wrapping.
  EXPECT_EQ(s.error_message(), "move project: store: not found: project nosuchproject");

  v1::GetWorkspaceRequest ws;
  ws.set_id("nosuchspace");
  v1::GetWorkspaceResponse w;
  s = StatusOf(workspaces_.HandleGetWorkspace(call_, ws, &w));
  EXPECT_EQ(s.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(s.error_message(), "store: not found");
}

TEST_F(ProjectServiceTest, GetProjectCarriesTheRepositoryScripts) {
  std::string repo = testsupport::InitRepo(dir_ / "repo");
  // Only a teardown script exists, so the setup text must come back empty.
  testsupport::WriteFile(repo + "/.orvik/teardown.sh", "echo bye\n");
  v1::Project p = Add(repo);
  v1::UpdateProjectRequest source;
  source.set_id(p.id());
  // The project carries the repository's scripts in its wire form once its config comes from the
  // repository.
  source.set_config_source(v1::CONFIG_SOURCE_REPO);
  v1::UpdateProjectResponse updated;
  ASSERT_FALSE(projects_.HandleUpdateProject(call_, source, &updated));
  ASSERT_TRUE(updated.project().has_repo_scripts());
  EXPECT_EQ(updated.project().repo_scripts().teardown(), "");  // only GetProject has the texts

  v1::GetProjectRequest req;
  req.set_id(p.id());
  v1::GetProjectResponse resp;
  ASSERT_FALSE(projects_.HandleGetProject(call_, req, &resp));
  const v1::RepoScripts& scripts = resp.project().repo_scripts();
  EXPECT_EQ(scripts.teardown(), "echo bye\n");
  EXPECT_EQ(scripts.teardown_path(), ".orvik/teardown.sh");
  EXPECT_EQ(scripts.setup(), "");
  // A SHA-256 hash is 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(scripts.teardown_sha256().size(), 64u);
  EXPECT_FALSE(scripts.approved());

  v1::ApproveScriptsRequest approve;
  approve.set_project_id(p.id());
  // The hash is the one just received from GetProject; the setup hash stays empty because there is
  // no setup script.
  approve.set_teardown_sha256(scripts.teardown_sha256());
  v1::ApproveScriptsResponse approved;
  ASSERT_FALSE(projects_.HandleApproveScripts(call_, approve, &approved));
  EXPECT_TRUE(approved.project().repo_scripts().approved());
  // The scripts are already approved at this point, and a wrong hash is refused all the same.
  approve.set_teardown_sha256("0000");
  EXPECT_EQ(StatusOf(projects_.HandleApproveScripts(call_, approve, &approved)).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(ProjectServiceTest, ListWorkspacesGroupsByProjectOrder) {
  v1::Project a = Add(dir_.Mkdir("a"));
  v1::Project b = Add(dir_.Mkdir("b"));
  v1::MoveProjectRequest move;
  // Moves b in front of a, against the order in which they were added, so the lists below can't
  // pass by following the order of creation.
  move.set_id(b.id());
  move.set_before_id(a.id());
  v1::MoveProjectResponse moved;
  ASSERT_FALSE(projects_.HandleMoveProject(call_, move, &moved));
  EXPECT_EQ(moved.project().position(), 0u);

  v1::ListProjectsResponse listed;
  ASSERT_FALSE(projects_.HandleListProjects(call_, &listed));
  ASSERT_EQ(listed.projects_size(), 2);
  EXPECT_EQ(listed.projects(0).name(), "b");

  v1::ListWorkspacesResponse all;
  ASSERT_FALSE(workspaces_.HandleListWorkspaces(call_, v1::ListWorkspacesRequest(), &all));
  // No workspace was created here by hand: adding a project brings one along, of the checkout
  // kind.
  ASSERT_EQ(all.workspaces_size(), 2);
  EXPECT_EQ(all.workspaces(0).project_id(), b.id());
  // The workspaces follow the order of their projects after the move.
  EXPECT_EQ(all.workspaces(1).project_id(), a.id());

  v1::ListWorkspacesRequest of_a;
  of_a.set_project_id(a.id());
  v1::ListWorkspacesResponse one;
  ASSERT_FALSE(workspaces_.HandleListWorkspaces(call_, of_a, &one));
  ASSERT_EQ(one.workspaces_size(), 1);
  EXPECT_EQ(one.workspaces(0).kind(), v1::WORKSPACE_KIND_CHECKOUT);

  v1::GetWorkspaceRequest get;
  get.set_id(one.workspaces(0).id());
  v1::GetWorkspaceResponse got;
  ASSERT_FALSE(workspaces_.HandleGetWorkspace(call_, get, &got));
  // The checkout workspace is the project's own folder, not a copy elsewhere.
  EXPECT_EQ(got.workspace().path(), a.path());

  v1::RemoveProjectRequest rm;
  rm.set_id(a.id());
  ASSERT_FALSE(projects_.HandleRemoveProject(call_, rm));
  v1::ListWorkspacesResponse left;
  ASSERT_FALSE(workspaces_.HandleListWorkspaces(call_, v1::ListWorkspacesRequest(), &left));
  // Removing the project also takes its workspace out of the list and leaves that of b alone.
  ASSERT_EQ(left.workspaces_size(), 1);
  EXPECT_EQ(left.workspaces(0).project_id(), b.id());
}

}  // namespace
}  // namespace corvane::daemon
