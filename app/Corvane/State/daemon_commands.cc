/*
 * Turns daemon commands into unary gRPC calls and hands each outcome back as a future. A method
 * fills a protobuf request and gives it to Call, with the RPC to use, a time limit or none, and a
 * function that picks the result out of the response. Call asks connection_ for the connection
 * anew each time, so nothing here keeps one between calls, and the methods share no other state. A
 * failed connection and a failed status both arrive as an errs::Error inside the future, so a
 * caller has one place to look for failure.
 */
#include "app/Corvane/State/daemon_commands.h"

#include <QCoreApplication>
#include <QPromise>
#include <chrono>

#include "app/OrvikClient/Sources/unary_call.h"

namespace corvane::state {

namespace v1 = corvane::v1;
using corvane::orvikclient::DaemonConnection;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// An empty optional, which hands CallUnary no time limit. The other calls pass seconds, which
// convert to milliseconds on the way in: seconds(2) arrives as 2000 ms.
constexpr std::optional<milliseconds> kNoTimeout;

// The type-erased form of an RPC lambda. The lambda's request and response parameters are auto, so
// they take their types from this signature; a method paired with the wrong message types fails to
// compile.
template <typename Request, typename Response>
using Start = std::function<void(DaemonConnection&, grpc::ClientContext*, const Request*, Response*,
                                 std::function<void(grpc::Status)>)>;

// One call of service's method through gRPC's callback API.
#define RPC(service, method)                                                                             \
  [](DaemonConnection& c, grpc::ClientContext* ctx, const auto* req, auto* resp,                       \
     std::function<void(grpc::Status)> done) { c.service().async()->method(ctx, req, resp, std::move(done)); }

// The frame of every member: fetch the connection, make one call, take the
// result from the response or map the failure.
template <typename Request, typename Response, typename Outcome>
QFuture<Outcome> Call(const DaemonCommands::Connection& connection, Request request,
                      std::optional<milliseconds> timeout, Start<Request, Response> start,
                      std::function<Outcome(Response&)> pick) {
  // Shared because QPromise can only be moved, while the closures below are stored in
  // std::function or copied, which needs copyable captures. Should the last copy go away before
  // finish runs, QPromise's destructor cancels the future, so nobody waits on it for ever.
  auto promise = std::make_shared<QPromise<Outcome>>();
  QFuture<Outcome> future = promise->future();
  promise->start();
  // Settles the future, and must run once per call: the result goes in before finish(), since a
  // finished future takes no more results. Outcome is either errs::Error or an errs::Result, and
  // both can be made from an errs::Error, so failures and values share this path.
  auto finish = [promise](Outcome outcome) {
    promise->addResult(std::move(outcome));
    promise->finish();
  };
  // Runs on the caller's thread, before Call returns.
  errs::Result<std::shared_ptr<DaemonConnection>> conn = connection();
  if (!conn.ok()) {
    // The future is already finished when the caller gets it, so a continuation attached with
    // then() may run at once, inside the caller's own code. Callers must not count on the answer
    // coming later.
    finish(conn.error());
    return future;
  }
  // A copy of the shared pointer, which the closure below captures, so the connection outlives
  // this function for as long as that closure is held.
  std::shared_ptr<DaemonConnection> c = *conn;
  // Call returns while the RPC is still under way, so the closures capture start, pick and finish
  // by value; references to this function's parameters would dangle by the time they are used.
  corvane::orvikclient::CallUnary<Request, Response>(
      *c, std::move(request), timeout, QCoreApplication::instance(),
      [c, start](grpc::ClientContext* ctx, const Request* req, Response* resp, std::function<void(grpc::Status)> done) {
        start(*c, ctx, req, resp, std::move(done));
      },
      [finish, pick](const grpc::Status& status, Response response) {
        // The response is looked at only when the status is OK. On failure pick is skipped, so the
        // pick functions need not allow for a half-filled message.
        if (!status.ok()) return finish(FromStatus(status).ToError());
        // The response is this closure's own copy, so pick may move out of it, as Whole does.
        finish(pick(response));
      });
  return future;
}

// The pick for commands whose answer carries nothing the caller needs. The default errs::Error
// stands for success, since pick runs only after an OK status.
template <typename Response>
errs::Error Nothing(Response&) {
  return {};
}

// The pick for commands that return the full response message. It moves rather than copies, which
// leaves the argument emptied, so nothing may read the response afterwards. The conversion to
// errs::Result happens in the std::function that wraps it.
template <typename Response>
Response Whole(Response& r) {
  return std::move(r);
}

}  // namespace

// Sessions.

Reply<int> DaemonCommands::RestoreAll() {
  // Uses the same RPC as Restore, with the all flag in place of an id. The result is the number of
  // sessions listed in the response, so an answer listing three gives 3 and an empty one gives 0,
  // which is not an error.
  v1::RestoreSessionRequest req;
  req.set_all(true);
  return Call<v1::RestoreSessionRequest, v1::RestoreSessionResponse, errs::Result<int>>(
      connection_, req, kNoTimeout, RPC(sessions, RestoreSession),
      [](v1::RestoreSessionResponse& r) { return errs::Result<int>(r.sessions_size()); });
}

// The sessions in the response are dropped; only success or failure is passed on.
Done DaemonCommands::Restore(const std::string& session) {
  v1::RestoreSessionRequest req;
  req.set_id(session);
  return Call<v1::RestoreSessionRequest, v1::RestoreSessionResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(sessions, RestoreSession), Nothing<v1::RestoreSessionResponse>);
}

Reply<std::string> DaemonCommands::CreateShell(const std::string& workspace,
                                               std::optional<v1::LayoutPlacement> placement,
                                               std::optional<PaneGrid> grid, std::optional<std::string> cwd_from) {
  // Builds a shell request and leaves the call itself to CreateSession, so both share one way of
  // sending and of reading the new id.
  v1::CreateSessionRequest req;
  req.set_workspace_id(workspace);
  req.set_role(v1::SESSION_ROLE_SHELL);
  // Without a grid the shell is asked for at 80 columns by 24 rows. Both numbers come from the
  // same grid or from the same fallback, never one from each.
  req.set_cols(grid ? grid->columns : 80);
  req.set_rows(grid ? grid->rows : 24);
  req.set_start_on_attach(true);
  // Optional fields are touched only when given. Calling mutable_placement() alone would already
  // mark the field as present, even with an empty message in it.
  if (placement) *req.mutable_placement() = *placement;
  if (cwd_from) req.set_cwd_from_session(*cwd_from);
  return CreateSession(std::move(req));
}

// Sends the request as the caller built it, with no defaults filled in. Only the id is kept from
// the session in the response.
Reply<std::string> DaemonCommands::CreateSession(v1::CreateSessionRequest request) {
  return Call<v1::CreateSessionRequest, v1::CreateSessionResponse, errs::Result<std::string>>(
      connection_, std::move(request), kNoTimeout, RPC(sessions, CreateSession),
      [](v1::CreateSessionResponse& r) { return errs::Result<std::string>(r.session().id()); });
}

Done DaemonCommands::Close(const std::string& session) {
  v1::CloseSessionRequest req;
  req.set_id(session);
  return Call<v1::CloseSessionRequest, v1::CloseSessionResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(sessions, CloseSession), Nothing<v1::CloseSessionResponse>);
}

// force is fixed at false, so this method cannot ask for a forced kill; close_after is the only
// choice left to the caller.
Done DaemonCommands::Kill(const std::string& session, bool close_after) {
  v1::KillSessionRequest req;
  req.set_id(session);
  req.set_force(false);
  req.set_close_after(close_after);
  return Call<v1::KillSessionRequest, v1::KillSessionResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(sessions, KillSession), Nothing<v1::KillSessionResponse>);
}

// Three outcomes: an error when the call fails, an empty optional when the daemon reports no
// foreground, and otherwise the foreground itself. Callers must check the error before the
// optional.
Reply<std::optional<v1::SessionForeground>> DaemonCommands::Foreground(const std::string& session) {
  using Outcome = errs::Result<std::optional<v1::SessionForeground>>;
  v1::GetSessionRequest req;
  req.set_id(session);
  req.set_include_foreground(true);
  // The limit of one second is the shortest in these methods, so a slow answer becomes a failure
  // rather than a long wait.
  return Call<v1::GetSessionRequest, v1::GetSessionResponse, Outcome>(
      connection_, req, seconds(1), RPC(sessions, GetSession), [](v1::GetSessionResponse& r) {
        // An unset message field reads as a default instance in protobuf, so without this check a
        // missing foreground would look like one with empty fields.
        if (!r.has_foreground()) return Outcome(std::optional<v1::SessionForeground>());
        return Outcome(std::optional<v1::SessionForeground>(r.foreground()));
      });
}

// The data travels whole in a single message, and may hold any bytes, zeros included, since its
// length comes from the string. The result is the path the daemon answers with.
Reply<std::string> DaemonCommands::PutAttachment(const std::string& session, const std::string& name,
                                                 const std::string& data, bool paste) {
  v1::PutAttachmentRequest req;
  req.set_session_id(session);
  req.set_name(name);
  req.set_data(data);
  req.set_paste(paste);
  return Call<v1::PutAttachmentRequest, v1::PutAttachmentResponse, errs::Result<std::string>>(
      connection_, req, kNoTimeout, RPC(sessions, PutAttachment),
      [](v1::PutAttachmentResponse& r) { return errs::Result<std::string>(r.path()); });
}

// Passes the text on unchanged; no quoting or newline handling happens on this side.
Done DaemonCommands::Paste(const std::string& session, const std::string& text) {
  v1::PasteRequest req;
  req.set_session_id(session);
  req.set_text(text);
  return Call<v1::PasteRequest, v1::PasteResponse, errs::Error>(connection_, req, kNoTimeout, RPC(sessions, Paste),
                                                               Nothing<v1::PasteResponse>);
}

// Unlike PutAttachment it names no session, so it can be used before one exists. The call is
// limited to 30 seconds.
Reply<StagedAttachment> DaemonCommands::StageAttachment(const std::string& name, const std::string& data) {
  v1::StageAttachmentRequest req;
  req.set_name(name);
  req.set_data(data);
  return Call<v1::StageAttachmentRequest, v1::StageAttachmentResponse, errs::Result<StagedAttachment>>(
      connection_, req, seconds(30), RPC(sessions, StageAttachment), [](v1::StageAttachmentResponse& r) {
        // Filled by position, so the order must match the struct: id, then path.
        return errs::Result<StagedAttachment>(StagedAttachment{r.id(), r.path()});
      });
}

// A nullopt does not skip the call: the request is still sent, with the fallback in the id field,
// so that the daemon hears of the change.
Done DaemonCommands::SetViewed(std::optional<std::string> session) {
  v1::SetViewedRequest req;
  req.set_session_id(session.value_or(""));
  req.set_client_name("app");
  return Call<v1::SetViewedRequest, v1::SetViewedResponse, errs::Error>(
      connection_, req, seconds(2), RPC(sessions, SetViewed), Nothing<v1::SetViewedResponse>);
}

// Workspaces and layouts.

Done DaemonCommands::Edit(const std::string& workspace, v1::LayoutEdit edit) {
  // The edit was taken by value and is moved into the request, so a large one is not copied again
  // at that step.
  v1::EditLayoutRequest req;
  req.set_workspace_id(workspace);
  *req.mutable_edit() = std::move(edit);
  return Call<v1::EditLayoutRequest, v1::EditLayoutResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(workspaces, EditLayout), Nothing<v1::EditLayoutResponse>);
}

Done DaemonCommands::Update(const std::string& workspace, std::optional<bool> pinned, std::optional<bool> archived,
                            std::optional<std::string> title) {
  v1::UpdateWorkspaceRequest req;
  req.set_id(workspace);
  // These test whether a value was given, not what it is. Update(id, false, std::nullopt,
  // std::nullopt) therefore sends pinned as false and leaves archived and title unset. Testing the
  // value instead would make unpinning impossible.
  if (pinned) req.set_pinned(*pinned);
  if (archived) req.set_archived(*archived);
  if (title) req.set_title(*title);
  return Call<v1::UpdateWorkspaceRequest, v1::UpdateWorkspaceResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(workspaces, UpdateWorkspace), Nothing<v1::UpdateWorkspaceResponse>);
}

Reply<bool> DaemonCommands::Remove(const std::string& workspace, bool force) {
  v1::RemoveWorkspaceRequest req;
  req.set_id(workspace);
  req.set_force(force);
  // The bool says whether the branch was kept, not whether the removal worked: false with no error
  // is a removal whose branch was not kept. Failure is found only in the Result's error.
  return Call<v1::RemoveWorkspaceRequest, v1::RemoveWorkspaceResponse, errs::Result<bool>>(
      connection_, req, kNoTimeout, RPC(workspaces, RemoveWorkspace),
      [](v1::RemoveWorkspaceResponse& r) { return errs::Result<bool>(r.branch_kept()); });
}

Reply<v1::PreviewWorkspaceResponse> DaemonCommands::PreviewWorkspace(v1::PreviewWorkspaceRequest request) {
  return Call<v1::PreviewWorkspaceRequest, v1::PreviewWorkspaceResponse, errs::Result<v1::PreviewWorkspaceResponse>>(
      connection_, std::move(request), seconds(10), RPC(workspaces, PreviewWorkspace),
      Whole<v1::PreviewWorkspaceResponse>);
}

// Allowed 900 seconds, a quarter of an hour, against 10 for the preview.
Reply<v1::CreateWorkspaceResponse> DaemonCommands::CreateWorkspace(v1::CreateWorkspaceRequest request) {
  return Call<v1::CreateWorkspaceRequest, v1::CreateWorkspaceResponse, errs::Result<v1::CreateWorkspaceResponse>>(
      connection_, std::move(request), seconds(900), RPC(workspaces, CreateWorkspace),
      Whole<v1::CreateWorkspaceResponse>);
}

Reply<v1::RunSetupResponse> DaemonCommands::RunSetup(const std::string& workspace,
                                                     std::optional<v1::StartSession> start_session) {
  v1::RunSetupRequest req;
  req.set_id(workspace);
  // Moved out of the by-value parameter. When it is absent the field stays unset, which is not the
  // same as sending an empty StartSession.
  if (start_session) *req.mutable_start_session() = std::move(*start_session);
  return Call<v1::RunSetupRequest, v1::RunSetupResponse, errs::Result<v1::RunSetupResponse>>(
      connection_, req, seconds(900), RPC(workspaces, RunSetup), Whole<v1::RunSetupResponse>);
}

Reply<std::string> DaemonCommands::SuggestSlug(const std::string& project) {
  v1::SuggestSlugRequest req;
  req.set_project_id(project);
  return Call<v1::SuggestSlugRequest, v1::SuggestSlugResponse, errs::Result<std::string>>(
      connection_, req, kNoTimeout, RPC(workspaces, SuggestSlug),
      [](v1::SuggestSlugResponse& r) { return errs::Result<std::string>(r.slug()); });
}

Reply<v1::CheckOutPullRequestResponse> DaemonCommands::CheckOutPullRequest(const std::string& project,
                                                                           uint64_t number) {
  v1::CheckOutPullRequestRequest req;
  req.set_project_id(project);
  req.set_number(number);
  // Limited to three minutes, between the preview's ten seconds and the quarter of an hour for
  // creating a workspace.
  return Call<v1::CheckOutPullRequestRequest, v1::CheckOutPullRequestResponse,
              errs::Result<v1::CheckOutPullRequestResponse>>(connection_, req, seconds(180),
                                                             RPC(workspaces, CheckOutPullRequest),
                                                             Whole<v1::CheckOutPullRequestResponse>);
}

// Projects.

Reply<v1::ListBranchesResponse> DaemonCommands::ListBranches(const std::string& project) {
  v1::ListBranchesRequest req;
  req.set_project_id(project);
  return Call<v1::ListBranchesRequest, v1::ListBranchesResponse, errs::Result<v1::ListBranchesResponse>>(
      connection_, req, kNoTimeout, RPC(projects, ListBranches), Whole<v1::ListBranchesResponse>);
}

Reply<v1::Project> DaemonCommands::GetProject(const std::string& id) {
  v1::GetProjectRequest req;
  req.set_id(id);
  // Only the project is taken from the response; if the daemon left it unset, the caller gets an
  // empty Project and no error.
  return Call<v1::GetProjectRequest, v1::GetProjectResponse, errs::Result<v1::Project>>(
      connection_, req, kNoTimeout, RPC(projects, GetProject),
      [](v1::GetProjectResponse& r) { return errs::Result<v1::Project>(r.project()); });
}

// The request goes out just as the caller filled it, so which fields change is decided there. The
// answer is the project from the response, which can replace the caller's copy.
Reply<v1::Project> DaemonCommands::UpdateProject(v1::UpdateProjectRequest request) {
  return Call<v1::UpdateProjectRequest, v1::UpdateProjectResponse, errs::Result<v1::Project>>(
      connection_, std::move(request), kNoTimeout, RPC(projects, UpdateProject),
      [](v1::UpdateProjectResponse& r) { return errs::Result<v1::Project>(r.project()); });
}

Reply<v1::Project> DaemonCommands::ApproveScripts(const std::string& project, const std::string& setup_sha256,
                                                  const std::string& teardown_sha256) {
  // The two hashes have the same type, so swapping them at a call site compiles; setup comes
  // first, teardown second. They are sent as given, without a check of their form.
  v1::ApproveScriptsRequest req;
  req.set_project_id(project);
  req.set_setup_sha256(setup_sha256);
  req.set_teardown_sha256(teardown_sha256);
  return Call<v1::ApproveScriptsRequest, v1::ApproveScriptsResponse, errs::Result<v1::Project>>(
      connection_, req, kNoTimeout, RPC(projects, ApproveScripts),
      [](v1::ApproveScriptsResponse& r) { return errs::Result<v1::Project>(r.project()); });
}

// The path is sent as given, neither made absolute nor checked here; a refusal by the daemon comes
// back as the error.
Reply<v1::Project> DaemonCommands::AddProject(const std::string& path) {
  v1::AddProjectRequest req;
  req.set_path(path);
  return Call<v1::AddProjectRequest, v1::AddProjectResponse, errs::Result<v1::Project>>(
      connection_, req, kNoTimeout, RPC(projects, AddProject),
      [](v1::AddProjectResponse& r) { return errs::Result<v1::Project>(r.project()); });
}

// Sends only the two ids and gets no new order back, so a caller has to learn the resulting list
// some other way.
Done DaemonCommands::MoveProject(const std::string& id, const std::string& before) {
  v1::MoveProjectRequest req;
  req.set_id(id);
  req.set_before_id(before);
  return Call<v1::MoveProjectRequest, v1::MoveProjectResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(projects, MoveProject), Nothing<v1::MoveProjectResponse>);
}

Done DaemonCommands::RemoveProject(const std::string& id) {
  v1::RemoveProjectRequest req;
  req.set_id(id);
  return Call<v1::RemoveProjectRequest, v1::RemoveProjectResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(projects, RemoveProject), Nothing<v1::RemoveProjectResponse>);
}

// The daemon itself.

Reply<v1::CheckPrivacyResponse> DaemonCommands::CheckPrivacy() {
  // The braces make an empty request message, as this call has no parameters.
  return Call<v1::CheckPrivacyRequest, v1::CheckPrivacyResponse, errs::Result<v1::CheckPrivacyResponse>>(
      connection_, {}, kNoTimeout, RPC(system, CheckPrivacy), Whole<v1::CheckPrivacyResponse>);
}

Reply<v1::Setting> DaemonCommands::UpdateSetting(const std::string& key, const std::string& value) {
  v1::UpdateSettingRequest req;
  req.set_key(key);
  req.set_value(value);
  // Always false, so this method sets a value and cannot ask for the default back.
  req.set_reset_to_default(false);
  return Call<v1::UpdateSettingRequest, v1::UpdateSettingResponse, errs::Result<v1::Setting>>(
      connection_, req, kNoTimeout, RPC(system, UpdateSetting),
      [](v1::UpdateSettingResponse& r) { return errs::Result<v1::Setting>(r.setting()); });
}

Reply<v1::ListAgentsResponse> DaemonCommands::ListAgents() {
  return Call<v1::ListAgentsRequest, v1::ListAgentsResponse, errs::Result<v1::ListAgentsResponse>>(
      connection_, {}, kNoTimeout, RPC(system, ListAgents), Whole<v1::ListAgentsResponse>);
}

Reply<v1::StatusResponse> DaemonCommands::Status() {
  return Call<v1::StatusRequest, v1::StatusResponse, errs::Result<v1::StatusResponse>>(
      connection_, {}, kNoTimeout, RPC(system, Status), Whole<v1::StatusResponse>);
}

// Usage and prices.

Reply<v1::PriceStatus> DaemonCommands::GetPrices() {
  return Call<v1::GetPricesRequest, v1::GetPricesResponse, errs::Result<v1::PriceStatus>>(
      connection_, {}, kNoTimeout, RPC(usage, GetPrices),
      [](v1::GetPricesResponse& r) { return errs::Result<v1::PriceStatus>(r.status()); });
}

// Picks the same PriceStatus as GetPrices, so callers can handle both answers with the same code.
Reply<v1::PriceStatus> DaemonCommands::UpdatePrices() {
  return Call<v1::UpdatePricesRequest, v1::UpdatePricesResponse, errs::Result<v1::PriceStatus>>(
      connection_, {}, kNoTimeout, RPC(usage, UpdatePrices),
      [](v1::UpdatePricesResponse& r) { return errs::Result<v1::PriceStatus>(r.status()); });
}

// Neither argument is checked here; both fields are set whatever they hold.
Reply<v1::UsageReport> DaemonCommands::GetUsage(const std::string& period, const std::string& project_id) {
  v1::GetUsageRequest req;
  req.set_period(period);
  req.set_project_id(project_id);
  return Call<v1::GetUsageRequest, v1::GetUsageResponse, errs::Result<v1::UsageReport>>(
      connection_, req, kNoTimeout, RPC(usage, GetUsage),
      [](v1::GetUsageResponse& r) { return errs::Result<v1::UsageReport>(r.report()); });
}

// Forge.

Reply<v1::ForgeHost> DaemonCommands::SetForgeHost(v1::SetForgeHostRequest request) {
  // The commands that change forge hosts and tokens each get five seconds, while those that list
  // or refresh get sixty.
  return Call<v1::SetForgeHostRequest, v1::SetForgeHostResponse, errs::Result<v1::ForgeHost>>(
      connection_, std::move(request), seconds(5), RPC(forge, SetForgeHost),
      [](v1::SetForgeHostResponse& r) { return errs::Result<v1::ForgeHost>(r.host()); });
}

Done DaemonCommands::SetForgeTokens(const std::string& host, const std::vector<v1::ForgeToken>& tokens) {
  v1::SetForgeTokensRequest req;
  req.set_host(host);
  // Copies the tokens in order. An empty vector still sends the request, naming the host and no
  // tokens.
  for (const v1::ForgeToken& t : tokens) *req.add_tokens() = t;
  return Call<v1::SetForgeTokensRequest, v1::SetForgeTokensResponse, errs::Error>(
      connection_, req, seconds(5), RPC(forge, SetForgeTokens), Nothing<v1::SetForgeTokensResponse>);
}

Done DaemonCommands::RemoveForgeHost(const std::string& host) {
  v1::RemoveForgeHostRequest req;
  req.set_host(host);
  return Call<v1::RemoveForgeHostRequest, v1::RemoveForgeHostResponse, errs::Error>(
      connection_, req, seconds(5), RPC(forge, RemoveForgeHost), Nothing<v1::RemoveForgeHostResponse>);
}

Done DaemonCommands::RefreshChangeRequests(std::optional<std::string> workspace, std::optional<std::string> project) {
  v1::RefreshChangeRequestsRequest req;
  // Both fields are always set, with the fallback for whichever is absent, so the call goes out
  // even when neither a workspace nor a project is given.
  req.set_workspace_id(workspace.value_or(""));
  req.set_project_id(project.value_or(""));
  return Call<v1::RefreshChangeRequestsRequest, v1::RefreshChangeRequestsResponse, errs::Error>(
      connection_, req, seconds(60), RPC(forge, RefreshChangeRequests), Nothing<v1::RefreshChangeRequestsResponse>);
}

// Like ListPullRequests it passes refresh on for the daemon to act on; nothing is cached on this
// side.
Reply<v1::ListCleanupCandidatesResponse> DaemonCommands::ListCleanupCandidates(std::optional<std::string> project,
                                                                               bool refresh) {
  v1::ListCleanupCandidatesRequest req;
  req.set_project_id(project.value_or(""));
  req.set_refresh(refresh);
  return Call<v1::ListCleanupCandidatesRequest, v1::ListCleanupCandidatesResponse,
              errs::Result<v1::ListCleanupCandidatesResponse>>(connection_, req, seconds(60),
                                                               RPC(forge, ListCleanupCandidates),
                                                               Whole<v1::ListCleanupCandidatesResponse>);
}

Reply<v1::ListPullRequestsResponse> DaemonCommands::ListPullRequests(const std::string& project, bool refresh) {
  v1::ListPullRequestsRequest req;
  req.set_project_id(project);
  req.set_refresh(refresh);
  return Call<v1::ListPullRequestsRequest, v1::ListPullRequestsResponse, errs::Result<v1::ListPullRequestsResponse>>(
      connection_, req, seconds(60), RPC(forge, ListPullRequests), Whole<v1::ListPullRequestsResponse>);
}

// Notifications.

Done DaemonCommands::MarkRead(const std::vector<std::string>& ids) {
  v1::MarkNotificationsReadRequest req;
  // Ids are sent in the given order with duplicates kept, and an empty list still makes the call.
  for (const std::string& id : ids) req.add_ids(id);
  return Call<v1::MarkNotificationsReadRequest, v1::MarkNotificationsReadResponse, errs::Error>(
      connection_, req, kNoTimeout, RPC(notifications, MarkNotificationsRead),
      Nothing<v1::MarkNotificationsReadResponse>);
}

}  // namespace corvane::state
