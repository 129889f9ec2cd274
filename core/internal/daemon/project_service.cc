/*
 * Carries project calls from gRPC to the workspace manager and the store, and their results back.
 * Each RPC method only wraps its handler in a lambda and gives it to Handle, which supplies the
 * Call with the context; the handlers do the work and return an errs::Error, empty on success.
 * Most of them get a row, return early if that failed, and turn the row into the project of the
 * response, so a failed call leaves the response unfilled.
 */
#include "core/internal/daemon/project_service.h"

#include <string>
#include <vector>

#include "core/internal/rpc/timestamp.h"
#include "core/internal/workspace/project.h"
#include "corvane/v1/project.pb.h"

namespace corvane::daemon {

namespace {

// Full method names in gRPC's form, "/package.Service/Method". They are plain strings that the
// compiler can't compare with the proto file, so a renamed method needs its string changed by
// hand.
constexpr char kAddProject[] = "/corvane.v1.ProjectService/AddProject";
constexpr char kGetProject[] = "/corvane.v1.ProjectService/GetProject";
constexpr char kListProjects[] = "/corvane.v1.ProjectService/ListProjects";
constexpr char kUpdateProject[] = "/corvane.v1.ProjectService/UpdateProject";
constexpr char kRemoveProject[] = "/corvane.v1.ProjectService/RemoveProject";
constexpr char kApproveScripts[] = "/corvane.v1.ProjectService/ApproveScripts";
constexpr char kMoveProject[] = "/corvane.v1.ProjectService/MoveProject";
constexpr char kListBranches[] = "/corvane.v1.ProjectService/ListBranches";

// Fills a message that already sits in the response's list, so the caller has nothing to copy or
// free.
void BranchProto(const workspace::Branch& b, v1::Branch* out) {
  out->set_name(b.Name);
  out->set_commit(b.Commit);
  *out->mutable_committed_at() = rpc::Timestamp(b.CommittedAt);
  out->set_checked_out_in(b.CheckedOutIn);
  out->set_is_default(b.IsDefault);
}

// Maps the enumeration numbers 1 and 2 to their words. Any other number, such as 0 for unspecified
// or an unknown 7, gives the empty word, which is still passed on as a value that was sent.
std::string Word(int value, const char* one, const char* two) {
  if (value == 1) return one;
  if (value == 2) return two;
  return "";
}

}  // namespace

// The lambda holds req and resp as bare pointers; gRPC's callback API keeps both alive until the
// returned reactor finishes, even if that is after this method returned. It holds this too, so the
// service must outlive its calls.
grpc::ServerUnaryReactor* ProjectService::AddProject(grpc::CallbackServerContext* g, const v1::AddProjectRequest* req,
                                                     v1::AddProjectResponse* resp) {
  return Handle(s_, g, kAddProject, [this, req, resp](const Call& c) { return HandleAddProject(c, *req, resp); });
}

grpc::ServerUnaryReactor* ProjectService::GetProject(grpc::CallbackServerContext* g, const v1::GetProjectRequest* req,
                                                     v1::GetProjectResponse* resp) {
  return Handle(s_, g, kGetProject, [this, req, resp](const Call& c) { return HandleGetProject(c, *req, resp); });
}

// The request is unnamed because the handler takes nothing from it.
grpc::ServerUnaryReactor* ProjectService::ListProjects(grpc::CallbackServerContext* g, const v1::ListProjectsRequest*,
                                                       v1::ListProjectsResponse* resp) {
  return Handle(s_, g, kListProjects, [this, resp](const Call& c) { return HandleListProjects(c, resp); });
}

grpc::ServerUnaryReactor* ProjectService::UpdateProject(grpc::CallbackServerContext* g,
                                                        const v1::UpdateProjectRequest* req,
                                                        v1::UpdateProjectResponse* resp) {
  return Handle(s_, g, kUpdateProject, [this, req, resp](const Call& c) { return HandleUpdateProject(c, *req, resp); });
}

// The response stays empty; the call's status alone tells the client whether the removal worked.
grpc::ServerUnaryReactor* ProjectService::RemoveProject(grpc::CallbackServerContext* g,
                                                        const v1::RemoveProjectRequest* req,
                                                        v1::RemoveProjectResponse*) {
  return Handle(s_, g, kRemoveProject, [this, req](const Call& c) { return HandleRemoveProject(c, *req); });
}

grpc::ServerUnaryReactor* ProjectService::ApproveScripts(grpc::CallbackServerContext* g,
                                                         const v1::ApproveScriptsRequest* req,
                                                         v1::ApproveScriptsResponse* resp) {
  return Handle(s_, g, kApproveScripts, [this, req, resp](const Call& c) {
    return HandleApproveScripts(c, *req, resp);
  });
}

grpc::ServerUnaryReactor* ProjectService::MoveProject(grpc::CallbackServerContext* g, const v1::MoveProjectRequest* req,
                                                      v1::MoveProjectResponse* resp) {
  return Handle(s_, g, kMoveProject, [this, req, resp](const Call& c) { return HandleMoveProject(c, *req, resp); });
}

grpc::ServerUnaryReactor* ProjectService::ListBranches(grpc::CallbackServerContext* g,
                                                       const v1::ListBranchesRequest* req,
                                                       v1::ListBranchesResponse* resp) {
  return Handle(s_, g, kListBranches, [this, req, resp](const Call& c) { return HandleListBranches(c, *req, resp); });
}

errs::Error ProjectService::HandleAddProject(const Call& c,
                                             const v1::AddProjectRequest& req, v1::AddProjectResponse* resp) {
  auto row = s_.projects->AddProject(c.ctx, req.path(), req.name());
  if (!row.ok()) return row.error();
  *resp->mutable_project() = s_.projects->ProjectToProto(c.ctx, *row);
  return {};
}

errs::Error ProjectService::HandleGetProject(const Call& c,
                                             const v1::GetProjectRequest& req, v1::GetProjectResponse* resp) {
  // Reads the store directly instead of asking the manager, so an unknown id comes back as the
  // store's bare "not found" error.
  auto row = s_.store->Projects().Project(c.ctx, req.id());
  if (!row.ok()) return row.error();
  workspace::RepoScriptTexts texts;
  // One call builds the project and fills texts on the side, so there is no second lookup for the
  // scripts.
  v1::Project p = s_.projects->ProjectToProtoWithScripts(c.ctx, *row, &texts);
  // The check must come before mutable_repo_scripts, which would create the message and make a
  // project without repository scripts look as if it had some.
  if (p.has_repo_scripts()) {
    // Only the texts and paths are added; the hashes and the approval in the message stay as the
    // conversion set them.
    v1::RepoScripts* scripts = p.mutable_repo_scripts();
    scripts->set_setup(texts.Setup);
    scripts->set_teardown(texts.Teardown);
    scripts->set_setup_path(texts.SetupPath);
    scripts->set_teardown_path(texts.TeardownPath);
  }
  *resp->mutable_project() = std::move(p);
  return {};
}

errs::Error ProjectService::HandleListProjects(const Call& c, v1::ListProjectsResponse* resp) {
  std::vector<v1::Project> all;
  // The error converts to true when it holds a failure. The list is gathered in a local vector
  // first, so no partial list reaches the response.
  if (errs::Error err = s_.ListProjects(c.ctx, &all)) return err;
  // Keeps the order of the list, which clients see as the order of the projects.
  for (v1::Project& p : all) *resp->add_projects() = std::move(p);
  return {};
}

// Tells "not sent" from "sent empty" for the manager. For example, a request with only pr_polling
// = false gives an update with PRPolling set to false and the rest absent.
workspace::ProjectUpdate ProjectService::UpdateOf(const v1::UpdateProjectRequest& req) {
  workspace::ProjectUpdate u;
  if (req.has_name()) u.Name = req.name();
  if (req.has_base_branch()) u.BaseBranch = req.base_branch();
  if (req.has_pr_polling()) u.PRPolling = req.pr_polling();
  if (req.has_allow_fork_pull_requests()) u.AllowForkPRs = req.allow_fork_pull_requests();
  // The words must stand in the order of the enumeration's numbers: 1 is "remove" and 2 is
  // "archive". Swapping them would compile and reverse the setting.
  if (req.has_finished_reviews()) u.FinishedReviews = Word(req.finished_reviews(), "remove", "archive");
  if (req.has_workspace_default()) u.WorkspaceDefault = Word(req.workspace_default(), "checkout", "worktree");
  if (req.has_config_source()) u.ConfigSource = Word(req.config_source(), "local", "repo");
  if (req.has_config()) {
    const v1::ProjectConfig& config = req.config();
    workspace::ConfigUpdate cu;
    // A repeated field has no presence of its own, so an empty list can't be told from one left
    // out. A client that sends a config must therefore send the whole of it, or its old files,
    // scripts and agent are replaced by empty values.
    cu.CopyFiles = std::vector<std::string>(config.copy_files().begin(), config.copy_files().end());
    cu.Setup = config.setup();
    cu.Teardown = config.teardown();
    cu.Agent = config.agent();
    // This one has its own presence, so leaving it out of a config leaves it absent in the update.
    if (config.has_quick_create()) cu.QuickCreate = config.quick_create();
    u.Config = std::move(cu);
  }
  return u;
}

errs::Error ProjectService::HandleUpdateProject(const Call& c, const v1::UpdateProjectRequest& req,
                                          v1::UpdateProjectResponse* resp) {
  auto row = s_.projects->UpdateProject(c.ctx, req.id(), UpdateOf(req));
  if (!row.ok()) return row.error();
  *resp->mutable_project() = s_.projects->ProjectToProto(c.ctx, *row);
  return {};
}

errs::Error ProjectService::HandleRemoveProject(const Call& c, const v1::RemoveProjectRequest& req) {
  return s_.projects->RemoveProject(c.ctx, req.id());
}

errs::Error ProjectService::HandleApproveScripts(const Call& c, const v1::ApproveScriptsRequest& req,
                                           v1::ApproveScriptsResponse* resp) {
  // The client sends back the hashes of the scripts it was shown; a hash that doesn't match is
  // refused, so an approval holds for a certain text and not for whatever is there now.
  auto row = s_.projects->ApproveScripts(c.ctx, req.project_id(), req.setup_sha256(), req.teardown_sha256());
  if (!row.ok()) return row.error();
  *resp->mutable_project() = s_.projects->ProjectToProto(c.ctx, *row);
  return {};
}

errs::Error ProjectService::HandleMoveProject(const Call& c, const v1::MoveProjectRequest& req,
                                        v1::MoveProjectResponse* resp) {
  // Puts the project in front of the one named by before_id: with a at the top, moving b before a
  // gives b position 0.
  auto row = s_.projects->MoveProject(c.ctx, req.id(), req.before_id());
  // The prefix changes only the message; the wrapped error still maps to its own code, so an
  // unknown id remains NOT_FOUND.
  if (!row.ok()) return errs::Wrap(row.error(), "move project");
  *resp->mutable_project() = s_.projects->ProjectToProto(c.ctx, *row);
  return {};
}

errs::Error ProjectService::HandleListBranches(const Call& c, const v1::ListBranchesRequest& req,
                                         v1::ListBranchesResponse* resp) {
  auto list = s_.projects->Branches(c.ctx, req.project_id());
  if (!list.ok()) return list.error();
  // Local and remote branches go to separate lists, each in the order in which the manager gave
  // them.
  for (const workspace::Branch& b : list->Local) BranchProto(b, resp->add_local());
  for (const workspace::Branch& b : list->Remote) BranchProto(b, resp->add_remote());
  resp->set_default_base(list->DefaultBase);
  resp->set_has_origin(list->HasOrigin);
  return {};
}

}  // namespace corvane::daemon
